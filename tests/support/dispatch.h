#pragma once
// Calls a native command through the dispatcher, as the page does, and waits for its answer:
// "ok:" and the compact JSON answer, or "err:" and the rejection text.
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lib/commands.h"

namespace brivane::testing {

class CaptureAnswer final : public CallResolver {
 public:
  void resolve(const Json& value) override { promise_.set_value("ok:" + json::to_compact(value)); }
  void reject(const std::string& error) override { promise_.set_value("err:" + error); }
  std::string wait() { return future_.get(); }

 private:
  std::promise<std::string> promise_;
  std::future<std::string> future_ = promise_.get_future();
};

inline std::string call_command(const std::string& name, Json args) {
  static AppState state{AppInfo{"0.0.32"}, {}};
  auto answer = std::make_shared<CaptureAnswer>();
  EXPECT_TRUE(app_invoke_handler(state, CommandCall{name, std::move(args), answer, nullptr})) << name;
  return answer->wait();
}

}  // namespace brivane::testing
