#include "local_log/log_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string_view>

#include "core/text.h"
#include "lib/command_bodies.h"
#include "platform/fs.h"
#include "platform/scoped_walk.h"

namespace brivane::local_log {

namespace fs = std::filesystem;
using json::Kind;

namespace {
constexpr json::Field kLogPageQueryFields[] = {
    json::required("fileName", Kind::String),
    json::maybe("cursor", Kind::U64),
    json::required("pageSize", Kind::U64),
    json::maybe("startTime", Kind::String),
    json::maybe("endTime", Kind::String),
    json::maybe("orderId", Kind::String),
    json::maybe("buyerName", Kind::String),
    json::maybe("level", Kind::String),
    json::maybe("keyword", Kind::String),
};
}  // namespace

constexpr json::Schema kLogPageQuerySchema{"AutoPlaywrightLogPageQuery", kLogPageQueryFields, true, true};

LogPageQuery query_from_record(const Json& record) {
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
  };
  LogPageQuery q;
  q.file_name = record.at("fileName").get<std::string>();
  if (auto it = record.find("cursor"); it != record.end() && !it->is_null()) q.cursor = it->get<uint64_t>();
  q.page_size = record.at("pageSize").get<uint64_t>();
  q.start_time = text("startTime");
  q.end_time = text("endTime");
  q.order_id = text("orderId");
  q.buyer_name = text("buyerName");
  q.level = text("level");
  q.keyword = text("keyword");
  return q;
}

Json to_json(const LogPage& page) {
  Json items = Json::array();
  for (const auto& e : page.items) {
    Json item = Json::object();
    item["cursor"] = e.cursor;
    item["raw"] = e.raw;
    items.push_back(std::move(item));
  }
  Json out = Json::object();
  out["items"] = std::move(items);
  out["nextCursor"] = page.next_cursor ? Json(*page.next_cursor) : Json(nullptr);
  out["hasMore"] = page.has_more;
  out["fileSize"] = page.file_size;
  return out;
}

fs::path log_directory(const fs::path& profile) { return profile / platform::kDataDirName / "auto_playwright" / "logs"; }

namespace {

// ---- entry headers -------------------------------------------------------------------------

constexpr uint64_t kHeaderMinBytes = 28;
constexpr size_t kLevelCloseFirst = 21;
constexpr size_t kLevelCloseLast = 32;
// Bytes after a chunk that a header test may look at.
constexpr size_t kLookahead = kLevelCloseLast;

inline bool digit(unsigned char c) { return static_cast<unsigned>(c - '0') < 10u; }

// Whether an entry header starts at p, `avail` being the bytes of the buffer from p on (p holds at
// least min(avail, 33) of them). The caller has checked that p starts a line of the buffer.
bool header_at(const unsigned char* p, uint64_t avail) {
  if (avail < kHeaderMinBytes) return false;
  if (!(digit(p[0]) && digit(p[1]) && digit(p[2]) && digit(p[3]) && p[4] == '-' && digit(p[5]) &&
        digit(p[6]) && p[7] == '-' && digit(p[8]) && digit(p[9]) && p[10] == ' ' && digit(p[11]) &&
        digit(p[12]) && p[13] == ':' && digit(p[14]) && digit(p[15]) && p[16] == ':' && digit(p[17]) &&
        digit(p[18]) && p[19] == ' ' && p[20] == '[')) {
    return false;
  }
  uint64_t last = std::min<uint64_t>(kLevelCloseLast, avail - 1);
  for (size_t k = kLevelCloseFirst; k <= last; ++k) {
    if (p[k] == ']') return true;
  }
  return false;
}

// ---- text helpers --------------------------------------------------------------------------

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ULL) break;
  }
  for (; i < n; ++i) {
    // Everything before a first non-ASCII byte is whole characters.
    if (static_cast<unsigned char>(s[i]) >= 0x80) return text::is_valid_utf8(s.substr(i));
  }
  return true;
}

std::string_view trim_line_breaks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

bool contains(std::string_view hay, std::string_view needle) {
  return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

unsigned char ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Cuts at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t cut = limit;
  for (size_t back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++back) --cut;
  return s.substr(0, cut);
}

// ---- filters -------------------------------------------------------------------------------

