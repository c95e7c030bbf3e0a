#include "lib/commands.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>

namespace brivane {
namespace {

class Capture final : public CallResolver {
 public:
  void resolve(const Json& value) override { set("ok:" + json::to_compact(value)); }
  void reject(const std::string& error) override { set("err:" + error); }
  std::string wait() { return future_.get(); }
  int answers() const { return answers_; }

 private:
  void set(std::string s) {
    std::lock_guard lk(m_);
    if (++answers_ == 1) promise_.set_value(std::move(s));
  }
  std::mutex m_;
  int answers_ = 0;
  std::promise<std::string> promise_;
  std::future<std::string> future_ = promise_.get_future();
};

struct Dispatch {
  AppState state{AppInfo{"0.0.32"}, {}};
  std::pair<bool, std::shared_ptr<Capture>> call(const std::string& name, Json args) {
    auto c = std::make_shared<Capture>();
    CommandCall call{name, std::move(args), c, nullptr};
    bool handled = app_invoke_handler(state, std::move(call));
    return {handled, c};
  }
};

TEST(Dispatcher, GreetAnswersAtOnce) {
  Dispatch d;
  auto [handled, c] = d.call("greet", Json{{"name", "abc"}});
  ASSERT_TRUE(handled);
  auto answer = c->wait();
  EXPECT_NE(answer.find("abc"), std::string::npos);
  EXPECT_EQ(answer.rfind("ok:\"", 0), 0u);
}

TEST(Dispatcher, GreetArgumentErrorsNameKeyAndCommand) {
  Dispatch d;
  auto [h1, missing] = d.call("greet", Json::object());
  ASSERT_TRUE(h1);
  EXPECT_EQ(missing->wait(), "err:invalid args `name` for command `greet`: command greet missing required key name");
  auto [h2, number] = d.call("greet", Json{{"name", 5}});
  ASSERT_TRUE(h2);
  EXPECT_EQ(number->wait(), "err:invalid args `name` for command `greet`: invalid type: integer `5`, expected a string");
}

TEST(Dispatcher, MatchingIsExactByLengthThenBytes) {
  for (const char* name : {"Greet", "greet ", "gree", "get_positio", "GET_POSITION", "", "terminate_automation_sidecar_processesX",
                           "greeted_from_the_host_command_x"}) {
    EXPECT_EQ(match_command(name), nullptr) << name;
    Dispatch d;
    auto [handled, c] = d.call(name, Json::object());
    EXPECT_FALSE(handled) << name;
    EXPECT_EQ(c->answers(), 0) << name;
  }
  ASSERT_NE(match_command("greet"), nullptr);
  ASSERT_NE(match_command("get_position"), nullptr);
  // Every table name has its own length.
  std::set<size_t> lengths;
  for (const auto& e : command_table()) EXPECT_TRUE(lengths.insert(e.name.size()).second) << e.name;
  EXPECT_EQ(command_table().size(), 9u);
  EXPECT_EQ(command_not_found("nope"), "command nope not found");
}

TEST(Dispatcher, TaskCommandsAnswerOnceFromTheirTask) {
  Dispatch d;
  auto [handled, c] = d.call("get_position", Json::object());
  ASSERT_TRUE(handled);
  auto answer = c->wait();
  EXPECT_TRUE(answer.rfind("ok:{\"ok\":", 0) == 0 || answer.rfind("err:", 0) == 0) << answer;
  EXPECT_EQ(c->answers(), 1);
}

}  // namespace
}  // namespace brivane
