#include "shell/updater.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <random>

#include "core/text.h"
#include "platform/child_process.h"
#include "platform/fs.h"
#include "platform/unique_fd.h"
#include "sidecar_component/downloader.h"
#include "sidecar_component/http_client.h"
#include "sidecar_component/integrity.h"
#include "sidecar_component/semver.h"

extern char** environ;

namespace brivane::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCheckFailed = "检查更新失败";
constexpr const char* kBadManifest = "更新清单无效";
constexpr const char* kDownloadFailed = "下载更新包失败";
constexpr const char* kVerifyFailed = "更新包签名校验失败";
constexpr const char* kInstallFailed = "安装更新失败";

constexpr json::Field kPlatformFields[] = {json::required("url", json::Kind::String),
                                          json::maybe("signature", json::Kind::String)};
constexpr json::Schema kPlatformSchema{"UpdatePlatform", kPlatformFields};
constexpr json::Field kManifestFields[] = {json::required("version", json::Kind::String),
                                          json::maybe("notes", json::Kind::String),
                                          json::maybe("pub_date", json::Kind::String),
                                          json::required("platforms", json::Kind::Any)};
constexpr json::Schema kManifestSchema{"UpdateManifest", kManifestFields};

long env_long(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  return end && *end == '\0' && n > 0 ? n : fallback;
}

std::string os_cause(int e) { return platform::os_error_text(e); }

std::string too_large(uint64_t size) { return "更新包过大（" + std::to_string(size) + " 字节）"; }

// The copy an install writes beside the program before it takes the program's place:
// ".{program's name}.update-{n}", n a number below 2^24 in decimal.
std::string install_copy_name(const fs::path& program, uint32_t n) {
  return "." + program.filename().string() + ".update-" + std::to_string(n & 0xffffff);
}

bool is_install_copy_name(const fs::path& program, const std::string& name) {
  // Its number, read back, gives the very name.
  const size_t dash = name.rfind('-');
  if (dash == std::string::npos) return false;
  const char* last = name.data() + name.size();
  uint32_t n = 0;
  const auto [end, ec] = std::from_chars(name.data() + dash + 1, last, n);
  return ec == std::errc() && end == last && install_copy_name(program, n) == name;
}

// The program file's download into an open file, with the page's events.
class FileTransfer final : public component::Transfer {
 public:
  FileTransfer(std::string url, int fd, uint64_t max_size, const Updater::EventSink& on_event)
      : url_(std::move(url)), fd_(fd), max_size_(max_size), on_event_(on_event) {}
  std::string url() const override { return url_; }
  Status on_head(const component::ResponseHead& head) override {
    if (!component::is_success_status(head.status)) return fail(component::http_status_cause(head.status));
    Json data = Json::object();
    if (const std::string* cl = head.find("Content-Length")) {
      length_ = component::parse_content_length(*cl);
      if (length_ && *length_ > max_size_) return fail(too_large(*length_));
      if (length_) data["contentLength"] = *length_;
    }
    on_event_(Json{{"event", "Started"}, {"data", data}});
    return {};
  }
  Status on_piece(std::string_view piece) override {
    received_ += piece.size();
    if (received_ > max_size_ || (length_ && received_ > *length_)) return fail("收到的数据超过更新包大小");
    size_t done = 0;
    while (done < piece.size()) {
      ssize_t n = ::write(fd_, piece.data() + done, piece.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(os_cause(errno));
      }
      done += static_cast<size_t>(n);
    }
    on_event_(Json{{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
    return {};
  }
  Status on_end() override {
    if (length_ && received_ != *length_)
      return fail("下载不完整（收到 " + std::to_string(received_) + " / " + std::to_string(*length_) + " 字节）");
    return {};
  }
  Error request_failed(const std::string& cause) const override { return fail(cause).failure(); }
  Error read_failed(const std::string& cause) const override { return fail(cause).failure(); }

 private:
  static Status fail(const std::string& cause) { return err(text::with_cause(kDownloadFailed, cause)); }

  std::string url_;
  int fd_;
  uint64_t max_size_;
  const Updater::EventSink& on_event_;
  std::optional<uint64_t> length_;
  uint64_t received_ = 0;
};

// Copies `from` into the new file `fd`; flushes it to disk.
Status copy_into(const fs::path& from, int fd) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return err(os_cause(errno));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(in);
      return err(os_cause(e));
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        int e = errno;
        ::close(in);
        return err(os_cause(e));
      }
      done += w;
    }
  }
  ::close(in);
  if (::fsync(fd) != 0) return err(os_cause(errno));
  return {};
}

}  // namespace

