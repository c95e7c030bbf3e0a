/*
 * Accepts TCP connections, upgrades them to WebSocket and moves messages both ways. accept_next
 * hands each socket to serve, a coroutine that checks the HTTP request, answers it and then reads
 * frames, passing whole messages to on_text. Outgoing frames wait in the connection's outbox_,
 * which start_writer drains one write at a time. The two sides meet in closing_, open_ and
 * writing_, which have no lock and rely on a single thread. Call listen before start, and keep the
 * server alive while its io_context runs, since its handlers hold a plain this.
 */
#include "ws_server.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <map>

namespace sidecar {

namespace {

constexpr uint8_t kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA;

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim_ows(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

struct HttpRequest {
  std::string method, target;
  std::map<std::string, std::string> headers;  // lower-case names
};

// The first and last space of the first line bound the target, so "GET /a?b=c HTTP/1.1" gives
// /a?b=c. A header line without a colon fails the whole request; for a repeated name the last
// value wins.
bool parse_request(const std::string& head, HttpRequest& req) {
  size_t pos = head.find("\r\n");
  std::string first = head.substr(0, pos);
  size_t sp1 = first.find(' ');
  size_t sp2 = first.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  while (pos != std::string::npos && pos + 2 < head.size()) {
    size_t next = head.find("\r\n", pos + 2);
    std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    pos = next;
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    req.headers[lower(line.substr(0, colon))] = trim_ows(line.substr(colon + 1));
  }
  return true;
}

// Splits a comma list and compares whole entries, so "keep-alive, Upgrade" holds upgrade. The
// header value is lowered here, but name and token must come in lower case.
bool header_has_token(const HttpRequest& req, const std::string& name, const std::string& token) {
  auto it = req.headers.find(name);
  if (it == req.headers.end()) return false;
  std::string v = lower(it->second);
  size_t start = 0;
  while (start <= v.size()) {
    size_t comma = v.find(',', start);
    if (trim_ows(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start)) == token) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

// Splits before decoding, so an escaped %26 or %3D stays part of its key or value. The first match
// wins.
std::string query_param(const std::string& query, const std::string& key) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    size_t eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq)) == key) return eq == std::string::npos ? "" : percent_decode(pair.substr(eq + 1));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return {};
}

bool constant_time_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // Collects the differences of all bytes rather than stopping at the first, so the time taken
  // doesn't show where equal-length strings differ.
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string http_refusal(int code, const char* reason) {
  std::string body = std::string(reason) + "\n";
  return "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string frame(uint8_t opcode, const std::string& payload) {
  std::string f;
  // 0x80 marks the frame as final: a message goes out as one frame. The length byte below has no
  // mask bit, as servers send unmasked.
  f.push_back(static_cast<char>(0x80 | opcode));
  size_t n = payload.size();
  // Lengths up to 125 fit the second byte; 126 and 127 there announce a 2-byte or 8-byte length,
  // high byte first. So 300 is sent as 126, 0x01, 0x2C.
  if (n < 126) {
    f.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    f.push_back(static_cast<char>(126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xFF));
  } else {
    f.push_back(static_cast<char>(127));
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xFF));
  }
  f += payload;
  return f;
}

}  // namespace

std::string websocket_accept_key(const std::string& client_key) {
  std::string input = client_key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  unsigned char out[64];
  int len = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len));
}

std::string percent_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits are checked first, so stoi can't throw: "%41" becomes A, while "%4" or "%zz" is
    // copied through.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