// The filters see an entry's decoded text (invalid UTF-8 replaced by U+FFFD). They are tested on
// the stored bytes wherever that gives the same answer, so that scanning decodes nothing:
//  - the time text (bytes 11 to 18) and the "[" at byte 20 lie in the header, which is ASCII;
//  - the level lies between ASCII brackets, so it decodes on its own;
//  - a needle without U+FFFD occurs in the decoded text exactly where it occurs in the bytes
//    (decoding copies valid sequences unchanged, and a valid needle found in the bytes starts and
//    ends on characters that decode as themselves).
class Filters {
 public:
  explicit Filters(const LogPageQuery& q) {
    start_ = trimmed(q.start_time);
    end_ = trimmed(q.end_time);
    level_ = trimmed(q.level);
    for (const auto* v : {&q.order_id, &q.buyer_name, &q.keyword}) {
      if (auto t = trimmed(*v)) {
        if (t->find("\xEF\xBF\xBD") != std::string::npos) needles_in_bytes_ = false;
        needles_.push_back(std::move(*t));
      }
    }
  }

  const std::vector<std::string>& needles() const { return needles_; }
  // Whether the text filters may be tested on the stored bytes.
  bool needles_in_bytes() const { return needles_in_bytes_; }

  // Time and level; `entry` is an entry's trimmed bytes (it starts with a header).
  bool pass_header(std::string_view entry) const {
    if (start_ || end_) {
      std::string_view time = entry.substr(11, 8);
      if (start_ && time < *start_) return false;
      if (end_ && time > *end_) return false;
    }
    if (level_) {
      // The first "]" after the "[" at byte 20, on the first line.
      size_t close = 21;
      while (close < entry.size() && entry[close] != ']' && entry[close] != '\n') ++close;
      if (close >= entry.size() || entry[close] != ']') return false;
      std::string_view level = entry.substr(21, close - 21);
      std::string decoded;
      if (!valid_utf8(level)) {
        decoded = text::utf8_lossy(level);
        level = decoded;
      }
      if (!equal_ignoring_ascii_case(level, *level_)) return false;
    }
    return true;
  }

  // The text filters on one entry's trimmed bytes.
  bool pass_text(std::string_view entry) const {
    if (needles_.empty()) return true;
    std::string decoded;
    if (!needles_in_bytes_ && !valid_utf8(entry)) {
      decoded = text::utf8_lossy(entry);
      entry = decoded;
    }
    for (const auto& n : needles_) {
      if (!contains(entry, n)) return false;
    }
    return true;
  }

 private:
  static std::optional<std::string> trimmed(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    std::string_view t = text::trim(*v);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }

  std::optional<std::string> start_, end_, level_;
  std::vector<std::string> needles_;
  bool needles_in_bytes_ = true;
};

// Where each text filter occurs in a stretch of bytes: one search over a chunk's entries in place
// of one per entry.
class Occurrences {
 public:
  explicit Occurrences(const std::vector<std::string>& needles) : needles_(needles), at_(needles.size()) {}

  void find(std::string_view hay, size_t base) {
    for (size_t n = 0; n < needles_.size(); ++n) {
      at_[n].clear();
      const std::string& needle = needles_[n];
      for (const char* from = hay.data(); from < hay.data() + hay.size();) {
        const void* hit = ::memmem(from, static_cast<size_t>(hay.data() + hay.size() - from), needle.data(), needle.size());
        if (!hit) break;
        const char* h = static_cast<const char*>(hit);
        at_[n].push_back(base + static_cast<size_t>(h - hay.data()));
        from = h + 1;
      }
    }
  }
  // Whether every needle occurs within [begin, end).
  bool all_within(size_t begin, size_t end) const {
    for (size_t n = 0; n < at_.size(); ++n) {
      auto it = std::lower_bound(at_[n].begin(), at_[n].end(), begin);
      if (it == at_[n].end() || *it + needles_[n].size() > end) return false;
    }
    return true;
  }

 private:
  const std::vector<std::string>& needles_;
  std::vector<std::vector<size_t>> at_;
};

// ---- the carry -----------------------------------------------------------------------------

// The bytes between the current chunk and the first header found so far after it: a stretch of
// the file without any header. Only its first kMaxEntryBytes (and a little more) are held; its
// full length is known. None of its positions can start an entry in a later buffer (each was
// tested with the same following bytes already), so it is never scanned again.
class Carry {
 public:
  uint64_t length() const { return length_; }

  void clear() {
    blocks_.clear();
    length_ = 0;
    kept_ = 0;
  }

  void prepend(std::string_view bytes) {
    if (bytes.empty()) return;
    blocks_.emplace_front(bytes);
    length_ += bytes.size();
    kept_ += bytes.size();
    while (blocks_.size() > 1 && kept_ - blocks_.back().size() >= kMaxEntryBytes) {
      kept_ -= blocks_.back().size();
      blocks_.pop_back();
    }
  }

