#pragma once
// The system's process table as the host uses it to end processes by image name: one snapshot of
// every process, and ending or pausing one process.
#include <sys/types.h>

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

}  // namespace brivane::platform
