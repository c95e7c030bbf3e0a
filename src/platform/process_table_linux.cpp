#include <fcntl.h>
#include <libproc2/pids.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/fs.h"
#include "platform/process_table.h"
#include "platform/unique_fd.h"

namespace brivane::platform {

namespace {
std::string without_deleted_suffix(std::string executable) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (executable.ends_with(kDeleted)) executable.resize(executable.size() - kDeleted.size());
  return executable;
}
}  // namespace

std::string image_name_of(std::string executable) {
  executable = without_deleted_suffix(std::move(executable));
  auto slash = executable.rfind('/');
  return slash == std::string::npos ? executable : executable.substr(slash + 1);
}

std::set<pid_t> descendants_of(const std::vector<ProcessEntry>& table, pid_t ancestor) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& e : table) children.emplace(e.parent, e.pid);
  // Down from the ancestor, one generation at a time; the table holds no cycles, but a pid is
  // taken once all the same.
  std::set<pid_t> out;
  std::vector<pid_t> next{ancestor};
  while (!next.empty()) {
    const pid_t parent = next.back();
    next.pop_back();
    auto [from, to] = children.equal_range(parent);
    for (auto it = from; it != to; ++it)
      if (it->second != ancestor && out.insert(it->second).second) next.push_back(it->second);
  }
  return out;
}

std::vector<pid_t> descendants_with_image(const std::vector<ProcessEntry>& table, pid_t ancestor,
                                          std::string_view image) {
  const std::set<pid_t> below = descendants_of(table, ancestor);
  std::vector<pid_t> out;
  for (const auto& e : table)
    if (!e.zombie && e.image_name == image && below.count(e.pid)) out.push_back(e.pid);
  return out;
}

