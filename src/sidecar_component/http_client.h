#pragma once
// The component download HTTP client (libcurl): one per command run, shared by the manifest
// request, the probe, the single stream and every segment request. Transfers run on the calling
// thread; several run together through one multi handle, and the first failure stops the rest
// before run_transfers returns, so no callback of any transfer runs afterwards.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"


namespace brivane::component {

inline constexpr std::string_view kDownloadUserAgent = "brivane-sidecar-component-updater";

struct ClientSettings {
  std::string user_agent{kDownloadUserAgent};
  long connect_timeout_ms = 20'000;    // establishing a connection
  long total_timeout_ms = 1'800'000;   // each request, from connecting to the end of the body
  long max_redirects = 10;
  long stall_timeout_s = 0;             // a request receiving nothing for this long fails (0: off)

  // The component client: the defaults with a stall bound of 60 s, so that a transfer whose data
  // stops fails long before the total time-out; BRIVANE_DOWNLOAD_CONNECT_TIMEOUT_MS,
  // BRIVANE_DOWNLOAD_TIMEOUT_MS and BRIVANE_DOWNLOAD_STALL_SECONDS shorten them when set (tests).
  static ClientSettings from_environment();
};

class DownloadClient {
 public:
  explicit DownloadClient(ClientSettings settings) : settings_(std::move(settings)) {}
  const ClientSettings& settings() const { return settings_; }

 private:
  ClientSettings settings_;
};

// Sets up libcurl and OpenSSL for the whole process; called once at its start, before any other
// thread. OpenSSL's state is then kept to the process's very end: by default it is torn down at
// exit, while a command task (an update check, a download) may still be at work with it.
void init_transfer_libraries();

// "创建 Sidecar 下载客户端失败：{cause}" when libcurl cannot be set up.
Result<std::shared_ptr<DownloadClient>> build_download_client(
    ClientSettings settings = ClientSettings::from_environment());

// The head of the final response (after redirects). Header names compare ignoring ASCII case;
// values are the raw bytes with surrounding blanks and tabs removed.
struct ResponseHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that name, or nullptr.
  const std::string* find(std::string_view name) const;
};

// One request and what to do with its response. Callbacks run on the thread of run_transfers.
class Transfer {
 public:
  virtual ~Transfer() = default;
  virtual std::string url() const = 0;
  // Extra request headers ("Name: value"), in order. Accept-Encoding: identity is always sent.
  virtual std::vector<std::string> request_headers() const { return {}; }
  virtual bool head_only() const { return false; }
  // The final response head has arrived; an error ends this transfer with it.
  virtual Status on_head(const ResponseHead& /*head*/) { return {}; }
  // One body piece as the client delivers it.
  virtual Status on_piece(std::string_view /*piece*/) { return {}; }
  // The body ended normally.
  virtual Status on_end() { return {}; }
  // Texts for client failures before the head arrived and while the body was read.
  virtual Error request_failed(const std::string& cause) const = 0;
  virtual Error read_failed(const std::string& cause) const = 0;
};

// Runs the transfers at the same time until all have succeeded or one has failed; that first
// failure is the result and the others are dropped where they stand.
Status run_transfers(const DownloadClient& client, std::span<Transfer* const> transfers);
inline Status run_transfer(const DownloadClient& client, Transfer& transfer) {
  Transfer* one[] = {&transfer};
  return run_transfers(client, one);
}

// The longest body a CollectTransfer keeps (a manifest is a few hundred bytes).
inline constexpr size_t kCollectedBodyLimit = 1'048'576;

// A request whose head (and, unless head_only, whole body) is kept in memory: for small answers
// such as the release manifest and the probe. A body longer than `body_limit` fails the request
// as a read failure, so that a server that never ends its body cannot exhaust memory. Failures
// are `request_prefix` or `read_prefix` followed by the client's text.
class CollectTransfer final : public Transfer {
 public:
  CollectTransfer(std::string url, bool head_only, std::string request_prefix, std::string read_prefix,
                  size_t body_limit = kCollectedBodyLimit)
      : url_(std::move(url)), head_only_(head_only), request_prefix_(std::move(request_prefix)),
        read_prefix_(std::move(read_prefix)), body_limit_(body_limit) {}
  std::string url() const override { return url_; }
  bool head_only() const override { return head_only_; }
  Status on_head(const ResponseHead& head) override {
    head_ = head;
    return {};
  }
  Status on_piece(std::string_view piece) override {
    if (piece.size() > body_limit_ - body_.size()) {
      return read_failed("response body is larger than " + std::to_string(body_limit_) + " bytes");
    }
    body_.append(piece);
    return {};
  }
  Error request_failed(const std::string& cause) const override;
  Error read_failed(const std::string& cause) const override;
  const ResponseHead& head() const { return head_; }
  const std::string& body() const { return body_; }

 private:
  std::string url_;
  bool head_only_;
  std::string request_prefix_, read_prefix_;
  size_t body_limit_;
  ResponseHead head_;
  std::string body_;
};

// "HTTP 404 Not Found".
std::string http_status_cause(long status);
bool is_success_status(long status);
// True when every byte is visible ASCII (space to tilde) or a tab.
bool is_visible_ascii(std::string_view s);

}  // namespace brivane::component
