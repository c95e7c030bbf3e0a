#pragma once
// The system's process table as the host uses it to end processes by image name: one snapshot of
// every process, and ending or pausing one process.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace brivane::platform {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  uid_t uid = 0;  // the real user
  bool zombie = false;
  // The full path of the process's executable ("" when it cannot be read, e.g. a kernel thread
  // or another user's process), without the " (deleted)" the system adds for a replaced file.
  std::string executable;
  // The file name of `executable`: the image name.
  std::string image_name;
  pid_t session = 0;
  // When the process started (clock ticks after the system's start): with its id, it names the
  // process alone (an id passes to another process once the one it named has ended).
  unsigned long long start_time = 0;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every process now running (threads not listed separately).
  virtual Result<std::vector<ProcessEntry>> snapshot() = 0;
  // Ends the process by force (SIGKILL). A process that has already gone counts as success.
  virtual Status kill(pid_t pid) = 0;
  // Pauses the process (SIGSTOP) so that it cannot start more processes.
  virtual Status pause(pid_t pid) = 0;
  // The real user of the calling process.
  virtual uid_t current_user() = 0;
};

// The system's table (libproc2).
ProcessTable& system_process_table();

// The image name of an executable path: its file name without a trailing " (deleted)".
std::string image_name_of(std::string executable);

// The processes of `table` that descend from `ancestor`, at any depth (`ancestor` itself not).
std::set<pid_t> descendants_of(const std::vector<ProcessEntry>& table, pid_t ancestor);

// The running processes of `table` with the image name `image` that descend from `ancestor`.
std::vector<pid_t> descendants_with_image(const std::vector<ProcessEntry>& table, pid_t ancestor,
                                          std::string_view image);

// What /proc/PID/stat says of one process now: its state ('Z': ended, not yet waited for) and
// when it started (as ProcessEntry::start_time). nullopt when it is gone.
struct ProcessStat {
  char state = 0;
  unsigned long long start_time = 0;
};
std::optional<ProcessStat> process_stat(pid_t pid);

// The arguments the process `pid` was started with, its program's first (none when they cannot be
// read: a process gone, another user's).
std::vector<std::string> command_line_of(pid_t pid);

// Ends by force the processes that `roots` picks in the system's table, and every process below
// them, whatever their session or group: each is paused first (SIGSTOP), so that none starts
// another meanwhile, the table looked at again until no new one turns up, and then all are killed.
// A process is signalled only while its id still names the process seen (its start time), through
// a descriptor of its own. Returns once they have been signalled (not waited for).
using PickRoots = std::function<std::vector<pid_t>(const std::vector<ProcessEntry>& table)>;
void end_process_trees(const PickRoots& roots);

}  // namespace brivane::platform
