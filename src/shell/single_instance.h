#pragma once
// One running instance per user, without a session bus: a lock file and a Unix socket in the
// user's runtime directory ($XDG_RUNTIME_DIR, else a private folder in the temporary directory).
// A second start hands its arguments and working directory over the socket and ends once the
// running instance has taken them; an instance that is closing takes none, and the later start
// waits for it to end and becomes the instance itself. A local build's tests ask the running
// instance for their seams over the same socket (docs/host-bridge.md). The socket is read on a
// thread of its own, so no connection (another program of the user that connects and sends
// nothing, or a byte at a time) can hold the window's event loop.
#include <atomic>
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
// one JSON line); either one's connection stays open for the answer (SingleInstance::answer): a
// hand-over's is kAcknowledgement once it is taken, or kClosing.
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
  // this time; past it the start fails (it neither handed over nor became the instance).
  static constexpr std::chrono::milliseconds kHandOverDeadline{5000};
  // A later start that the running instance answered kClosing waits this long from that answer
  // for it to end (the page may take 15 s to stop its work before the window closes).
  static constexpr std::chrono::milliseconds kClosingDeadline{30000};
  // What the running instance answers a hand-over with once it has taken it (its window brought
  // forward).
  static constexpr std::string_view kAcknowledgement = "1";
  // What an instance that is closing answers a hand-over with: it takes none.
  static constexpr std::string_view kClosing = "closing";

  ~SingleInstance();

  // The first start gets the instance (holding the lock and listening); a later start gets
  // nullptr once the running instance has taken `hand_over`. An instance that answers that it is
  // closing is waited for, the lock tried again and again, until `closing_deadline` after that
  // answer: the start that gets the lock becomes the instance. Fails when the runtime folder or
  // the lock cannot be set up, and when the hand-over was not taken (nor the lock got) by
  // `hand_over_deadline` from the first attempt, or by the closing deadline. A later start gives up
  // (nullptr, as when it handed over) as soon as `give_up` says so, between its attempts.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& identifier, const HandOver& hand_over,
                                                         std::chrono::milliseconds hand_over_deadline = kHandOverDeadline,
                                                         std::chrono::milliseconds closing_deadline = kClosingDeadline,
                                                         const std::function<bool()>& give_up = {});

  // The listening socket.
  int fd() const { return listen_fd_; }
  // Reads the socket's connections on a thread of the instance, never on the caller's: each one
  // without waiting on any other, its line within `line_deadline` of its being taken or never;
  // connections of another user are closed unread. Each request goes to `deliver` with its
  // connection for the answer: a hand-over (one JSON line {"args": [texts], "cwd": text}), which
  // the receiver answers kAcknowledgement once it has taken it, or a seam request; any other line
  // is closed unanswered. While the instance is closing, hand-overs are answered kClosing here and
  // not delivered. Once per instance.
  void serve(Deliver deliver, std::chrono::milliseconds line_deadline = kLineDeadline);
  // From the moment the instance begins to close (true) it takes no hand-over; false when the
  // close was given up.
  void set_closing(bool closing) { closing_.store(closing); }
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
  // Holds the lock (taken on `lock_fd`): listens on `socket`.
  static Result<std::unique_ptr<SingleInstance>> listen_as_instance(int lock_fd, const std::filesystem::path& socket);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  platform::UniqueFd wake_;  // an eventfd that ends the reading thread
  std::thread reader_;
  std::filesystem::path socket_path_;
  std::atomic<bool> closing_{false};
};

}  // namespace brivane::shell