namespace {

enum pids_item kItems[] = {PIDS_ID_PID, PIDS_ID_PPID, PIDS_ID_RUID, PIDS_STATE, PIDS_EXE, PIDS_ID_SESSION, PIDS_TICS_BEGAN};
enum Rel { kPid, kPpid, kRuid, kState, kExe, kSession, kBegan };

// One snapshot of the table through libproc2.
Result<std::vector<ProcessEntry>> read_table() {
  pids_info* info = nullptr;
  int rc = procps_pids_new(&info, kItems, static_cast<int>(std::size(kItems)));
  if (rc < 0) return err("无法读取进程列表：" + os_error_text(-rc));
  pids_fetch* fetched = procps_pids_reap(info, PIDS_FETCH_TASKS_ONLY);
  if (!fetched) {
    int e = errno;
    procps_pids_unref(&info);
    return err("无法读取进程列表：" + os_error_text(e ? e : EIO));
  }
  std::vector<ProcessEntry> out;
  out.reserve(static_cast<size_t>(fetched->counts->total));
  for (int i = 0; i < fetched->counts->total; ++i) {
    pids_stack* s = fetched->stacks[i];
    ProcessEntry e;
    e.pid = PIDS_VAL(kPid, s_int, s, info);
    e.parent = PIDS_VAL(kPpid, s_int, s, info);
    e.uid = PIDS_VAL(kRuid, u_int, s, info);
    e.zombie = PIDS_VAL(kState, s_ch, s, info) == 'Z';
    e.session = PIDS_VAL(kSession, s_int, s, info);
    e.start_time = PIDS_VAL(kBegan, ull_int, s, info);
    const char* exe = PIDS_VAL(kExe, str, s, info);
    // libproc2 shows an unreadable link as "-" or an empty text.
    if (exe && exe[0] == '/') {
      e.executable = without_deleted_suffix(exe);
      e.image_name = image_name_of(e.executable);
    }
    out.push_back(std::move(e));
  }
  procps_pids_unref(&info);
  return out;
}

class SystemProcessTable final : public ProcessTable {
 public:
  // libproc2 keeps reading buffers for each thread that reads the table (some 256 KiB) and never
  // frees them, and its context is not meant for concurrent use (the kill step scans for two
  // image names at once): every snapshot is read, one after the other, on one thread of the
  // table's own, started on first use and kept for the rest of the process.
  Result<std::vector<ProcessEntry>> snapshot() override {
    std::packaged_task<Result<std::vector<ProcessEntry>>()> job(&read_table);
    auto answer = job.get_future();
    {
      std::lock_guard lk(mutex_);
      if (!reader_started_) {
        try {
          std::thread reader([this] { read_jobs(); });
          pthread_setname_np(reader.native_handle(), "process-table");
          reader.detach();
        } catch (const std::system_error& e) {
          return err("无法读取进程列表：" + std::string(e.what()));
        }
        reader_started_ = true;
      }
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return answer.get();
  }

  Status kill(pid_t pid) override { return send(pid, SIGKILL); }
  Status pause(pid_t pid) override { return send(pid, SIGSTOP); }
  uid_t current_user() override { return ::getuid(); }

 private:
  static Status send(pid_t pid, int sig) {
    if (pid <= 0) return err(os_error_text(ESRCH));
    if (::kill(pid, sig) == 0 || errno == ESRCH) return {};
    return err(os_error_text(errno));
  }

  [[noreturn]] void read_jobs() {
    for (;;) {
      std::packaged_task<Result<std::vector<ProcessEntry>>()> job;
      {
        std::unique_lock lk(mutex_);
        wake_.wait(lk, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<Result<std::vector<ProcessEntry>>()>> jobs_;
  bool reader_started_ = false;
};

}  // namespace

std::vector<std::string> command_line_of(pid_t pid) {
  std::vector<std::string> args;
  UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return args;
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    all.append(buf, static_cast<size_t>(n));
  }
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::optional<ProcessStat> process_stat(pid_t pid) {
  UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  char stat[1024];
  ssize_t n;
  do {
    n = ::read(fd.get(), stat, sizeof stat - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  stat[n] = '\0';
  // The fields after the name (which may hold blanks and parentheses): the state is the 3rd.
  const char* p = std::strrchr(stat, ')');
  if (!p || p[1] != ' ' || !p[2]) return std::nullopt;
  ProcessStat out;
  out.state = p[2];
  for (int field = 2; field < 22 && *p; ++p)
    if (*p == ' ') ++field;
  out.start_time = std::strtoull(p, nullptr, 10);
  return out;
}

namespace {

// Sends `sig` to the process `e` of a snapshot while its id still names it: through a descriptor
// opened on the id, once the process it holds is seen to have started when `e` did.
void signal_as_seen(const ProcessEntry& e, int sig) {
  UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, e.pid, 0)));
  if (!fd.valid()) return;
  const auto now = process_stat(e.pid);
  if (!now || now->start_time != e.start_time) return;
  (void)::syscall(SYS_pidfd_send_signal, fd.get(), sig, nullptr, 0);
}

}  // namespace

void end_process_trees(const PickRoots& roots) {
  auto& table = system_process_table();
  std::map<pid_t, ProcessEntry> paused;
  for (int round = 0; round < 16; ++round) {
    auto snapshot = table.snapshot();
    if (!snapshot.ok()) break;
    std::map<pid_t, const ProcessEntry*> by_pid;
    std::multimap<pid_t, const ProcessEntry*> children;
    for (const auto& e : snapshot.value()) {
      by_pid.emplace(e.pid, &e);
      children.emplace(e.parent, &e);
    }
    // The roots, and those paused before (a process that ended since is gone from the table):
    // down from them, one generation at a time.
    std::vector<pid_t> next = roots(snapshot.value());
    for (const auto& [pid, e] : paused) next.push_back(pid);
    std::set<pid_t> seen;
    bool grew = false;
    while (!next.empty()) {
      const pid_t pid = next.back();
      next.pop_back();
      const auto found = by_pid.find(pid);
      if (found == by_pid.end() || !seen.insert(pid).second) continue;
      const ProcessEntry& e = *found->second;
      if (e.zombie) continue;
      if (!paused.count(pid) || paused.at(pid).start_time != e.start_time) {
        signal_as_seen(e, SIGSTOP);
        paused[pid] = e;
        grew = true;
      }
      auto [from, to] = children.equal_range(pid);
      for (auto it = from; it != to; ++it) next.push_back(it->second->pid);
    }
    if (!grew) break;
  }
  for (const auto& [pid, e] : paused) signal_as_seen(e, SIGKILL);
}

ProcessTable& system_process_table() {
  // Never destroyed: its reading thread, and the threads that wait on it, may still be at work
  // while the process ends.
  static SystemProcessTable* table = new SystemProcessTable();
  return *table;
}

}  // namespace brivane::platform
