#pragma once
// A small WebSocket server (RFC 6455) for the stand-in sidecar: one listening socket on a
// loopback address, one path, connections admitted only with the right `token` query parameter,
// text frames in and out. Runs on one asio io_context thread; every call below is made on it.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace sidecar {

class WsConnection : public std::enable_shared_from_this<WsConnection> {
 public:
  explicit WsConnection(asio::ip::tcp::socket socket);
  // Queues one text frame; frames go out in the order queued.
  void send_text(std::string text);
  // Sends a close frame and ends the connection.
  void close();
  bool open() const { return open_; }
  uint64_t id() const { return id_; }

 private:
  friend class WsServer;
  void queue_frame(uint8_t opcode, std::string payload);
  void start_writer();

  asio::ip::tcp::socket socket_;
  std::deque<std::string> outbox_;
  bool writing_ = false;
  bool open_ = true;
  bool closing_ = false;
  uint64_t id_ = 0;
};

struct WsHandlers {
  std::function<void(const std::shared_ptr<WsConnection>&)> on_open;
  // One whole text message (fragments joined).
  std::function<void(const std::shared_ptr<WsConnection>&, const std::string&)> on_text;
  std::function<void(const std::shared_ptr<WsConnection>&)> on_close;
  // A refused upgrade: the reason, for the log.
  std::function<void(const std::string&)> on_refused;
};

class WsServer {
 public:
  WsServer(asio::io_context& io, std::string path, std::string token, WsHandlers handlers);
  // Binds and listens; returns the port (the one chosen by the system for port 0). Throws
  // std::system_error on failure.
  uint16_t listen(const std::string& host, uint16_t port);
  // Starts accepting connections (on the io_context).
  void start();
  // Sends a text message to every open connection.
  void broadcast(const std::string& text);
  size_t connection_count() const { return connections_.size(); }

  // Largest accepted message, in bytes.
  static constexpr size_t kMaxMessage = 16 * 1024 * 1024;

 private:
  void accept_next();
  void serve(std::shared_ptr<WsConnection> conn);

  asio::io_context& io_;
  asio::ip::tcp::acceptor acceptor_;
  std::string path_;
  std::string token_;
  WsHandlers handlers_;
  std::set<std::shared_ptr<WsConnection>> connections_;
  uint64_t next_id_ = 1;
};

// Sec-WebSocket-Accept for a client key.
std::string websocket_accept_key(const std::string& client_key);
// Decodes %XX escapes (and '+' stays '+'); invalid escapes stay as they are.
std::string percent_decode(const std::string& s);

}  // namespace sidecar
