#include "api_client.h"

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cctype>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace sidecar {

namespace {

// Largest answer read; the envelopes the stand-in asks for are small.
constexpr size_t kMaxAnswer = 1024 * 1024;

ApiAnswer unanswered(std::string why) {
  ApiAnswer a;
  a.msg = std::move(why);
  return a;
}

// Sends the request and reads the whole answer (the server closes the connection after it).
asio::awaitable<std::string> exchange(std::shared_ptr<asio::ip::tcp::socket> socket, std::string host, std::string port, std::string request) {
  asio::ip::tcp::resolver resolver(socket->get_executor());
  auto endpoints = co_await resolver.async_resolve(host, port, asio::use_awaitable);
  co_await asio::async_connect(*socket, endpoints, asio::use_awaitable);
  co_await asio::async_write(*socket, asio::buffer(request), asio::use_awaitable);
  std::string response;
  char chunk[4096];
  for (;;) {
    std::error_code ec;
    size_t n = co_await socket->async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    response.append(chunk, n);
    if (ec == asio::error::eof) break;
    if (ec) throw std::system_error(ec);
    if (response.size() > kMaxAnswer) throw std::runtime_error("the server's answer is larger than 1 MiB");
  }
  co_return response;
}

}  // namespace

bool parse_http_base(const std::string& url, std::string& host, std::string& port, std::string& prefix) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  std::string rest = url.substr(scheme.size());
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  prefix = slash == std::string::npos ? "/" : rest.substr(slash);
  if (prefix.back() != '/') prefix += '/';
  size_t colon = authority.rfind(':');
  host = authority.substr(0, colon);
  port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
  if (host.empty() || port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

ApiAnswer api_answer_of(const std::string& response) {
  size_t head_end = response.find("\r\n\r\n");
  if (head_end == std::string::npos) return unanswered("the server's answer ended before its body");
  Json body = Json::parse(response.substr(head_end + 4), nullptr, false);
  if (body.is_discarded() || !body.is_object()) return unanswered("the server's answer is not a JSON object: " + response.substr(0, response.find("\r\n")));
  ApiAnswer a;
  a.answered = true;
  a.ok = body.contains("ok") && body["ok"].is_boolean() && body["ok"].get<bool>();
  if (body.contains("msg") && body["msg"].is_string()) a.msg = body["msg"].get<std::string>();
  if (body.contains("data")) a.data = body["data"];
  return a;
}

ApiClient::ApiClient(asio::io_context& io, const std::string& api_base, std::chrono::milliseconds deadline)
    : io_(io), base_(api_base), deadline_(deadline) {
  usable_ = parse_http_base(api_base, host_, port_, prefix_);
}

void ApiClient::post(const std::string& path, const std::string& token, const Json& body, std::function<void(ApiAnswer)> done) {
  if (!usable_) {
    asio::post(io_, [done = std::move(done), base = base_] { done(unanswered("the API base is not an http address: " + base)); });
    return;
  }
  std::string payload = body.dump();
  std::string request = "POST " + prefix_ + path + " HTTP/1.1\r\nHost: " + host_ + ":" + port_ +
                        "\r\nContent-Type: application/json\r\nAuthorization: Bearer " + token +
                        "\r\nContent-Length: " + std::to_string(payload.size()) + "\r\nConnection: close\r\n\r\n" + payload;
  auto socket = std::make_shared<asio::ip::tcp::socket>(io_);
  auto timer = std::make_shared<asio::steady_timer>(io_, deadline_);
  auto late = std::make_shared<bool>(false);
  timer->async_wait([socket, late](std::error_code ec) {
    if (ec) return;
    *late = true;
    std::error_code ignored;
    socket->close(ignored);
  });
  asio::co_spawn(io_, exchange(socket, host_, port_, std::move(request)),
                 [timer, late, done = std::move(done)](std::exception_ptr error, std::string response) {
                   timer->cancel();
                   if (!error) return done(api_answer_of(response));
                   std::string why = "no answer from the server within the deadline";
                   if (!*late) {
                     try {
                       std::rethrow_exception(error);
                     } catch (const std::exception& e) {
                       why = e.what();
                     }
                   }
                   done(unanswered(why));
                 });
}

}  // namespace sidecar
