#include "sidecar_component/downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "core/text.h"
#include "platform/fs.h"
#include "sidecar_component/mod.h"

namespace brivane::component {

namespace {

using text::with_cause;

std::string os_error() { return platform::os_error_text(errno); }
std::string str(uint64_t v) { return std::to_string(v); }

// A file with an 8192-byte write buffer in front of it. Closing (destruction) does not write
// what is still buffered: a transfer that is dropped leaves the bytes it already wrote.
class BufferedFile {
 public:
  // A new file in place of whatever had that name (a file of an earlier attempt, a planted link).
  static Result<BufferedFile> create_new(const fs::path& path, unsigned mode) {
    auto fd = platform::create_new_file(path, mode);
    if (!fd) return fd.failure();
    return BufferedFile(fd->release());
  }
  // A regular file appended to (created when missing); a link is not followed, a FIFO or a device
  // is refused.
  static Result<BufferedFile> open_append(const fs::path& path) {
    auto fd = platform::open_regular_file(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (!fd) return fd.failure();
    return BufferedFile(fd->release());
  }
  BufferedFile(BufferedFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), buffer_(std::move(o.buffer_)) {}
  BufferedFile& operator=(BufferedFile&&) = delete;
  ~BufferedFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Whole piece into the buffer (a piece of the buffer's size or more goes straight to the file).
  Status write(std::string_view piece) {
    if (buffer_.size() + piece.size() > kWriteBufferSize) {
      if (auto st = flush(); !st) return st;
    }
    if (piece.size() >= kWriteBufferSize) return write_all(piece);
    buffer_.append(piece);
    return {};
  }
  Status flush() {
    if (buffer_.empty()) return {};
    auto st = write_all(buffer_);
    buffer_.clear();
    return st;
  }
  Status sync() {
    if (::fsync(fd_) != 0) return err(os_error());
    return {};
  }
  // The file's length on disk (what was written through this file, buffered bytes excluded).
  Result<uint64_t> size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return err(os_error());
    return static_cast<uint64_t>(st.st_size);
  }
  // Appends the whole of `in` from its current offset to its end, in the kernel where it can;
  // what is buffered goes first.
  Status append_file(int in) {
    if (auto st = flush(); !st) return st;
    for (;;) {
      ssize_t n = ::copy_file_range(in, nullptr, fd_, nullptr, size_t{1} << 30, 0);
      if (n > 0) continue;
      if (n == 0) return {};
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
      return err(os_error());
    }
    char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return err(os_error());
      if (n == 0) return {};
      if (auto st = write_all(std::string_view(buf, static_cast<size_t>(n))); !st) return st;
    }
  }

 private:
  explicit BufferedFile(int fd) : fd_(fd) { buffer_.reserve(kWriteBufferSize); }
  Status write_all(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return err(os_error());
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  int fd_ = -1;
  std::string buffer_;
};

// Flushes the buffer, then the file to disk; the texts name what failed.
Status flush_and_sync(BufferedFile& file, std::string_view flush_failed, std::string_view sync_failed) {
  if (auto st = file.flush(); !st) return err(with_cause(flush_failed, st.error()));
  if (auto st = file.sync(); !st) return err(with_cause(sync_failed, st.error()));
  return {};
}

// A transfer whose body goes through a buffered file, one Progress event per piece.
class FileTransfer : public Transfer {
 protected:
  explicit FileTransfer(const std::shared_ptr<EventChannel>& channel, std::string_view write_failed)
      : channel_(channel), write_failed_(write_failed) {}
  // Refuses a piece that would take the body past what was asked for: nothing of it is written.
  virtual Status admit(uint64_t piece_length) = 0;
  // Counts the piece and gives the figure to report.
  virtual uint64_t count(uint64_t piece_length) = 0;

 public:
  Status on_piece(std::string_view piece) override {
    if (auto st = admit(piece.size()); !st) return st;
    if (auto st = file_->write(piece); !st) return err(with_cause(write_failed_, st.error()));
    // The addition and its report happen together, so reports leave in increasing order.
    send_event(channel_, progress_event(piece.size(), count(piece.size())));
    return {};
  }

