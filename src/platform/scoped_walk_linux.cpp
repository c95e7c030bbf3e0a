#include "platform/scoped_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace brivane::platform {

namespace fs = std::filesystem;

std::string path_refusal(const fs::path& p) { return "不允许访问该路径：" + p.string(); }

namespace {

// Opens the folder `name` in `dir` without following a link: a descriptor, or -1 with errno set
// (ELOOP: the entry is a symbolic link; ENOTDIR: it is no folder).
int open_folder_at(int dir, const std::string& name) {
  int fd = ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0) error = errno;
  else if (S_ISLNK(st.st_mode)) error = ELOOP;
  else if (!S_ISDIR(st.st_mode)) error = ENOTDIR;
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The real path of a folder, or empty when it cannot be resolved (missing, no folder, or "/").
fs::path resolved_folder(const fs::path& p) {
  char* real = ::realpath(p.c_str(), nullptr);
  if (!real) return {};
  fs::path out(real);
  std::free(real);
  struct stat st {};
  if (!out.has_filename() || ::stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return out;
}

std::vector<std::string> components(const fs::path& rel) {
  std::vector<std::string> parts;
  for (const auto& part : rel)
    if (part != "." && !part.empty()) parts.push_back(part.string());
  return parts;
}

}  // namespace

ScopeRoots& ScopeRoots::process() {
  // Never destroyed: blocking jobs may still walk while the process ends.
  static ScopeRoots* roots = new ScopeRoots();
  return *roots;
}

WalkStart ScopeRoots::start_of(const fs::path& home, const fs::path& target) {
  WalkStart start;
  fs::path anchor = home.lexically_normal();
  if (anchor.has_relative_path() && !anchor.has_filename()) anchor = anchor.parent_path();
  fs::path rel = target.lexically_relative(anchor);
  if (rel.empty() || *rel.begin() == "..") {
    start.anchor = target.root_path();
    start.parts = components(target.relative_path());
  } else {
    start.anchor = anchor;
    start.parts = components(rel);
    if (!start.parts.empty() && start.parts.front() == kDataDirName) {
      const fs::path root = anchor / kDataDirName;
      fs::path real;
      {
        std::lock_guard lk(mutex_);
        if (auto it = resolved_.find(root); it != resolved_.end()) real = it->second;
      }
      if (real.empty() && !(real = resolved_folder(root)).empty()) {
        std::lock_guard lk(mutex_);
        real = resolved_.try_emplace(root, real).first->second;  // the first resolution stays
      }
      if (!real.empty()) {
        start.anchor = real;
        start.parts.erase(start.parts.begin());
      }
    }
  }
  if (start.parts.empty() && start.anchor.has_relative_path()) {  // the anchor itself: from its parent
    start.parts.push_back(start.anchor.filename().string());
    start.anchor = start.anchor.parent_path();
  }
  return start;
}

Walked walk(const WalkStart& start, std::size_t count, bool create) {
  Walked w;
  w.fd.reset(::open(start.anchor.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!w.fd.valid()) {
    w.error = errno;
    return w;
  }
  for (std::size_t i = 0; i < count && i < start.parts.size(); ++i) {
    const std::string& name = start.parts[i];
    int fd = open_folder_at(w.fd.get(), name);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(w.fd.get(), name.c_str(), 0755) == 0 || errno == EEXIST) fd = open_folder_at(w.fd.get(), name);
    }
    if (fd < 0) {
      w.error = errno;
      w.fd.reset();
      return w;
    }
    w.fd.reset(fd);
  }
  return w;
}

int open_entry_at(int dir, const std::string& name, int flags) {
  const int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 || errno != ENOTDIR || !(flags & O_DIRECTORY)) return fd;
  // A folder asked for, and the entry a link: ENOTDIR, which is a link's refusal all the same.
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
  else errno = ENOTDIR;
  return -1;
}

}  // namespace brivane::platform
