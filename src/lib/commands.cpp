#include "lib/commands.h"

#include <array>

#include "core/text.h"
#include "lib/command_bodies.h"

namespace brivane {

namespace {

std::string describe_type(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

CommandContext::CommandContext(AppState& state, CommandCall call) : state_(state), call_(std::move(call)) {}

const Json* CommandContext::find(std::string_view key) const {
  if (!call_.args.is_object()) return nullptr;
  auto it = call_.args.find(std::string(key));
  return it == call_.args.end() ? nullptr : &*it;
}

Error CommandContext::arg_error(std::string_view key, const std::string& reason) const {
  return err("invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + reason);
}

Result<std::string> CommandContext::string_arg(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return arg_error(key, "command " + call_.name + " missing required key " + std::string(key));
  if (!v->is_string()) return arg_error(key, "invalid type: " + describe_type(*v) + ", expected a string");
  return v->get<std::string>();
}

Result<Json> CommandContext::record_arg(std::string_view key, const json::Schema& schema) const {
  const Json* v = find(key);
  if (!v) return arg_error(key, "command " + call_.name + " missing required key " + std::string(key));
  auto r = json::check_record(*v, schema);
  if (!r.ok()) return arg_error(key, r.error());
  return std::move(r).value();
}

Result<std::shared_ptr<EventChannel>> CommandContext::channel_arg(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return arg_error(key, "command " + call_.name + " missing required key " + std::string(key));
  std::shared_ptr<EventChannel> channel = call_.open_channel ? call_.open_channel(*v) : nullptr;
  if (!channel) return arg_error(key, "invalid type: " + describe_type(*v) + ", expected a channel");
  return channel;
}

namespace {
constexpr CommandEntry kCommandTable[] = {
    {"greet", nullptr},
    {"get_position", commands::get_position},
    {"resolve_browser_path", commands::resolve_browser_path},
    {"start_managed_sidecar", commands::start_managed_sidecar},
    {"initialize_sidecar_component", commands::initialize_sidecar_component},
    {"read_auto_playwright_log_page", commands::read_auto_playwright_log_page},
    {"check_sidecar_component_update", commands::check_sidecar_component_update},
    {"download_sidecar_component_update", commands::download_sidecar_component_update},
    {"terminate_automation_sidecar_processes", commands::terminate_automation_sidecar_processes},
};
}  // namespace

std::span<const CommandEntry> command_table() { return kCommandTable; }

const CommandEntry* match_command(std::string_view name) {
  // One command per length: the length picks the candidate, the bytes decide.
  static const auto by_length = [] {
    std::array<const CommandEntry*, 39> index{};
    for (const auto& e : command_table()) index[e.name.size()] = &e;
    return index;
  }();
  if (name.size() < 5 || name.size() >= by_length.size()) return nullptr;
  const CommandEntry* e = by_length[name.size()];
  if (!e || e->name != name) return nullptr;
  if (!e->body && e->name != "greet") return nullptr;
  return e;
}

std::string command_not_found(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

std::string greeting(std::string_view name) {
  return "Hello, " + std::string(name) + "! You've been greeted from the 云枢匣 host!";
}

bool app_invoke_handler(AppState& state, CommandCall call) {
  const CommandEntry* entry = match_command(call.name);
  if (!entry) return false;

  if (!entry->body) {  // greet
    auto resolver = call.resolver;
    CommandContext ctx(state, std::move(call));
    auto name = ctx.string_arg("name");
    if (!name.ok()) {
      resolver->reject(text::utf8_lossy(name.error()));
    } else {
      resolver->resolve(Json(greeting(name.value())));
    }
    return true;
  }

  CommandBody body = entry->body;
  Runtime::global().spawn([&state, body, call = std::move(call)]() mutable -> Task<void> {
    auto resolver = call.resolver;
    CommandContext ctx(state, std::move(call));
    Result<Json> result = err("");
    try {
      result = co_await body(ctx);
    } catch (const std::exception& e) {
      result = err(e.what());
    }
    if (result.ok()) {
      resolver->resolve(result.value());
    } else {
      // Error texts may quote bytes from outside (a manifest, a file name): the page always gets
      // valid UTF-8, invalid bytes replaced by U+FFFD.
      resolver->reject(text::utf8_lossy(result.error()));
    }
  });
  return true;
}

}  // namespace brivane