 protected:
  const std::shared_ptr<EventChannel>& channel_;
  std::string_view write_failed_;
  std::optional<BufferedFile> file_;
};

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool ascii_iequals(std::string_view a, std::string_view b) { return ascii_lower(std::string(a)) == ascii_lower(std::string(b)); }

// One segment's ranged GET into its part file.
class SegmentTransfer final : public FileTransfer {
 public:
  SegmentTransfer(const std::string& url, const std::string& etag, const SegmentJob& job, uint64_t from,
                  std::atomic<uint64_t>& counter, const std::shared_ptr<EventChannel>& channel)
      : FileTransfer(channel, "写入 Sidecar 分片失败"), url_(url), etag_(etag), job_(job), from_(from), counter_(counter) {}

  std::string url() const override { return url_; }
  std::vector<std::string> request_headers() const override {
    return {"Range: bytes=" + str(from_) + "-" + str(job_.segment.end), "If-Match: " + etag_};
  }
  Status on_head(const ResponseHead& head) override {
    if (head.status != 206) return err("Sidecar 分片 " + number() + " 未返回 206：" + http_status_cause(head.status));
    const std::string* range = head.find("Content-Range");
    if (!range || !is_visible_ascii(*range) || !range->starts_with("bytes " + str(from_) + "-"))
      return err("Sidecar 分片 " + number() + " 的 Content-Range 不合法");
    auto file = BufferedFile::open_append(job_.part);
    if (!file) return err(with_cause("打开 Sidecar 分片 " + number() + " 失败", file.error()));
    file_.emplace(std::move(file).value());
    return {};
  }
  // The body may not run past the segment's end: a server that sends more is cut off at the first
  // piece that would, and the part file keeps only bytes of the range.
  Status admit(uint64_t n) override {
    const uint64_t held = from_ - job_.segment.start;  // already in the part file
    if (received_ + n > job_.segment.length() - held) return size_fault(held + received_ + n);
    received_ += n;
    return {};
  }
  uint64_t count(uint64_t n) override { return counter_.fetch_add(n) + n; }
  Status on_end() override {
    if (auto st = flush_and_sync(*file_, "刷新 Sidecar 分片失败", "同步 Sidecar 分片失败"); !st) return st;
    auto actual = file_->size();
    file_.reset();
    if (!actual) return err(with_cause("读取 Sidecar 分片大小失败", actual.error()));
    if (*actual != job_.segment.length()) return size_fault(*actual);
    return {};
  }
  Error request_failed(const std::string& cause) const override {
    return err(with_cause("下载 Sidecar 分片 " + number() + " 失败", cause));
  }
  Error read_failed(const std::string& cause) const override { return err(with_cause("读取 Sidecar 分片失败", cause)); }

 private:
  std::string number() const { return str(job_.segment.index + 1); }
  Error size_fault(uint64_t actual) const {
    return err("Sidecar 分片 " + number() + " 大小不完整：期望 " + str(job_.segment.length()) + "，实际 " + str(actual));
  }
  const std::string& url_;
  const std::string& etag_;
  const SegmentJob& job_;
  uint64_t from_;
  uint64_t received_ = 0;
  std::atomic<uint64_t>& counter_;
};

// The whole file in one plain GET into the staged file.
class SingleStreamTransfer final : public FileTransfer {
 public:
  SingleStreamTransfer(const DownloadRequest& request, const fs::path& staged, const std::shared_ptr<EventChannel>& channel)
      : FileTransfer(channel, "写入 Sidecar 下载文件失败"), request_(request), staged_(staged) {}
  std::string url() const override { return request_.url; }
  Status on_head(const ResponseHead& head) override {
    if (!is_success_status(head.status)) return err(with_cause("下载 Sidecar 失败", http_status_cause(head.status)));
    // A new file for every attempt, private until it verified: an earlier attempt's file (and its
    // exec bit) is never reused.
    auto file = BufferedFile::create_new(staged_, 0600);
    if (!file) return err(with_cause("创建 Sidecar 下载文件失败", file.error()));
    file_.emplace(std::move(file).value());
    return {};
  }
  // The body may not run past the manifest's size: a server that sends more is cut off at the
  // first piece that would.
  Status admit(uint64_t n) override {
    if (downloaded_ + n > request_.size) return size_fault(downloaded_ + n);
    return {};
  }
  uint64_t count(uint64_t n) override { return downloaded_ += n; }
  Status on_end() override {
    if (auto st = flush_and_sync(*file_, "刷新 Sidecar 下载文件失败", "同步 Sidecar 下载文件失败"); !st) return st;
    file_.reset();
    if (downloaded_ != request_.size) return size_fault(downloaded_);
    return {};
  }
  Error request_failed(const std::string& cause) const override { return err(with_cause("下载 Sidecar 失败", cause)); }
  Error read_failed(const std::string& cause) const override { return err(with_cause("读取 Sidecar 下载数据失败", cause)); }

