/*
 * Performs HTTP transfers with libcurl and passes their events to Transfer objects. prepare sets
 * up one curl handle, on_header and on_body feed the response to on_head and on_piece, and finish
 * turns the end of the transfer into on_end or an error worded by the Transfer. The state of a
 * transfer lives in a Running, whose address libcurl holds. run_transfers blocks its caller, and
 * the callbacks run on that same thread, so transfers run together in one call need no locking
 * among themselves.
 */
#include "sidecar_component/http_client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/text.h"

namespace brivane::component {

namespace {

// Folds ASCII letters only, whatever the locale, which is what header names need.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// A positive whole number from the environment, else `fallback`.
long env_positive(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  // The number must reach the end of the string: "1500ms" stops at the "m" and yields the
  // fallback, as do "0" and "-5".
  return (end && *end == '\0' && n > 0) ? n : fallback;
}

CURLcode global_init() {
  // The static runs curl_global_init once, even with several threads arriving together, and later
  // callers get the remembered result.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

}  // namespace

// Call this before anything else that may initialise OpenSSL. The order inside matters for the
// same reason: curl_global_init can initialise OpenSSL itself, and the no-atexit option would then
// come too late.
void init_transfer_libraries() {
  // The first initialisation of OpenSSL decides whether it cleans up at exit: this one says no.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  (void)global_init();
}

namespace {

// The state of one transfer inside run_transfers.
struct Running {
  Transfer* transfer = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  // libcurl writes into this array during the transfer, so a Running must not move once prepared.
  char error_buffer[CURL_ERROR_SIZE] = {};
  ResponseHead head;
  bool has_location = false;
  // Set at the end of the final response head; finish uses it to tell a failed request from a
  // failed read.
  bool head_done = false;
  std::optional<Error> own_error;  // set by a callback; the transfer is aborted with it

  // The handle goes first because libcurl keeps a pointer to the header list instead of copying
  // it.
  ~Running() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }

  std::string curl_cause(CURLcode code) const {
    std::string detail = error_buffer;
    return detail.empty() ? std::string(curl_easy_strerror(code)) : detail;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Running*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  // Returning fewer bytes than were delivered makes libcurl abort the transfer.
  if (r->own_error) return 0;
  if (line.starts_with("HTTP/")) {  // a new response (a redirect or an interim answer came before)
    r->head = ResponseHead{};
    r->has_location = false;
    r->head_done = false;
    size_t sp = line.find(' ');
    // Takes the three characters after the first space: "HTTP/1.1 206 Partial Content" gives 206.
    if (sp != std::string_view::npos) r->head.status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long s = r->head.status;
    bool interim = s >= 100 && s < 200;
    // A 3xx without Location, such as 304, is not followed, so it counts as the final answer and
    // reaches on_head. When the redirect limit is exceeded, head_done is still false and the error
    // is reported through request_failed.
    bool redirect = s >= 300 && s < 400 && r->has_location;
    if (interim || redirect) return n;
    r->head_done = true;
    if (auto st = r->transfer->on_head(r->head); !st) {
      r->own_error = st.failure();
      return 0;
    }
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(trim_blanks(line.substr(0, colon)));
  std::string value(trim_blanks(line.substr(colon + 1)));
  if (iequals(name, "location")) r->has_location = true;
  // Repeated headers are kept in arrival order, and ResponseHead::find returns the first.
  r->head.headers.emplace_back(std::move(name), std::move(value));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Running*>(user);
  size_t n = size * count;
  if (r->own_error) return 0;
  if (auto st = r->transfer->on_piece(std::string_view(data, n)); !st) {
    r->own_error = st.failure();
    return 0;
  }
  return n;
}

Status prepare(const ClientSettings& s, Running& r) {
  r.easy = curl_easy_init();
  if (!r.easy) return r.transfer->request_failed("failed to create a request handle");
  CURL* h = r.easy;
  std::string url = r.transfer->url();
  // libcurl copies string options, so the local url may go away when this function returns.
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for timeouts, which is needed in a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, s.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, s.connect_timeout_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, s.total_timeout_ms);
  // Aborts when the speed stays below 1 byte per second for stall_timeout_s seconds; zero leaves
  // this check off.
  if (s.stall_timeout_s > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, s.stall_timeout_s);
  }
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, s.max_redirects);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 64L * 1024);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, r.error_buffer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
  if (r.transfer->head_only()) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    // The caller reads Content-Length itself (an unreadable one has its own message).
    curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  }
  // Asks for an unencoded body, so that lengths and byte ranges count the bytes of the file
  // itself.
  r.headers = curl_slist_append(r.headers, "Accept-Encoding: identity");
  for (const auto& line : r.transfer->request_headers()) r.headers = curl_slist_append(r.headers, line.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, r.headers);
  return {};
}

