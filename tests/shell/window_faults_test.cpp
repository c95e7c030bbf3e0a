// The real program with the fixture page (tests/shell/fixture) in an Xvfb of its own: the page's
// web process ending, the close button when the page cannot answer, and page downloads the host
// shortens or cannot save; what arrives on the single-instance socket while the window closes, and a
// later start whose running instance does not answer. The local build's seams, asked over the
// single-instance socket: one ends the web process as a crash does, one makes the page stop
// answering; BRIVANE_TEST_DIALOGS records the host's message boxes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "platform/process_table.h"
#include "shell/single_instance.h"
#include "shell/updater.h"
#include "../support/child_environment.h"
#include "../support/http_head.h"
#include "../support/update_left_overs.h"

namespace fs = std::filesystem;
using brivane::Json;

namespace {

// Polls `check` until it holds; false once `ms` have passed without it.
bool wait_until(const std::function<bool()>& check, int ms = 120000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!check()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a program inherits from what starts it, besides its environment.
struct Inherited {
  rlim_t open_files = 0;     // at most that many files open (0: as this process)
  std::vector<int> ignored;  // signals ignored (as nohup ignores SIGHUP)
  std::vector<int> blocked;  // signals held back in its mask (as some runners start programs)
  bool own_group = false;    // a process group of its own (as a shell runs a job in a terminal)

  static Inherited files(rlim_t n) {
    Inherited i;
    i.open_files = n;
    return i;
  }
  static Inherited ignoring(std::vector<int> signals) {
    Inherited i;
    i.ignored = std::move(signals);
    return i;
  }
  static Inherited blocking(std::vector<int> signals) {
    Inherited i;
    i.blocked = std::move(signals);
    return i;
  }
  static Inherited group_of_its_own() {
    Inherited i;
    i.own_group = true;
    return i;
  }
};

// Starts `argv` with `env` in place of the variables of this process's environment of those names
// (less the session bus, XDG folders, display and HOME), with `inherited`; its output goes to `log`.
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log,
            const Inherited& inherited = {}) {
  brivane::testing::ChildEnvironment vars(env, [](std::string_view name) {
    return name == "DBUS_SESSION_BUS_ADDRESS" || name.starts_with("XDG_") || name == "DISPLAY" || name == "HOME" ||
           name == "WAYLAND_DISPLAY";
  });
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  char** cenv = vars.envp();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The program meets a test's signals as they come, whatever this process ignores or holds back.
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::signal(sig, SIG_DFL);
    for (int sig : inherited.ignored) ::signal(sig, SIG_IGN);
    sigset_t mask;
    ::sigemptyset(&mask);
    for (int sig : inherited.blocked) ::sigaddset(&mask, sig);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (inherited.own_group && ::setpgid(0, 0) != 0) ::_exit(126);
    rlimit files{};
    if (inherited.open_files && ::getrlimit(RLIMIT_NOFILE, &files) == 0) {
      files.rlim_cur = inherited.open_files;
      if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(126);
    }
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execve(cargv[0], cargv.data(), cenv);
    ::_exit(127);
  }
  return pid;
}

// The exit code of a child, once it has ended within `ms`.
std::optional<int> wait_exit(pid_t pid, int ms = 120000) {
  int status = 0;
  std::optional<int> code;
  wait_until([&] {
    if (::waitpid(pid, &status, WNOHANG) != pid) return false;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }, ms);
  return code;
}

// The WebKitWebProcess among the descendants of `parent`.
std::set<pid_t> web_processes(pid_t parent) {
  const auto table = brivane::platform::system_process_table().snapshot();
  EXPECT_TRUE(table.ok()) << table.error();
  if (!table.ok()) return {};
  const auto pids = brivane::platform::descendants_with_image(table.value(), parent, "WebKitWebProcess");
  return {pids.begin(), pids.end()};
}

bool running(pid_t pid) {
  const std::string state = read_all("/proc/" + std::to_string(pid) + "/stat");
  return !state.empty() && state.find(") Z") == std::string::npos;
}

// A release host on 127.0.0.1 that takes each request and holds it, unanswered, until the test
// answers it (one response, then the connection's end).
class HeldReleaseHost {
 public:
  HeldReleaseHost() {
    listen_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_.get(), 16), 0);
    ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    taker_ = std::thread([this] { take(); });
  }
  ~HeldReleaseHost() {
    ::shutdown(listen_.get(), SHUT_RDWR);
    taker_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Whether a request for each of `paths` has come and is held.
  bool holds(const std::vector<std::string>& paths) {
    return wait_until([&] {
      std::lock_guard lk(mutex_);
      for (const auto& p : paths)
        if (!held_.count(p)) return false;
      return true;
    });
  }
  // Whether a request for `path` has come (now, without waiting).
  bool asked(const std::string& path) {
    std::lock_guard lk(mutex_);
    return held_.count(path) > 0;
  }
  // Answers the request for `path` with a JSON body, then ends the connection from this side too
  // once the program has ended it (it has then read the whole answer); false when that has not
  // happened within a minute.
  bool answer(const std::string& path, const std::string& body) {
    const int fd = send_head(path, "application/json", body.size(), body);
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    char c;
    return ::poll(&p, 1, 60000) == 1 && ::recv(fd, &c, 1, 0) <= 0;
  }
  // Answers the request for `path` with the first `part` of a body of `length` bytes, and then
  // nothing more (a stalled transfer).
  bool answer_partly(const std::string& path, size_t length, const std::string& part) {
    return send_head(path, "application/octet-stream", length, part) >= 0;
  }

 private:
  // Sends the response head and `body` on the connection of the request for `path`: its fd, or -1.
  int send_head(const std::string& path, const std::string& type, size_t length, const std::string& body) {
    int fd;
    {
      std::lock_guard lk(mutex_);
      fd = held_.at(path).get();
    }
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                                 std::to_string(length) + "\r\nConnection: close\r\n\r\n" + body;
    return ::send(fd, response.data(), response.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(response.size()) ? fd : -1;
  }

  void take() {
    for (;;) {
      brivane::platform::UniqueFd conn(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn.valid()) return;
      const std::string head = brivane::testing::read_http_head(conn.get());
      const size_t from = head.find(' ') + 1, to = head.find(' ', from);
      if (from == 0 || to == std::string::npos) continue;
      std::lock_guard lk(mutex_);
      held_[head.substr(from, to - from)] = std::move(conn);
    }
  }

  brivane::platform::UniqueFd listen_;
  int port_ = 0;
  std::thread taker_;
  std::mutex mutex_;
  std::map<std::string, brivane::platform::UniqueFd> held_;
};

// Starts an X server (Xvfb) on a display number it picks itself: the display (":N"), "" when it did
// not start; its process in `pid`.
std::string start_xvfb(pid_t& pid) {
  int fds[2];
  if (::pipe(fds) != 0) return "";
  pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 3);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  return number.empty() ? "" : ":" + number;
}

// A manifest offering `version` (file at `url`, signed `signature`).
std::string update_manifest(const std::string& version, const std::string& url, const std::string& signature) {
  return R"({"version":")" + version + R"(","platforms":{")" + brivane::shell::update_platform_key() + R"(":{"url":")" +
         url + R"(","signature":")" + signature + R"("}}})";
}