void UpdaterSettings::apply_environment() {
  stall_timeout_s = env_long("BRIVANE_UPDATER_STALL_SECONDS", stall_timeout_s);
  download_timeout_ms = env_long("BRIVANE_UPDATER_TIMEOUT_MS", download_timeout_ms);
  manifest_timeout_ms = std::min(manifest_timeout_ms, download_timeout_ms);
}

std::string update_platform_key() {
  struct utsname u {};
  std::string arch = ::uname(&u) == 0 ? u.machine : "unknown";
  return "linux-" + arch;
}

Json release_json(const UpdateRelease& release, const std::string& current_version) {
  return Json{{"version", release.version},
              {"currentVersion", current_version},
              {"notes", release.notes},
              {"date", release.date}};
}

Result<std::optional<UpdateRelease>> read_update_manifest(std::string_view text, const std::string& current_version) {
  auto manifest = json::read_record(text, kManifestSchema);
  if (!manifest.ok()) return err(text::with_cause(kBadManifest, manifest.error()));
  const Json& m = manifest.value();
  UpdateRelease release;
  release.version = m["version"].get<std::string>();
  auto offered = component::parse_semver(release.version);
  if (!offered.ok()) return err(text::with_cause(kBadManifest, "版本号 " + release.version + " 无效：" + offered.error()));
  auto current = component::parse_semver(current_version);
  if (!current.ok()) return err(text::with_cause(kBadManifest, "当前版本号无效：" + current.error()));
  if (component::compare_versions(offered.value(), current.value()) != std::strong_ordering::greater)
    return std::optional<UpdateRelease>();
  if (m.contains("notes") && m["notes"].is_string()) release.notes = m["notes"].get<std::string>();
  if (m.contains("pub_date") && m["pub_date"].is_string()) release.date = m["pub_date"].get<std::string>();
  const Json& platforms = m["platforms"];
  std::string key = update_platform_key();
  if (!platforms.is_object() || !platforms.contains(key))
    return err(text::with_cause(kBadManifest, "没有本平台（" + key + "）的安装包"));
  auto entry = json::check_record(platforms[key], kPlatformSchema);
  if (!entry.ok()) return err(text::with_cause(kBadManifest, entry.error()));
  release.url = entry.value()["url"].get<std::string>();
  if (entry.value().contains("signature") && entry.value()["signature"].is_string())
    release.signature = entry.value()["signature"].get<std::string>();
  // Nothing unsigned is ever installed: a release without a signature is no release.
  if (text::is_blank(release.signature)) return err(text::with_cause(kBadManifest, "安装包缺少签名"));
  if (!release.url.starts_with("https://") && !release.url.starts_with("http://"))
    return err(text::with_cause(kBadManifest, "安装包地址无效：" + release.url));
  return std::optional<UpdateRelease>(std::move(release));
}

