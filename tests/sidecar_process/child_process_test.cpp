// The platform's child processes and line reading, as the sidecar runs rely on them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/child_process.h"
#include "stand_in.h"

namespace brivane::platform {
namespace {

using namespace std::chrono_literals;

// Feeds `bytes` through a pipe and reads them back line by line: "L:" lines, "F:" failures.
std::vector<std::string> read_lines(const std::string& bytes) {
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  std::thread writer([fd = p[1], bytes] {
    (void)!::write(fd, bytes.data(), bytes.size());
    ::close(fd);
  });
  LineReader reader(UniqueFd(p[0]), 8);  // a small buffer, so lines span several reads
  std::vector<std::string> got;
  std::string line, error;
  for (;;) {
    auto outcome = reader.next(line, error);
    if (outcome == LineReader::Outcome::End) break;
    got.push_back(outcome == LineReader::Outcome::Line ? "L:" + line : "F:" + error);
  }
  writer.join();
  return got;
}

TEST(LineReader, SplitsLinesAcrossReads) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string long_line(100, 'x');
  const Case cases[] = {
      {"", {}},
      {"a\nb\r\n\r\nlast", {"L:a", "L:b", "L:", "L:last"}},
      {"only\r", {"L:only"}},
      {"\n\n", {"L:", "L:"}},
      {long_line + "\n" + long_line, {"L:" + long_line, "L:" + long_line}},
      // A line that is not UTF-8 fails alone; reading goes on with the next one.
      {"ok\nbad \xff\xfe\nnext 云\n", {"L:ok", std::string("F:") + kInvalidUtf8Text, "L:next 云"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_lines(c.bytes), c.lines) << c.bytes;
  }
}

TEST(ChildProcess, StartsDetachedWithNullInputAndOnlyItsPipes) {
  // A descriptor the host left inheritable must not reach the child.
  int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  int leaked = ::dup2(opened, 57);
  ::close(opened);
  ASSERT_EQ(leaked, 57);
  auto child = spawn_child("/bin/sh", {"-c",
                                       "for f in /proc/$$/fd/*; do echo fd ${f##*/}; done; "
                                       "readlink /proc/$$/fd/0; "
                                       "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo own-session; "
                                       "echo to-stderr >&2; exit 3"});
  ::close(leaked);
  ASSERT_TRUE(child.ok()) << child.error();
  auto code = child->wait_for(5s);
  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_TRUE(code.value().has_value());
  EXPECT_EQ(*code.value(), 3);
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  std::string listing = read_all(out.get());
  // fd 3 may be the shell's own listing of the directory.
  EXPECT_TRUE(listing == "fd 0\nfd 1\nfd 2\n/dev/null\nown-session\n" ||
              listing == "fd 0\nfd 1\nfd 2\nfd 3\n/dev/null\nown-session\n")
      << listing;
  EXPECT_EQ(read_all(err.get()), "to-stderr\n");
}

TEST(ChildProcess, TimedWaitThenForcedEnd) {
  auto child = spawn_child("/bin/sleep", {"30"});
  ASSERT_TRUE(child.ok()) << child.error();
  auto t0 = std::chrono::steady_clock::now();
  auto waited = child->wait_for(200ms);
  ASSERT_TRUE(waited.ok());
  EXPECT_FALSE(waited.value().has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
  child->kill();
  auto code = child->wait();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value(), 128 + SIGKILL);
  // Ending a process that has already ended changes nothing.
  child->kill();
  EXPECT_EQ(child->wait().value(), 128 + SIGKILL);
}

TEST(ChildProcess, ArgumentsArePassedUnchanged) {
  const std::vector<std::string> args = {"-c", "printf '[%s]' \"$@\"", "sh", "a b", "", "$HOME", "\"q\"", "云"};
  auto child = spawn_child("/bin/sh", args);
  ASSERT_TRUE(child.ok());
  ASSERT_EQ(child->wait().value(), 0);
  EXPECT_EQ(read_all(child->take_stdout().get()), "[a b][][$HOME][\"q\"][云]");
}

// The children of a host, and how the host ends: its end (end_child_processes), or a SIGKILL. The
// host is this program again, running this test alone with BRIVANE_CHILD_END_RUN set to "end" or
// "kill". It starts, from its main thread, a child that starts one of its own (held), a child meant
// to outlive it that it lets go (a sidecar once ready), and one meant to outlive it that it still
// holds (a sidecar's start under way), and writes their ids.
TEST(ChildProcess, TheHostsChildrenEndWithItUnlessLetGo) {
  if (const char* run = std::getenv("BRIVANE_CHILD_END_RUN")) {
    auto held = spawn_child("/bin/sh", {"-c", "sleep 3600 & echo $!; exec sleep 3600"});
    auto let_go = spawn_child("/bin/sleep", {"3600"}, {.may_outlive_host = true});
    auto starting = spawn_child("/bin/sleep", {"3600"}, {.may_outlive_host = true});
    if (!held.ok() || !let_go.ok() || !starting.ok()) std::_Exit(2);
    let_go->let_go();
    LineReader out(held->take_stdout());
    std::string grandchild, error;
    if (out.next(grandchild, error) != LineReader::Outcome::Line) std::_Exit(3);
    std::cout << "pids " << held->pid() << ' ' << grandchild << ' ' << let_go->pid() << ' ' << starting->pid() << std::endl;
    if (std::string_view(run) == "kill") {
      for (;;) ::pause();
    }
    end_child_processes();
    const auto code = [](ChildProcess& c) {
      auto waited = c.wait_for(30s);
      return waited.ok() && waited.value() ? std::to_string(*waited.value()) : std::string("running");
    };
    std::cout << "held " << code(*held) << " starting " << code(*starting) << std::endl;
    auto later = spawn_child("/bin/sleep", {"3600"});
    std::cout << "later " << (later.ok() ? "started" : later.error()) << std::endl;
    std::exit(0);
  }
  for (const std::string way : {"end", "kill"}) {
    SCOPED_TRACE("the host's " + way);
    const auto record = std::filesystem::temp_directory_path() / ("brivane-child-end-" + std::to_string(::getpid()));
    // The host's own temporary folder, where it makes its home: a host killed leaves it behind.
    const auto host_temp = std::filesystem::temp_directory_path() / ("brivane-child-end-tmp-" + std::to_string(::getpid()));
    std::filesystem::create_directory(host_temp);
    testing::EnvGuard temp("TMPDIR", host_temp.c_str());
    testing::EnvGuard run("BRIVANE_CHILD_END_RUN", way.c_str());
    auto host = spawn_child(std::filesystem::read_symlink("/proc/self/exe"),
                            {"--gtest_filter=ChildProcess.TheHostsChildrenEndWithItUnlessLetGo"});
    ASSERT_TRUE(host.ok()) << host.error();
    LineReader out(host->take_stdout());
    std::string line, error;
    while (out.next(line, error) == LineReader::Outcome::Line && !line.starts_with("pids ")) {
    }
    ASSERT_TRUE(line.starts_with("pids ")) << line;
    pid_t held = 0, grandchild = 0, let_go = 0, starting = 0;
    std::istringstream(line.substr(5)) >> held >> grandchild >> let_go >> starting;
    for (pid_t pid : {held, grandchild, let_go, starting}) testing::record_process(record, pid);

    std::string said;
    if (way == "kill") {
      ::kill(host->pid(), SIGKILL);  // the host alone (not yet waited for: its id is still its own)
    } else {
      while (out.next(line, error) == LineReader::Outcome::Line) said += line + "\n";
    }
    auto code = host->wait();
    ASSERT_TRUE(code.ok()) << code.error();
    EXPECT_EQ(code.value(), way == "kill" ? 128 + SIGKILL : 0) << said;
    EXPECT_TRUE(testing::process_ends(held)) << "a child of the host outlived it";
    EXPECT_TRUE(testing::process_runs(let_go)) << "a child the host let go ended with it";
    if (way == "end") {
      // What the child started in its group, and a start under way, end too; a later start is refused.
      EXPECT_TRUE(testing::process_ends(grandchild));
      EXPECT_TRUE(testing::process_ends(starting));
      EXPECT_EQ(said, "held 137 starting 137\nlater 程序正在退出\n");
    }
    testing::end_recorded_processes(record);
    std::filesystem::remove(record);
    std::filesystem::remove_all(host_temp);
  }
}

// A host that takes in the orphans of its children (take_in_orphans): this program again, running
// this test alone with BRIVANE_ORPHANS_RUN set. A child it holds starts two processes in sessions
// of their own and ends: one that runs on (a browser an automation starts) and one that ends soon
// after; a child it lets go (a sidecar once ready) starts one that runs on. A process the window
// system would start (in the host's session, started and waited for by it) ends, and another
// leaves one that runs on (a browser the user opened through it). The host writes the ids, tells
// whether the window system's process was still its to wait for after a collection of orphans, and
// whether the orphan that ended was collected; then it ends (end_child_processes).
TEST(ChildProcess, TheHostTakesInTheOrphansOfItsChildrenCollectsThemAndEndsThemWithIt) {
  if (std::getenv("BRIVANE_ORPHANS_RUN")) {
    if (!take_in_orphans().ok()) std::_Exit(2);
    auto held = spawn_child("/bin/sh", {"-c",
                                        "setsid sleep 3600 </dev/null >/dev/null 2>&1 & echo $!; "
                                        "setsid sleep 0.3 </dev/null >/dev/null 2>&1 & echo $!"});
    auto let_go = spawn_child("/bin/sh", {"-c", "setsid sleep 3600 </dev/null >/dev/null 2>&1 & echo $!; exec sleep 3600"},
                              {.may_outlive_host = true});
    if (!held.ok() || !let_go.ok()) std::_Exit(3);
    let_go->let_go();
    int opened_pipe[2];
    if (::pipe(opened_pipe) != 0) std::_Exit(4);
    const pid_t opener = ::fork();
    if (opener == 0) {
      const pid_t browser = ::fork();
      if (browser == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        ::execl("/bin/sleep", "sleep", "3600", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      (void)!::write(opened_pipe[1], &browser, sizeof browser);
      ::_exit(0);
    }
    pid_t opened = 0;
    if (::read(opened_pipe[0], &opened, sizeof opened) != sizeof opened) std::_Exit(5);
    const pid_t watched = ::fork();
    if (watched == 0) ::_exit(7);
    LineReader out(held->take_stdout()), out_let_go(let_go->take_stdout());
    std::string runs_on, ends_soon, let_go_child, error;
    if (out.next(runs_on, error) != LineReader::Outcome::Line || out.next(ends_soon, error) != LineReader::Outcome::Line ||
        out_let_go.next(let_go_child, error) != LineReader::Outcome::Line)
      std::_Exit(6);
    std::cout << "pids " << runs_on << ' ' << ends_soon << ' ' << let_go->pid() << ' ' << let_go_child << ' ' << opened
              << std::endl;
    // The held child and the opener end: what they started becomes the host's.
    if (!held->wait().ok() || ::waitpid(opener, nullptr, 0) != opener) std::_Exit(7);
    const auto child_of_host = [](const std::string& pid) {
      std::string stat;
      std::getline(std::ifstream("/proc/" + pid + "/stat"), stat);
      const auto close = stat.rfind(") ");  // then the state, then the parent's id
      return close != std::string::npos && std::stol(stat.substr(close + 4)) == static_cast<long>(::getpid());
    };
    std::cout << "taken in " << child_of_host(runs_on) << child_of_host(std::to_string(opened)) << std::endl;
    // The window system waits for its own process at once: one collection of orphans leaves it.
    while (testing::process_state(watched) != 'Z') std::this_thread::sleep_for(1ms);
    reap_orphans();
    int status = 0;
    std::cout << "watched " << (::waitpid(watched, &status, WNOHANG) == watched ? exit_code_of(status) : -1) << std::endl;
    // The orphan that ended is collected (within a few seconds, the collection made every 100 ms).
    const pid_t ended = static_cast<pid_t>(std::stol(ends_soon));
    for (int i = 0; i < 100 && testing::process_state(ended) != '\0'; ++i) {
      reap_orphans();
      std::this_thread::sleep_for(100ms);
    }
    std::cout << "collected " << (testing::process_state(ended) == '\0') << std::endl;
    end_child_processes();
    std::exit(0);
  }
  const auto record = std::filesystem::temp_directory_path() / ("brivane-orphans-" + std::to_string(::getpid()));
  const auto host_temp = std::filesystem::temp_directory_path() / ("brivane-orphans-tmp-" + std::to_string(::getpid()));
  std::filesystem::create_directory(host_temp);
  testing::EnvGuard temp("TMPDIR", host_temp.c_str());
  testing::EnvGuard run("BRIVANE_ORPHANS_RUN", "1");
  auto host = spawn_child(std::filesystem::read_symlink("/proc/self/exe"),
                          {"--gtest_filter=ChildProcess.TheHostTakesInTheOrphansOfItsChildrenCollectsThemAndEndsThemWithIt"});
  ASSERT_TRUE(host.ok()) << host.error();
  LineReader out(host->take_stdout());
  std::string line, error, said;
  while (out.next(line, error) == LineReader::Outcome::Line && !line.starts_with("pids ")) {
  }
  ASSERT_TRUE(line.starts_with("pids ")) << line;
  pid_t runs_on = 0, ends_soon = 0, let_go = 0, let_go_child = 0, opened = 0;
  std::istringstream(line.substr(5)) >> runs_on >> ends_soon >> let_go >> let_go_child >> opened;
  for (pid_t pid : {runs_on, ends_soon, let_go, let_go_child, opened}) testing::record_process(record, pid);
  while (out.next(line, error) == LineReader::Outcome::Line) said += line + "\n";
  auto code = host->wait();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code.value(), 0) << said;
  EXPECT_EQ(said, "taken in 11\nwatched 7\ncollected 1\n");
  EXPECT_TRUE(testing::process_ends(runs_on)) << "an orphan the host took in outlived it";
  EXPECT_TRUE(testing::process_runs(let_go)) << "a child the host let go ended with it";
  EXPECT_TRUE(testing::process_runs(let_go_child)) << "what a child the host let go started ended with the host";
  EXPECT_TRUE(testing::process_runs(opened)) << "what the user opened through the window system ended with the host";
  testing::end_recorded_processes(record);
  std::filesystem::remove(record);
  std::filesystem::remove_all(host_temp);
}

}  // namespace
}  // namespace brivane::platform