// The outcome of one finished transfer.
Status finish(Running& r, CURLcode code) {
  // Checked first because libcurl's own code would merely say that a callback refused the data.
  if (r.own_error) return *r.own_error;
  if (code != CURLE_OK) {
    std::string cause = r.curl_cause(code);
    // A refused connection ends in request_failed, while a connection cut in mid-body ends in
    // read_failed.
    return r.head_done ? r.transfer->read_failed(cause) : r.transfer->request_failed(cause);
  }
  if (!r.head_done) return r.transfer->request_failed("no response head");
  return r.transfer->on_end();
}

}  // namespace

ClientSettings ClientSettings::from_environment() {
  ClientSettings s;
  s.connect_timeout_ms = env_positive("BRIVANE_DOWNLOAD_CONNECT_TIMEOUT_MS", s.connect_timeout_ms);
  s.total_timeout_ms = env_positive("BRIVANE_DOWNLOAD_TIMEOUT_MS", s.total_timeout_ms);
  // The fallback is a fixed 60, not the struct's default as above, so settings built here have the
  // stall check on.
  s.stall_timeout_s = env_positive("BRIVANE_DOWNLOAD_STALL_SECONDS", 60);
  return s;
}

// Creates and discards a trial handle so that a libcurl that cannot work is reported here, before
// any download starts.
Result<std::shared_ptr<DownloadClient>> build_download_client(ClientSettings settings) {
  static const char* kPrefix = "创建 Sidecar 下载客户端失败";
  if (CURLcode code = global_init(); code != CURLE_OK) return err(text::with_cause(kPrefix, curl_easy_strerror(code)));
  CURL* probe = curl_easy_init();
  if (!probe) return err(text::with_cause(kPrefix, "failed to create a request handle"));
  CURLcode code = curl_easy_setopt(probe, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_cleanup(probe);
  if (code != CURLE_OK) return err(text::with_cause(kPrefix, curl_easy_strerror(code)));
  return std::make_shared<DownloadClient>(std::move(settings));
}

// The pointer refers into headers and is valid only while that list is unchanged; null means the
// header is absent.
const std::string* ResponseHead::find(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return &v;
  return nullptr;
}

Error CollectTransfer::request_failed(const std::string& cause) const {
  return err(text::with_cause(request_prefix_, cause));
}
Error CollectTransfer::read_failed(const std::string& cause) const { return err(text::with_cause(read_prefix_, cause)); }

std::string http_status_cause(long status) { return "HTTP " + text::http_status_text(static_cast<int>(status)); }
bool is_success_status(long status) { return status >= 200 && status <= 299; }

bool is_visible_ascii(std::string_view s) {
  // Bytes from 0x80 up fail whether char is signed (below the space) or unsigned (above the
  // tilde). An empty string passes.
  for (char c : s)
    if (!((c >= ' ' && c <= '~') || c == '\t')) return false;
  return true;
}

Status run_transfers(const DownloadClient& client, std::span<Transfer* const> transfers) {
  // Later error paths use transfers[0], so an empty span has to leave here.
  if (transfers.empty()) return {};
  if (global_init() != CURLE_OK) return transfers[0]->request_failed("libcurl is not initialised");
  std::vector<std::unique_ptr<Running>> running;
  for (Transfer* t : transfers) {
    // Allocated on the heap because prepare hands libcurl pointers into the object, which must
    // hold while the vector grows.
    auto r = std::make_unique<Running>();
    r->transfer = t;
    // Nothing has been sent yet at this point; the Running destructors release the handles already
    // prepared.
    if (auto st = prepare(client.settings(), *r); !st) return st;
    running.push_back(std::move(r));
  }
  if (running.size() == 1) {
    Running& r = *running[0];
    return finish(r, curl_easy_perform(r.easy));
  }

  CURLM* multi = curl_multi_init();
  if (!multi) return transfers[0]->request_failed("failed to create a transfer group");
  for (auto& r : running) curl_multi_add_handle(multi, r->easy);
  Status outcome;
  size_t left = running.size();
  int still = 0;
  while (left > 0 && outcome.ok()) {
    CURLMcode mc = curl_multi_perform(multi, &still);
    if (mc != CURLM_OK) {
      // A failure of the whole group belongs to no single transfer, so the first one words it.
      outcome = transfers[0]->read_failed(curl_multi_strerror(mc));
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      for (auto& r : running) {
        if (r->easy != msg->easy_handle) continue;
        // Copied out first, since msg is no longer valid once its handle is removed from the
        // group.
        CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi, r->easy);
        --left;
        // A failure from finish ends both loops, so with several transfers the first failure
        // noticed is the result.
        if (auto st = finish(*r, code); !st && outcome.ok()) outcome = st;
        break;
      }
      if (!outcome.ok()) break;
    }
    // Sleeps until a socket is ready or one second has passed, then curl_multi_perform runs again.
    if (left > 0 && outcome.ok()) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // The first failure stops every other transfer here: their handles leave the group and no
  // callback of theirs runs again.
  for (auto& r : running) curl_multi_remove_handle(multi, r->easy);
  // The group is closed once its handles are out, and the handles themselves are freed afterwards,
  // when running is destroyed. Removing a handle a second time, as happens for finished transfers,
  // does nothing.
  curl_multi_cleanup(multi);
  return outcome;
}

}  // namespace brivane::component