  // Copies up to n bytes from the start of the carry.
  size_t copy_head(char* out, size_t n) const {
    size_t done = 0;
    for (const auto& b : blocks_) {
      if (done == n) break;
      size_t take = std::min(n - done, b.size());
      std::memcpy(out + done, b.data(), take);
      done += take;
    }
    return done;
  }

  // Appends held bytes to `out` until it has `limit` bytes.
  void append_to(std::string& out, size_t limit) const {
    for (const auto& b : blocks_) {
      if (out.size() >= limit) break;
      out.append(b, 0, std::min(b.size(), limit - out.size()));
    }
  }

 private:
  std::deque<std::string> blocks_;  // lowest offsets first
  uint64_t length_ = 0;
  size_t kept_ = 0;
};

Status read_exact_at(int fd, char* buf, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return err("读取日志文件失败: " + platform::os_error_text(errno));
    }
    if (r == 0) return err("读取日志文件失败: 文件在读取时变短，未能读满所需字节");
    got += static_cast<size_t>(r);
  }
  return {};
}

std::string truncation_note(uint64_t full_length) {
  return "\n……（该条日志过长，仅显示前 " + std::to_string(kMaxEntryBytes) + " 字节，全文共 " +
         std::to_string(full_length) + " 字节）";
}

bool valid_log_name(std::string_view n) {
  if (n.size() < 4 || !n.ends_with(".log")) return false;
  if (n.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  // A drive prefix ("C:app.log") names a file relative to another directory.
  bool letter = (n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z');
  if (letter && n[1] == ':') return false;
  return true;
}

// Whether `path` lies within `dir`, comparing whole components (both canonical).
bool is_within(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty() && std::next(d) == dir.end()) break;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

}  // namespace

Result<LogPage> read_page_from(int fd, uint64_t file_size, const LogPageQuery& query) {
  const uint64_t page_size = std::clamp<uint64_t>(query.page_size, 1, kMaxPageSize);
  const Filters filters(query);

  std::vector<LogEntry> matches;
  uint64_t pos = query.cursor ? std::min(*query.cursor, file_size) : file_size;
  Carry carry;
  std::string window(kChunkSize + kLookahead, '\0');
  std::vector<size_t> headers;
  std::string joined;

  Occurrences occurrences(filters.needles());
  // Tests one entry; a match joins `matches`. `in_chunk`: the entry lies in the window at
  // `offset`, where `occurrences` may answer for the text filters.
  auto take = [&](uint64_t cursor, std::string_view bytes, uint64_t full_length, bool in_chunk, size_t offset) {
    bool truncated = full_length > kMaxEntryBytes;
    if (truncated) bytes = utf8_prefix(bytes, kMaxEntryBytes);
    std::string_view entry = trim_line_breaks(bytes);
    if (entry.empty()) return;
    if (!filters.pass_header(entry)) return;
    if (!filters.needles().empty()) {
      bool text = in_chunk && filters.needles_in_bytes() ? occurrences.all_within(offset, offset + entry.size())
                                                         : filters.pass_text(entry);
      if (!text) return;
    }
    LogEntry e;
    e.cursor = cursor;
    e.raw = valid_utf8(entry) ? std::string(entry) : text::utf8_lossy(entry);
    if (truncated) e.raw += truncation_note(full_length);
    matches.push_back(std::move(e));
  };

  while (pos > 0 && matches.size() <= page_size) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(pos, kChunkSize));
    pos -= chunk;
    if (auto r = read_exact_at(fd, window.data(), chunk, pos); !r.ok()) return r.failure();
    carry.copy_head(window.data() + chunk, kLookahead);

    // The buffer is the chunk followed by the carry; only the chunk's positions can be headers.
    const auto* b = reinterpret_cast<const unsigned char*>(window.data());
    const uint64_t buffer_length = chunk + carry.length();
    headers.clear();
    if (header_at(b, buffer_length)) headers.push_back(0);
    for (const void* lf = std::memchr(b, '\n', chunk); lf;) {
      size_t at = static_cast<size_t>(static_cast<const unsigned char*>(lf) - b) + 1;
      if (at >= chunk) break;
      if (header_at(b + at, buffer_length - at)) headers.push_back(at);
      lf = std::memchr(b + at, '\n', chunk - at);
    }

    if (headers.empty()) {
      carry.prepend(std::string_view(window.data(), chunk));
      continue;
    }
    if (headers.size() > 1 && !filters.needles().empty() && filters.needles_in_bytes()) {
      // Entries up to the last header lie wholly in the chunk.
      occurrences.find(std::string_view(window.data() + headers.front(), headers.back() - headers.front()), headers.front());
    }

    for (size_t i = headers.size(); i-- > 0;) {
      const size_t h = headers[i];
      if (i + 1 < headers.size()) {
        size_t len = headers[i + 1] - h;
        take(pos + h, std::string_view(window.data() + h, len), len, true, h);
      } else if (carry.length() == 0) {
        take(pos + h, std::string_view(window.data() + h, chunk - h), chunk - h, false, h);
      } else {
        // The newest entry of this buffer runs on through the carry.
        joined.assign(window.data() + h, chunk - h);
        carry.append_to(joined, kMaxEntryBytes + 4);
        take(pos + h, joined, chunk - h + carry.length(), false, 0);
      }
      if (matches.size() > page_size) break;
    }

    carry.clear();
    carry.prepend(std::string_view(window.data(), headers.front()));
  }

  LogPage page;
  page.file_size = file_size;
  if (matches.size() > page_size) {
    matches.resize(page_size);
    page.has_more = true;
    page.next_cursor = matches.back().cursor;
  }
  page.items = std::move(matches);
  return page;
}

