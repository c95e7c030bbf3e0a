#include "shell/page_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

#include "core/text.h"
#include "platform/fs.h"
#include "platform/scoped_walk.h"
#include "shell/plugin_args.h"

namespace brivane::shell {

namespace fs = std::filesystem;
using platform::UniqueFd;

void PickedFiles::add(const fs::path& p) {
  const fs::path path = p.lexically_normal();
  Picked picked;
  // Held open (O_PATH: nothing is read, a FIFO is not opened) while it stays picked: the system
  // gives no other file its inode meanwhile.
  picked.held.reset(::open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat st {};
  if (picked.held.valid() && ::fstat(picked.held.get(), &st) == 0) picked.id = FileId{st.st_dev, st.st_ino};
  std::lock_guard lk(mutex_);
  picked.order = ++picks_;
  paths_.insert_or_assign(path, std::move(picked));
  if (paths_.size() > kMaxPickedFiles) {
    auto oldest = std::min_element(paths_.begin(), paths_.end(),
                                   [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    paths_.erase(oldest);
  }
}

bool PickedFiles::contains(const fs::path& p) const {
  std::lock_guard lk(mutex_);
  return paths_.count(p) > 0;
}

std::optional<FileId> PickedFiles::identity(const fs::path& p) const {
  std::lock_guard lk(mutex_);
  auto it = paths_.find(p);
  return it == paths_.end() ? std::nullopt : it->second.id;
}

namespace {

using platform::path_refusal;

std::string failure(std::string_view what, const fs::path& p, std::string_view reason) {
  return text::with_cause(std::string(what) + " " + p.string() + " 失败", reason);
}

std::string failure(std::string_view what, const fs::path& p, int error) {
  return failure(what, p, platform::os_error_text(error));
}

// Why an entry that is not a regular file cannot be read or written as one.
std::string not_regular(std::string_view what, const fs::path& p, mode_t mode) {
  const char* kind = "不是普通文件";
  switch (mode & S_IFMT) {
    case S_IFDIR: kind = "这是一个文件夹，不是普通文件"; break;
    case S_IFIFO: kind = "这是一个命名管道（FIFO），不是普通文件"; break;
    case S_IFSOCK: kind = "这是一个套接字，不是普通文件"; break;
    case S_IFCHR:
    case S_IFBLK: kind = "这是一个设备，不是普通文件"; break;
    default: break;
  }
  return failure(what, p, kind);
}

// "2.0 GiB" / "70.5 MiB".
std::string size_text(uint64_t bytes) {
  char buf[32];
  if (bytes >= (1ull << 30)) std::snprintf(buf, sizeof buf, "%.1f GiB", static_cast<double>(bytes) / (1ull << 30));
  else std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1ull << 20));
  return buf;
}

std::string too_large(std::string_view what, const fs::path& p, uint64_t size) {
  return failure(what, p,
                 "文件大小为 " + size_text(size) + "（" + std::to_string(size) + " 字节），超过可读取的上限 " +
                     std::to_string(kMaxReadBytes >> 20) + " MiB");
}

// Control characters: C0, DEL and C1 (U+0080 to U+009F, in UTF-8 "\xC2\x80" to "\xC2\x9F").
size_t control_at(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x20 || c == 0x7f) return 1;
  if (c == 0xc2 && i + 1 < s.size()) {
    const auto d = static_cast<unsigned char>(s[i + 1]);
    if (d >= 0x80 && d <= 0x9f) return 2;
  }
  return 0;
}

// The path with each control character written as "\u00XX", for a text that shows it.
std::string shown(std::string_view s, bool& has_control) {
  std::string out;
  has_control = false;
  for (size_t i = 0; i < s.size();) {
    size_t n = control_at(s, i);
    if (n == 0) {
      out += s[i++];
      continue;
    }
    has_control = true;
    unsigned code = n == 1 ? static_cast<unsigned char>(s[i]) : static_cast<unsigned char>(s[i + 1]);
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", code);
    out += buf;
    i += n;
  }
  return out;
}

// What the entry a checked path names is now, or why it cannot be told.
struct Found {
  bool refused = false;  // a link (allowed set), or no longer the picked file
  int error = 0;         // errno
  struct stat st {};
};

bool same_file(const std::optional<FileId>& id, const struct stat& st) {
  return id && *id == FileId{st.st_dev, st.st_ino};
}

// Whether what the entry is now refuses it: a link (allowed set), no longer the picked file, or
// anything but a folder for a path that ends in "/".
bool refused_as(const PagePath& t, const struct stat& st) {
  if (t.picked ? !same_file(t.picked_as, st) : S_ISLNK(st.st_mode)) return true;
  return t.folder && !S_ISDIR(st.st_mode);
}

// Looks the entry up without opening it (a link in the allowed set is not followed).
Found look_up(const PagePath& t) {
  Found f;
  if (!t.picked && t.missing != 0) {
    f.error = t.missing;
    return f;
  }
  int rc = t.picked ? ::stat(t.path.c_str(), &f.st) : ::fstatat(t.dir.get(), t.name.c_str(), &f.st, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) f.error = errno;
  else f.refused = refused_as(t, f.st);
  return f;
}

// Opens the entry (never blocking, never following a link in the allowed set) and checks what the
// descriptor holds: refused when it is a link (ELOOP from the open: a link put there since the
// look) or no longer the picked file.
Found open_entry(const PagePath& t, int flags, UniqueFd& fd) {
  Found f;
  if (!t.picked && t.missing != 0) {
    f.error = t.missing;
    return f;
  }
  fd.reset(t.picked ? ::open(t.path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                    : platform::open_entry_at(t.dir.get(), t.name, flags));
  if (!fd.valid()) {
    f.error = errno;
    f.refused = !t.picked && f.error == ELOOP;
    return f;
  }
  if (::fstat(fd.get(), &f.st) != 0) f.error = errno;
  else f.refused = refused_as(t, f.st);
  return f;
}

// The whole content of a regular file of at most kMaxReadBytes, read through the descriptor that
// was checked.
Result<std::vector<uint8_t>> read_bytes(const PagePath& t) {
  constexpr std::string_view what = "读取文件";
  auto checked = [&](const Found& f) -> Status {
    if (f.refused) return err(path_refusal(t.shown));
    if (f.error != 0) return err(failure(what, t.shown, f.error));
    if (!S_ISREG(f.st.st_mode)) return err(not_regular(what, t.shown, f.st.st_mode));
    if (static_cast<uint64_t>(f.st.st_size) > kMaxReadBytes) return err(too_large(what, t.shown, f.st.st_size));
    return {};
  };
  // First by its entry (a FIFO or device is never opened), then on the open descriptor.
  if (auto st = checked(look_up(t)); !st.ok()) return st.failure();
  UniqueFd fd;
  Found f = open_entry(t, O_RDONLY, fd);
  if (auto st = checked(f); !st.ok()) return st.failure();
  std::vector<uint8_t> out;
  out.reserve(std::min<size_t>(static_cast<size_t>(f.st.st_size) + (1u << 16), kMaxReadBytes + 1));
  out.resize(static_cast<size_t>(f.st.st_size));
  size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      // The file grew while it was read: the bound holds for what is read.
      if (got > kMaxReadBytes) return err(too_large(what, t.shown, got));
      out.resize(std::min<size_t>(got + (1u << 16), kMaxReadBytes + 1));
    }
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(failure(what, t.shown, errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

Status write_atomically(const PagePath& t, const std::string& contents) {
  constexpr std::string_view what = "写入文件";
  Found f = look_up(t);
  if (f.refused) return err(path_refusal(t.shown));
  if (f.error != 0 && f.error != ENOENT) return err(failure(what, t.shown, f.error));
  if (f.error == 0 && !S_ISREG(f.st.st_mode)) return err(not_regular(what, t.shown, f.st.st_mode));
  const int dir = t.dir.get();
  const std::string tmp = "." + t.name + ".tmp-" + std::to_string(std::random_device{}() & 0xffffff);
  UniqueFd fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return err(failure(what, t.shown, errno));
  auto fail = [&](int error) {
    fd.reset();
    ::unlinkat(dir, tmp.c_str(), 0);
    return err(failure(what, t.shown, error));
  };
  for (size_t done = 0; done < contents.size();) {
    ssize_t n = ::write(fd.get(), contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  // The rename replaces the entry itself: whatever has that name is never written through.
  if (::renameat(dir, tmp.c_str(), dir, t.name.c_str()) != 0) return fail(errno);
  return {};
}

Result<Json> read_dir(const PagePath& t) {
  constexpr std::string_view what = "读取目录";
  UniqueFd fd;
  Found f = open_entry(t, O_RDONLY | O_DIRECTORY, fd);
  if (f.refused) return err(path_refusal(t.shown));
  if (f.error != 0) return err(failure(what, t.shown, f.error));
  DIR* d = ::fdopendir(fd.get());
  if (!d) return err(failure(what, t.shown, errno));
  fd.release();
  std::vector<std::pair<std::string, struct stat>> entries;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) st.st_mode = 0;
    entries.emplace_back(std::move(name), st);
    errno = 0;
  }
  int error = errno;
  ::closedir(d);
  if (error != 0) return err(failure(what, t.shown, error));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::array();
  for (const auto& [name, st] : entries)
    out.push_back({{"name", name},
                   {"isFile", S_ISREG(st.st_mode)},
                   {"isDirectory", S_ISDIR(st.st_mode)},
                   {"isSymlink", S_ISLNK(st.st_mode)}});
  return out;
}

}  // namespace

Result<PagePath> checked_path(const Json& args, std::string_view key, const config::GrantScope& allowed,
                              const fs::path& home, const PickedFiles* picked) {
  auto raw = text_arg(args, key);
  if (!raw.ok()) return raw.failure();
  bool control = false;
  std::string shown_raw = shown(raw.value(), control);
  if (control) return err("路径不能包含控制字符：" + shown_raw);
  fs::path p(raw.value());
  if (!p.is_absolute()) return err("路径必须是绝对路径：" + raw.value());
  for (const auto& part : p)
    if (part == "..") return err("路径不能包含“..”：" + raw.value());
  PagePath t;
  t.shown = p.lexically_normal();
  t.path = t.shown;
  // A path that ends in "/" names a folder.
  t.folder = !t.path.has_filename() && t.path != t.path.root_path();
  if (t.folder) t.path = t.path.parent_path();
  if (config::path_in_scope(allowed, home, t.path)) {
    // The way to the entry's folder from its scope root, no component of it a link.
    platform::WalkStart start = platform::ScopeRoots::process().start_of(home, t.path);
    platform::Walked w = platform::walk(start, start.parts.empty() ? 0 : start.parts.size() - 1, false);
    if (w.error == ELOOP) return err(path_refusal(t.shown));
    t.dir = std::move(w.fd);
    t.missing = w.error;
    t.name = start.parts.empty() ? "." : start.parts.back();
    // The entry itself (each operation looks again on what it opens).
    struct stat st {};
    if (t.dir.valid() && ::fstatat(t.dir.get(), t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && refused_as(t, st))
      return err(path_refusal(t.shown));
    return t;
  }
  if (picked && picked->contains(t.path)) {
    t.picked = true;
    t.picked_as = picked->identity(t.path);
    return t;
  }
  return err(path_refusal(t.shown));
}

Result<Json> fs_operation(std::string_view op, const Json& args, const config::GrantScope& allowed,
                          const fs::path& home, const PickedFiles* picked) {
  auto checked = checked_path(args, op == "rename" ? "from" : "path", allowed, home, picked);
  if (!checked.ok()) return checked.failure();
  const PagePath& t = checked.value();
  const fs::path& p = t.shown;

  if (op == "exists") {
    Found f = look_up(t);
    if (f.refused) return err(path_refusal(p));
    if (f.error == ENOENT || f.error == ENOTDIR) return Json(false);
    if (f.error != 0) return err(failure("检查路径", p, f.error));
    return Json(true);
  }
  if (op == "mkdir") {
    if (optional_bool(args, "recursive")) {
      platform::WalkStart start = platform::ScopeRoots::process().start_of(home, t.path);
      platform::Walked made = platform::walk(start, start.parts.size(), true);
      if (made.error == ELOOP) return err(path_refusal(p));
      if (made.error != 0) return err(failure("创建目录", p, made.error == ENOTDIR ? EEXIST : made.error));
      return Json(nullptr);
    }
    if (t.missing != 0) return err(failure("创建目录", p, t.missing));
    if (::mkdirat(t.dir.get(), t.name.c_str(), 0755) != 0) return err(failure("创建目录", p, errno));
    return Json(nullptr);
  }
  if (op == "read_text_file" || op == "read_file") {
    auto bytes = read_bytes(t);
    if (!bytes.ok()) return bytes.failure();
    if (op == "read_file") return Json::binary(std::move(bytes).value());
    const auto& b = bytes.value();
    return Json(text::utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
  }
  if (op == "write_text_file") {
    auto contents = text_arg(args, "contents");
    if (!contents.ok()) return contents.failure();
    if (t.folder) return err(path_refusal(p));  // a file is no folder
    if (t.missing != 0) return err(failure("写入文件", p, t.missing));
    if (auto st = write_atomically(t, contents.value()); !st.ok()) return st.failure();
    return Json(nullptr);
  }
  if (op == "read_dir") return read_dir(t);
  if (op == "stat") {
    Found f = look_up(t);
    if (f.refused) return err(path_refusal(p));
    if (f.error != 0) return err(failure("读取文件信息", p, f.error));
    const bool file = S_ISREG(f.st.st_mode);
    return Json{{"size", file ? static_cast<uint64_t>(f.st.st_size) : 0},
                {"mtime", static_cast<int64_t>(f.st.st_mtim.tv_sec) * 1000 + f.st.st_mtim.tv_nsec / 1000000},
                {"isFile", file},
                {"isDirectory", S_ISDIR(f.st.st_mode)},
                {"isSymlink", false}};
  }
  if (op == "remove") {
    Found f = look_up(t);
    if (f.refused) return err(path_refusal(p));
    if (f.error != 0) return err(failure("删除", p, f.error));
    // The entry itself goes (a folder only when empty); nothing is followed.
    if (::unlinkat(t.dir.get(), t.name.c_str(), S_ISDIR(f.st.st_mode) ? AT_REMOVEDIR : 0) != 0)
      return err(failure("删除", p, errno));
    return Json(nullptr);
  }
  if (op == "rename") {
    auto to = checked_path(args, "to", allowed, home, nullptr);
    if (!to.ok()) return to.failure();
    Found from = look_up(t);
    if (from.refused) return err(path_refusal(p));
    if (from.error != 0) return err(failure("重命名", p, from.error));
    if (to->missing != 0) return err(failure("重命名", p, to->missing));
    Found target = look_up(to.value());
    if (target.refused || (to->folder && !S_ISDIR(from.st.st_mode))) return err(path_refusal(to->shown));
    if (target.error != 0 && target.error != ENOENT) return err(failure("重命名", p, target.error));
    if (::renameat(t.dir.get(), t.name.c_str(), to->dir.get(), to->name.c_str()) != 0)
      return err(failure("重命名", p, errno));
    return Json(nullptr);
  }
  return err("不支持的文件操作：" + std::string(op));
}

}  // namespace brivane::shell