// An X server of one test's own, which the test ends under the program (as a session's end does).
class OwnXServer {
 public:
  OwnXServer() { display_ = start_xvfb(pid_); }
  ~OwnXServer() { end(); }
  const std::string& display() const { return display_; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

class WindowFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = start_xvfb(xvfb_);
    ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
  }
  static void TearDownTestSuite() {
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
    }
  }

  void SetUp() override {
    // The processes of the web engine that a program of this test starts outlive the program a
    // moment, and write in its HOME as they end: orphaned, they become this process's children
    // (not init's), held by it until TearDown has ended them and waited for them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::string pattern = (fs::temp_directory_path() / "brivane-window-faults-XXXXXX").string();
    work_ = ::mkdtemp(pattern.data());
    home_ = work_ / "home";
    fs::create_directories(home_);
    fs::create_directories(work_ / "tmp");
    fs::create_directories(work_ / "run");
    fs::permissions(work_ / "run", fs::perms::owner_all);
    fs::create_directories(work_ / "dialogs");
    logs_ = home_ / ".brivane" / "auto_playwright" / "logs";
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    end_orphans();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    std::error_code ec;
    // A sanitizer run (scripts/sanitize) checks what the program wrote: its runtime writes there
    // what it cannot write to its report file (under 64 open files, no descriptor left for it).
    if (const char* kept = std::getenv("BRIVANE_TEST_OUTPUTS"); kept && *kept) {
      const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
      fs::copy_file(work_ / "program.log", fs::path(kept) / (std::string(test->test_suite_name()) + "." + test->name() + ".log"),
                    fs::copy_options::overwrite_existing, ec);
    }
    fs::remove_all(work_, ec);
  }

  // Ends the children this process has taken in (the orphaned processes of the programs it
  // started, and theirs as they are orphaned in turn) and waits for each: a child not yet waited
  // for keeps its id, so none of them can be another process when it is signalled. Xvfb stays.
  void end_orphans() {
    for (;;) {
      std::set<pid_t> children;
      std::error_code ec;
      for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::istringstream list(read_all(task.path() / "children"));
        for (pid_t pid; list >> pid;)
          if (pid != xvfb_) children.insert(pid);
      }
      if (children.empty()) return;
      for (pid_t pid : children) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }

  // The fixture program (or a second start of it) with this test's HOME, temporary folder, runtime
  // folder and dialogs (and `env` besides, in place of those it names), with `inherited`. The
  // sidecars it ends are those under its HOME only.
  pid_t start_program(const std::vector<std::string>& env = {}, const Inherited& inherited = {}) {
    std::vector<std::string> vars = {"HOME=" + home_.string(), "TMPDIR=" + (work_ / "tmp").string(),
                                     "XDG_RUNTIME_DIR=" + (work_ / "run").string(),
                                     "XDG_CACHE_HOME=" + (home_ / ".cache").string(), "DISPLAY=" + display_,
                                     "NO_AT_BRIDGE=1", "MESA_SHADER_CACHE_DISABLE=true", "WEBKIT_DISABLE_COMPOSITING_MODE=1",
                                     "BRIVANE_TEST_DIALOGS=" + (work_ / "dialogs").string(),
                                     "BRIVANE_SIDECAR_IMAGE_DIR=" + (home_ / ".brivane").string()};
    vars.insert(vars.end(), env.begin(), env.end());
    const pid_t pid = start({program_.string()}, vars, work_ / "program.log", inherited);
    started_.push_back(pid);
    return pid;
  }

  // Starts the program (with `env`) and waits until its page has run the fixture's checks.
  pid_t start_page(const std::vector<std::string>& env = {}) {
    const pid_t pid = start_program(env);
    EXPECT_TRUE(page_ran()) << output();
    return pid;
  }

  // The fixture page has (again) written its report, after it was removed.
  bool page_ran() {
    const bool ran = wait_until([&] { return fs::exists(logs_ / "bridge-check.log"); });
    return ran && read_all(logs_ / "bridge-check.log").find("\"listening\":true") != std::string::npos;
  }

  // The program's single-instance socket.
  fs::path socket() const { return brivane::shell::SingleInstance::socket_path(work_ / "run", "com.brivane.client"); }

  // Asks the running program for a seam; its answer. A program under a sanitizer on a busy machine
  // may take longer than a later start's 2 s to answer: the answer is waited for up to 30 s.
  Json seam(const std::string& name) {
    const auto reply = brivane::shell::SingleInstance::send(socket(), R"({"seam":")" + name + "\"}\n", 30000);
    EXPECT_TRUE(reply.ok()) << reply.error();
    if (!reply.ok()) return nullptr;
    return Json::parse(reply.value(), nullptr, false);
  }
  void end_web_process() { EXPECT_EQ(seam("end-web-process"), Json::parse(R"({"ok":true})")) << output(); }

  void close_window() {
    const std::string command = "DISPLAY=" + display_ + " " + BRIVANE_CLOSE_WINDOW + " 云枢匣";
    ASSERT_EQ(std::system(command.c_str()), 0) << "no window titled 云枢匣";
  }

  // The shown top-level windows' titles, a dialog's as "dialog: TITLE".
  std::vector<std::string> windows() const {
    std::vector<std::string> out;
    const std::string command = "DISPLAY=" + display_ + " " + BRIVANE_CLOSE_WINDOW + " --list";
    FILE* list = ::popen(command.c_str(), "r");
    if (!list) return out;
    char line[1024];
    while (std::fgets(line, sizeof line, list)) {
      std::string title = line;
      if (!title.empty() && title.back() == '\n') title.pop_back();
      out.push_back(title);
    }
    ::pclose(list);
    return out;
  }
  bool shown(const std::string& title) const {
    const auto all = windows();
    return std::find(all.begin(), all.end(), title) != all.end();
  }
  // How many windows "云枢匣" are shown.
  long main_windows() const {
    const auto all = windows();
    return std::count(all.begin(), all.end(), "云枢匣");
  }
  // The host's dialogs show as the user sees them (until closed), instead of being answered.
  void show_dialogs() { std::ofstream(work_ / "dialogs" / "show") << ""; }
  // The fixture page leaves a question open once it has run.
  void page_asks() {
    fs::create_directories(logs_);
    std::ofstream(logs_ / "ask-question.log") << "";
  }

  // The host's message boxes so far (their texts).
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    std::ifstream in(work_ / "dialogs" / "requests");
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      const Json request = Json::parse(line);
      if (request["type"] == "message") {
        EXPECT_EQ(request["kind"], "error") << line;
        out.push_back(request["message"].get<std::string>());
      }
    }
    return out;
  }

  // The later start `later` has become the instance: its page has run in the one window, and it
  // goes on (a start that ended meanwhile opened none).
  void becomes_the_instance(pid_t later) {
    std::optional<int> ended;
    ASSERT_TRUE(wait_until([&] {
      ended = wait_exit(later, 0);
      return ended || fs::exists(logs_ / "bridge-check.log");
    })) << output();
    ASSERT_FALSE(ended) << "the later start ended with " << *ended << ", opening no window\n" << output();
    ASSERT_TRUE(page_ran()) << output();
    EXPECT_EQ(main_windows(), 1);
  }

  std::string output() const { return "program output:\n" + read_all(work_ / "program.log"); }
  // The program started first.
  pid_t pid_of_program() const { return started_.empty() ? -1 : started_.front(); }

  Json check_update(HeldReleaseHost& host, const fs::path& temp, const std::string& manifest, rlim_t open_files = 0,
                    const std::function<bool()>& stop_waiting = nullptr);

  // A stand-in sidecar under the test's HOME, where the program's termination reaches it: it runs
  // until it is ended.
  pid_t start_sidecar() {
    const fs::path image = home_ / ".brivane" / "components" / "sidecar" / "slots" / "a" / "brivane-auto-playwright-sidecar.exe";
    fs::create_directories(image.parent_path());
    fs::copy_file(BRIVANE_SIDECAR_PROGRAM, image, fs::copy_options::overwrite_existing);
    fs::permissions(image, fs::perms::owner_all);
    const pid_t pid = start({image.string(), "self-check"}, {"HOME=" + home_.string(), "BRIVANE_SIDECAR_MODE=hang"},
                            work_ / "sidecar.log");
    started_.push_back(pid);
    EXPECT_TRUE(wait_until([&] {
      std::error_code ec;
      return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == image;
    })) << "the sidecar did not start";
    return pid;
  }
  // Whether the sidecar `pid` (this test's child) has ended.
  static bool ended(pid_t pid) {
    return wait_until([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 10000);
  }

  // The page's update check answered with a release of 9.0.0 whose program file stalls half-way,
  // 1 MiB of it received: the folder of the download under way, or none when there is none.
  fs::path download_under_way(HeldReleaseHost& host) {
    const fs::path temp = work_ / "tmp";
    const std::string manifest = "/download/brivane/update.json", file = "/download/brivane/update/brivane-9.0.0";
    if (!host.holds({manifest})) return {};
    EXPECT_TRUE(host.answer(manifest, R"({"version":"9.0.0","platforms":{")" + brivane::shell::update_platform_key() +
                                          R"(":{"url":")" + host.origin() + file + R"(","signature":"c2ln"}}})"));
    if (!host.holds({file}) || !host.answer_partly(file, 4 << 20, std::string(1 << 20, 'b'))) return {};
    fs::path downloading;
    wait_until([&] {
      std::error_code ec;
      for (const auto& folder : fs::directory_iterator(temp, ec)) {
        if (!folder.path().filename().string().starts_with(brivane::shell::kUpdateFolderPrefix)) continue;
        for (const auto& e : fs::directory_iterator(folder.path(), ec))
          if (fs::file_size(e.path(), ec) >= (1u << 20)) downloading = folder.path();
      }
      return !downloading.empty();
    });
    return downloading;
  }

  // An install of the program that holds once its copy is written (the local build's seam
  // BRIVANE_TEST_INSTALL_HOLD): the program a copy in the test's folder, which the install of the
  // release 9.0.0 (signed, offered by the page's update) replaces.
  struct HeldInstall {
    fs::path dir;           // the program's folder
    std::string installed;  // the program file as it was installed
    std::string offered;    // the release's program file
    std::string signature;
    // The names of the install's copies beside the program.
    std::vector<std::string> copies() const {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".brivane.update-")) names.push_back(e.path().filename().string());
      return names;
    }
  };
  // The program to start a copy in the test's folder, and the page told to download and install
  // the update.
  HeldInstall program_to_install() {
    HeldInstall install;
    install.dir = work_ / "opt";
    fs::create_directories(install.dir);
    program_ = install.dir / "brivane";
    fs::copy_file(BRIVANE_FIXTURE_CLIENT, program_, fs::copy_options::overwrite_existing);
    fs::permissions(program_, fs::perms::owner_all);
    install.installed = read_all(program_);
    install.offered = "#!/bin/sh\n# brivane 9.0.0\n";
    std::ofstream(work_ / "brivane-9.0.0") << install.offered;
    install.signature = brivane::testing::minisign_signature(work_ / "brivane-9.0.0", fs::path(BRIVANE_KEYS_DIR) / "test.key");
    EXPECT_FALSE(install.signature.empty()) << "minisign did not sign";
    fs::create_directories(logs_);
    std::ofstream(logs_ / "update-download.log") << "";
    std::ofstream(logs_ / "update-install.log") << "";
    return install;
  }
  // The release host answers the page's update of the program started with the install's seam:
  // returns once the install holds its copy (the release's file) beside the program.
  void install_holds(HeldReleaseHost& host, const HeldInstall& install) {
    const std::string manifest = "/download/brivane/update.json", file = "/download/brivane/update/brivane-9.0.0";
    ASSERT_TRUE(host.holds({manifest})) << output();
    EXPECT_TRUE(host.answer(manifest, update_manifest("9.0.0", host.origin() + file, install.signature)));
    ASSERT_TRUE(host.holds({file})) << output();
    ASSERT_TRUE(host.answer_partly(file, install.offered.size(), install.offered));
    ASSERT_TRUE(wait_until([&] { return output().find("test seam: the install holds its copy") != std::string::npos; }))
        << output();
    ASSERT_EQ(install.copies().size(), 1u);
    EXPECT_EQ(read_all(install.dir / install.copies().front()), install.offered);
  }

  // A signal's close lasts no longer than the close button's: the host waits 5 s for the page to take
  // the request, and the interface gives its closing work 15 s.
  static constexpr auto kCloseBound = std::chrono::seconds(20);

  static inline pid_t xvfb_ = -1;
  static inline std::string display_;
  fs::path work_, home_, logs_;
  fs::path program_ = BRIVANE_FIXTURE_CLIENT;
  std::vector<pid_t> started_;
};

