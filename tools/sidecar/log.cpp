/*
 * Appends each entry by opening and closing the day's file per call, so no descriptor outlives
 * midnight; entries that cannot be written are dropped without telling the caller.
 */
#include "log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace sidecar {

Log::Log() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') dir_ = std::filesystem::path(home) / ".brivane" / "auto_playwright" / "logs";
}

void Log::write(std::string_view level, std::string_view message) {
  if (dir_.empty()) return;
  std::lock_guard lk(mutex_);
  // One clock reading feeds both strings, so an entry stamped 23:59:59 cannot land in the next
  // day's file.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char day[16], stamp[32];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::error_code ec;
  // An error here is ignored because open then fails and drops the entry.
  std::filesystem::create_directories(dir_, ec);
  auto file = dir_ / ("sidecar-" + std::string(day) + ".log");
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string entry = std::string(stamp) + " [" + std::string(level) + "] " + std::string(message) + "\n";
  (void)!::write(fd, entry.data(), entry.size());
  ::close(fd);
}

}  // namespace sidecar
