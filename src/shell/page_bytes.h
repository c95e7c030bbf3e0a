#pragma once
// Bytes on their way to the page (docs/host-bridge.md, "Bytes"): an answer that is bytes is kept
// here under a random name, the page's call resolves with that name, and the bridge script fetches
// the bytes once from brivane://localhost/__bytes__/{name}, which the host serves from here.
// Nothing is kept without bound: bytes nobody fetched go once they are `kept_for` old (the host's
// timer calls drop_expired), a page that reloads or ends takes its bytes with it (new_page), and
// bytes that would make more than `max_held` wait at once are refused.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace brivane::shell {

class PageBytes {
 public:
  using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::string_view kPathPrefix = "/__bytes__/";
  static constexpr std::chrono::milliseconds kKeptFor{60000};
  // Four reads of the largest file the page may read (64 MiB) waiting at once.
  static constexpr std::uint64_t kMaxHeldBytes = std::uint64_t{256} << 20;

  explicit PageBytes(std::chrono::milliseconds kept_for = kKeptFor, std::uint64_t max_held = kMaxHeldBytes,
                     Clock now = std::chrono::steady_clock::now)
      : kept_for_(kept_for), max_held_(max_held), now_(std::move(now)) {}

  // The page shown now: a call records it when it arrives, and keeps its bytes for it.
  std::uint64_t page() const {
    std::lock_guard lk(mutex_);
    return page_;
  }

  // Keeps the bytes of a call of `page` under `name` (a fresh random text the caller made). Bytes
  // of a page that has gone meanwhile are dropped (nobody will fetch them). Refused, with nothing
  // kept, when the bytes waiting would then be more than the cap.
  Status put(std::string name, std::vector<std::uint8_t> bytes, std::uint64_t page) {
    std::lock_guard lk(mutex_);
    drop_old(now_());
    if (page != page_) return {};
    if (bytes.size() > max_held_ - held_)
      return err("等待页面取走的文件内容已达上限 " + std::to_string(max_held_ >> 20) + " MiB，请稍后再试");
    auto kept = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    held_ += kept->size();
    entries_.push_back({std::move(name), std::move(kept), now_()});
    return {};
  }

  // The bytes kept under `name`, handed over once; null when there are none.
  Bytes take(std::string_view name) {
    std::lock_guard lk(mutex_);
    drop_old(now_());
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->name != name) continue;
      Bytes bytes = std::move(it->bytes);
      held_ -= bytes->size();
      entries_.erase(it);
      return bytes;
    }
    return nullptr;
  }

  // Drops the bytes kept `kept_for` and longer; answers how long until the next of them is that
  // old (nullopt when nothing is kept).
  std::optional<std::chrono::milliseconds> drop_expired() {
    std::lock_guard lk(mutex_);
    const auto now = now_();
    drop_old(now);
    if (entries_.empty()) return std::nullopt;
    return std::chrono::ceil<std::chrono::milliseconds>(entries_.front().kept_at + kept_for_ - now);
  }

  // Another page is shown (a load, or the page's web process ended): every byte kept is dropped,
  // and so are the bytes that calls of the earlier page bring later.
  void new_page() {
    std::lock_guard lk(mutex_);
    entries_.clear();
    held_ = 0;
    ++page_;
  }

  struct Held {
    std::size_t entries = 0;
    std::uint64_t bytes = 0;
  };
  Held held() const {
    std::lock_guard lk(mutex_);
    return {entries_.size(), held_};
  }

 private:
  struct Entry {
    std::string name;
    Bytes bytes;
    std::chrono::steady_clock::time_point kept_at;
  };
  void drop_old(std::chrono::steady_clock::time_point now) {
    while (!entries_.empty() && now - entries_.front().kept_at >= kept_for_) {
      held_ -= entries_.front().bytes->size();
      entries_.pop_front();
    }
  }

  const std::chrono::milliseconds kept_for_;
  const std::uint64_t max_held_;
  const Clock now_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  std::uint64_t held_ = 0;
  std::uint64_t page_ = 0;
};

}  // namespace brivane::shell