WsConnection::WsConnection(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

void WsConnection::send_text(std::string text) { queue_frame(kText, std::move(text)); }

void WsConnection::close() {
  if (!open_ || closing_) return;
  // Set before queueing, so that the writer shuts down the sending side once the outbox is empty,
  // and a second close does nothing.
  closing_ = true;
  queue_frame(kClose, std::string("\x03\xE8", 2));  // 1000: normal closure
}

void WsConnection::queue_frame(uint8_t opcode, std::string payload) {
  if (!open_) return;
  outbox_.push_back(frame(opcode, payload));
  start_writer();
}

void WsConnection::start_writer() {
  // Overlapping async_write calls could mix their bytes on the socket. Frames queued during a
  // write are picked up when its completion handler calls back here.
  if (writing_ || outbox_.empty()) return;
  writing_ = true;
  auto self = shared_from_this();
  // The buffer points into the front string, which therefore stays in the deque until the write
  // completes; push_back doesn't move it. self keeps the connection alive meanwhile.
  asio::async_write(socket_, asio::buffer(outbox_.front()), [self](std::error_code ec, size_t) {
    self->writing_ = false;
    self->outbox_.pop_front();
    if (ec) {
      self->open_ = false;
      self->outbox_.clear();
      std::error_code ignored;
      // Closing the socket also makes a pending read in serve fail, which ends its loop.
      self->socket_.close(ignored);
      return;
    }
    if (self->closing_ && self->outbox_.empty()) {
      std::error_code ignored;
      // Only sending ends here; serve can still read the peer's own close frame.
      self->socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      return;
    }
    self->start_writer();
  });
}

WsServer::WsServer(asio::io_context& io, std::string path, std::string token, WsHandlers handlers)
    : io_(io), acceptor_(io), path_(std::move(path)), token_(std::move(token)), handlers_(std::move(handlers)) {}

uint16_t WsServer::listen(const std::string& host, uint16_t port) {
  asio::ip::tcp::endpoint ep(asio::ip::make_address(host), port);
  acceptor_.open(ep.protocol());
  acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  acceptor_.bind(ep);
  acceptor_.listen();
  return acceptor_.local_endpoint().port();
}

void WsServer::start() { accept_next(); }

void WsServer::broadcast(const std::string& text) {
  // Sending only queues frames and starts asynchronous writes, so connections_ doesn't change
  // during the loop.
  for (const auto& c : connections_) c->send_text(text);
}

void WsServer::accept_next() {
  acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
    if (!ec) {
      auto conn = std::make_shared<WsConnection>(std::move(socket));
      conn->id_ = next_id_++;
      serve(conn);
    }
    // A failed accept doesn't end the chain; it stops once the acceptor is closed.
    if (acceptor_.is_open()) accept_next();
  });
}

