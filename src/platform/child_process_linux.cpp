#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/text.h"
#include "platform/child_process.h"
#include "platform/fs.h"
#include "platform/process_table.h"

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

namespace {

// The children the host holds (ended as it ends), and those it started and has not yet waited for
// (spawn_child's) or started elsewhere to run on after it: waited for by whoever started them, never
// taken for orphans.
class HostChildren {
 public:
  static HostChildren& instance() {
    // Never destroyed: threads may start or wait for children while the process ends.
    static HostChildren* children = new HostChildren();
    return *children;
  }
  // False once the host has begun to end: the child must not run.
  bool hold(const std::shared_ptr<ChildProcess::State>& child) {
    std::lock_guard lk(mutex_);
    if (ended_) return false;
    held_.emplace(child.get(), child);
    return true;
  }
  void release(const ChildProcess::State* child) {
    std::lock_guard lk(mutex_);
    held_.erase(child);
  }
  void started(pid_t pid) {
    std::lock_guard lk(mutex_);
    waited_for_.insert(pid);
  }
  void waited_for(pid_t pid) {
    std::lock_guard lk(mutex_);
    if (auto it = waited_for_.find(pid); it != waited_for_.end()) waited_for_.erase(it);
  }
  void started_elsewhere(pid_t pid) {
    std::lock_guard lk(mutex_);
    elsewhere_.insert(pid);
  }
  // Every child the host started and has not waited for.
  std::set<pid_t> all_started() {
    std::lock_guard lk(mutex_);
    std::set<pid_t> out(waited_for_.begin(), waited_for_.end());
    out.insert(elsewhere_.begin(), elsewhere_.end());
    return out;
  }
  void end_all();

 private:
  std::mutex mutex_;
  bool ended_ = false;
  std::map<const ChildProcess::State*, std::shared_ptr<ChildProcess::State>> held_;
  // An id may be there twice a moment: a child waited for, its id taken by the next one before the
  // first is struck off.
  std::multiset<pid_t> waited_for_;
  std::set<pid_t> elsewhere_;
};

}  // namespace

// What the host knows of one child, shared by its ChildProcess and the children held. The id (and
// the group id, the same: the child leads a session of its own) cannot name another process until
// the child has been waited for, which happens under `mutex` alone: a signal sent under it while
// `reaped` is false reaches the child and its group, never another process.
struct ChildProcess::State {
  std::mutex mutex;
  pid_t pid = -1;
  UniqueFd pidfd;  // invalid on a kernel without pidfds
  bool reaped = false;
  int exit_code = 0;

  // Ends the process by force, with everything below it (whatever session it moved to) and its
  // group, unless it has been waited for.
  void end() {
    std::lock_guard lk(mutex);
    if (reaped || pid <= 0) return;
    end_process_trees([this](const std::vector<ProcessEntry>&) { return std::vector<pid_t>{pid}; });
    end_group();
  }
  // The process and its group. The caller holds `mutex`, and the process has not been waited for.
  void end_group() {
    ::kill(-pid, SIGKILL);  // the group (none yet when the child has not made its session)
    if (!pidfd.valid() || ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) != 0) ::kill(pid, SIGKILL);
  }
  // Collects the process if it has ended (with `block`, once it has); true when it has. The
  // caller holds `mutex`.
  Result<bool> reap(bool block) {
    if (reaped) return true;
    for (;;) {
      int status = 0;
      pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
      if (r == pid) {
        reaped = true;
        exit_code = exit_code_of(status);
        HostChildren::instance().waited_for(pid);
        return true;
      }
      if (r == 0) return false;
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
  }
};

namespace {

void HostChildren::end_all() {
  std::map<const ChildProcess::State*, std::shared_ptr<ChildProcess::State>> ending;
  {
    std::lock_guard lk(mutex_);
    ended_ = true;
    ending.swap(held_);
  }
  std::set<pid_t> held;
  for (auto& [key, child] : ending) held.insert(child->pid);
  const std::set<pid_t> started = all_started();
  const pid_t self = ::getpid();
  const pid_t own_session = ::getsid(0);
  // The children held and the orphans taken in, each with everything below it: a child of the
  // host's in a session other than its own (every child the host starts makes its session) that
  // is held, or that the host did not start. A child let go, or started elsewhere, runs on.
  end_process_trees([&](const std::vector<ProcessEntry>& table) {
    std::vector<pid_t> roots;
    for (const auto& e : table)
      if (e.parent == self && !e.zombie && e.session != own_session && (held.count(e.pid) || !started.count(e.pid)))
        roots.push_back(e.pid);
    return roots;
  });
  // And the group of each held child (one just started may not have made its session yet).
  for (auto& [key, child] : ending) {
    std::lock_guard lk(child->mutex);
    if (!child->reaped) child->end_group();
  }
}

}  // namespace

void end_child_processes() { HostChildren::instance().end_all(); }

Status take_in_orphans() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return err(os_error_text(errno));
  return {};
}

void note_started_elsewhere(pid_t pid) { HostChildren::instance().started_elsewhere(pid); }

