// brivane-invoke NAME 'JSON-ARGS': runs one native command through the host's dispatcher.
// Prints the answer as compact JSON and exits 0, or the rejection text and exits 1. Messages sent
// on a channel argument (any argument whose value is the text "channel") are printed first, one
// line each, prefixed "event ".
#include <csignal>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>

#include "brivane/build_settings.h"
#include "lib/commands.h"

namespace {

std::mutex out_mutex;

class PrintingChannel final : public brivane::EventChannel {
 public:
  bool send(const brivane::Json& message) override {
    std::lock_guard lk(out_mutex);
    std::cout << "event " << brivane::json::to_compact(message) << '\n' << std::flush;
    return true;
  }
};

class PromiseResolver final : public brivane::CallResolver {
 public:
  void resolve(const brivane::Json& value) override { answer(0, brivane::json::to_compact(value)); }
  void reject(const std::string& error) override { answer(1, error); }
  std::future<std::pair<int, std::string>> future() { return promise_.get_future(); }

 private:
  void answer(int code, std::string text) {
    std::call_once(once_, [&] { promise_.set_value({code, std::move(text)}); });
  }
  std::once_flag once_;
  std::promise<std::pair<int, std::string>> promise_;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: brivane-invoke NAME ['JSON-ARGS']\n";
    return 2;
  }
  brivane::Json args = brivane::Json::object();
  if (argc == 3) {
    auto parsed = brivane::json::parse(argv[2]);
    if (!parsed.ok()) {
      std::cerr << "brivane-invoke: the arguments are not JSON: " << parsed.error() << '\n';
      return 2;
    }
    args = std::move(parsed).value();
  }

  // The command's task may still be ending as the process ends: its state is never destroyed.
  static brivane::AppState* state = new brivane::AppState{brivane::AppInfo{brivane::build::kAppVersion}, {}};
  auto resolver = std::make_shared<PromiseResolver>();
  auto answer = resolver->future();
  brivane::CommandCall call;
  call.name = argv[1];
  call.args = std::move(args);
  call.resolver = resolver;
  call.open_channel = [](const brivane::Json& v) -> std::shared_ptr<brivane::EventChannel> {
    if (v.is_string() && v.get<std::string>() == "channel") return std::make_shared<PrintingChannel>();
    return nullptr;
  };
  std::string name = call.name;
  if (!brivane::app_invoke_handler(*state, std::move(call))) {
    std::cout << brivane::command_not_found(name) << '\n';
    return 1;
  }
  auto [code, text] = answer.get();
  {
    std::lock_guard lk(out_mutex);
    std::cout << text << '\n' << std::flush;
  }
  // Detached helpers (a sidecar's reaper, say) must not hold the process open.
  std::fflush(nullptr);
  std::_Exit(code);
}
