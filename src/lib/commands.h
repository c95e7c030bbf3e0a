#pragma once
// The native command dispatcher: the page's calls by name, with camelCase JSON arguments,
// answered once with a JSON value or rejected with one error text.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"

namespace brivane {

// What the host injects as `app`: the application's package information.
struct AppInfo {
  std::string version;  // Semantic Versioning text of the running application
};

// The application's managed state and the handles injected into commands.
struct AppState {
  AppInfo app;
  SidecarComponentManager manager;
};

// Answers one page call. The host guarantees nothing about threads: resolvers must be
// thread-safe. The dispatcher and command tasks call exactly one of the two, once.
class CallResolver {
 public:
  virtual ~CallResolver() = default;
  virtual void resolve(const Json& value) = 0;
  virtual void reject(const std::string& error) = 0;
  // Resolves with bytes (a file's content), handed over without a copy; the page gets them as a
  // Uint8Array. Elsewhere they are a binary JSON value.
  virtual void resolve_bytes(std::vector<std::uint8_t> bytes) { resolve(Json::binary(std::move(bytes))); }
};

// Turns the JSON value of a channel argument into the channel it names; nullptr when the value
// names no channel.
using ChannelOpener = std::function<std::shared_ptr<EventChannel>(const Json& value)>;

struct CommandCall {
  std::string name;
  Json args = Json::object();
  std::shared_ptr<CallResolver> resolver;
  ChannelOpener open_channel;
};

// Argument access for command bodies. Each reader gives the host's unreadable-argument text on
// failure: "invalid args `{key}` for command `{command}`: {reason}".
class CommandContext {
 public:
  CommandContext(AppState& state, CommandCall call);

  AppState& state() { return state_; }
  SidecarComponentManager& manager() { return state_.manager; }
  const AppInfo& app() const { return state_.app; }
  const std::string& command() const { return call_.name; }

  Result<std::string> string_arg(std::string_view key) const;
  Result<Json> record_arg(std::string_view key, const json::Schema& schema) const;
  Result<std::shared_ptr<EventChannel>> channel_arg(std::string_view key) const;

 private:
  Error arg_error(std::string_view key, const std::string& reason) const;
  const Json* find(std::string_view key) const;

  AppState& state_;
  CommandCall call_;
};

// A command body: reads its arguments, does its work, yields its value or its error text.
using CommandBody = Task<Result<Json>> (*)(CommandContext&);

struct CommandEntry {
  std::string_view name;
  CommandBody body;  // nullptr for `greet` (answered by the dispatcher) and commands not built yet
};

// The command table, in the order of the names' lengths.
std::span<const CommandEntry> command_table();

// Finds the command of that name (length first, then bytes); nullptr when unrecognised.
const CommandEntry* match_command(std::string_view name);

// Dispatches a call. Returns false (the call dropped unanswered) for an unrecognised name; the
// host then rejects it as not found. `greet` is answered at once; every other command runs as
// one detached task on the runtime and answers when done.
bool app_invoke_handler(AppState& state, CommandCall call);

// The host's rejection text for an unrecognised command.
std::string command_not_found(std::string_view name);

// The `greet` answer.
std::string greeting(std::string_view name);

}  // namespace brivane
