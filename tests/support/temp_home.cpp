// Linked into every test program of tests/ (tests/CMakeLists.txt): before main, HOME becomes a new
// empty folder of this process's own, removed when the program ends. A test that needs another
// home sets its own; nothing a test starts (a stand-in sidecar, the invoke tool) ever sees the
// real profile.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct TemporaryHome {
  std::string dir;
  pid_t owner = ::getpid();

  TemporaryHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brivane-test-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("brivane tests: cannot create a temporary home");
      std::abort();  // never run with the real one
    }
    dir = pattern;
    ::setenv("HOME", dir.c_str(), 1);
  }
  ~TemporaryHome() {
    if (::getpid() != owner) return;  // a forked child leaves its parent's home alone
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const TemporaryHome temporary_home;

}  // namespace
