// One instance per user: the lock, the hand-over of a later start, release before a restart.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <poll.h>

#include "shell/single_instance.h"

namespace brivane::shell {
namespace {

namespace fs = std::filesystem;

class Instance : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("bsi-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ::chmod(dir_.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(Instance, SecondStartHandsOverAndTheFirstReceivesIt) {
  auto first = SingleInstance::acquire("com.brivane.test", {{"a"}, "/"});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first.value());
  EXPECT_FALSE(first.value()->accept().has_value());  // nothing waiting

  // What the second start came to: its error, "instance" or "handed over".
  auto second = std::async(std::launch::async, []() -> std::string {
    auto r = SingleInstance::acquire("com.brivane.test", {{"brivane", "--x", "参数"}, "/tmp/work"});
    if (!r.ok()) return r.error();
    return r.value() ? "instance" : "handed over";
  });
  pollfd p{first.value()->fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  auto handed = first.value()->accept();
  ASSERT_TRUE(handed.has_value());
  EXPECT_EQ(handed->args, (std::vector<std::string>{"brivane", "--x", "参数"}));
  EXPECT_EQ(handed->cwd, "/tmp/work");
  EXPECT_EQ(second.get(), "handed over");  // the second start is not an instance

  // After a release (restart) the next start becomes the instance.
  first.value()->release();
  auto next = SingleInstance::acquire("com.brivane.test", {{}, "/"});
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(next.value());
}

// A test's seam request is answered by the handler and is never a hand-over; without a handler (a
// production build) it goes unanswered; a start whose arguments spell a seam request hands over.
TEST_F(Instance, SeamRequestsAreAnsweredOnlyByAHandlerAndNeverTakenFromAStartsArguments) {
  auto first = SingleInstance::acquire("com.brivane.test", {{}, "/"});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first.value());
  SingleInstance& instance = *first.value();
  const fs::path socket = SingleInstance::socket_path(dir_, "com.brivane.test");
  std::vector<std::string> asked;
  const SeamHandler handler = [&](const std::string& seam) {
    asked.push_back(seam);
    return std::string(R"({"ok":true})");
  };
  // Sends `line` from another thread while this one accepts: what the sender got back, and
  // whether the instance took a hand-over.
  auto exchange = [&](const std::string& line, const SeamHandler& seam) {
    auto reply = std::async(std::launch::async, [&] { return SingleInstance::send(socket, line, 3000); });
    pollfd p{instance.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 5000), 1);
    const bool handed = instance.accept(seam).has_value();
    auto r = reply.get();
    EXPECT_TRUE(r.ok()) << r.error();
    return std::pair{r.ok() ? r.value() : std::string(), handed};
  };

  EXPECT_EQ(exchange("{\"seam\":\"end-web-process\"}\n", handler), (std::pair{std::string("{\"ok\":true}\n"), false}));
  EXPECT_EQ(asked, std::vector<std::string>{"end-web-process"});
  EXPECT_EQ(exchange("{\"seam\":\"end-web-process\"}\n", nullptr), (std::pair{std::string(), false}));
  EXPECT_EQ(asked.size(), 1u);

  auto second = std::async(std::launch::async, [] {
    return SingleInstance::acquire("com.brivane.test", {{"brivane", "{\"seam\":\"end-web-process\"}", "seam"}, "/"}).ok();
  });
  pollfd p{instance.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  auto handed = instance.accept(handler);
  ASSERT_TRUE(handed.has_value());
  EXPECT_EQ(handed->args, (std::vector<std::string>{"brivane", "{\"seam\":\"end-web-process\"}", "seam"}));
  EXPECT_TRUE(second.get());
  EXPECT_EQ(asked.size(), 1u);
}

TEST_F(Instance, StartWithoutRunningPeerStillEnds) {
  auto first = SingleInstance::acquire("com.brivane.test", {{}, "/"});
  ASSERT_TRUE(first.value());
  ::close(first.value()->fd());  // the instance stops listening but keeps the lock
  auto second = SingleInstance::acquire("com.brivane.test", {{}, "/"}, 2);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second.value());
}

TEST_F(Instance, PrivateFolderInTheTemporaryDirectory) {
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", dir_.c_str(), 1);
  auto d = SingleInstance::runtime_dir("com.brivane.test");
  ASSERT_TRUE(d.ok()) << d.error();
  struct stat st{};
  ASSERT_EQ(::stat(d.value().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder others can write to is refused.
  ::chmod(d.value().c_str(), 0777);
  EXPECT_FALSE(SingleInstance::runtime_dir("com.brivane.test").ok());
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace brivane::shell