namespace {

// The whole of a small file ("" when it cannot be read).
std::string proc_file_text(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.valid() ? read_all(fd.get()) : std::string();
}

}  // namespace

namespace {
// How long a child of the host's that nobody waits for stays ended before the host collects it.
constexpr std::chrono::seconds kOrphanEndedFor{2};
}  // namespace

void reap_orphans() {
  // The children found ended that nobody waits for: their ids, start times and when they were
  // first found so. Never destroyed.
  struct Ended {
    unsigned long long start_time;
    std::chrono::steady_clock::time_point found;
  };
  static auto* ended_before = new std::map<pid_t, Ended>();
  const auto now = std::chrono::steady_clock::now();
  const std::set<pid_t> started = HostChildren::instance().all_started();
  std::set<pid_t> children;
  std::error_code ec;
  // Each thread's children: a process is the child of the thread that started it.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const std::string list = proc_file_text(task.path() / "children");
    char* at = const_cast<char*>(list.c_str());
    for (char* end = nullptr;; at = end) {
      const long pid = std::strtol(at, &end, 10);
      if (end == at) break;
      children.insert(static_cast<pid_t>(pid));
    }
  }
  std::map<pid_t, Ended> ended_now;
  for (pid_t pid : children) {
    if (started.count(pid)) continue;
    const auto seen = process_stat(pid);
    if (!seen || seen->state != 'Z') continue;
    Ended ended{seen->start_time, now};
    if (const auto before = ended_before->find(pid); before != ended_before->end() && before->second.start_time == seen->start_time)
      ended.found = before->second.found;
    // Whoever started it waits for it at once (GLib, on the signal of its end): one left so for a
    // while is an orphan's.
    if (now - ended.found >= kOrphanEndedFor) (void)::waitpid(pid, nullptr, WNOHANG);
    else ended_now.emplace(pid, ended);
  }
  ended_before->swap(ended_now);
}

ChildProcess::ChildProcess(std::shared_ptr<State> state, UniqueFd out, UniqueFd err)
    : state_(std::move(state)), stdout_(std::move(out)), stderr_(std::move(err)) {}

pid_t ChildProcess::pid() const { return state_ ? state_->pid : -1; }

bool ChildProcess::reaped() const {
  if (!state_) return false;
  std::lock_guard lk(state_->mutex);
  return state_->reaped;
}

Result<std::optional<int>> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  if (!state_) return err(os_error_text(ECHILD));
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + limit;
  for (;;) {
    {
      std::lock_guard lk(state_->mutex);
      auto reaped = state_->reap(false);
      if (!reaped.ok()) return reaped.failure();
      if (reaped.value()) {
        HostChildren::instance().release(state_.get());
        return std::optional<int>(state_->exit_code);
      }
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return std::optional<int>();
    if (state_->pidfd.valid()) {
      pollfd p{state_->pidfd.get(), POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000 * 60 * 60)));
      if (r < 0 && errno != EINTR) return err(os_error_text(errno));
    } else {
      // No pidfd (an old kernel): look again shortly.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

Result<int> ChildProcess::wait() {
  if (!state_) return err(os_error_text(ECHILD));
  {
    std::lock_guard lk(state_->mutex);
    if (state_->reaped) return state_->exit_code;
  }
  // Until the process has ended, without collecting it: meanwhile it can still be ended through
  // its id (kill, end_child_processes).
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return err(os_error_text(errno));
  }
  std::lock_guard lk(state_->mutex);
  auto reaped = state_->reap(true);
  if (!reaped.ok()) return reaped.failure();
  HostChildren::instance().release(state_.get());
  return state_->exit_code;
}

void ChildProcess::kill() {
  if (state_) state_->end();
}

void ChildProcess::let_go() {
  if (state_) HostChildren::instance().release(state_.get());
}

Result<ChildProcess> spawn_child(const ProgramFile& program, const std::vector<std::string>& args,
                                 SpawnOptions options) {
  // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
  auto state = std::make_shared<ChildProcess::State>();
  const pid_t host = ::getpid();
  const bool ends_with_host = !options.may_outlive_host;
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
    // Ended by the system when the thread that started it ends (the host among them); a host that
    // ended before this line leaves no child behind either.
    if (ends_with_host && ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
      int e = errno;
      (void)!::write(report_w.get(), &e, sizeof e);
      ::_exit(127);
    }
    if (ends_with_host && ::getppid() != host) ::_exit(127);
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
  HostChildren::instance().started(pid);
  state->pid = pid;
  state->pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  out_w.reset();
  err_w.reset();
  report_w.reset();
  null_in.reset();
  // Collects a child that must not go on (its start failed, or the host ends).
  auto collect = [&state] {
    std::lock_guard lk(state->mutex);
    (void)state->reap(true);
    HostChildren::instance().release(state.get());
  };
  if (!HostChildren::instance().hold(state)) {
    state->end();
    collect();
    return err("程序正在退出");
  }
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report_r.get(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    collect();
    return err(os_error_text(child_errno));
  }
  return ChildProcess(std::move(state), std::move(out_r), std::move(err_r));
}

}  // namespace brivane::platform
