#pragma once
// Child processes as the host starts them: no controlling terminal (a session of its own),
// standard input from /dev/null, standard output and standard error each on a pipe the host
// reads, working directory and environment inherited, every other descriptor closed on exec.
//
// No child outlives the host unless it is meant to. Each is held from its start until it has been
// waited for or let go (ChildProcess::let_go): end_child_processes(), as the host ends, ends every
// child still held, with every process below it (whatever session or group it moved to), and
// refuses every later start. A child is also ended by force, by the system, when the thread that
// started it ends, and so however the host ends (a SIGKILL too), unless it was started to outlive
// the host (SpawnOptions): start such children from threads that live as long as the host (the
// blocking pool's).
//
// What the children start and leave behind (a browser in a session of its own, whose starter has
// ended) ends with the host too, once the host takes in such orphans (take_in_orphans()): they
// become its children, and end_child_processes() ends them with theirs.
//
// Exit codes: a process that exits normally gives its exit status (0..255); a process ended by
// a signal has no exit status and is reported as 128 + the signal number, as shells do.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace brivane::platform {

// Reads a pipe line by line through a buffer of a fixed size. A line is the bytes up to the next
// "\n", without it and without a "\r" just before it; the last line may lack its "\n".
class LineReader {
 public:
  enum class Outcome { Line, End, Failed };
  explicit LineReader(UniqueFd fd, size_t buffer_size = 8192);
  // Reads the next line into `line`. Failed: `error` holds the reason (the system's text, or
  // the note that the line is not valid UTF-8 when `require_utf8`); reading may go on after it.
  Outcome next(std::string& line, std::string& error, bool require_utf8 = true);
  // Closes the pipe and releases the buffer.
  void close();

 private:
  UniqueFd fd_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
};

// Reads everything left on a descriptor. A read failure stops the reading and keeps what was
// read before it.
std::string read_all(int fd);

// The text the reader gives for a line that is not valid UTF-8.
inline constexpr const char* kInvalidUtf8Text = "stream did not contain valid UTF-8";

class ChildProcess {
 public:
  struct State;
  ChildProcess() = default;
  ChildProcess(std::shared_ptr<State> state, UniqueFd out, UniqueFd err);
  ChildProcess(ChildProcess&& o) noexcept = default;
  ChildProcess& operator=(ChildProcess&& o) noexcept = default;
  // Closes the pipes still held. The process itself is left as it is (and held until the host
  // ends, when it has not been waited for).
  ~ChildProcess() = default;

  pid_t pid() const;
  // The read ends of the child's standard output and standard error (invalid once taken).
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Waits for the process to end, at most `limit`. nullopt: still running when the time was up.
  // The value is the exit code (see above); a failed wait gives the system's text.
  Result<std::optional<int>> wait_for(std::chrono::milliseconds limit);
  // Waits without a time limit.
  Result<int> wait();
  // Ends the process by force (SIGKILL), with every process below it and the processes of its
  // group; nothing once it has been waited for (its id may name another process by then).
  void kill();
  // The host no longer holds the process: it runs on after the host has ended (a sidecar that has
  // become ready). It can still be waited for.
  void let_go();
  bool reaped() const;

 private:
  std::shared_ptr<State> state_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// The program a child runs: a full path (no search), and optionally a descriptor open on the
// program file (borrowed). With a descriptor, that open file is what starts, whatever the path
// names by then: the bytes checked through the descriptor are the bytes that run. The path is the
// program's first argument either way.
struct ProgramFile {
  ProgramFile(std::filesystem::path p, int descriptor = -1) : path(std::move(p)), fd(descriptor) {}  // NOLINT
  ProgramFile(const char* p) : path(p) {}                                                              // NOLINT
  ProgramFile(const std::string& p) : path(p) {}                                                       // NOLINT
  std::filesystem::path path;
  int fd = -1;
};

struct SpawnOptions {
  // The child may outlive the thread that starts it, and the host, once let go: the system does not
  // end it with them (a sidecar's serve run, which runs on once ready). It is still held, and so
  // ended by end_child_processes(), until it is let go.
  bool may_outlive_host = false;
};

// Starts `program` with `args` as its arguments, each passed as one argument unchanged. The
// failure text is the system's (exec errors included); once end_child_processes() has run, every
// start fails ("程序正在退出") and leaves no process.
Result<ChildProcess> spawn_child(const ProgramFile& program, const std::vector<std::string>& args,
                                 SpawnOptions options = {});

// The host ends: every child still held is ended by force, with every process below it and the
// processes of its group, and so is every orphan the host took in (a process in a session other
// than the host's, which the host did not start: what its children left; the window system's
// children, and what the user opened through it, stay in the host's session and are left alone),
// with what it started. A child let go runs on, with what it started. No child starts from now on.
// Returns at once (the children are not waited for).
void end_child_processes();

// The host takes in the orphans of its descendants (it becomes their subreaper): a process whose
// parent ends below the host becomes the host's child, instead of the system's, so that
// end_child_processes() ends it. Their exits are collected by reap_orphans(). Fails when the
// system refuses.
Status take_in_orphans();

// Collects the orphans taken in that have ended and that nobody else waits for: one found ended 2 s
// before already, at an earlier call (a process that the host started itself, through spawn_child
// or note_started_elsewhere(), is collected by the one who waits for it, and one that the window
// system started, by it, at once). Call it now and then: the main loop does, every second.
void reap_orphans();

// A child that the host started by other means than spawn_child and that runs on after it (a new
// instance of the program, at a restart): never taken for an orphan.
void note_started_elsewhere(pid_t pid);

// The exit code for a wait status (see the top of this file).
int exit_code_of(int wait_status);

}  // namespace brivane::platform
