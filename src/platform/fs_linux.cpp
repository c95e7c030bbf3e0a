#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "core/no_destructor.h"

namespace brivane::platform {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

namespace {

// What an entry is, for texts: "a symbolic link", "a FIFO", "a directory", ...
std::string describe_file_type(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFLNK: return "a symbolic link";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    default: return "not a file";
  }
}

std::string not_regular(unsigned mode) { return "is " + describe_file_type(mode) + ", not a regular file"; }
}  // namespace

Result<UniqueFd> open_regular_file(const std::filesystem::path& path, int flags, unsigned mode) {
  return open_regular_file_at(AT_FDCWD, path, flags, mode);
}

Result<UniqueFd> open_regular_file_at(int dir, const std::filesystem::path& name, int flags, unsigned mode) {
  UniqueFd fd(::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd.valid()) {
    // With O_NOFOLLOW, ELOOP means the name itself is a symbolic link.
    if (errno == ELOOP) return err(not_regular(S_IFLNK));
    return err(os_error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return err(not_regular(st.st_mode));
  // Regular files never block; later reads and writes behave as usual.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Result<UniqueFd> create_new_file(const std::filesystem::path& path, unsigned mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return err(os_error_text(errno));
  return open_regular_file(path, O_WRONLY | O_CREAT | O_EXCL, mode);
}

Result<std::string> read_file(const std::filesystem::path& path, uint64_t limit) {
  return read_file_at(AT_FDCWD, path, limit);
}

Result<std::string> read_file_at(int dir, const std::filesystem::path& name, uint64_t limit) {
  auto fd = open_regular_file_at(dir, name, O_RDONLY);
  if (!fd.ok()) return fd.failure();
  const std::string too_long = "file is larger than " + std::to_string(limit) + " bytes";
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return err(os_error_text(errno));
  if (static_cast<uint64_t>(st.st_size) > limit) return err(too_long);
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) break;
    // The file may grow while it is read: the bound holds for what is read.
    if (out.size() + static_cast<size_t>(n) > limit) return err(too_long);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

namespace {

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

FileId id_of(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

constexpr const char* kMovedOrReplaced = "moved or replaced meanwhile";

// Removes the entry `name` of the folder `dir` (unlinkat's `flags`) while it is the file `id`.
Status remove_if_same(int dir, const std::string& name, const FileId& id, int flags) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return err(errno == ENOENT ? std::string(kMovedOrReplaced) : os_error_text(errno));
  }
  if (id_of(st) != id) return err(kMovedOrReplaced);
  if (::unlinkat(dir, name.c_str(), flags) != 0) return err(os_error_text(errno));
  return {};
}

// The names in the folder open as `dir`, read through an open file of their own.
Result<std::vector<std::string>> entry_names(int dir) {
  const int own = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return err(os_error_text(errno));
  DIR* listing = ::fdopendir(own);
  if (!listing) {
    const int e = errno;
    ::close(own);
    return err(os_error_text(e));
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int e = errno;
  ::closedir(listing);
  if (e != 0) return err(os_error_text(e));
  return names;
}

// A folder on the walk's way down: its name in the folder above, what it is, the folders in it
// still to be emptied, and whether something in it stays.
struct Level {
  std::string name;
  FileId id;
  std::vector<std::string> folders;
  bool failed = false;
};

}  // namespace

Status remove_folder_at(int parent, const std::string& name, int folder) {
  std::optional<std::string> failure;
  const auto fail = [&](Level& level, std::string cause) {
    level.failed = true;
    if (!failure) failure = std::move(cause);
  };
  // Takes the folder open as `fd`: what is not a folder goes at once, its folders wait their turn.
  const auto enter = [&](int fd, std::string level_name, const FileId& id) {
    Level level{std::move(level_name), id, {}};
    auto names = entry_names(fd);
    if (!names.ok()) fail(level, names.error());
    for (auto& entry : names.ok() ? names.value() : std::vector<std::string>{}) {
      if (::unlinkat(fd, entry.c_str(), 0) == 0 || errno == ENOENT) continue;
      if (errno == EISDIR) level.folders.push_back(std::move(entry));
      else fail(level, os_error_text(errno));
    }
    return level;
  };

  struct stat st {};
  if (::fstat(folder, &st) != 0) return err(os_error_text(errno));
  UniqueFd here(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!here.valid()) return err(os_error_text(errno));
  std::vector<Level> way;
  way.push_back(enter(here.get(), name, id_of(st)));
  for (;;) {
    if (!way.back().folders.empty()) {
      const std::string below = std::move(way.back().folders.back());
      way.back().folders.pop_back();
      // An empty folder goes at once; another is entered.
      if (::unlinkat(here.get(), below.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) continue;
      if (errno != ENOTEMPTY && errno != EEXIST) {
        fail(way.back(), os_error_text(errno));
        continue;
      }
      UniqueFd down(::openat(here.get(), below.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!down.valid() || ::fstat(down.get(), &st) != 0) {
        fail(way.back(), os_error_text(errno));
        continue;
      }
      way.push_back(enter(down.get(), below, id_of(st)));
      here = std::move(down);
      continue;
    }
    if (way.size() == 1) break;
    // This folder is done: up to the one above, which must be where the walk came from.
    Level done = std::move(way.back());
    way.pop_back();
    UniqueFd up(::openat(here.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up.valid() || ::fstat(up.get(), &st) != 0) return err(os_error_text(errno));
    if (id_of(st) != way.back().id) return err(kMovedOrReplaced);
    if (done.failed) {
      way.back().failed = true;
    } else if (Status gone = remove_if_same(up.get(), done.name, done.id, AT_REMOVEDIR); !gone.ok()) {
      fail(way.back(), gone.error());
    }
    here = std::move(up);
  }
  if (failure) return err(*failure);
  return remove_if_same(parent, name, way.front().id, AT_REMOVEDIR);
}

Status remove_entry_at(int dir, const std::string& name, int held) {
  struct stat st {};
  if (::fstat(held, &st) != 0) return err(os_error_text(errno));
  return remove_if_same(dir, name, id_of(st), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
}

Result<std::filesystem::path> user_profile_dir() {
  const char* home = std::getenv("HOME");
  // An empty or relative value would root the store in the working directory.
  if (!home || !*home || home[0] != '/') return err("无法获取当前用户目录");
  return std::filesystem::path(home);
}

namespace {
Status sync_path(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return err(os_error_text(errno));
  int rc = ::fsync(fd);
  int saved = errno;
  ::close(fd);
  if (rc != 0) return err(os_error_text(saved));
  return {};
}

std::mutex fake_mutex;
NoDestructor<std::function<Result<uint64_t>(const std::filesystem::path&)>> fake_space;
}  // namespace

Status sync_file(const std::filesystem::path& path) { return sync_path(path, O_RDONLY); }
Status sync_directory(const std::filesystem::path& path) { return sync_path(path, O_RDONLY | O_DIRECTORY); }

Result<uint64_t> available_space(const std::filesystem::path& path) {
  {
    std::lock_guard lk(fake_mutex);
    if (*fake_space) return (*fake_space)(path);
  }
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return err(os_error_text(errno));
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

void set_available_space_for_tests(std::function<Result<uint64_t>(const std::filesystem::path&)> fake) {
  std::lock_guard lk(fake_mutex);
  *fake_space = std::move(fake);
}

}  // namespace brivane::platform
