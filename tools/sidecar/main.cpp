// brivane-sidecar: a stand-in for the vendor's automation sidecar.
//
//   brivane-sidecar self-check
//       prints one self-check line on standard output and exits 0.
//   brivane-sidecar serve --port N --api-base URL
//       listens for WebSocket connections on 127.0.0.1:N (0: a free port) at "/ws", admitting
//       only the token of its ready line, prints the ready line and keeps running.
//   brivane-sidecar browser
//       runs until it is ended: the browser an automation starts (the mode "browser" below).
//
// Version: when the program file ends with a line "BRIVANE-SIDECAR-VERSION=<version>" (bytes
// appended after the program, optionally after padding), that version; else the built one.
//
// Misbehaviour on request, for tests: BRIVANE_SIDECAR_MODE holds comma-separated modes (see
// kModes below). BRIVANE_SIDECAR_PID_FILE, when set, receives one line per process the stand-in
// starts (its own first): "PID START", its id and start time (/proc/PID/stat's 22nd field).
#include <fcntl.h>
#include <openssl/rand.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "automation.h"
#include "log.h"
#include "protocol.h"
#include "ws_server.h"

#ifndef BRIVANE_SIDECAR_BUILT_VERSION
#define BRIVANE_SIDECAR_BUILT_VERSION "1.0.0"
#endif