Status replace_program(const fs::path& source, const fs::path& program,
                       const std::function<Status(const fs::path&)>& check,
                       const std::function<void(const fs::path& copy, int fd)>& made) {
  fs::path dir = program.parent_path();
  fs::path temp = dir / install_copy_name(program, std::random_device{}());
  platform::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
  if (!fd.valid()) return err(text::with_cause(kInstallFailed, "无法在 " + dir.string() + " 中创建文件：" + os_cause(errno)));
  // Held until it has taken the program's place: a start meanwhile leaves it alone (a copy that no
  // install holds any more, left by one that ended half-way, goes at the next start).
  (void)::flock(fd.get(), LOCK_EX);
  if (made) made(temp, fd.get());
  auto abandon = [&](const std::string& cause) {
    ::unlink(temp.c_str());
    return err(text::with_cause(kInstallFailed, cause));
  };
  if (Status copied = copy_into(source, fd.get()); !copied.ok()) return abandon(copied.error());
  // What is renamed into place is exactly what was checked.
  if (Status st = check(temp); !st.ok()) return abandon(st.error());
  if (::chmod(temp.c_str(), 0755) != 0) return abandon(os_cause(errno));
  if (::rename(temp.c_str(), program.c_str()) != 0) return abandon("无法替换 " + program.string() + "：" + os_cause(errno));
  if (Status st = platform::sync_directory(dir); !st.ok()) return err(text::with_cause(kInstallFailed, st.error()));
  return {};
}

Status spawn_program(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = args.empty() ? std::vector<std::string>{program.string()} : args;
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, raw.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return err(text::with_cause("重启应用失败", os_cause(rc)));
  // The next instance runs on after this one: not an orphan of this one's to end.
  platform::note_started_elsewhere(pid);
  return {};
}

Result<fs::path> running_program_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err(text::with_cause("无法确定程序文件", os_cause(ec.value())));
  return p;
}

// ---- Updater ----------------------------------------------------------------------------------

