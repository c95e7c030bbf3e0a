#pragma once
// Bytes on their way to the page (docs/host-bridge.md, "Bytes"): an answer that is bytes is kept
// here under a random name, the page's call resolves with that name, and the bridge script fetches
// the bytes once from brivane://localhost/__bytes__/{name}, which the host serves from here.
// Bytes nobody fetches go after a minute, and the oldest go first when more than kMaxKeptBytes
// (1 GiB) wait.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brivane::shell {

class PageBytes {
 public:
  using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
  static constexpr std::string_view kPathPrefix = "/__bytes__/";
  static constexpr std::chrono::seconds kKeptFor{60};
  static constexpr std::uint64_t kMaxKeptBytes = std::uint64_t{1} << 30;

  explicit PageBytes(std::uint64_t max_kept = kMaxKeptBytes) : max_kept_(max_kept) {}

  // Keeps the bytes under `name` (a fresh random text the caller made).
  void put(std::string name, std::vector<std::uint8_t> bytes) {
    std::lock_guard lk(mutex_);
    auto now = std::chrono::steady_clock::now();
    drop_old(now);
    auto kept = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    total_ += kept->size();
    entries_.push_back({std::move(name), std::move(kept), now});
    while (total_ > max_kept_ && entries_.size() > 1) drop_front();
  }

  // The bytes kept under `name`, handed over once; null when there are none.
  Bytes take(std::string_view name) {
    std::lock_guard lk(mutex_);
    drop_old(std::chrono::steady_clock::now());
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->name != name) continue;
      Bytes bytes = std::move(it->bytes);
      total_ -= bytes->size();
      entries_.erase(it);
      return bytes;
    }
    return nullptr;
  }

 private:
  struct Entry {
    std::string name;
    Bytes bytes;
    std::chrono::steady_clock::time_point kept_at;
  };
  void drop_old(std::chrono::steady_clock::time_point now) {
    while (!entries_.empty() && now - entries_.front().kept_at > kKeptFor) drop_front();
  }
  void drop_front() {
    total_ -= entries_.front().bytes->size();
    entries_.pop_front();
  }

  const std::uint64_t max_kept_;
  std::mutex mutex_;
  std::deque<Entry> entries_;
  std::uint64_t total_ = 0;
};

}  // namespace brivane::shell