TEST_F(WindowFaults, AnEndedPageIsReloadedTheUserIsToldAndALaterStartFindsTheWindowWorking) {
  const pid_t pid = start_page();
  const std::set<pid_t> before = web_processes(pid);
  ASSERT_FALSE(before.empty());
  fs::remove(logs_ / "bridge-check.log");

  end_web_process();
  ASSERT_TRUE(wait_until([&] { return !messages().empty(); })) << output();
  EXPECT_EQ(messages(), std::vector<std::string>{"页面意外退出，正在重新加载"});
  // The interface loads again in a new web process, and the bridge serves it.
  ASSERT_TRUE(page_ran()) << output();
  for (pid_t old : before) EXPECT_FALSE(running(old));

  // A later start hands over to this instance and ends; the window stays, with its page.
  const pid_t second = start_program();
  EXPECT_EQ(wait_exit(second), 0) << output();
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the first instance ended: " << output();
  fs::remove(logs_ / "bridge-check.log");
  end_web_process();
  ASSERT_TRUE(page_ran()) << output();
}

TEST_F(WindowFaults, APageThatEndsAgainRightAfterItsReloadIsReloadedWhenTheUserSaysSo) {
  // "Right after" is 10 s; under a sanitizer on a busy machine the second end may come later than
  // that after the reload (the seam's answer alone can take seconds), so this program's is 10 min.
  start_page({"BRIVANE_TEST_RELOAD_LOOP_MS=600000"});
  fs::remove(logs_ / "bridge-check.log");
  end_web_process();
  ASSERT_TRUE(page_ran()) << output();
  // The reloaded page ends too, at once.
  fs::remove(logs_ / "bridge-check.log");
  end_web_process();
  ASSERT_TRUE(wait_until([&] { return messages().size() == 2; })) << output();
  EXPECT_EQ(messages()[0], "页面意外退出，正在重新加载");
  EXPECT_EQ(messages()[1], "页面再次意外退出，点击确定后重新加载");
  // The seam closes the message box at once: the interface loads again.
  ASSERT_TRUE(page_ran()) << output();
}

// The page no longer answers: the close button closes the window once the close's bound has
// passed, without the page's closing work; the program ends the sidecars itself.
TEST_F(WindowFaults, TheCloseButtonClosesAWindowWhosePageNoLongerAnswers) {
  const pid_t pid = start_page();
  const std::set<pid_t> pages = web_processes(pid);
  ASSERT_FALSE(pages.empty());
  const pid_t sidecar = start_sidecar();
  EXPECT_EQ(seam("stop-page"), Json::parse(R"({"ok":true})"));

  close_window();
  EXPECT_EQ(wait_exit(pid), 0) << output();
  EXPECT_TRUE(ended(sidecar)) << "the sidecar was not ended\n" << output();
  EXPECT_FALSE(fs::exists(logs_ / "close-requested.log"));  // the page never saw the request
  EXPECT_EQ(messages(), std::vector<std::string>{});      // and its end is no crash to report
  // The page that could not answer was ended, not left running.
  EXPECT_TRUE(wait_until([&] {
    for (pid_t p : pages)
      if (running(p)) return false;
    return true;
  }, 30000));
}