namespace {

using sidecar::Json;

// Modes understood in BRIVANE_SIDECAR_MODE.
const std::set<std::string> kModes = {
    "no-ready",        // serve: listen but never print the ready line
    "wrong-version",   // serve: ready line with another sidecarVersion
    "wrong-protocol",  // serve: ready line with another protocol name
    "protocol-v2",     // serve: ready line with protocolVersion 2
    "wrong-host",      // serve: ready line with host "localhost"
    "port-zero",       // serve: ready line with port 0
    "blank-token",     // serve: ready line with a token of blanks
    "junk",            // serve: text, blank and foreign JSON lines before an indented ready line
    "invalid-utf8",    // both: a line with bytes that are not UTF-8 before the result
    "two-ready",       // serve: a second ready line (another token and port) after the first
    "exit",            // both: exit 0 at once without output
    "hang",            // both: print nothing and never exit
    "stderr-chatter",  // serve: many standard-error lines before and after the ready line (and
                       // standard-output lines after it)
    "flood",           // both: more output than a pipe holds before the result
    "child",           // both: start a child (with a grandchild) of its own, /bin/sleep
    "browser",         // both: start a browser as an automation does, in a session of its own: a
                       // program beside the stand-in (a copy of it named "browser", made when
                       // missing), its output on /dev/null, running until it is ended
    "self-check-fail",        // self-check: "broken" on standard error, exit code 2
    "self-check-silent",      // self-check: exit 0 without output
    "self-check-not-ok",      // self-check: ok false
    "self-check-no-invoice",  // self-check: flows without "invoice"
    "self-check-blank-lines", // self-check: two blank lines before the result
    "self-check-text-first",  // self-check: a text line before the result
    "self-check-indented",    // self-check: spaces before the result
    "self-check-wide-space",  // self-check: an ideographic space before the result
    "self-check-exit1",       // self-check: a valid result, then exit code 1
};

std::set<std::string> modes;
bool mode(const char* m) { return modes.count(m) != 0; }

void read_modes() {
  const char* v = std::getenv("BRIVANE_SIDECAR_MODE");
  if (!v) return;
  std::string s(v);
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    std::string m = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!m.empty()) {
      if (!kModes.count(m)) std::cerr << "brivane-sidecar: unknown mode " << m << " ignored\n";
      modes.insert(m);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// Writes whole to a descriptor; a failure (the reader has gone) is ignored.
void put(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}
void out_line(const std::string& line) { put(1, line + "\n"); }
void err_line(const std::string& line) { put(2, line + "\n"); }

// The start time of this process (clock ticks after the system's start: /proc/self/stat's 22nd
// field), read with calls a forked child may make; "" when it cannot be read.
std::string own_start_time() {
  char stat[1024];
  int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  ssize_t n = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (n <= 0) return "";
  stat[n] = '\0';
  // The fields after the name (which may hold spaces and parentheses): the state is the 3rd.
  const char* p = std::strrchr(stat, ')');
  if (!p) return "";
  for (int field = 2; field < 22 && *p; ++p)
    if (*p == ' ') ++field;
  const char* end = p;
  while (*end >= '0' && *end <= '9') ++end;
  return std::string(p, end);
}

// One line for this process: "PID START". A process's id may pass to another once it has ended;
// its id and start time together name it alone, and stay the same when it starts a program.
void record_own_pid() {
  const char* file = std::getenv("BRIVANE_SIDECAR_PID_FILE");
  if (!file || !*file) return;
  int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  put(fd, std::to_string(::getpid()) + " " + own_start_time() + "\n");
  ::close(fd);
}

std::string own_version() {
  constexpr std::string_view kKey = "BRIVANE-SIDECAR-VERSION=";
  std::ifstream in("/proc/self/exe", std::ios::binary | std::ios::ate);
  if (!in) return BRIVANE_SIDECAR_BUILT_VERSION;
  std::streamoff size = in.tellg();
  std::streamoff take = std::min<std::streamoff>(size, 4096);
  std::string tail(static_cast<size_t>(take), '\0');
  in.seekg(size - take);
  in.read(tail.data(), take);
  if (!tail.empty() && tail.back() == '\n') tail.pop_back();
  if (!tail.empty() && tail.back() == '\r') tail.pop_back();
  size_t at = tail.rfind(kKey);
  if (at == std::string::npos) return BRIVANE_SIDECAR_BUILT_VERSION;
  std::string version = tail.substr(at + kKey.size());
  if (version.empty()) return BRIVANE_SIDECAR_BUILT_VERSION;
  for (unsigned char c : version) {
    if (c < 0x20 || c > 0x7E) return BRIVANE_SIDECAR_BUILT_VERSION;  // not a version line
  }
  return version;
}

[[noreturn]] void hang_forever() {
  for (;;) ::pause();
}

// A child that sleeps, with a grandchild that sleeps: a small tree under the stand-in.
void start_children() {
  pid_t child = ::fork();
  if (child == 0) {
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      record_own_pid();
      ::execl("/bin/sleep", "sleep", "3600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    record_own_pid();
    ::execl("/bin/sleep", "sleep", "3600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

// The browser an automation starts: a program that lies beside the stand-in (as one that comes
// with the sidecar does), started in a session of its own (as a browser that an automation starts
// detached is), which the stand-in does not wait for.
void start_browser() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  std::string dir(self);
  dir.resize(dir.rfind('/'));
  const std::string browser = dir + "/browser";
  if (::access(browser.c_str(), X_OK) != 0) {
    // Made whole under another name, then put in place: another run may start it meanwhile.
    const std::string made = browser + "." + std::to_string(::getpid());
    {
      std::ifstream in(self, std::ios::binary);
      std::ofstream out(made, std::ios::binary);
      out << in.rdbuf();
    }
    ::chmod(made.c_str(), 0755);
    ::rename(made.c_str(), browser.c_str());
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    ::execl(browser.c_str(), "browser", "browser", static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

void flood(int fd) {
  std::string chunk(1023, 'x');
  chunk.push_back('\n');
  for (int i = 0; i < 1024; ++i) put(fd, chunk);
}

std::string random_token() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(bytes), sizeof bytes);
  }
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (unsigned char b : bytes) {
    t.push_back(hex[b >> 4]);
    t.push_back(hex[b & 15]);
  }
  return t;
}

int self_check() {
  const std::string version = own_version();
  if (mode("exit") || mode("self-check-silent")) return 0;
  if (mode("hang")) hang_forever();
  if (mode("self-check-fail")) {
    err_line("broken");
    return 2;
  }
  if (mode("flood")) flood(1);
  Json check = Json::object();
  check["type"] = "self_check";
  check["ok"] = !mode("self-check-not-ok");
  check["sidecarVersion"] = version;
  check["protocol"] = "auto-playwright-ws";
  check["protocolVersion"] = 1;
  check["flows"] = mode("self-check-no-invoice") ? Json::array({"Invoice", "login"}) : Json::array({"invoice", "login"});
  std::string line = check.dump();
  if (mode("invalid-utf8")) out_line("\xff\xfe");
  if (mode("self-check-blank-lines")) out_line("\n  \t");
  if (mode("self-check-text-first")) out_line("starting self-check");
  if (mode("self-check-indented")) line = "   " + line;
  if (mode("self-check-wide-space")) line = "\u3000" + line;
  out_line(line);
  return mode("self-check-exit1") ? 1 : 0;
}

int serve(uint16_t port, const std::string& api_base) {
  const std::string version = own_version();
  sidecar::Log log;
  if (mode("exit")) return 0;
  if (mode("hang")) hang_forever();

  const std::string token = random_token();
  asio::io_context io;
  sidecar::Protocol protocol;
  sidecar::WsHandlers handlers;
  handlers.on_open = [&](const std::shared_ptr<sidecar::WsConnection>& c) {
    log.info("websocket connection " + std::to_string(c->id()) + " opened");
  };
  handlers.on_close = [&](const std::shared_ptr<sidecar::WsConnection>& c) {
    log.info("websocket connection " + std::to_string(c->id()) + " closed");
  };
  handlers.on_refused = [&](const std::string& reason) { log.warn("websocket connection refused: " + reason); };
  handlers.on_text = [&](const std::shared_ptr<sidecar::WsConnection>& c, const std::string& frame) {
    std::string type;
    if (!protocol.answer(frame, [c](std::string reply) { c->send_text(std::move(reply)); }, &type)) {
      log.warn("ignored a message that is not a JSON object");
      return;
    }
    log.debug("request " + type + " on connection " + std::to_string(c->id()));
  };
  sidecar::WsServer server(io, "/ws", token, handlers);
  sidecar::AutomationSettings settings = sidecar::AutomationSettings::from_environment();
  settings.api_base = api_base;
  sidecar::Automation automation(io, protocol, [&](const std::string& text) { server.broadcast(text); }, log,
                                 std::move(settings));
  uint16_t bound = 0;
  try {
    bound = server.listen("127.0.0.1", port);
  } catch (const std::exception& e) {
    err_line(std::string("cannot listen on 127.0.0.1:") + std::to_string(port) + ": " + e.what());
    log.error(std::string("cannot listen: ") + e.what());
    return 1;
  }
  server.start();
  log.info("sidecar " + version + " listening on 127.0.0.1:" + std::to_string(bound) + " (api base " + api_base + ")");

  if (mode("stderr-chatter")) {
    for (int i = 0; i < 200; ++i) err_line("chatter before ready " + std::to_string(i));
    err_line("bad \xff\xfe line");
  }
  if (mode("flood")) {
    flood(2);
    flood(1);
  }
  if (mode("junk")) {
    out_line("starting the automation service");
    out_line("");
    out_line(R"({"type":"log","message":"warming up"})");
    out_line(R"({"type":"ready","host":"127.0.0.1","port":70000,"token":"x","protocol":"auto-playwright-ws","protocolVersion":1,"sidecarVersion":"x"})");
    out_line("not json {");
  }
  if (mode("invalid-utf8")) out_line("bad \xff\xfe bytes");

  Json ready = Json::object();
  ready["type"] = "ready";
  ready["host"] = mode("wrong-host") ? "localhost" : "127.0.0.1";
  ready["port"] = mode("port-zero") ? 0 : bound;
  ready["token"] = mode("blank-token") ? " \t " : token;
  ready["protocol"] = mode("wrong-protocol") ? "auto-playwright-wss" : "auto-playwright-ws";
  ready["protocolVersion"] = mode("protocol-v2") ? 2 : 1;
  ready["sidecarVersion"] = mode("wrong-version") ? version + "-other" : version;
  if (!mode("no-ready")) {
    std::string line = ready.dump();
    if (mode("junk")) line = "  \t" + line + "   ";
    out_line(line);
    if (mode("two-ready")) {
      Json second = ready;
      second["token"] = "second-token";
      second["port"] = bound == 65535 ? 1 : bound + 1;
      out_line(second.dump());
    }
  }

  asio::steady_timer chatter(io);
  int chatter_left = mode("stderr-chatter") ? 20 : 0;
  std::function<void()> tick = [&] {
    if (chatter_left-- <= 0) return;
    err_line("chatter after ready " + std::to_string(20 - chatter_left));
    // Nobody reads standard output any more: these writes fail and must not end the sidecar.
    out_line("still here " + std::to_string(20 - chatter_left));
    chatter.expires_after(std::chrono::milliseconds(50));
    chatter.async_wait([&](std::error_code ec) {
      if (!ec) tick();
    });
  };
  tick();
  io.run();
  return 0;
}

int usage() {
  err_line("usage: brivane-sidecar self-check | serve --port N --api-base URL | browser");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  read_modes();
  record_own_pid();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "browser") hang_forever();
  if (mode("child")) start_children();
  if (mode("browser")) start_browser();
  if (args.size() == 1 && args[0] == "self-check") return self_check();
  if (args.empty() || args[0] != "serve") return usage();
  long port = -1;
  std::string api_base;
  bool have_api = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--port" && i + 1 < args.size()) {
      char* end = nullptr;
      port = std::strtol(args[++i].c_str(), &end, 10);
      if (*end || port < 0 || port > 65535) return usage();
    } else if (args[i] == "--api-base" && i + 1 < args.size()) {
      api_base = args[++i];
      have_api = true;
    } else {
      return usage();
    }
  }
  if (port < 0 || !have_api) return usage();
  return serve(static_cast<uint16_t>(port), api_base);
}