Result<LogPage> read_log_page(const LogPageQuery& query) {
  const std::string_view name = text::trim(query.file_name);
  if (!valid_log_name(name)) return err("日志文件名不合法");

  auto profile = platform::user_profile_dir();
  if (!profile.ok()) return profile.failure();
  const fs::path dir = log_directory(profile.value());

  // Links are followed: what they reach must be a regular file inside the log directory.
  std::error_code ec;
  const fs::path real_dir = fs::canonical(dir, ec);
  if (ec) return err("日志目录不存在: " + platform::os_error_text(ec.value()));
  const fs::path real_file = fs::canonical(dir / fs::path(std::string(name)), ec);
  if (ec) return err("日志文件不存在: " + platform::os_error_text(ec.value()));
  struct stat checked {};
  if (!is_within(real_file, real_dir) || ::stat(real_file.c_str(), &checked) != 0 || !S_ISREG(checked.st_mode))
    return err("日志文件路径不合法");

  // Open the file that was checked: reached along its real path with no link followed (a link
  // found there now was swapped in after the check), without waiting should a pipe have taken its
  // place, and the very file (device and inode) that was found inside.
  platform::WalkStart start{real_file.root_path(), {}};
  for (const auto& part : real_file.relative_path()) start.parts.push_back(part.string());
  const platform::Walked folder = platform::walk(start, start.parts.size() - 1, false);
  if (folder.error == ELOOP || folder.error == ENOTDIR) return err("日志文件路径不合法");
  if (folder.error != 0) return err("打开日志文件失败: " + platform::os_error_text(folder.error));
  // Read only; the sidecar may go on appending.
  platform::UniqueFd file(platform::open_entry_at(folder.fd.get(), start.parts.back(), O_RDONLY));
  if (!file.valid()) {
    if (errno == ELOOP) return err("日志文件路径不合法");
    return err("打开日志文件失败: " + platform::os_error_text(errno));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return err("读取日志文件信息失败: " + platform::os_error_text(errno));
  if (!S_ISREG(st.st_mode) || st.st_dev != checked.st_dev || st.st_ino != checked.st_ino)
    return err("日志文件路径不合法");
  return read_page_from(file.get(), static_cast<uint64_t>(st.st_size), query);
}

}  // namespace brivane::local_log

namespace brivane::commands {

Task<Result<Json>> read_auto_playwright_log_page(CommandContext& ctx) {
  auto record = ctx.record_arg("query", local_log::kLogPageQuerySchema);
  if (!record.ok()) co_return record.failure();
  // Shared, not moved into the job: g++ 12 destroys a coroutine's temporary lambda with
  // moved-in members twice.
  auto query = std::make_shared<const local_log::LogPageQuery>(local_log::query_from_record(record.value()));
  auto job = [query] { return local_log::read_log_page(*query); };
  auto joined = co_await spawn_blocking_wait(job);
  if (!joined.ok()) co_return err("读取日志任务执行失败: " + joined.error());
  auto page = std::move(joined).value();
  if (!page.ok()) co_return page.failure();
  co_return local_log::to_json(page.value());
}

}  // namespace brivane::commands