TEST_F(WindowFaults, APageThatEndsAfterTakingACloseRequestClosesTheWindow) {
  const pid_t pid = start_page();
  close_window();
  // The page takes the request and (the fixture's way) keeps the window; then it ends.
  ASSERT_TRUE(wait_until([&] { return fs::exists(logs_ / "close-requested.log"); })) << output();
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the window closed although the page took the request";
  end_web_process();
  EXPECT_EQ(wait_exit(pid), 0) << output();
  EXPECT_EQ(messages(), std::vector<std::string>{});
}

// The crash message stays up while the reloaded page runs: the close button still reaches the
// window (the box ends with it), and the page takes the request as always.
TEST_F(WindowFaults, TheCloseButtonWorksWhileTheCrashMessageIsUp) {
  show_dialogs();
  const pid_t pid = start_page();
  fs::remove(logs_ / "bridge-check.log");
  end_web_process();
  ASSERT_TRUE(page_ran()) << output();
  ASSERT_TRUE(wait_until([&] { return shown("dialog: 云枢匣"); })) << output();
  EXPECT_EQ(messages(), std::vector<std::string>{"页面意外退出，正在重新加载"});

  close_window();
  ASSERT_TRUE(wait_until([&] { return fs::exists(logs_ / "close-requested.log"); }, 30000)) << output();
  EXPECT_TRUE(wait_until([&] { return !shown("dialog: 云枢匣"); }, 30000));
  // The page keeps the window (the fixture's way) until it ends: then the window closes.
  end_web_process();
  EXPECT_EQ(wait_exit(pid), 0) << output();
}

// The page ended twice and waits for the user's word to load again: the close button closes the
// window instead (no reload behind the ended message).
TEST_F(WindowFaults, TheCloseButtonClosesTheWindowWhileThePageWaitsToBeLoadedAgain) {
  show_dialogs();
  const pid_t pid = start_page();
  fs::remove(logs_ / "bridge-check.log");
  end_web_process();
  ASSERT_TRUE(page_ran()) << output();
  end_web_process();
  ASSERT_TRUE(wait_until([&] { return messages().size() == 2; })) << output();
  ASSERT_TRUE(wait_until([&] { return shown("dialog: 云枢匣"); })) << output();
  close_window();
  EXPECT_EQ(wait_exit(pid), 0) << output();
}

// A page's question is open: the close button ends it (answered "no") and the page decides.
TEST_F(WindowFaults, TheCloseButtonWorksWhileAPagesQuestionIsOpen) {
  show_dialogs();
  page_asks();
  const pid_t pid = start_page();
  ASSERT_TRUE(wait_until([&] { return shown("dialog: 页面的问题"); })) << output();
  close_window();
  ASSERT_TRUE(wait_until([&] { return fs::exists(logs_ / "close-requested.log"); }, 30000)) << output();
  EXPECT_TRUE(wait_until([&] { return !shown("dialog: 页面的问题"); }, 30000));
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the window closed although the page took the request";
}

// The page that asked has ended: its question goes when the page is loaded again; the host's own
// message stays for the user.
TEST_F(WindowFaults, AQuestionOfAPageThatEndedIsWithdrawnWhenThePageReloads) {
  show_dialogs();
  page_asks();
  start_page();
  ASSERT_TRUE(wait_until([&] { return shown("dialog: 页面的问题"); })) << output();
  fs::remove(logs_ / "ask-question.log");  // the reloaded page asks nothing
  fs::remove(logs_ / "bridge-check.log");
  end_web_process();
  ASSERT_TRUE(page_ran()) << output();
  EXPECT_TRUE(wait_until([&] { return !shown("dialog: 页面的问题"); }, 30000)) << output();
  EXPECT_TRUE(shown("dialog: 云枢匣"));  // 页面意外退出，正在重新加载
}

// Later starts' hand-overs and a test's seam requests, from eight threads, while the window
// closes (its page ending as the interface does: the sidecars ended, then the window destroyed or
// the process ended), round after round: the program ends with 0 every time.
TEST_F(WindowFaults, TheProgramEndsWithZeroWhateverArrivesOnItsSocketAsItsWindowCloses) {
  fs::create_directories(logs_);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + (round % 2 ? ": the process ended" : ": the window destroyed"));
    std::ofstream(logs_ / "on-close.log") << (round % 2 ? "exit" : "destroy");
    fs::remove(logs_ / "bridge-check.log");
    const pid_t pid = start_page();
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 8; ++t) {
      senders.emplace_back([&, t] {
        const std::string line = t % 2 ? R"({"seam":"page-bytes"})" "\n" : R"({"args":["brivane","--x"],"cwd":"/"})" "\n";
        while (!stop) {
          const auto reply = brivane::shell::SingleInstance::send(socket(), line, 1000);
          if (reply.ok() && !reply.value().empty()) ++answered;
        }
      });
    }
    const bool flooding = wait_until([&] { return answered >= 400; }, 60000);
    if (flooding) close_window();
    const auto code = wait_exit(pid);
    stop = true;
    for (auto& sender : senders) sender.join();
    ASSERT_TRUE(flooding) << "the program answered " << answered << " requests\n" << output();
    ASSERT_EQ(code, std::optional<int>(0)) << output();
  }
}

