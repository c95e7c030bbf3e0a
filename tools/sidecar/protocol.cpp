/*
 * Turns a JSON request frame into a JSON reply by looking its type up in two handler maps. answer
 * tries the deferred map first, then the immediate one, and both routes end in success or failure,
 * which build on a reply already holding the request's id. Registration keeps a type in one map at
 * a time. task_event stands apart and uses no state.
 */
#include "protocol.h"

#include <memory>
#include <utility>

namespace sidecar {

namespace {
// The replace handler turns invalid UTF-8 into U+FFFD, where the default would throw while a reply
// is being built.
std::string compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }
}  // namespace

Protocol::Protocol() {
  handle("ping", [](const Json&, Json& reply) { reply["type"] = "pong"; });
}

void Protocol::handle(std::string type, RequestHandler handler) {
  // answer looks in deferred_ first, so an entry left there would hide the new handler. The erase
  // reads type before it is moved from.
  deferred_.erase(type);
  handlers_[std::move(type)] = std::move(handler);
}

void Protocol::handle_deferred(std::string type, DeferredHandler handler) {
  handlers_.erase(type);
  deferred_[std::move(type)] = std::move(handler);
}

namespace {

std::string success(Json reply, const Json& fields) {
  reply["ok"] = true;
  for (auto& [k, v] : fields.items()) reply[k] = v;
  return compact(reply);
}

std::string failure(Json reply, const std::string& message) {
  reply["ok"] = false;
  reply["error"] = {{"message", message}};
  return compact(reply);
}

}  // namespace

bool Protocol::answer(const std::string& frame, std::function<void(std::string reply)> send, std::string* type_out) const {
  Json request = Json::parse(frame, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return false;
  Json reply = Json::object();
  reply["id"] = request.contains("id") ? request["id"] : Json(nullptr);
  std::string type = request.contains("type") && request["type"].is_string() ? request["type"].get<std::string>() : "";
  if (type_out) *type_out = type;
  Json payload = request.contains("payload") ? request["payload"] : Json(nullptr);
  if (auto d = deferred_.find(type); d != deferred_.end()) {
    // Both callbacks share this flag, so whichever comes first sends and later calls do nothing,
    // even when the handler answers and then throws.
    auto answered = std::make_shared<bool>(false);
    Deferred respond{
        [reply, send, answered](Json fields) {
          if (std::exchange(*answered, true)) return;
          send(success(reply, fields));
        },
        [reply, send, answered](std::string message) {
          if (std::exchange(*answered, true)) return;
          send(failure(reply, message));
        }};
    try {
      d->second(payload, respond);
    } catch (const RequestError& e) {
      respond.fail(e.message);
    } catch (const std::exception& e) {
      respond.fail(std::string("internal error: ") + e.what());
    }
    return true;
  }
  auto it = handlers_.find(type);
  if (it == handlers_.end()) {
    send(failure(reply, "unsupported request type: " + type));
    return true;
  }
  Json fields = Json::object();
  try {
    it->second(payload, fields);
  } catch (const RequestError& e) {
    send(failure(reply, e.message));
    return true;
  } catch (const std::exception& e) {
    send(failure(reply, std::string("internal error: ") + e.what()));
    return true;
  }
  // send runs outside the try, so an exception from it can't lead to a second reply.
  send(success(reply, fields));
  return true;
}

std::string Protocol::reply_to(const std::string& frame, std::string* type_out) const {
  std::string out;
  answer(frame, [&out](std::string reply) { out = std::move(reply); }, type_out);
  return out;
}

std::string Protocol::task_event(const Json& fields) {
  Json event = Json::object();
  event["type"] = "task_event";
  for (auto& [k, v] : fields.items()) {
    // A field named type is dropped, so it can't change the message kind.
    if (k != "type") event[k] = v;
  }
  return compact(event);
}

}  // namespace sidecar
