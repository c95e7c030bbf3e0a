#include <libproc2/pids.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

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

std::vector<pid_t> descendants_with_image(const std::vector<ProcessEntry>& table, pid_t ancestor,
                                          std::string_view image) {
  std::map<pid_t, pid_t> parents;
  for (const auto& e : table) parents.emplace(e.pid, e.parent);
  const auto descends = [&](pid_t pid) {
    // A parent chain ends at a process outside the table (or at 0); the table holds no cycles, but
    // the walk is bounded all the same.
    for (std::size_t steps = 0; steps <= parents.size(); ++steps) {
      const auto up = parents.find(pid);
      if (up == parents.end()) return false;
      pid = up->second;
      if (pid == ancestor) return true;
    }
    return false;
  };
  std::vector<pid_t> out;
  for (const auto& e : table)
    if (!e.zombie && e.image_name == image && descends(e.pid)) out.push_back(e.pid);
  return out;
}

namespace {

enum pids_item kItems[] = {PIDS_ID_PID, PIDS_ID_PPID, PIDS_ID_RUID, PIDS_STATE, PIDS_EXE};
enum Rel { kPid, kPpid, kRuid, kState, kExe };

class SystemProcessTable final : public ProcessTable {
 public:
  Result<std::vector<ProcessEntry>> snapshot() override {
    // libproc2's context is not meant for concurrent use; the kill step runs two scans at once.
    std::lock_guard lk(mutex_);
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

  Status kill(pid_t pid) override { return send(pid, SIGKILL); }
  Status pause(pid_t pid) override { return send(pid, SIGSTOP); }
  uid_t current_user() override { return ::getuid(); }

 private:
  static Status send(pid_t pid, int sig) {
    if (pid <= 0) return err(os_error_text(ESRCH));
    if (::kill(pid, sig) == 0 || errno == ESRCH) return {};
    return err(os_error_text(errno));
  }
  std::mutex mutex_;
};

}  // namespace

ProcessTable& system_process_table() {
  static SystemProcessTable table;
  return table;
}

}  // namespace brivane::platform