// The application's update check and the component's wait on a release host that holds them as
// the window closes; their manifests arrive while the process ends (a local build's seam holds its
// end once exit() has destroyed the program's static objects). What the checks read them with is
// still there: the program ends with 0 (and under AddressSanitizer without a report).
TEST_F(WindowFaults, ManifestsArrivingAsTheProcessEndsAreReadWithWhatIsStillThere) {
  HeldReleaseHost host;
  fs::create_directories(logs_);
  std::ofstream(logs_ / "release-checks.log") << "";
  std::ofstream(logs_ / "on-close.log") << "destroy";
  const pid_t pid = start_program({"BRIVANE_RELEASE_ORIGIN=" + host.origin(), "BRIVANE_TEST_EXIT_HOLD_MS=3000"});
  ASSERT_TRUE(page_ran()) << output();
  const std::string update = "/download/brivane/update.json", component = "/download/brivane/sidecar.json";
  ASSERT_TRUE(host.holds({update, component})) << output();

  close_window();
  ASSERT_TRUE(wait_until([&] { return output().find("test seam: the process holds its end") != std::string::npos; }))
      << output();
  const std::string sha(64, 'a');
  EXPECT_TRUE(host.answer(update, R"({"version":"9.0.0","notes":"新版本","pub_date":"2026-01-01T00:00:00Z",)"
                                  R"("platforms":{"linux-x86_64":{"url":"http://127.0.0.1:9/brivane","signature":"c2ln"}}})"));
  EXPECT_TRUE(host.answer(component, R"({"schemaVersion":1,"version":"9.0.0","protocolVersion":1,)"
                                     R"("url":"http://127.0.0.1:9/download/brivane/sidecar","size":1,"sha256":")" +
                                         sha + R"(","signature":"c2ln"})"));
  EXPECT_EQ(wait_exit(pid), std::optional<int>(0)) << output();
}

// Update downloads do not stay behind in the temporary directory: as the program starts, the
// download folders earlier runs left go (one that a running instance holds stays); a download still
// under way as the window closes (its transfer stalled half-way) goes with the process.
TEST_F(WindowFaults, UpdateDownloadsLeftBehindGoAtStartAndOneUnfinishedGoesAtTheEnd) {
  HeldReleaseHost host;
  const fs::path temp = work_ / "tmp";
  const std::string left = "com.brivane.client-update-Earli1", held = "com.brivane.client-update-Held01";
  fs::create_directories(temp / left);
  std::ofstream(temp / left / "brivane-9.0.0") << std::string(1 << 20, 'x');
  fs::create_directories(temp / held);
  brivane::platform::UniqueFd holder(::open((temp / held).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
  // The download folders there (the program's and any other run's), by name.
  const auto downloads = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(temp)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("com.brivane.client-update-") || name.starts_with("brivane-update-")) names.insert(name);
    }
    return names;
  };

  fs::create_directories(logs_);
  std::ofstream(logs_ / "update-download.log") << "";
  std::ofstream(logs_ / "on-close.log") << "destroy";
  const pid_t pid = start_program({"BRIVANE_RELEASE_ORIGIN=" + host.origin(), "TMPDIR=" + temp.string()});
  ASSERT_TRUE(page_ran()) << output();
  ASSERT_FALSE(download_under_way(host).empty()) << "no download under way\n" << output();
  EXPECT_TRUE(wait_until([&] { return !fs::exists(temp / left); }, 30000)) << "what an earlier run left stayed";

  close_window();
  EXPECT_EQ(wait_exit(pid), std::optional<int>(0)) << output();
  EXPECT_EQ(downloads(), std::set<std::string>{held}) << "an unfinished download stayed after the end";
}

// The page's update check against `host` in the temporary directory `temp` (the fixture page
// checks, then downloads what is offered, and writes what they answered): the program started with
// at most `open_files` files open, its manifest answered with `manifest`. What the page wrote, once
// it has.
Json WindowFaults::check_update(HeldReleaseHost& host, const fs::path& temp, const std::string& manifest, rlim_t open_files,
                                const std::function<bool()>& stop_waiting) {
  fs::create_directories(logs_);
  std::ofstream(logs_ / "update-download.log") << "";
  std::ofstream(logs_ / "on-close.log") << "destroy";
  start_program({"BRIVANE_RELEASE_ORIGIN=" + host.origin(), "TMPDIR=" + temp.string()}, Inherited::files(open_files));
  EXPECT_TRUE(page_ran()) << output();
  const std::string path = "/download/brivane/update.json";
  if (!host.holds({path})) {
    ADD_FAILURE() << "the update check asked for no manifest\n" << output();
    return nullptr;
  }
  EXPECT_TRUE(host.answer(path, manifest));
  const fs::path outcome = logs_ / "update-outcome.log";
  if (!wait_until([&] { return fs::exists(outcome) || (stop_waiting && stop_waiting()); }) || !fs::exists(outcome)) {
    ADD_FAILURE() << "the update check or download did not answer\n" << output();
    return nullptr;
  }
  return Json::parse(read_all(outcome), nullptr, false);
}

// The update download folders in `temp`, by name.
std::set<std::string> update_folders(const fs::path& temp) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(temp)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(brivane::shell::kUpdateFolderPrefix)) names.insert(name);
  }
  return names;
}


// Left-overs of earlier runs whose record is a named pipe (that nothing ever writes to) or a link to
// a large file: the update check answers, the folders go, and the window's close ends the process
// as ever.
TEST_F(WindowFaults, UpdateLeftOversWhoseRecordIsAPipeOrALinkHoldNeitherTheCheckNorTheEnd) {
  HeldReleaseHost host;
  const fs::path temp = work_ / "tmp";
  const std::string pipe = "com.brivane.client-update-QQQQQQ", link = "com.brivane.client-update-LLLLLL";
  fs::create_directories(temp / pipe);
  fs::permissions(temp / pipe, fs::perms::owner_all);
  ASSERT_EQ(::mkfifo((temp / pipe / "verified.json").c_str(), 0600), 0);
  {
    std::ofstream large(work_ / "large");
    large.close();
    fs::resize_file(work_ / "large", 256 << 20);
  }
  fs::create_directories(temp / link);
  fs::create_symlink(work_ / "large", temp / link / "verified.json");

  const Json outcome = check_update(host, temp, update_manifest("0.0.1", host.origin() + "/nowhere", "c2ln"));
  ASSERT_TRUE(outcome.is_object());
  EXPECT_EQ(outcome["check"], Json::parse(R"({"ok":null})")) << outcome;
  EXPECT_TRUE(wait_until([&] { return update_folders(temp).empty(); }, 30000)) << "the left-overs stayed";
  close_window();
  EXPECT_EQ(wait_exit(pid_of_program()), std::optional<int>(0)) << output();
  EXPECT_EQ(fs::file_size(work_ / "large"), 256u << 20) << "what the link led to was touched";
}

// 3,000 folders left by earlier runs, and one 3,000 folders deep, the program under the usual limit
// of open files (1,024): it starts, its page and update check work, the folders go, and the window's
// close ends it with 0.
TEST_F(WindowFaults, ThreeThousandUpdateLeftOversGoUnderTheUsualOpenFileLimit) {
  HeldReleaseHost host;
  const fs::path temp = work_ / "tmp";
  brivane::testing::leave_unfinished_downloads(temp, 3000);
  ASSERT_TRUE(brivane::testing::leave_deep_download(temp / "com.brivane.client-update-Deep00", 3000));
  const Json outcome = check_update(host, temp, update_manifest("0.0.1", host.origin() + "/nowhere", "c2ln"), 1024);
  ASSERT_TRUE(outcome.is_object());
  EXPECT_EQ(outcome["check"], Json::parse(R"({"ok":null})")) << outcome;
  EXPECT_TRUE(wait_until([&] { return update_folders(temp).empty(); }, 60000))
      << update_folders(temp).size() << " left-overs stayed\n" << output();
  close_window();
  EXPECT_EQ(wait_exit(pid_of_program()), std::optional<int>(0)) << output();
}

// Complete, verified downloads of 0.0.33 and 0.0.34 left by earlier runs (the older first in the
// listing), 0.0.34 offered: it is used again, not fetched; the other goes. The program ends as
// ever, its complete download kept for the next start.
TEST_F(WindowFaults, TheNewestUpdateLeftOverOfTheReleaseOfferedIsUsedAgainWithoutAFetch) {
  HeldReleaseHost host;
  const fs::path temp = work_ / "tmp";
  const fs::path key = fs::path(BRIVANE_KEYS_DIR) / "test.key";
  const auto dirs = brivane::testing::folders_in_listing_order(
      temp, {"com.brivane.client-update-AAAAAA", "com.brivane.client-update-BBBBBB"});
  ASSERT_EQ(dirs.size(), 2u);
  ASSERT_FALSE(brivane::testing::leave_download(dirs[0], "0.0.33", "#!/bin/sh\n# 0.0.33\n", key).empty());
  const std::string program = "#!/bin/sh\n# 0.0.34\n";
  const std::string signature = brivane::testing::leave_download(dirs[1], "0.0.34", program, key);
  ASSERT_FALSE(signature.empty()) << "minisign did not sign";

  const std::string file = "/download/brivane/update/brivane-0.0.34";
  const Json outcome = check_update(host, temp, update_manifest("0.0.34", host.origin() + file, signature), 0,
                                    [&] { return host.asked(file); });
  EXPECT_FALSE(host.asked(file)) << "the download was fetched again";
  ASSERT_TRUE(outcome.is_object());
  EXPECT_EQ(outcome["check"]["ok"]["version"], "0.0.34") << outcome;
  EXPECT_EQ(outcome["download"], Json::parse(R"({"ok":null})")) << outcome;
  const Json size = program.size();
  EXPECT_EQ(outcome["events"], Json::array({{{"event", "Started"}, {"data", {{"contentLength", size}}}},
                                            {{"event", "Progress"}, {"data", {{"chunkLength", size}}}},
                                            {{"event", "Finished"}}}));
  const auto left = update_folders(temp);
  ASSERT_EQ(left.size(), 1u) << "the others stayed";
  EXPECT_EQ(read_all(temp / *left.begin() / "brivane-0.0.34"), program);
  close_window();
  EXPECT_EQ(wait_exit(pid_of_program()), std::optional<int>(0)) << output();
  EXPECT_EQ(update_folders(temp), left) << "the complete download did not stay for the next start";
}

