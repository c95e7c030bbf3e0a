#pragma once
// The stand-in's calls to the vendor's server at the API base it was started with (`--api-base`;
// plain HTTP, as the local stand-in server answers): one JSON POST with the user's bearer token,
// answered with the server's envelope {ok, msg, data, code}. Runs on the io_context's thread.
#include <asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <string>

#include "protocol.h"

namespace sidecar {

struct ApiAnswer {
  // An envelope came back; else `msg` says why not (no connection, no answer in time, not JSON).
  bool answered = false;
  bool ok = false;
  std::string msg;
  Json data;
};

class ApiClient {
 public:
  ApiClient(asio::io_context& io, const std::string& api_base, std::chrono::milliseconds deadline = std::chrono::seconds(5));
  // POSTs `body` to the API base followed by `path` (e.g. "invoiceRuntime/lease"); `done` runs
  // once, on the io_context's thread, after the whole answer or the deadline.
  void post(const std::string& path, const std::string& token, const Json& body, std::function<void(ApiAnswer)> done);

 private:
  asio::io_context& io_;
  std::string host_;
  std::string port_;
  std::string prefix_;  // the base's path, ending in "/"
  bool usable_ = false;
  std::string base_;
  std::chrono::milliseconds deadline_;
};

// Splits "http://HOST[:PORT]/PATH" into its host, port (80 when absent) and path (ending in "/");
// false for anything else (another scheme, no host, a port that is no number).
bool parse_http_base(const std::string& url, std::string& host, std::string& port, std::string& prefix);

// The envelope of a whole HTTP answer (status line, headers, body); not answered when the body is
// no JSON object.
ApiAnswer api_answer_of(const std::string& response);

}  // namespace sidecar
