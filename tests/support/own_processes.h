#pragma once
// Test helper: ending processes a test did not start itself and cannot wait for (a stand-in
// sidecar a host started, its children), known by their ids alone. An ended process's id goes to a
// process started later (32,768 ids on many machines, soon used again under ctest -j): a signal to a
// recorded id may reach another test's process, or another user's. A process counts as the test's
// only while its environment holds the test's mark, a "NAME=value" of the test's own that whatever
// it starts inherits; it is held by a pidfd while it is looked at, so that its id cannot pass to
// another process between the look and the signal.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace brivane::testing {

// Whether the process `pid` started with `variable` ("NAME=value") in its environment (a zombie's,
// or one not ours to read, holds none).
inline bool holds_variable(pid_t pid, std::string_view variable) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  for (std::string entry; std::getline(in, entry, '\0');)
    if (entry == variable) return true;
  return false;
}

// Sends `signal` to the process `pid` when it is the test's (its environment holds `mark`): whether
// it was sent.
inline bool signal_own_process(pid_t pid, std::string_view mark, int signal = SIGKILL) {
  if (pid <= 0) return false;
  const int held = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (held < 0) return false;
  // Still running after the look: the look was at the process held, not at a later one of that id.
  const bool own = holds_variable(pid, mark) && ::syscall(SYS_pidfd_send_signal, held, 0, nullptr, 0) == 0;
  const bool sent = own && ::syscall(SYS_pidfd_send_signal, held, signal, nullptr, 0) == 0;
  ::close(held);
  return sent;
}

// Ends the processes whose ids the stand-in sidecars recorded in `pid_file` (BRIVANE_SIDECAR_PID_FILE:
// the stand-ins and the children they start inherit it, and it is the mark) and that still run.
inline void end_recorded_processes(const std::filesystem::path& pid_file) {
  const std::string mark = "BRIVANE_SIDECAR_PID_FILE=" + pid_file.string();
  std::ifstream in(pid_file);
  for (pid_t pid; in >> pid;) signal_own_process(pid, mark);
}

}  // namespace brivane::testing