// A later start whose running instance takes no hand-over (its socket listens and is never read,
// its listening queue full) fails once its deadline (here 1 s) has passed: it says so and ends with
// 101, opening no window (only a start whose hand-over was taken ends with 0 and no window).
TEST_F(WindowFaults, ALaterStartThatTheRunningInstanceDoesNotAnswerFailsByItsDeadline) {
  const fs::path run = work_ / "run";
  brivane::platform::UniqueFd lock(::open((run / "com.brivane.client.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  brivane::platform::UniqueFd silent(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(silent.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent.get(), 8), 0);
  // Other connections fill its listening queue, as a crowd of them does.
  std::vector<brivane::platform::UniqueFd> queued;
  for (int i = 0; i < 64; ++i) {
    brivane::platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) break;
    queued.push_back(std::move(fd));
  }
  ASSERT_LT(queued.size(), 64u) << "the listening queue never filled";

  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = start_program({"BRIVANE_TEST_HAND_OVER_MS=1000"});
  std::optional<int> code;
  bool window = false;
  wait_until([&] {
    window = window || shown("云枢匣");
    code = wait_exit(pid, 0);
    return code.has_value();
  }, 60000);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::cout << "the later start ended after " << ms.count() << " ms" << std::endl;
  EXPECT_EQ(code, std::optional<int>(101)) << output();
  EXPECT_NE(output().find("正在运行的实例没有在 1 秒内接手本次启动"), std::string::npos) << output();
  EXPECT_FALSE(window);
}

// A later start while the page holds the close 5 s (stopping its work, as the interface may): the
// closing instance takes no hand-over; the later start waits for it to end and becomes the
// instance, with the one window.
TEST_F(WindowFaults, ALaterStartDuringAClosePageHoldsBecomesTheInstanceOnceTheFirstHasEnded) {
  fs::create_directories(logs_);
  std::ofstream(logs_ / "on-close.log") << "hold";
  const pid_t first = start_page();
  close_window();
  ASSERT_TRUE(wait_until([&] { return fs::exists(logs_ / "close-requested.log"); })) << output();
  fs::remove(logs_ / "bridge-check.log");
  std::ofstream(logs_ / "on-close.log") << "destroy";

  const pid_t later = start_program();
  EXPECT_EQ(wait_exit(first), std::optional<int>(0)) << output();
  becomes_the_instance(later);
}

// A later start during an ordinary close (the page ends the sidecars and destroys the window), on
// a machine too busy to run the main loop at once: the close button and the hand-over both wait
// for it (a seam holds it 3 s), and the close comes first. The later start is not taken: it waits
// for the first to end and becomes the instance, with the one window.
TEST_F(WindowFaults, ALaterStartDuringAnOrdinaryCloseBecomesTheInstanceOnceTheFirstHasEnded) {
  fs::create_directories(logs_);
  std::ofstream(logs_ / "on-close.log") << "destroy";
  const pid_t first = start_page();
  fs::remove(logs_ / "bridge-check.log");

  EXPECT_EQ(seam("stall-main-loop"), Json::parse(R"({"ok":true})"));
  close_window();
  const pid_t later = start_program();
  EXPECT_EQ(wait_exit(first), std::optional<int>(0)) << output();
  becomes_the_instance(later);
}

TEST_F(WindowFaults, ALongDownloadNameIsShortenedAndADownloadThatCannotBeSavedIsReported) {
  // The download folder as usual: the page's long name is saved shortened, with its contents.
  const pid_t pid = start_page();
  const fs::path downloads = home_ / "Downloads";
  fs::path saved;
  ASSERT_TRUE(wait_until([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(downloads, ec))
      if (e.path().filename().string().starts_with("销售流向明细") && fs::file_size(e.path(), ec) > 0) saved = e.path();
    return !saved.empty();
  })) << output();
  const std::string name = saved.filename().string();
  EXPECT_LE(name.size(), 255u);
  std::string suggested_stem = "销售流向";  // as the fixture page names it
  for (int i = 0; i < 60; ++i) suggested_stem += "明细";
  ASSERT_TRUE(name.ends_with(".xlsx")) << name;
  EXPECT_TRUE(suggested_stem.starts_with(name.substr(0, name.size() - 5))) << name;
  EXPECT_EQ(read_all(saved), "长名的销量表");
  EXPECT_EQ(messages(), std::vector<std::string>{});
  ::kill(pid, SIGKILL);
  wait_exit(pid);

  // A download folder that cannot be made: the user is told, with the cause.
  fs::remove_all(downloads);
  std::ofstream(downloads) << "a file where the folder should be";
  fs::remove(logs_ / "bridge-check.log");
  start_page();
  ASSERT_TRUE(wait_until([&] { return messages().size() == 2; })) << output();
  for (const std::string& m : messages()) {
    EXPECT_TRUE(m.starts_with("下载的文件“")) << m;
    EXPECT_NE(m.find("”未能保存：创建下载文件夹 " + downloads.string() + " 失败："), std::string::npos) << m;
  }
}

// The ends of the program a signal asks for. Each returns how long the program took to end after
// `signal` was sent to it, once it has ended with 0 (a failure when it did not, within a minute).
std::optional<std::chrono::milliseconds> end_by(pid_t pid, int signal) {
  const auto sent = std::chrono::steady_clock::now();
  if (::kill(pid, signal) != 0) return std::nullopt;
  const auto code = wait_exit(pid, 60000);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  EXPECT_EQ(code, std::optional<int>(0)) << "after " << strsignal(signal);
  if (code != 0) return std::nullopt;
  std::cout << strsignal(signal) << ": the program ended after " << took.count() << " ms" << std::endl;
  return took;
}

// SIGTERM (a session's logout), SIGHUP and SIGINT end the program as its close button does: the
// page stops its work (as the interface does: the sidecars ended, then the window destroyed), the
// update download under way goes with the process, and the program ends with 0 within the close's
// bound.
TEST_F(WindowFaults, ASignalEndsTheProgramAsItsCloseButtonDoes) {
  fs::create_directories(logs_);
  std::ofstream(logs_ / "on-close.log") << "destroy";
  std::ofstream(logs_ / "update-download.log") << "";
  for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGHUP, "SIGHUP"}, std::pair{SIGINT, "SIGINT"}}) {
    SCOPED_TRACE(name);
    HeldReleaseHost host;
    fs::remove(logs_ / "bridge-check.log");
    const pid_t pid = start_program({"BRIVANE_RELEASE_ORIGIN=" + host.origin()});
    ASSERT_TRUE(page_ran()) << output();
    const pid_t sidecar = start_sidecar();
    const fs::path download = download_under_way(host);
    ASSERT_FALSE(download.empty()) << "no download under way\n" << output();

    const auto took = end_by(pid, signal);
    ASSERT_TRUE(took) << output();
    EXPECT_LE(*took, kCloseBound);
    EXPECT_TRUE(ended(sidecar)) << "the sidecar was not ended";
    EXPECT_FALSE(fs::exists(download)) << "the unfinished download stayed";
    EXPECT_NE(output().find(std::string(name) + ": the window closes"), std::string::npos) << output();
  }
}