 private:
  Error size_fault(uint64_t actual) const {
    return err("Sidecar 下载大小不完整：期望 " + str(request_.size) + "，实际 " + str(actual));
  }
  const DownloadRequest& request_;
  const fs::path& staged_;
  uint64_t downloaded_ = 0;
};

constexpr json::Field kResumeFields[] = {
    json::required("version", json::Kind::String), json::required("url", json::Kind::String),
    json::required("sha256", json::Kind::String),  json::required("size", json::Kind::U64),
    json::required("etag", json::Kind::String),    json::required("segments", json::Kind::U64)};
constexpr json::Schema kResumeSchema{"ResumeMetadata", kResumeFields};

}  // namespace

// ---- Events ------------------------------------------------------------------------------------

namespace {
Json event_with_data(std::string_view name, Json data) {
  Json e = unit_event(name);
  e["data"] = std::move(data);
  return e;
}
}  // namespace

Json started_event(uint64_t content_length, uint64_t resumed_bytes, uint64_t segments) {
  return event_with_data("Started", Json{{"contentLength", content_length}, {"resumedBytes", resumed_bytes}, {"segments", segments}});
}

Json progress_event(uint64_t chunk_length, uint64_t downloaded) {
  return event_with_data("Progress", Json{{"chunkLength", chunk_length}, {"downloaded", downloaded}});
}

Json unit_event(std::string_view name) {
  Json e = Json::object();
  e["event"] = std::string(name);
  return e;
}

Json finished_event(std::string_view version) {
  return event_with_data("Finished", Json{{"version", std::string(version)}, {"activationMode", "next-start"}});
}

void send_event(const std::shared_ptr<EventChannel>& channel, const Json& event) {
  if (!channel) return;
  try {
    (void)channel->send(event);
  } catch (...) {
    // A failed send never stops the download.
  }
}

// ---- Free space and probe -----------------------------------------------------------------------

Status ensure_free_disk_space(const fs::path& path, uint64_t size) {
  uint64_t doubled = size >= (uint64_t{1} << 63) ? std::numeric_limits<uint64_t>::max() : size * 2;
  uint64_t required = saturating_add(doubled, kFreeSpaceMargin);
  auto free = platform::available_space(path);
  if (!free) return err(with_cause("读取 Sidecar 可用磁盘空间失败", free.error()));
  if (*free < required)
    return err("Sidecar 更新磁盘空间不足：至少需要 " + str(required / 1'048'576) + " MiB，当前可用 " +
               str(*free / 1'048'576) + " MiB");
  return {};
}

std::optional<uint64_t> parse_content_length(std::string_view v) {
  if (v.empty() || !is_visible_ascii(v)) return std::nullopt;
  if (v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

Result<DownloadProbe> probe_download(const DownloadClient& client, const std::string& url, uint64_t expected_size) {
  const std::string kPrefix = "读取 Sidecar 下载信息失败";
  CollectTransfer head(url, true, kPrefix, kPrefix);
  if (auto st = run_transfer(client, head); !st) return st.failure();
  const ResponseHead& h = head.head();
  if (!is_success_status(h.status)) return err(with_cause(kPrefix, http_status_cause(h.status)));
  const std::string* length_text = h.find("Content-Length");
  std::optional<uint64_t> length = length_text ? parse_content_length(*length_text) : std::nullopt;
  if (!length) return err("Sidecar 下载响应缺少 Content-Length");
  if (*length != expected_size)
    return err("Sidecar 远端文件大小与清单不一致：清单 " + str(expected_size) + "，远端 " + str(*length));
  DownloadProbe probe;
  probe.content_length = *length;
  const std::string* ranges = h.find("Accept-Ranges");
  probe.accepts_ranges = ranges && is_visible_ascii(*ranges) && ranges->size() == 5 && ascii_iequals(*ranges, "bytes");
  const std::string* etag = h.find("ETag");
  if (etag && is_visible_ascii(*etag)) probe.etag = *etag;
  return probe;
}

bool is_usable_etag(const std::optional<std::string>& etag) {
  // A weak tag never satisfies If-Match (strong comparison), and an empty one names nothing:
  // either would fail every segment, so such a server gets the single stream.
  return etag && !etag->empty() && !etag->starts_with("W/");
}

// ---- Segments ------------------------------------------------------------------------------------

std::vector<DownloadSegment> plan_segments(uint64_t content_length) {
  uint64_t n = content_length >= kFourSegmentsFrom ? 4 : 2;
  uint64_t base = content_length / n, rest = content_length % n;
  std::vector<DownloadSegment> plan;
  uint64_t start = 0;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t length = base + (i < rest ? 1 : 0);
    plan.push_back({i, start, start + length - 1});
    start += length;
  }
  return plan;
}

Json resume_metadata_to_json(const ResumeMetadata& r) {
  Json j = Json::object();
  j["version"] = r.version;
  j["url"] = r.url;
  j["sha256"] = r.sha256;
  j["size"] = r.size;
  j["etag"] = r.etag;
  j["segments"] = r.segments;
  return j;
}

std::optional<ResumeMetadata> read_resume_metadata(const fs::path& path) {
  // A link, a FIFO, a device or an oversized file is no record (and is removed with the others).
  auto content = platform::read_file(path, kStoreRecordLimit);
  if (!content) return std::nullopt;
  auto record = json::read_record(*content, kResumeSchema);
  if (!record || !record->is_object()) return std::nullopt;
  const Json& j = *record;
  return ResumeMetadata{j["version"].get<std::string>(), j["url"].get<std::string>(), j["sha256"].get<std::string>(),
                        j["size"].get<uint64_t>(),       j["etag"].get<std::string>(), j["segments"].get<uint64_t>()};
}

Status write_resume_metadata(const fs::path& path, const ResumeMetadata& record) {
  std::string bytes;
  try {
    bytes = json::to_pretty(resume_metadata_to_json(record));
  } catch (const std::exception& e) {
    return err(with_cause("序列化 Sidecar 续传状态失败", e.what()));
  }
  auto file = BufferedFile::create_new(path, 0644);
  if (!file) return err(with_cause("写入 Sidecar 续传状态失败", file.error()));
  if (auto st = file->write(bytes); !st) return err(with_cause("写入 Sidecar 续传状态失败", st.error()));
  if (auto st = file->flush(); !st) return err(with_cause("写入 Sidecar 续传状态失败", st.error()));
  return {};
}

void remove_resume_files(const DownloadFiles& files) {
  std::error_code ignored;
  fs::remove(files.resume_record(), ignored);
  for (const auto& part : files.parts) fs::remove(part, ignored);
}

namespace {
// A part file's length: 0 when nothing has that name, none for an entry that is not a regular file.
Result<std::optional<uint64_t>> part_file_length(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<uint64_t>(0);
    return err(with_cause("读取 Sidecar 分片大小失败", os_error()));
  }
  if (!S_ISREG(st.st_mode)) return std::optional<uint64_t>();
  return std::optional<uint64_t>(static_cast<uint64_t>(st.st_size));
}
}  // namespace

Result<uint64_t> segment_file_size(const fs::path& path) {
  auto length = part_file_length(path);
  if (!length) return length.failure();
  if (!*length) return err(with_cause("读取 Sidecar 分片大小失败", "not a regular file"));
  return **length;
}

Status download_segments(const DownloadClient& client, const std::string& url, const std::string& etag,
                         const std::vector<SegmentJob>& jobs, std::atomic<uint64_t>& counter,
                         const std::shared_ptr<EventChannel>& channel) {
  std::vector<std::unique_ptr<SegmentTransfer>> owned;
  std::vector<Transfer*> transfers;
  for (const SegmentJob& job : jobs) {
    auto existing = segment_file_size(job.part);
    if (!existing) return existing.failure();
    // A complete part file costs no request.
    if (*existing == job.segment.length()) continue;
    owned.push_back(std::make_unique<SegmentTransfer>(url, etag, job, job.segment.start + *existing, counter, channel));
    transfers.push_back(owned.back().get());
  }
  return run_transfers(client, transfers);
}

Status merge_segment_files(const fs::path& staged, const std::vector<DownloadSegment>& plan, const DownloadFiles& files) {
  struct stat st {};
  if (::lstat(staged.c_str(), &st) == 0 && ::unlink(staged.c_str()) != 0)
    return err(with_cause("清理旧 Sidecar 合并文件失败", os_error()));
  auto out = BufferedFile::create_new(staged, 0600);
  if (!out) return err(with_cause("创建 Sidecar 合并文件失败", out.error()));
  for (const DownloadSegment& segment : plan) {
    auto part = platform::open_regular_file(files.parts[segment.index], O_RDONLY);
    if (!part) return err(with_cause("打开 Sidecar 分片失败", part.error()));
    if (auto appended = out->append_file(part->get()); !appended)
      return err(with_cause("合并 Sidecar 分片失败", appended.error()));
  }
  return flush_and_sync(*out, "刷新 Sidecar 合并文件失败", "同步 Sidecar 合并文件失败");
}

Status download_segmented(const DownloadClient& client, const DownloadFiles& files, const DownloadRequest& request,
                          const std::string& etag, const fs::path& staged,
                          const std::shared_ptr<EventChannel>& channel) {
  std::vector<DownloadSegment> plan = plan_segments(request.size);
  ResumeMetadata expected{request.version, request.url, ascii_lower(request.sha256), request.size, etag, plan.size()};
  std::optional<ResumeMetadata> stored = read_resume_metadata(files.resume_record());
  if (!stored || *stored != expected) remove_resume_files(files);
  if (auto st = write_resume_metadata(files.resume_record(), expected); !st) return st;

  uint64_t resumed = 0;
  for (const DownloadSegment& segment : plan) {
    // A part file longer than its segment, or one that is not a regular file (a link, a FIFO, a
    // device), is removed; its segment starts from nothing in a new file.
    auto length = part_file_length(files.parts[segment.index]);
    if (!length) return length.failure();
    if (*length && **length <= segment.length()) {
      resumed += **length;
    } else if (::unlink(files.parts[segment.index].c_str()) != 0) {
      return err(with_cause("清理异常 Sidecar 分片失败", os_error()));
    }
  }
  send_event(channel, started_event(request.size, resumed, plan.size()));

  std::atomic<uint64_t> counter{resumed};
  std::vector<SegmentJob> jobs;
  for (const DownloadSegment& segment : plan) jobs.push_back({files.parts[segment.index], segment});
  if (auto st = download_segments(client, request.url, etag, jobs, counter, channel); !st) return st;
  if (auto st = merge_segment_files(staged, plan, files); !st) return st;
  remove_resume_files(files);
  return {};
}

Status download_single_stream(const DownloadClient& client, const DownloadFiles& files, const DownloadRequest& request,
                              const fs::path& staged, const std::shared_ptr<EventChannel>& channel) {
  remove_resume_files(files);
  send_event(channel, started_event(request.size, 0, 1));
  SingleStreamTransfer transfer(request, staged, channel);
  return run_transfer(client, transfer);
}

Status fetch_file(const DownloadClient& client, const fs::path& base_dir, const DownloadFiles& files,
                  const DownloadRequest& request, const fs::path& staged,
                  const std::shared_ptr<EventChannel>& channel) {
  if (auto st = ensure_free_disk_space(base_dir, request.size); !st) return st;
  auto probe = probe_download(client, request.url, request.size);
  if (!probe) return probe.failure();
  if (probe->accepts_ranges && is_usable_etag(probe->etag) && request.size > kSegmentationThreshold)
    return download_segmented(client, files, request, *probe->etag, staged, channel);
  return download_single_stream(client, files, request, staged, channel);
}

}  // namespace brivane::component