namespace {

constexpr const char* kVerifiedRecord = "verified.json";
constexpr json::Field kVerifiedFields[] = {json::required("version", json::Kind::String),
                                          json::required("signature", json::Kind::String),
                                          json::required("size", json::Kind::U64)};
constexpr json::Schema kVerifiedSchema{"VerifiedDownload", kVerifiedFields};
// A record is some 400 bytes (the signature file in base64 most of them).
constexpr uint64_t kRecordLimit = 16 * 1024;
// The complete downloads of earlier runs kept for the check (the newest releases); the others go.
constexpr size_t kLeftOversKept = 4;

std::string download_name(const std::string& version) { return "brivane-" + version; }
fs::path download_file(const fs::path& dir, const std::string& version) { return dir / download_name(version); }

bool same_release(const UpdateRelease& a, const UpdateRelease& b) {
  return a.version == b.version && a.signature == b.signature;
}

// A download folder of the client's own: the prefix, then mkdtemp's six characters.
bool is_update_folder_name(const std::string& name) {
  if (name.size() != kUpdateFolderPrefix.size() + 6 || !name.starts_with(kUpdateFolderPrefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kUpdateFolderPrefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Opens the folder `name` of the folder `at` (a real folder of this user's, no link) and takes its
// lock without waiting: invalid when that fails, which a running instance holding it makes so.
platform::UniqueFd lock_folder(int at, const fs::path& name) {
  platform::UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::getuid()) return {};
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
  return fd;
}

// Removes the download folder `name` of the temporary directory open as `temp` (its path
// `temp_path`) with what it holds, through `held`, the descriptor open (and locked) on it: whatever
// has taken its name meanwhile is left alone. A failure is said in the log.
void remove_folder(int temp, const fs::path& temp_path, const std::string& name, int held) {
  if (Status st = platform::remove_folder_at(temp, name, held); !st.ok())
    std::cerr << "cannot remove the update download folder " << (temp_path / name).string() << ": " << st.error() << std::endl;
}

// What installs that ended half-way (the process ended while the copy was written) left beside
// `program`: its copies that no install under way holds go, nothing else.
void remove_interrupted_installs(const fs::path& program) {
  if (program.empty()) return;
  const fs::path dir = program.parent_path();
  platform::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) return;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_install_copy_name(program, name)) continue;
    auto copy = platform::open_regular_file_at(dir_fd.get(), name, O_RDONLY);
    struct stat st {};
    if (!copy.ok() || ::fstat(copy->get(), &st) != 0 || st.st_uid != ::getuid()) continue;
    if (::flock(copy->get(), LOCK_EX | LOCK_NB) != 0) continue;  // an install under way holds it
    if (Status gone = platform::remove_entry_at(dir_fd.get(), name, copy->get()); !gone.ok())
      std::cerr << "cannot remove the interrupted install " << (dir / name).string() << ": " << gone.error() << std::endl;
  }
}

// The complete download that the left-over folder open as `dir` holds, as its record tells it: the
// record a regular file of at most kRecordLimit bytes naming a version and a signature, and beside
// it the program file of that version, a regular file of the size the record names, at most
// `max_size` bytes (what a download may hold). Nothing waits (a pipe or device is not waited on),
// nothing is followed, and only the record is read.
std::optional<Updater::LeftOver> complete_download(int dir, uint64_t max_size) {
  auto text = platform::read_file_at(dir, kVerifiedRecord, kRecordLimit);
  if (!text.ok()) return std::nullopt;
  auto record = json::read_record(text.value(), kVerifiedSchema);
  if (!record.ok()) return std::nullopt;
  Updater::LeftOver found;
  found.release.version = record.value()["version"].get<std::string>();
  found.release.signature = record.value()["signature"].get<std::string>();
  found.size = record.value()["size"].get<uint64_t>();
  if (found.size > max_size || !component::parse_semver(found.release.version).ok()) return std::nullopt;
  struct stat st {};
  if (::fstatat(dir, download_name(found.release.version).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != found.size)
    return std::nullopt;
  found.written_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return found;
}

// Newer release first; of the same version, the download written last first.
bool newer(const Updater::LeftOver& a, const Updater::LeftOver& b) {
  const auto va = component::parse_semver(a.release.version), vb = component::parse_semver(b.release.version);
  const auto order = component::compare_versions(va.value(), vb.value());
  if (order != std::strong_ordering::equal) return order == std::strong_ordering::greater;
  return a.written_ns > b.written_ns;
}

}  // namespace

struct Updater::Busy {
  Updater& u;
  explicit Busy(Updater& updater) : u(updater) {}
  ~Busy() {
    std::lock_guard lk(u.mutex_);
    u.busy_ = false;
  }
};

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

Updater::~Updater() {
  end();
  if (work_lock_ >= 0) ::close(work_lock_);
}

Result<fs::path> Updater::folder() {
  if (!work_dir_.empty()) return work_dir_;
  if (ended_) return err("应用正在退出");
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string pattern = (fs::temp_directory_path() / (std::string(kUpdateFolderPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return err(os_cause(errno));
    // Held from now on. Another start clearing left-overs may have taken it in the moment before:
    // then it is gone (or going), and another is made.
    platform::UniqueFd fd = lock_folder(AT_FDCWD, pattern);
    struct stat st {};
    if (fd.valid() && ::fstat(fd.get(), &st) == 0 && st.st_nlink > 0) {
      work_dir_ = pattern;
      work_lock_ = fd.release();
      return work_dir_;
    }
  }
  return err("无法创建下载文件夹");
}

void Updater::discard() {
  if (!work_dir_.empty()) {
    const fs::path temp = work_dir_.parent_path();
    platform::UniqueFd temp_fd(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (temp_fd.valid()) remove_folder(temp_fd.get(), temp, work_dir_.filename().string(), work_lock_);
    else remove_folder(AT_FDCWD, {}, work_dir_.string(), work_lock_);
  }
  if (work_lock_ >= 0) ::close(work_lock_);
  work_lock_ = -1;
  work_dir_.clear();
  downloaded_.clear();
  downloaded_size_ = 0;
  recorded_ = false;
}

void Updater::hold(const fs::path& file, const UpdateRelease& release, uint64_t size) {
  downloaded_ = file;
  downloaded_release_ = release;
  downloaded_size_ = size;
  recorded_ = false;
}

void Updater::record() {
  const Json record{{"version", downloaded_release_.version},
                    {"signature", downloaded_release_.signature},
                    {"size", downloaded_size_}};
  const std::string text = json::to_pretty(record);
  // A new file of its own (never written through whatever had the name).
  if (auto fd = platform::create_new_file(work_dir_ / kVerifiedRecord, 0600); fd.ok())
    (void)!::write(fd->get(), text.data(), text.size());
  recorded_ = true;
}

bool Updater::adopt(int from, const LeftOver& found) {
  std::lock_guard lk(mutex_);
  if (!downloaded_.empty()) return false;
  auto own = folder();
  if (!own.ok()) return false;
  const std::string name = download_name(found.release.version);
  if (::renameat(from, name.c_str(), work_lock_, name.c_str()) != 0) return false;
  // What came over is what was looked at (the folder may have changed since): a regular file of
  // the size recorded.
  struct stat st {};
  if (::fstatat(work_lock_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) != found.size) {
    discard();
    return false;
  }
  // Recorded once it has been verified anew (download()): until then it is no complete download.
  hold(own.value() / name, found.release, found.size);
  return true;
}

void Updater::prepare() {
  std::call_once(prepared_, [this] {
    remove_interrupted_installs(settings_.program);
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) return;
    platform::UniqueFd temp_fd(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!temp_fd.valid()) return;
    // One folder at a time: taken, looked at, removed unless it holds a complete download, let go.
    // Without the updater's lock, which the window's close may want meanwhile.
    std::vector<LeftOver> kept;  // the newest few releases, each once, newest first: they wait for the check
    size_t looked_at = 0;
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!is_update_folder_name(name)) continue;
      // Only the user's own folders count: another user's are never taken.
      struct stat st {};
      if (::fstatat(temp_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
          st.st_uid != ::getuid())
        continue;
      if (looked_at++ == settings_.left_overs_per_start) break;
      const platform::UniqueFd lock = lock_folder(temp_fd.get(), name);
      if (!lock.valid()) continue;  // held by a running instance (this one's included), or not ours
      auto found = complete_download(lock.get(), settings_.max_size);
      if (!found) {
        remove_folder(temp_fd.get(), temp, name, lock.get());
        continue;
      }
      found->name = name;
      kept.insert(std::upper_bound(kept.begin(), kept.end(), *found, newer), std::move(*found));
      // What has no place among them goes: an older copy of a release kept, one past the few.
      for (size_t i = 0; i < kept.size();) {
        const bool again = std::any_of(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i),
                                       [&](const LeftOver& k) { return same_release(k.release, kept[i].release); });
        if (!again && i < kLeftOversKept) {
          ++i;
          continue;
        }
        if (kept[i].name == name) remove_folder(temp_fd.get(), temp, name, lock.get());
        else if (const platform::UniqueFd other = lock_folder(temp_fd.get(), kept[i].name); other.valid())
          remove_folder(temp_fd.get(), temp, kept[i].name, other.get());
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    std::lock_guard lk(mutex_);
    left_overs_ = std::move(kept);
  });
}

void Updater::settle_left_overs(const UpdateRelease* offered) {
  std::vector<LeftOver> left;
  {
    std::lock_guard lk(mutex_);
    left.swap(left_overs_);
  }
  if (left.empty()) return;
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  platform::UniqueFd temp_fd(ec ? -1 : ::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!temp_fd.valid()) return;
  bool taken = false;
  for (const auto& found : left) {  // newest first
    const platform::UniqueFd lock = lock_folder(temp_fd.get(), found.name);
    if (!lock.valid()) continue;  // taken meanwhile by another start
    if (!taken && offered && same_release(found.release, *offered)) {
      // Looked at again, as it is now.
      const auto now = complete_download(lock.get(), settings_.max_size);
      taken = now && same_release(now->release, *offered) && adopt(lock.get(), *now);
    }
    remove_folder(temp_fd.get(), temp, found.name, lock.get());
  }
}

Status Updater::verify(const fs::path& file, const std::string& signature) const {
  auto sig = component::decode_base64_text(signature, "更新包签名");
  if (!sig.ok()) return err(text::with_cause(kVerifyFailed, sig.error()));
  auto key = component::decode_base64_text(settings_.public_key, "更新公钥");
  if (!key.ok()) return err(text::with_cause(kVerifyFailed, key.error()));
  auto fd = platform::open_regular_file(file, O_RDONLY);
  if (!fd.ok()) return err(text::with_cause(kVerifyFailed, fd.error()));
  // A file larger than any download is refused before a byte of it is read.
  struct stat opened {};
  if (::fstat(fd->get(), &opened) != 0) return err(text::with_cause(kVerifyFailed, os_cause(errno)));
  if (static_cast<uint64_t>(opened.st_size) > settings_.max_size)
    return err(text::with_cause(kVerifyFailed, too_large(static_cast<uint64_t>(opened.st_size))));
  Status st = component::verify_minisign_descriptor(fd->get(), sig.value(), key.value(), settings_.max_size);
  if (!st.ok()) return err(text::with_cause(kVerifyFailed, st.error()));
  return {};
}

Result<std::optional<UpdateRelease>> Updater::check() {
  prepare();
  {
    std::lock_guard lk(mutex_);
    if (busy_) return err("更新正在进行中");
    busy_ = true;
  }
  Busy busy(*this);
  component::ClientSettings cs;
  cs.user_agent = "brivane-updater";
  cs.connect_timeout_ms = settings_.connect_timeout_ms;
  cs.total_timeout_ms = settings_.manifest_timeout_ms;
  auto client = component::build_download_client(cs);
  if (!client.ok()) return err(text::with_cause(kCheckFailed, client.error()));
  component::CollectTransfer transfer(settings_.endpoint, false, kCheckFailed, kCheckFailed);
  if (Status st = component::run_transfer(*client.value(), transfer); !st.ok()) return st.failure();
  if (!component::is_success_status(transfer.head().status))
    return err(text::with_cause(kCheckFailed, component::http_status_cause(transfer.head().status)));
  auto release = read_update_manifest(transfer.body(), settings_.current_version);
  {
    std::lock_guard lk(mutex_);
    release_.reset();
    // A download stays only for the release still offered.
    if (!release.ok() || !release.value() || !same_release(*release.value(), downloaded_release_)) discard();
  }
  if (!release.ok()) return release.failure();
  settle_left_overs(release.value() ? &*release.value() : nullptr);
  std::lock_guard lk(mutex_);
  release_ = release.value();
  return release;
}

Status Updater::download(const EventSink& on_event) {
  prepare();
  UpdateRelease release;
  fs::path kept;
  uint64_t kept_size = 0;
  {
    std::lock_guard lk(mutex_);
    if (busy_) return err("更新正在进行中");
    if (!release_) return err(text::with_cause(kDownloadFailed, "没有可下载的新版本"));
    busy_ = true;
    release = *release_;
    if (!downloaded_.empty() && same_release(release, downloaded_release_)) {
      kept = downloaded_;
      kept_size = downloaded_size_;
    }
  }
  Busy busy(*this);
  // Complete already (downloaded by this run, or taken from an earlier run's): used again once it
  // verifies anew, and only then recorded as verified. The process's end meanwhile gives up one
  // not yet recorded.
  if (!kept.empty() && verify(kept, release.signature).ok()) {
    bool still_held = false;
    {
      std::lock_guard lk(mutex_);
      still_held = downloaded_ == kept;
      if (still_held && !recorded_) record();
    }
    if (still_held) {
      on_event(Json{{"event", "Started"}, {"data", {{"contentLength", kept_size}}}});
      on_event(Json{{"event", "Progress"}, {"data", {{"chunkLength", kept_size}}}});
      on_event(Json{{"event", "Finished"}});
      return {};
    }
  }
  fs::path file;
  {
    std::lock_guard lk(mutex_);
    discard();
    auto dir = folder();
    if (!dir.ok()) return err(text::with_cause(kDownloadFailed, dir.error()));
    file = download_file(dir.value(), release.version);
  }
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int e = errno;
    std::lock_guard lk(mutex_);
    discard();
    return err(text::with_cause(kDownloadFailed, os_cause(e)));
  }
  component::ClientSettings cs;
  cs.user_agent = "brivane-updater";
  cs.connect_timeout_ms = settings_.connect_timeout_ms;
  cs.total_timeout_ms = settings_.download_timeout_ms;
  cs.stall_timeout_s = settings_.stall_timeout_s;
  Status st = {};
  auto client = component::build_download_client(cs);
  if (!client.ok()) {
    st = err(text::with_cause(kDownloadFailed, client.error()));
  } else {
    FileTransfer transfer(release.url, fd, settings_.max_size, on_event);
    st = component::run_transfer(*client.value(), transfer);
  }
  if (st.ok() && ::fsync(fd) != 0) st = err(text::with_cause(kDownloadFailed, os_cause(errno)));
  struct stat written {};
  const uint64_t size = ::fstat(fd, &written) == 0 ? static_cast<uint64_t>(written.st_size) : 0;
  ::close(fd);
  if (st.ok()) {
    on_event(Json{{"event", "Finished"}});
    st = verify(file, release.signature);
  }
  std::lock_guard lk(mutex_);
  // Given up; or the process ending meanwhile has given it up already.
  if (!st.ok() || ended_ || work_dir_.empty() || file.parent_path() != work_dir_) {
    if (file.parent_path() == work_dir_) discard();
    return st.ok() ? err(text::with_cause(kDownloadFailed, "应用正在退出")) : st;
  }
  hold(file, release, size);
  record();
  return {};
}

Status Updater::install() {
  UpdateRelease release;
  fs::path file;
  {
    std::lock_guard lk(mutex_);
    if (busy_) return err("更新正在进行中");
    if (ended_) return err(text::with_cause(kInstallFailed, "应用正在退出"));
    if (!release_ || downloaded_.empty()) return err(text::with_cause(kInstallFailed, "更新包尚未下载"));
    busy_ = true;
    release = *release_;
    file = downloaded_;
  }
  Busy busy(*this);
  Status st = replace_program(
      file, settings_.program,
      [&](const fs::path& copy) {
        bool hold = false;
        {
          std::lock_guard lk(mutex_);
          hold = hold_installs_ && !ended_;
        }
        if (hold) {
          std::cerr << "test seam: the install holds its copy" << std::endl;
          std::unique_lock lk(mutex_);
          ended_cv_.wait(lk, [this] { return ended_; });
        }
        return verify(copy, release.signature);
      },
      [this](const fs::path& copy, int fd) { note_install_copy(copy, fd); });
  std::lock_guard lk(mutex_);
  install_copy_.reset();
  // The process's end removed the copy under way: the program is as it was.
  if (!st.ok() && ended_) return err(text::with_cause(kInstallFailed, "应用正在退出"));
  if (st.ok()) discard();  // installed: its download goes
  return st;
}

void Updater::note_install_copy(const fs::path& copy, int fd) {
  InstallCopy held{platform::UniqueFd(::open(copy.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                   copy.filename().string(), platform::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0))};
  std::lock_guard lk(mutex_);
  install_copy_ = std::move(held);
  if (ended_) remove_install_copy();
}

void Updater::remove_install_copy() {
  if (!install_copy_) return;
  // Only while the name is still the copy's: one that has taken the program's place stays there.
  // (A copy that cannot be removed goes at the next start.)
  if (install_copy_->folder.valid() && install_copy_->file.valid())
    (void)platform::remove_entry_at(install_copy_->folder.get(), install_copy_->name, install_copy_->file.get());
  install_copy_.reset();
}

void Updater::hold_installs_until_end() {
  std::lock_guard lk(mutex_);
  hold_installs_ = true;
}

void Updater::end() {
  std::lock_guard lk(mutex_);
  ended_ = true;
  ended_cv_.notify_all();
  remove_install_copy();
  // Complete and verified in this run (recorded): it stays for the next start. A download under way,
  // or one taken from an earlier run and not yet verified anew, goes.
  if (!downloaded_.empty() && recorded_) return;
  discard();
}

}  // namespace brivane::shell
