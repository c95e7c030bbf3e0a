#include "platform/fs.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace brivane::platform {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(os_error_text(errno));
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return err(os_error_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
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
std::function<Result<uint64_t>(const std::filesystem::path&)> fake_space;
}  // namespace

Status sync_file(const std::filesystem::path& path) { return sync_path(path, O_RDONLY); }
Status sync_directory(const std::filesystem::path& path) { return sync_path(path, O_RDONLY | O_DIRECTORY); }

Result<uint64_t> available_space(const std::filesystem::path& path) {
  {
    std::lock_guard lk(fake_mutex);
    if (fake_space) return fake_space(path);
  }
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return err(os_error_text(errno));
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

void set_available_space_for_tests(std::function<Result<uint64_t>(const std::filesystem::path&)> fake) {
  std::lock_guard lk(fake_mutex);
  fake_space = std::move(fake);
}

}  // namespace brivane::platform