// The page takes the close request a signal makes and keeps the window (as a page whose closing
// work takes long): a second signal closes the window at once, without the page, and the program
// ends with 0, the update download under way gone with it.
TEST_F(WindowFaults, ASecondSignalEndsTheProgramAtOnce) {
  fs::create_directories(logs_);
  std::ofstream(logs_ / "update-download.log") << "";
  HeldReleaseHost host;
  const pid_t pid = start_program({"BRIVANE_RELEASE_ORIGIN=" + host.origin()});
  ASSERT_TRUE(page_ran()) << output();
  const fs::path download = download_under_way(host);
  ASSERT_FALSE(download.empty()) << "no download under way\n" << output();

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(wait_until([&] { return read_all(logs_ / "close-requested.log") == "1" || !running(pid); })) << output();
  ASSERT_TRUE(running(pid)) << "the window closed although the page took the request\n" << output();
  ASSERT_TRUE(end_by(pid, SIGINT)) << output();
  EXPECT_FALSE(fs::exists(download)) << "the unfinished download stayed";
  EXPECT_NE(output().find("SIGINT again: the window closes at once"), std::string::npos) << output();
}

// Ctrl+C in a terminal: SIGINT to the whole foreground process group, the program and the web
// engine's processes. The page's web process dies of it, and so never does its closing work (the
// fixture page, as the interface does, would end the sidecars and then close the window): the
// program ends the sidecars itself and ends with 0.
TEST_F(WindowFaults, CtrlCEndsTheSidecarsThoughThePageDiesOfItFirst) {
  fs::create_directories(logs_);
  std::ofstream(logs_ / "on-close.log") << "destroy";
  const pid_t pid = start_program({}, Inherited::group_of_its_own());
  ASSERT_TRUE(page_ran()) << output();
  ASSERT_FALSE(web_processes(pid).empty());
  const pid_t sidecar = start_sidecar();

  ASSERT_EQ(::kill(-pid, SIGINT), 0);
  const auto code = wait_exit(pid, 60000);
  EXPECT_EQ(code, std::optional<int>(0)) << output();
  EXPECT_TRUE(ended(sidecar)) << "the sidecar was not ended\n" << output();
  EXPECT_NE(output().find("SIGINT: the window closes"), std::string::npos) << output();
}

// A session's end: SIGHUP, then SIGTERM 100 ms later (as session managers send them), or SIGTERM,
// SIGHUP and SIGINT at once. The page takes the first and is still at its closing work (the
// fixture's "hold": 5 s before it ends the sidecars) when the next one closes the window at once,
// without it: the program ends the sidecars itself and ends with 0.
TEST_F(WindowFaults, ASessionsEndEndsTheSidecarsThoughTheWindowClosesWithoutThePage) {
  fs::create_directories(logs_);
  std::ofstream(logs_ / "on-close.log") << "hold";
  struct Case {
    const char* what;
    std::vector<int> signals;
    std::chrono::milliseconds apart;
  };
  const Case cases[] = {{"SIGHUP, then SIGTERM 100 ms later", {SIGHUP, SIGTERM}, std::chrono::milliseconds(100)},
                        {"SIGTERM, SIGHUP and SIGINT at once", {SIGTERM, SIGHUP, SIGINT}, std::chrono::milliseconds(0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(logs_ / "bridge-check.log");
    const pid_t pid = start_program();
    ASSERT_TRUE(page_ran()) << output();
    const pid_t sidecar = start_sidecar();

    for (int signal : c.signals) {
      ASSERT_EQ(::kill(pid, signal), 0);
      std::this_thread::sleep_for(c.apart);  // the gap the session leaves between them
    }
    EXPECT_EQ(wait_exit(pid, 60000), std::optional<int>(0)) << output();
    EXPECT_TRUE(ended(sidecar)) << "the sidecar was not ended\n" << output();
    EXPECT_NE(output().find(" again: the window closes at once"), std::string::npos) << output();
  }
}

// Started by a runner that holds the signals back in the mask its programs inherit: the program
// takes them all the same, SIGTERM as its close button (the page ends the sidecars and closes the
// window).
TEST_F(WindowFaults, ASignalBlockedWhenTheProgramStartedIsTakenAllTheSame) {
  fs::create_directories(logs_);
  std::ofstream(logs_ / "on-close.log") << "destroy";
  const pid_t pid = start_program({}, Inherited::blocking({SIGTERM, SIGHUP, SIGINT}));
  ASSERT_TRUE(page_ran()) << output();
  const pid_t sidecar = start_sidecar();
  const auto took = end_by(pid, SIGTERM);
  ASSERT_TRUE(took) << output();
  EXPECT_LE(*took, kCloseBound);
  EXPECT_TRUE(ended(sidecar)) << "the sidecar was not ended";
  EXPECT_NE(output().find("SIGTERM: the window closes"), std::string::npos) << output();
}

// Started as nohup starts a program (SIGHUP ignored): a SIGHUP leaves it running, and SIGTERM is
// then the first signal (the page takes the close request and keeps the window), SIGINT the second.
TEST_F(WindowFaults, ASignalIgnoredWhenTheProgramStartedStaysIgnored) {
  const pid_t pid = start_program({}, Inherited::ignoring({SIGHUP}));
  ASSERT_TRUE(page_ran()) << output();
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(wait_until([&] { return read_all(logs_ / "close-requested.log") == "1" || !running(pid); })) << output();
  ASSERT_TRUE(running(pid)) << "the program ended\n" << output();
  EXPECT_EQ(output().find("SIGHUP"), std::string::npos) << output();
  ASSERT_TRUE(end_by(pid, SIGINT)) << output();
  EXPECT_NE(output().find("SIGINT again: the window closes at once"), std::string::npos) << output();
}

// Whether the process `pid` holds back `signals` and no other (its main thread's mask): not a
// moment of everything held back, as a library holds back every signal while it starts a thread.
bool holds_back_only(pid_t pid, std::initializer_list<int> signals) {
  unsigned long long held = 0;
  for (int s : signals) held |= 1ULL << (s - 1);
  std::istringstream status(read_all("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16) == held;
  return false;
}

// A signal at any moment of a start ends the program as its close button does, with 0: from the
// program's first instruction (the signals are held back there, before the libraries it loads set
// themselves up) until its main loop takes them, whenever it comes meanwhile (as the configuration
// is built, the instance taken, the window system set up, the window made).
TEST_F(WindowFaults, ASignalAtAnyMomentOfAStartEndsTheProgramWithZero) {
  struct Case {
    int signal;
    const char* name;
    int after_ms;  // after the program holds it back
  };
  for (const auto& [signal, name, after_ms] :
       {Case{SIGTERM, "SIGTERM", 0}, Case{SIGHUP, "SIGHUP", 10}, Case{SIGINT, "SIGINT", 40}, Case{SIGTERM, "SIGTERM", 120}}) {
    SCOPED_TRACE(std::string(name) + " " + std::to_string(after_ms) + " ms after the program holds it back");
    const pid_t pid = start_program();
    // Its first instruction runs once the system's loader has loaded its libraries (a few hundred
    // milliseconds on a busy machine); from there until the main loop takes them (tens of
    // milliseconds later), the signals are held back.
    const auto loading = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool held = false;
    while (!(held = holds_back_only(pid, {SIGTERM, SIGHUP, SIGINT})) && std::chrono::steady_clock::now() < loading)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    ASSERT_TRUE(held) << "the program did not hold SIGTERM, SIGHUP and SIGINT back as it started\n" << output();
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    ASSERT_EQ(::kill(pid, signal), 0);
    EXPECT_EQ(wait_exit(pid, 60000), std::optional<int>(0)) << output();
  }
}

// The helpers that the program's libraries start take the signals that end them, though the
// program's threads hold those back: the accessibility bridge's session bus, autolaunched on the
// display when there is none, and the accessibility bus it starts. One that inherited the mask could
// not be ended by SIGTERM and outlived the display and the program.
TEST_F(WindowFaults, TheHelpersItsLibrariesStartTakeTheSignalsThatEndThem) {
  const pid_t pid = start_program({"NO_AT_BRIDGE=0"});
  ASSERT_TRUE(page_ran()) << output();
  const std::string runtime = "XDG_RUNTIME_DIR=" + (work_ / "run").string();
  // The processes other than the program started with its environment: each one's name and the
  // ending signals it holds back.
  const auto helpers = [&] {
    std::map<pid_t, std::pair<std::string, unsigned long long>> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == pid) continue;
      std::string environ = read_all(entry.path() / "environ");
      std::replace(environ.begin(), environ.end(), '\0', '\n');
      if (("\n" + environ).find("\n" + runtime + "\n") == std::string::npos) continue;
      std::string comm = read_all(entry.path() / "comm");
      if (!comm.empty() && comm.back() == '\n') comm.pop_back();
      std::istringstream status(read_all(entry.path() / "status"));
      unsigned long long held = 0;
      for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigBlk:")) held = std::stoull(line.substr(7), nullptr, 16);
      found[std::stoi(name)] = {comm, held & ((1ULL << (SIGTERM - 1)) | (1ULL << (SIGHUP - 1)) | (1ULL << (SIGINT - 1)))};
    }
    return found;
  };
  std::map<pid_t, std::pair<std::string, unsigned long long>> seen;
  ASSERT_TRUE(wait_until([&] {
    seen = helpers();
    return std::any_of(seen.begin(), seen.end(), [](const auto& h) { return h.second.first == "at-spi-bus-laun"; });
  })) << "the accessibility bridge started no bus on the display\n"
      << output();
  for (const auto& [helper, what] : seen)
    EXPECT_EQ(what.second, 0u) << what.first << " (" << helper << ") holds back the signals that end it";
}

// A running instance, played by a test, that is closing: it holds the instance's lock and answers
// every hand-over on the instance's socket that it is closing, for as long as it lives.
class ClosingInstance {
 public:
  ClosingInstance(const fs::path& run, const fs::path& socket) {
    lock_.reset(::open((run / "com.brivane.client.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_EQ(::flock(lock_.get(), LOCK_EX | LOCK_NB), 0);
    listen_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(listen_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_.get(), 8), 0);
    answering_ = std::thread([this] { answer(); });
  }
  ~ClosingInstance() {
    ::shutdown(listen_.get(), SHUT_RDWR);
    answering_.join();
  }
  // How many hand-overs it has answered.
  int answered() const { return answered_.load(); }

 private:
  void answer() {
    for (;;) {
      brivane::platform::UniqueFd connection(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.valid()) return;
      char c;
      while (::read(connection.get(), &c, 1) == 1 && c != '\n') {
      }
      (void)!::write(connection.get(), brivane::shell::SingleInstance::kClosing.data(), brivane::shell::SingleInstance::kClosing.size());
      ++answered_;
    }
  }
  brivane::platform::UniqueFd lock_, listen_;
  std::atomic<int> answered_{0};
  std::thread answering_;
};

// A later start that waits for the running instance to end (it said it is closing: the later start
// would wait up to 30 s, and then open the window itself) ends at once on a signal, with 0.
TEST_F(WindowFaults, ASignalEndsALaterStartWaitingForAClosingInstanceWithZero) {
  ClosingInstance closing(work_ / "run", socket());
  for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGHUP, "SIGHUP"}, std::pair{SIGINT, "SIGINT"}}) {
    SCOPED_TRACE(name);
    const int answered = closing.answered();
    const pid_t later = start_program();
    ASSERT_TRUE(wait_until([&] { return closing.answered() > answered; }, 60000)) << "no hand-over\n" << output();
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(later, signal), 0);
    EXPECT_EQ(wait_exit(later, 60000), std::optional<int>(0)) << output();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
  }
}

