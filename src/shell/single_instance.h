#pragma once
// One running instance per user, without a session bus: a lock file and a Unix socket in the
// user's runtime directory ($XDG_RUNTIME_DIR, else a private folder in the temporary directory).
// A second start hands its arguments and working directory over the socket and ends.
#include <filesystem>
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
  // nothing readable.
  std::optional<HandOver> accept();
  // Gives the instance up (before a restart starts the next process).
  void release();

  // The folder holding the lock and the socket.
  static Result<std::filesystem::path> runtime_dir(const std::string& identifier);

 private:
  SingleInstance() = default;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
};

}  // namespace brivane::shell
