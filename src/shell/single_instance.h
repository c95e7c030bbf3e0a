#pragma once
// One running instance per user, without a session bus: a lock file and a Unix socket in the
// user's runtime directory ($XDG_RUNTIME_DIR, else a private folder in the temporary directory).
// A second start hands its arguments and working directory over the socket and ends. A local
// build's tests ask the running instance for their seams over the same socket (docs/host-bridge.md).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace brivane::shell {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

// Answers a test seam's request ({"seam": name}, one JSON line) with a reply line.
using SeamHandler = std::function<std::string(const std::string& seam)>;

class SingleInstance {
 public:
  ~SingleInstance();

  // The first start gets the instance (holding the lock and listening); a later start gets
  // nullptr after handing `hand_over` to the running instance. Fails when the runtime folder or
  // the lock cannot be set up.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& identifier, const HandOver& hand_over,
                                                         int connect_attempts = 50);

  // The listening socket, for the event loop to watch.
  int fd() const { return listen_fd_; }
  // Takes one waiting hand-over; nullopt when there is none, or the peer is another user or sent
  // nothing readable. A seam request (a line {"seam": name}, which no start's hand-over is) is
  // answered by `seam` and is no hand-over; without `seam` it is left unanswered.
  std::optional<HandOver> accept(const SeamHandler& seam = nullptr);
  // Gives the instance up (before a restart starts the next process).
  void release();

  // The folder holding the lock and the socket.
  static Result<std::filesystem::path> runtime_dir(const std::string& identifier);
  // The socket of the instance of `identifier` in `runtime_dir`.
  static std::filesystem::path socket_path(const std::filesystem::path& runtime_dir, const std::string& identifier);
  // Sends one line to the instance listening on `socket`; answers what it sent back before closing
  // (empty when it answered nothing within `reply_ms`).
  static Result<std::string> send(const std::filesystem::path& socket, const std::string& line, int reply_ms = 2000);

 private:
  SingleInstance() = default;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
};

}  // namespace brivane::shell
