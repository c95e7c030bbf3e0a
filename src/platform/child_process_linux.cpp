#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/text.h"
#include "platform/child_process.h"
#include "platform/fs.h"

extern char** environ;

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace brivane::platform {

LineReader::LineReader(UniqueFd fd, size_t buffer_size) : fd_(std::move(fd)), buffer_(buffer_size) {}

LineReader::Outcome LineReader::next(std::string& line, std::string& error, bool require_utf8) {
  line.clear();
  for (;;) {
    if (begin_ < end_) {
      const char* start = buffer_.data() + begin_;
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
      if (nl) {
        line.append(start, nl);
        begin_ += static_cast<size_t>(nl - start) + 1;
        break;
      }
      line.append(start, end_ - begin_);
      begin_ = end_ = 0;
    }
    if (eof_ || !fd_.valid()) {
      if (line.empty()) return Outcome::End;
      break;
    }
    ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = os_error_text(errno);
      return Outcome::Failed;
    }
    if (n == 0) {
      eof_ = true;
      continue;
    }
    begin_ = 0;
    end_ = static_cast<size_t>(n);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (require_utf8 && !text::is_valid_utf8(line)) {
    error = kInvalidUtf8Text;
    return Outcome::Failed;
  }
  return Outcome::Line;
}

void LineReader::close() {
  fd_.reset();
  std::vector<char>().swap(buffer_);
  begin_ = end_ = 0;
}

std::string read_all(int fd) {
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      stdout_(std::move(o.stdout_)),
      stderr_(std::move(o.stderr_)),
      reaped_(o.reaped_),
      exit_code_(o.exit_code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    pid_ = std::exchange(o.pid_, -1);
    stdout_ = std::move(o.stdout_);
    stderr_ = std::move(o.stderr_);
    reaped_ = o.reaped_;
    exit_code_ = o.exit_code_;
  }
  return *this;
}

namespace {

// Collects the process if it has ended; true when it has.
Result<bool> try_reap(pid_t pid, int& code) {
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      code = exit_code_of(status);
      return true;
    }
    if (r == 0) return false;
    if (errno == EINTR) continue;
    return err(os_error_text(errno));
  }
}

}  // namespace

Result<std::optional<int>> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  if (reaped_) return std::optional<int>(exit_code_);
  if (pid_ <= 0) return err(os_error_text(ECHILD));
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + limit;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  UniqueFd holder(pidfd);
  for (;;) {
    auto reaped = try_reap(pid_, exit_code_);
    if (!reaped.ok()) return reaped.failure();
    if (reaped.value()) {
      reaped_ = true;
      return std::optional<int>(exit_code_);
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return std::optional<int>();
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000 * 60 * 60)));
      if (r < 0 && errno != EINTR) return err(os_error_text(errno));
    } else {
      // No pidfd (an old kernel): look again shortly.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

Result<int> ChildProcess::wait() {
  if (reaped_) return exit_code_;
  if (pid_ <= 0) return err(os_error_text(ECHILD));
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) {
      reaped_ = true;
      exit_code_ = exit_code_of(status);
      return exit_code_;
    }
    if (errno == EINTR) continue;
    return err(os_error_text(errno));
  }
}

void ChildProcess::kill() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

Result<ChildProcess> spawn_child(const ProgramFile& program, const std::vector<std::string>& args) {
  // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
  std::string path = program.path.string();
  const int program_fd = program.fd;
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(path.data());
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2], errp[2], report[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return err(os_error_text(errno));
  UniqueFd out_r(out[0]), out_w(out[1]);
  if (::pipe2(errp, O_CLOEXEC) != 0) return err(os_error_text(errno));
  UniqueFd err_r(errp[0]), err_w(errp[1]);
  if (::pipe2(report, O_CLOEXEC) != 0) return err(os_error_text(errno));
  UniqueFd report_r(report[0]), report_w(report[1]);
  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in.valid()) return err(os_error_text(errno));

  pid_t pid = ::fork();
  if (pid < 0) return err(os_error_text(errno));
  if (pid == 0) {
    ::setsid();
    // The host ignores SIGPIPE; the child starts with the default dispositions and mask.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(null_in.get(), 0) < 0 || ::dup2(out_w.get(), 1) < 0 || ::dup2(err_w.get(), 2) < 0) {
      int e = errno;
      (void)!::write(report_w.get(), &e, sizeof e);
      ::_exit(127);
    }
    // Every other descriptor (also those another thread opened without O_CLOEXEC) ends at exec.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      long max = ::sysconf(_SC_OPEN_MAX);
      for (int fd = 3; fd < max; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (program_fd >= 0) {
      // The open file itself. A script's interpreter reads it through /dev/fd/N, which needs the
      // descriptor to stay open across the exec.
      ::syscall(SYS_execveat, program_fd, "", argv.data(), environ, AT_EMPTY_PATH);
      if (errno == ENOENT && ::fcntl(program_fd, F_SETFD, 0) == 0) {
        ::syscall(SYS_execveat, program_fd, "", argv.data(), environ, AT_EMPTY_PATH);
      }
    } else {
      ::execv(path.c_str(), argv.data());
    }
    int e = errno;
    (void)!::write(report_w.get(), &e, sizeof e);
    ::_exit(127);
  }
  out_w.reset();
  err_w.reset();
  report_w.reset();
  null_in.reset();
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report_r.get(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return err(os_error_text(child_errno));
  }
  return ChildProcess(pid, std::move(out_r), std::move(err_r));
}

}  // namespace brivane::platform
