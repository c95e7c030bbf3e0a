#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/json.h"
#include "platform/fs.h"

namespace brivane::shell {

namespace fs = std::filesystem;

namespace {

Result<sockaddr_un> socket_address(const fs::path& p) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string s = p.string();
  if (s.size() >= sizeof(addr.sun_path)) return err("单实例通信路径过长：" + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

using Clock = std::chrono::steady_clock;

// The milliseconds left until `deadline` (0 once it has passed), for poll.
int ms_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

// Whether `fd` became ready for `events` before `deadline`.
bool ready_by(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, ms_until(deadline));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// A connection to the socket at `addr`, made by `deadline`. A socket that does not listen yet (an
// instance still starting) or whose listening queue is full is tried again every 20 ms.
Result<platform::UniqueFd> connect_by(const sockaddr_un& addr, Clock::time_point deadline) {
  for (;;) {
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return err(platform::os_error_text(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(sockaddr_un)) == 0) return fd;
    const int e = errno;
    const bool later = e == EAGAIN || e == ECONNREFUSED || e == ENOENT || e == EINTR;
    if (!later || Clock::now() >= deadline) return err(platform::os_error_text(e));
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(20), deadline - Clock::now()));
  }
}

// "5 秒", "300 毫秒".
std::string duration_text(std::chrono::milliseconds d) {
  return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " 秒" : std::to_string(d.count()) + " 毫秒";
}

bool send_all_by(int fd, const std::string& data, Clock::time_point deadline) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!ready_by(fd, POLLOUT, deadline)) return false;
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Connects, sends `line` and reads what comes back until the other side closes, all by `deadline`.
Result<std::string> exchange(const sockaddr_un& addr, const std::string& line, Clock::time_point deadline) {
  auto fd = connect_by(addr, deadline);
  if (!fd.ok()) return fd.failure();
  if (!send_all_by(fd->get(), line, deadline)) return err("发送失败");
  ::shutdown(fd->get(), SHUT_WR);
  std::string reply;
  while (ready_by(fd->get(), POLLIN, deadline)) {
    char buf[4096];
    const ssize_t n = ::recv(fd->get(), buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  return reply;
}

}  // namespace

Result<fs::path> SingleInstance::runtime_dir(const std::string& identifier) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  struct stat st{};
  if (xdg && xdg[0] == '/' && ::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) return fs::path(xdg);
  // A private folder of our own in the temporary directory: created 0700, and only used when it
  // is a real folder owned by this user with no access for others.
  const char* tmp = std::getenv("TMPDIR");
  fs::path dir = fs::path(tmp && tmp[0] == '/' ? tmp : "/tmp") / (identifier + "-" + std::to_string(::getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return err("无法创建单实例目录 " + dir.string() + "：" + platform::os_error_text(errno));
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return err("单实例目录不安全：" + dir.string());
  return dir;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::listen_as_instance(int lock_fd, const fs::path& socket) {
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->lock_fd_ = lock_fd;
  auto addr = socket_address(socket);
  if (!addr.ok()) return addr.failure();
  ::unlink(socket.c_str());  // left behind by an instance that ended without cleaning up
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) != 0 ||
      ::listen(fd, 8) != 0) {
    int e = errno;
    if (fd >= 0) ::close(fd);
    return err("无法监听单实例通信 " + socket.string() + "：" + platform::os_error_text(e));
  }
  self->listen_fd_ = fd;
  self->socket_path_ = socket;
  return self;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& identifier,
                                                                const HandOver& hand_over,
                                                                std::chrono::milliseconds hand_over_deadline,
                                                                std::chrono::milliseconds closing_deadline,
                                                                const std::function<bool()>& give_up) {
  auto dir = runtime_dir(identifier);
  if (!dir.ok()) return dir.failure();
  fs::path lock_path = dir.value() / (identifier + ".lock");
  fs::path sock_path = socket_path(dir.value(), identifier);
  auto addr = socket_address(sock_path);
  if (!addr.ok()) return addr.failure();

  platform::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) return err("无法打开单实例锁 " + lock_path.string() + "：" + platform::os_error_text(errno));

  // Another instance runs: hand over. It may still be starting, busy with other connections, or
  // ending (its socket gone, or answering that it is closing): tried again until it takes the
  // hand-over or its lock is free, within one deadline for the whole hand-over. An instance that
  // says it is closing is waited for, until the closing deadline after its answer.
  Json message{{"args", hand_over.args}, {"cwd", hand_over.cwd}};
  const std::string line = json::to_compact(message) + "\n";
  auto deadline = Clock::now() + hand_over_deadline;
  bool closing = false;
  Clock::time_point next_try = Clock::now();
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return listen_as_instance(lock.release(), sock_path);
    if (give_up && give_up()) return std::unique_ptr<SingleInstance>();
    const auto now = Clock::now();
    if (now >= deadline) break;
    if (now >= next_try) {
      // While it closes, asked again now and then (it may give the close up), the lock more often.
      auto reply = exchange(addr.value(), line, closing ? std::min(deadline, now + std::chrono::milliseconds(500)) : deadline);
      if (reply.ok() && reply.value() == kAcknowledgement) return std::unique_ptr<SingleInstance>();
      if (reply.ok() && reply.value() == kClosing && !closing) {
        closing = true;
        deadline = std::max(deadline, Clock::now() + closing_deadline);
      }
      next_try = Clock::now() + std::chrono::milliseconds(closing ? 250 : 100);
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(20), deadline - Clock::now()));
  }
  if (closing) return err("正在关闭的实例没有在 " + duration_text(closing_deadline) + "内结束，本次启动未能打开窗口");
  return err("正在运行的实例没有在 " + duration_text(hand_over_deadline) + "内接手本次启动");
}

