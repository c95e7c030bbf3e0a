#pragma once
// The stand-in's side of the "auto-playwright-ws" protocol: requests {id, type, payload} come in
// as text frames, each gets one reply {id, ok, ...} (on failure `error` {message}); "task_event"
// messages go out unasked.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>

namespace sidecar {

using Json = nlohmann::ordered_json;

// A request handler: gets the payload (null when absent), fills the reply's result fields (they
// stand beside `id` and `ok`), or throws RequestError for a failure reply.
using RequestHandler = std::function<void(const Json& payload, Json& reply)>;

struct RequestError {
  std::string message;
};

// How a handler that answers later replies, once: with the result fields or a failure message.
struct Deferred {
  std::function<void(Json fields)> ok;
  std::function<void(std::string message)> fail;
};
using DeferredHandler = std::function<void(const Json& payload, Deferred respond)>;

class Protocol {
 public:
  // The handlers of the stand-in (currently `ping`).
  Protocol();
  // Adds or replaces the handler of a request type.
  void handle(std::string type, RequestHandler handler);
  // Adds or replaces the handler of a request type that answers later (throwing RequestError
  // fails it at once).
  void handle_deferred(std::string type, DeferredHandler handler);
  // Answers one incoming text frame: `send` gets the reply, at once or (for a deferred handler)
  // later. False, and no reply, when the frame deserves none (not JSON, not an object).
  // `type_out` receives the request type, for the log.
  bool answer(const std::string& frame, std::function<void(std::string reply)> send, std::string* type_out = nullptr) const;
  // The reply to one incoming text frame of a handler that answers at once; empty when the frame
  // deserves none (or its handler answers later).
  std::string reply_to(const std::string& frame, std::string* type_out = nullptr) const;
  // A task event message ({"type":"task_event", ...fields}).
  static std::string task_event(const Json& fields);

 private:
  std::map<std::string, RequestHandler, std::less<>> handlers_;
  std::map<std::string, DeferredHandler, std::less<>> deferred_;
};

}  // namespace sidecar