// A signal while an install has written its copy beside the program (a local build's seam holds
// the install there): the copy goes and the program file stays as it was, the sidecars are ended,
// and the program ends with 0 within the close's bound. The complete, verified download stays for
// the next start, as after any end without its install.
TEST_F(WindowFaults, ASignalDuringAnInstallRemovesItsCopyAndLeavesTheProgramAsItWas) {
  const HeldInstall install = program_to_install();
  fs::create_directories(logs_);
  std::ofstream(logs_ / "on-close.log") << "destroy";
  HeldReleaseHost host;
  const pid_t pid = start_program({"BRIVANE_RELEASE_ORIGIN=" + host.origin(), "BRIVANE_TEST_INSTALL_HOLD=1"});
  ASSERT_TRUE(page_ran()) << output();
  const pid_t sidecar = start_sidecar();
  ASSERT_NO_FATAL_FAILURE(install_holds(host, install));

  const auto took = end_by(pid, SIGTERM);
  ASSERT_TRUE(took) << output();
  EXPECT_LE(*took, kCloseBound);
  EXPECT_EQ(install.copies(), std::vector<std::string>{}) << "the install's copy stayed";
  EXPECT_TRUE(read_all(program_) == install.installed) << "the program file changed";
  EXPECT_TRUE(ended(sidecar)) << "the sidecar was not ended";
  const auto folders = update_folders(work_ / "tmp");
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(read_all(work_ / "tmp" / *folders.begin() / "brivane-9.0.0"), install.offered);
}

// The display goes away under the program (its X server ends, as at an X11 logout, often before
// any signal comes): the program ends as its close button does, with the host's own closing work,
// for the page can no longer do its own: the sidecars ended, the update download under way given
// up, an install's copy removed and the program file left as it was. It says why on standard error
// and ends with 0.
TEST_F(WindowFaults, TheDisplayGoingAwayEndsTheProgramAsItsCloseButtonDoes) {
  for (const bool installing : {false, true}) {
    SCOPED_TRACE(installing ? "an install holding its copy" : "a download under way");
    fs::remove(work_ / "program.log");
    fs::remove(logs_ / "bridge-check.log");
    const HeldInstall install = installing ? program_to_install() : HeldInstall{};
    fs::create_directories(logs_);
    std::ofstream(logs_ / "update-download.log") << "";
    OwnXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    HeldReleaseHost host;
    const pid_t pid = start_program({"DISPLAY=" + x.display(), "BRIVANE_RELEASE_ORIGIN=" + host.origin(),
                                     "BRIVANE_TEST_INSTALL_HOLD=" + std::string(installing ? "1" : "")});
    ASSERT_TRUE(page_ran()) << output();
    const pid_t sidecar = start_sidecar();
    fs::path download;
    if (installing) {
      ASSERT_NO_FATAL_FAILURE(install_holds(host, install));
    } else {
      download = download_under_way(host);
      ASSERT_FALSE(download.empty()) << "no download under way\n" << output();
    }

    x.end();
    EXPECT_EQ(wait_exit(pid, 60000), std::optional<int>(0)) << output();
    EXPECT_TRUE(ended(sidecar)) << "the sidecar was not ended\n" << output();
    EXPECT_NE(output().find("the display is gone: the program ends"), std::string::npos) << output();
    if (installing) {
      EXPECT_EQ(install.copies(), std::vector<std::string>{}) << "the install's copy stayed";
      EXPECT_TRUE(read_all(program_) == install.installed) << "the program file changed";
    } else {
      EXPECT_FALSE(fs::exists(download)) << "the unfinished download stayed";
    }
  }
}

}  // namespace