fs::path SingleInstance::socket_path(const fs::path& runtime_dir, const std::string& identifier) {
  return runtime_dir / (identifier + ".sock");
}

Result<std::string> SingleInstance::send(const fs::path& socket, const std::string& line, int reply_ms) {
  auto addr = socket_address(socket);
  if (!addr.ok()) return addr.failure();
  return exchange(addr.value(), line, Clock::now() + std::chrono::milliseconds(reply_ms));
}

namespace {

// A connection being read: what it sent so far, and until when it may send the rest.
struct Connection {
  platform::UniqueFd fd;
  std::string data;
  std::chrono::steady_clock::time_point deadline;
};

// Reads what has arrived without waiting. True when the connection is done with: its line is
// whole (its line end came, or the connection ended), it failed, or the line is longer than a line
// may be (then nothing of it is kept). `data` is left holding the line without its end.
bool read_available(Connection& c) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n < 0) c.data.clear();
    if (n <= 0) return true;
    const size_t before = c.data.size();
    c.data.append(buf, static_cast<size_t>(n));
    const size_t end = c.data.find('\n', before);
    if (end != std::string::npos) c.data.resize(end);  // what follows the line is not read
    if (c.data.size() > SingleInstance::kMaxLine) {
      c.data.clear();
      return true;
    }
    if (end != std::string::npos) return true;
  }
}

// The hand-over a line states: {"args": [texts], "cwd": text}, as a later start sends it.
std::optional<HandOver> hand_over_of(const Json& v) {
  const auto args = v.find("args");
  const auto cwd = v.find("cwd");
  if (args == v.end() || !args->is_array() || cwd == v.end() || !cwd->is_string()) return std::nullopt;
  HandOver h;
  for (const auto& x : *args) {
    if (!x.is_string()) return std::nullopt;
    h.args.push_back(x.get<std::string>());
  }
  h.cwd = cwd->get<std::string>();
  return h;
}

// The request a finished connection's line makes, if it makes one: a seam request, or a hand-over,
// each with its connection for the answer; a hand-over to an instance that is closing is answered
// so here, and makes none. Any other line is no request and gets no answer.
std::optional<Incoming> request_of(Connection& c, bool closing) {
  auto parsed = json::parse(c.data);
  if (!parsed.ok() || !parsed.value().is_object()) return std::nullopt;
  const Json& v = parsed.value();
  Incoming in;
  if (auto s = v.find("seam"); s != v.end()) {
    // A test's request, never a start's hand-over.
    if (!s->is_string()) return std::nullopt;
    in.seam = s->get<std::string>();
    in.reply = std::move(c.fd);
    return in;
  }
  in.hand_over = hand_over_of(v);
  if (!in.hand_over) return std::nullopt;
  if (closing) {
    SingleInstance::answer(std::move(c.fd), std::string(SingleInstance::kClosing));
    return std::nullopt;
  }
  in.reply = std::move(c.fd);
  return in;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

}  // namespace

void SingleInstance::serve(Deliver deliver, std::chrono::milliseconds line_deadline) {
  if (listen_fd_ < 0 || reader_.joinable()) return;
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.valid()) return;
  reader_ = std::thread([this, deliver = std::move(deliver), line_deadline] { read_connections(deliver, line_deadline); });
}

void SingleInstance::read_connections(Deliver deliver, std::chrono::milliseconds line_deadline) {
  using Clock = std::chrono::steady_clock;
  std::vector<Connection> open;
  std::vector<pollfd> fds;
  for (;;) {
    // Taking new connections only while there is room: the others wait in the listening queue.
    const short take = open.size() < kMaxConnections ? POLLIN : 0;
    fds.assign({pollfd{wake_.get(), POLLIN, 0}, pollfd{listen_fd_, take, 0}});
    int timeout = -1;
    const auto now = Clock::now();
    for (const auto& c : open) {
      fds.push_back(pollfd{c.fd.get(), POLLIN, 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
      const int ms = static_cast<int>(std::max<long long>(0, left));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;  // released

    const auto then = Clock::now();
    std::vector<Connection> still;
    for (size_t i = 0; i < open.size(); ++i) {
      Connection& c = open[i];
      const bool finished = fds[i + 2].revents != 0 && read_available(c);
      if (!finished && then < c.deadline) {
        still.push_back(std::move(c));
        continue;
      }
      if (!finished) continue;  // its line not whole by the deadline: no request, closed
      if (auto in = request_of(c, closing_.load())) deliver(std::move(*in));
    }
    open = std::move(still);

    if (fds[1].revents & POLLIN) {
      while (open.size() < kMaxConnections) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0 && errno == EINTR) continue;
        if (fd < 0) break;
        platform::UniqueFd conn(fd);
        if (!same_user(fd)) continue;  // closed unread
        open.push_back(Connection{std::move(conn), {}, Clock::now() + line_deadline});
      }
    }
  }
}

void SingleInstance::answer(platform::UniqueFd reply, const std::string& line) {
  if (reply.valid()) (void)::send(reply.get(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void SingleInstance::release() {
  if (reader_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    reader_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
    listen_fd_ = -1;
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

SingleInstance::~SingleInstance() { release(); }

}  // namespace brivane::shell
