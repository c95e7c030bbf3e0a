#pragma once
// The plug-in host of the tests: a fake of the desktop services, an answer that a test waits on,
// and a fixture whose HOME is a fresh folder of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/application_context.h"
#include "shell/plugins.h"

const brivane::shell::PackedInterface& packed_interface();

namespace brivane::shell {

namespace fs = std::filesystem;

class FakeUi final : public UiServices {
 public:
  void set_theme(const std::string& t) override { calls.push_back("theme:" + t); }
  void open_dialog(const OpenDialogOptions& o, std::function<void(std::vector<std::string>)> done) override {
    calls.push_back("open:" + std::to_string(o.filters.size()) + (o.multiple ? ":multiple" : ""));
    done(picks);
  }
  void message_dialog(const MessageDialogOptions& o, std::function<void(bool)> done) override {
    calls.push_back((o.ask ? "ask:" : "message:") + o.message);
    dialogs.push_back(o);
    done(true);
  }
  Status open_url(const std::string& url) override {
    calls.push_back("url:" + url);
    return {};
  }
  void destroy_window() override { calls.push_back("destroy"); }
  void toggle_devtools() override { calls.push_back("devtools"); }
  void exit_process(int code) override { calls.push_back("exit:" + std::to_string(code)); }
  Status restart_process() override {
    calls.push_back("restart");
    return restart_result;
  }
  Status restart_result = {};
  void listen(const std::string& e, bool on) override { calls.push_back((on ? "listen:" : "unlisten:") + e); }

  std::vector<std::string> calls;
  std::vector<MessageDialogOptions> dialogs;
  std::vector<std::string> picks;
};

class Answer final : public CallResolver {
 public:
  void resolve(const Json& v) override { set(true, v); }
  void reject(const std::string& e) override { set(false, Json(e)); }
  std::pair<bool, Json> get() {
    auto f = promise_.get_future();
    // A guard against an answer that never comes, not a time limit: on a loaded machine a 64 MiB
    // read alone can take more than ten seconds.
    if (f.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return {false, Json("no answer")};
    return f.get();
  }

 private:
  void set(bool ok, Json v) {
    std::call_once(once_, [&] { promise_.set_value({ok, std::move(v)}); });
  }
  std::once_flag once_;
  std::promise<std::pair<bool, Json>> promise_;
};

class Plugins : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("brivane-plugins-" + std::to_string(::getpid()));
    home_ = root_ / "home";
    fs::create_directories(home_);
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home_.c_str(), 1);
    context_ = std::make_unique<config::ApplicationContext>(config::build_application_context(packed_interface()).value());
    host_ = std::make_unique<PluginHost>(*context_, ui_);
  }
  void TearDown() override {
    ::setenv("HOME", old_home_.c_str(), 1);
    fs::remove_all(root_);
  }
  std::pair<bool, Json> call(const std::string& name, Json args = Json::object(), bool local = true) {
    auto a = std::make_shared<Answer>();
    host_->call(name, args, "main", local, a);
    return a->get();
  }
  std::string p(const std::string& rel) { return (home_ / rel).string(); }
  // Moves HOME to a fresh folder of its own (a layout of files that other cases must not see).
  void new_home(const std::string& name) {
    home_ = root_ / name;
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
  }

  fs::path root_, home_;
  std::string old_home_;
  FakeUi ui_;
  std::unique_ptr<config::ApplicationContext> context_;
  std::unique_ptr<PluginHost> host_;
};

}  // namespace brivane::shell
