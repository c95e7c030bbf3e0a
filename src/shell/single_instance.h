#pragma once
// One running instance per user, without a session bus: a lock file and a Unix socket in the
// user's runtime directory ($XDG_RUNTIME_DIR, else a private folder in the temporary directory).
// A second start hands its arguments and working directory over the socket and ends. A local
// build's tests ask the running instance for their seams over the same socket (docs/host-bridge.md).
// The socket is read on a thread of its own, so no connection (another program of the user that
// connects and sends nothing, or a byte at a time) can hold the window's event loop.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace brivane::shell {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

// What came over the socket: a later start's hand-over, or a test's seam request ({"seam": name},
// one JSON line), whose connection stays open for the answer (SingleInstance::answer).
struct Incoming {
  std::optional<HandOver> hand_over;
  std::optional<std::string> seam;
  platform::UniqueFd reply;
};

// Receives each request, on the instance's reading thread.
using Deliver = std::function<void(Incoming)>;

class SingleInstance {
 public:
  // A connection must bring its whole line within this time of being taken.
  static constexpr std::chrono::milliseconds kLineDeadline{1000};
  // Connections read at once; later ones wait in the listening queue until one ends.
  static constexpr std::size_t kMaxConnections = 4;
  // The longest line read, without its line end; a longer one is dropped.
  static constexpr std::size_t kMaxLine = 1u << 20;
  // A later start's hand-over, from its first connection attempt to the acknowledgement, ends by
  // this time; past it the start ends as one that handed over.
  static constexpr std::chrono::milliseconds kHandOverDeadline{5000};
  // What the running instance answers a hand-over with.
  static constexpr std::string_view kAcknowledgement = "1";

  ~SingleInstance();

  // The first start gets the instance (holding the lock and listening); a later start gets
  // nullptr after handing `hand_over` to the running instance, or once `hand_over_deadline` has
  // passed without the instance taking it. Fails when the runtime folder or the lock cannot be
  // set up.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& identifier, const HandOver& hand_over,
                                                         std::chrono::milliseconds hand_over_deadline = kHandOverDeadline);

  // The listening socket.
  int fd() const { return listen_fd_; }
  // Reads the socket's connections on a thread of the instance, never on the caller's: each one
  // without waiting on any other, its line within `line_deadline` of its being taken or never;
  // connections of another user are closed unread. Each request goes to `deliver`: a hand-over
  // (one JSON line {"args": [texts], "cwd": text}) acknowledged first, a seam request with its
  // connection for the answer; any other line is closed unanswered. Once per instance.
  void serve(Deliver deliver, std::chrono::milliseconds line_deadline = kLineDeadline);
  // Answers a seam request with one line (without waiting: the line is small) and closes it.
  static void answer(platform::UniqueFd reply, const std::string& line);
  // Stops reading and gives the instance up (before a restart starts the next process).
  void release();

  // The folder holding the lock and the socket.
  static Result<std::filesystem::path> runtime_dir(const std::string& identifier);
  // The socket of the instance of `identifier` in `runtime_dir`.
  static std::filesystem::path socket_path(const std::filesystem::path& runtime_dir, const std::string& identifier);
  // Sends one line to the instance listening on `socket`; answers what it sent back before closing
  // (empty when it answered nothing). The whole exchange, connecting included, takes at most
  // `reply_ms`; it fails when no connection could be made by then.
  static Result<std::string> send(const std::filesystem::path& socket, const std::string& line, int reply_ms = 2000);

 private:
  SingleInstance() = default;
  void read_connections(Deliver deliver, std::chrono::milliseconds line_deadline);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  platform::UniqueFd wake_;  // an eventfd that ends the reading thread
  std::thread reader_;
  std::filesystem::path socket_path_;
};

}  // namespace brivane::shell