void WsServer::serve(std::shared_ptr<WsConnection> conn) {
  asio::co_spawn(
      io_,
      [this, conn]() -> asio::awaitable<void> {
        auto& sock = conn->socket_;
        std::string head;
        // The read may run past the blank line, where n ends; the rest is kept in leftover as the
        // first frame bytes. A head over 16384 bytes raises an error that ends the coroutine
        // without a reply.
        std::size_t n = co_await asio::async_read_until(sock, asio::dynamic_buffer(head, 16384), "\r\n\r\n",
                                                        asio::use_awaitable);
        std::string leftover = head.substr(n);
        head.resize(n);

        HttpRequest req;
        std::string refusal;
        std::string reason;
        if (!parse_request(head, req) || req.method != "GET") {
          refusal = http_refusal(400, "Bad Request");
          reason = "malformed upgrade request";
        } else {
          size_t q = req.target.find('?');
          std::string path = req.target.substr(0, q);
          std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
          if (path != path_) {
            refusal = http_refusal(404, "Not Found");
            reason = "unknown path " + path;
          } else if (!constant_time_equal(query_param(query, "token"), token_)) {
            refusal = http_refusal(401, "Unauthorized");
            reason = "wrong or missing token";
          } else if (!header_has_token(req, "upgrade", "websocket") || !header_has_token(req, "connection", "upgrade") ||
                     req.headers["sec-websocket-key"].empty()) {
            refusal = http_refusal(400, "Bad Request");
            reason = "not a WebSocket upgrade";
          }
        }
        if (!refusal.empty()) {
          if (handlers_.on_refused) handlers_.on_refused(reason);
          co_await asio::async_write(sock, asio::buffer(refusal), asio::use_awaitable);
          std::error_code ignored;
          sock.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
          sock.close(ignored);
          co_return;
        }
        std::string accept = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: " + websocket_accept_key(req.headers["sec-websocket-key"]) +
                             "\r\n\r\n";
        // Written straight to the socket before the connection joins connections_, so no broadcast
        // frame can get ahead of the handshake reply.
        co_await asio::async_write(sock, asio::buffer(accept), asio::use_awaitable);
        connections_.insert(conn);
        if (handlers_.on_open) handlers_.on_open(conn);

        std::string message;
        bool in_message = false;
        // Takes bytes from leftover first and reads only the shortfall: with 3 bytes left and 4
        // wanted, it takes 3 and awaits 1.
        auto read_exact = [&](size_t count) -> asio::awaitable<std::string> {
          std::string out;
          size_t take = std::min(count, leftover.size());
          out = leftover.substr(0, take);
          leftover.erase(0, take);
          if (out.size() < count) {
            size_t have = out.size();
            out.resize(count);
            co_await asio::async_read(sock, asio::buffer(out.data() + have, count - have), asio::use_awaitable);
          }
          co_return out;
        };
        // A failed read throws into the catch below, as does a std::exception from on_text; either
        // way the clean-up after the loop runs.
        try {
          for (;;) {
            std::string h = co_await read_exact(2);
            bool fin = (static_cast<uint8_t>(h[0]) & 0x80) != 0;
            uint8_t opcode = static_cast<uint8_t>(h[0]) & 0x0F;
            bool masked = (static_cast<uint8_t>(h[1]) & 0x80) != 0;
            uint64_t len = static_cast<uint8_t>(h[1]) & 0x7F;
            if (len == 126) {
              std::string e = co_await read_exact(2);
              len = (static_cast<uint64_t>(static_cast<uint8_t>(e[0])) << 8) | static_cast<uint8_t>(e[1]);
            } else if (len == 127) {
              std::string e = co_await read_exact(8);
              len = 0;
              for (char c : e) len = (len << 8) | static_cast<uint8_t>(c);
            }
            // Checked before the payload is read, so no larger buffer is allocated for it. Testing
            // len alone first keeps the sum from wrapping, and the sum holds joined fragments to
            // the same limit.
            if (!masked || len > kMaxMessage || message.size() + len > kMaxMessage) break;  // protocol fault
            std::string mask = co_await read_exact(4);
            std::string payload = co_await read_exact(static_cast<size_t>(len));
            for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);

            if (opcode == kClose) {
              // If closing_ is already set, this frame answers our own close. Otherwise the first
              // two bytes, the status code, are echoed; an empty payload gets an empty close
              // frame.
              if (!conn->closing_) {
                conn->closing_ = true;
                conn->queue_frame(kClose, payload.substr(0, 2));
              }
              break;
            }
            // Control frames may come between fragments, so they are handled without touching
            // message or in_message.
            if (opcode == kPing) {
              conn->queue_frame(kPong, payload);
              continue;
            }
            if (opcode == kPong) continue;
            if (opcode == kText || opcode == kBinary) {
              message = payload;
              in_message = true;
            } else if (opcode == kContinuation && in_message) {
              message += payload;
            } else {
              break;
            }
            if (fin) {
              in_message = false;
              if (handlers_.on_text) handlers_.on_text(conn, message);
              message.clear();
            }
          }
        } catch (const std::exception&) {
          // The peer went away.
        }
        // Erased first, so that in on_close the connection no longer counts in connection_count or
        // gets broadcasts.
        connections_.erase(conn);
        if (handlers_.on_close) handlers_.on_close(conn);
        // Let a queued close frame go out before the socket goes.
        if (!conn->writing_) {
          conn->open_ = false;
          std::error_code ignored;
          sock.close(ignored);
        }
      },
      [conn](std::exception_ptr) {});
}

}  // namespace sidecar
