#include <libproc2/pids.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/fs.h"
#include "platform/process_table.h"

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

enum pids_item kItems[] = {PIDS_ID_PID, PIDS_ID_PPID, PIDS_ID_RUID, PIDS_STATE, PIDS_EXE};
enum Rel { kPid, kPpid, kRuid, kState, kExe };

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

ProcessTable& system_process_table() {
  // Never destroyed: its reading thread, and the threads that wait on it, may still be at work
  // while the process ends.
  static SystemProcessTable* table = new SystemProcessTable();
  return *table;
}

}  // namespace brivane::platform
