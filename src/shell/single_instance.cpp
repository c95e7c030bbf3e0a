#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

bool send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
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

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& identifier,
                                                                const HandOver& hand_over, int connect_attempts) {
  auto dir = runtime_dir(identifier);
  if (!dir.ok()) return dir.failure();
  fs::path lock_path = dir.value() / (identifier + ".lock");
  fs::path sock_path = socket_path(dir.value(), identifier);
  auto addr = socket_address(sock_path);
  if (!addr.ok()) return addr.failure();

  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return err("无法打开单实例锁 " + lock_path.string() + "：" + platform::os_error_text(errno));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    std::unique_ptr<SingleInstance> self(new SingleInstance());
    self->lock_fd_ = lock_fd;
    ::unlink(sock_path.c_str());  // left behind by an instance that ended without cleaning up
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) != 0 ||
        ::listen(fd, 8) != 0) {
      int e = errno;
      if (fd >= 0) ::close(fd);
      return err("无法监听单实例通信 " + sock_path.string() + "：" + platform::os_error_text(e));
    }
    self->listen_fd_ = fd;
    self->socket_path_ = sock_path;
    return self;
  }
  ::close(lock_fd);

  // Another instance runs: hand over. It may still be starting, so try for a while.
  Json message{{"args", hand_over.args}, {"cwd", hand_over.cwd}};
  const std::string line = json::to_compact(message) + "\n";
  for (int attempt = 0; attempt < connect_attempts; ++attempt) {
    if (send(sock_path, line).ok()) return std::unique_ptr<SingleInstance>();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::unique_ptr<SingleInstance>();
}

fs::path SingleInstance::socket_path(const fs::path& runtime_dir, const std::string& identifier) {
  return runtime_dir / (identifier + ".sock");
}

Result<std::string> SingleInstance::send(const fs::path& socket, const std::string& line, int reply_ms) {
  auto addr = socket_address(socket);
  if (!addr.ok()) return addr.failure();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return err(platform::os_error_text(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) != 0) {
    const int e = errno;
    ::close(fd);
    return err(platform::os_error_text(e));
  }
  const bool sent = send_all(fd, line);
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply_ms);
  while (sent) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!sent) return err("发送失败");
  return reply;
}

std::optional<HandOver> SingleInstance::accept(const SeamHandler& seam) {
  if (listen_fd_ < 0) return std::nullopt;
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<HandOver> out;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid()) {
    std::string data;
    char buf[4096];
    while (data.size() < (1u << 20)) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
      if (data.back() == '\n') break;
    }
    auto parsed = json::parse(data);
    if (parsed.ok() && parsed.value().is_object()) {
      const Json& v = parsed.value();
      if (auto s = v.find("seam"); s != v.end()) {
        // A test's request, never a start's hand-over: answered only where seams exist.
        if (seam && s->is_string()) (void)send_all(fd, seam(s->get<std::string>()) + "\n");
        ::close(fd);
        return std::nullopt;
      }
      HandOver h;
      if (auto a = v.find("args"); a != v.end() && a->is_array())
        for (const auto& x : *a)
          if (x.is_string()) h.args.push_back(x.get<std::string>());
      if (auto c = v.find("cwd"); c != v.end() && c->is_string()) h.cwd = c->get<std::string>();
      out = std::move(h);
    }
    (void)send_all(fd, "1");
  }
  ::close(fd);
  return out;
}

void SingleInstance::release() {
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
