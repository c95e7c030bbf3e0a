#include "protocol.h"

namespace sidecar {

namespace {
std::string compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }
}  // namespace

Protocol::Protocol() {
  handle("ping", [](const Json&, Json& reply) { reply["type"] = "pong"; });
}

void Protocol::handle(std::string type, RequestHandler handler) { handlers_[std::move(type)] = std::move(handler); }

std::string Protocol::reply_to(const std::string& frame, std::string* type_out) const {
  Json request = Json::parse(frame, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return {};
  Json reply = Json::object();
  reply["id"] = request.contains("id") ? request["id"] : Json(nullptr);
  std::string type = request.contains("type") && request["type"].is_string() ? request["type"].get<std::string>() : "";
  if (type_out) *type_out = type;
  auto it = handlers_.find(type);
  if (it == handlers_.end()) {
    reply["ok"] = false;
    reply["error"] = {{"message", "unsupported request type: " + type}};
    return compact(reply);
  }
  Json payload = request.contains("payload") ? request["payload"] : Json(nullptr);
  Json fields = Json::object();
  try {
    it->second(payload, fields);
  } catch (const RequestError& e) {
    reply["ok"] = false;
    reply["error"] = {{"message", e.message}};
    return compact(reply);
  } catch (const std::exception& e) {
    reply["ok"] = false;
    reply["error"] = {{"message", std::string("internal error: ") + e.what()}};
    return compact(reply);
  }
  reply["ok"] = true;
  for (auto& [k, v] : fields.items()) reply[k] = v;
  return compact(reply);
}

std::string Protocol::task_event(const Json& fields) {
  Json event = Json::object();
  event["type"] = "task_event";
  for (auto& [k, v] : fields.items()) {
    if (k != "type") event[k] = v;
  }
  return compact(event);
}

}  // namespace sidecar
