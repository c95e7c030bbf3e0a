// The stand-in's WebSocket server and request protocol, driven by a raw client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "protocol.h"
#include "ws_server.h"

namespace sidecar {
namespace {

// A minimal client: the upgrade, masked frames out, frames in.
class Client {
 public:
  Client(uint16_t port, const std::string& target) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string req = "GET " + target +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    send_raw(req);
    while (buf_.find("\r\n\r\n") == std::string::npos && fill()) {
    }
    size_t end = buf_.find("\r\n\r\n");
    head_ = buf_.substr(0, end);
    buf_.erase(0, end == std::string::npos ? buf_.size() : end + 4);
  }
  ~Client() { ::close(fd_); }
  std::string status() const { return head_.substr(0, head_.find("\r\n")); }
  const std::string& head() const { return head_; }

  void send_frame(uint8_t first_byte, const std::string& payload) {
    std::string f;
    f.push_back(static_cast<char>(first_byte));
    if (payload.size() < 126) {
      f.push_back(static_cast<char>(0x80 | payload.size()));
    } else {
      f.push_back(static_cast<char>(0x80 | 126));
      f.push_back(static_cast<char>(payload.size() >> 8));
      f.push_back(static_cast<char>(payload.size() & 0xFF));
    }
    const char mask[4] = {0x0A, 0x1B, 0x2C, 0x3D};
    f.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    send_raw(f);
  }
  void send_text(const std::string& text) { send_frame(0x81, text); }

  // The next frame as {opcode, payload}; opcode -1 when the connection ended.
  std::pair<int, std::string> read_frame() {
    while (buf_.size() < 2 && fill()) {
    }
    if (buf_.size() < 2) return {-1, ""};
    size_t len = static_cast<uint8_t>(buf_[1]) & 0x7F, at = 2;
    if (len == 126) {
      while (buf_.size() < 4 && fill()) {
      }
      len = (static_cast<size_t>(static_cast<uint8_t>(buf_[2])) << 8) | static_cast<uint8_t>(buf_[3]);
      at = 4;
    }
    while (buf_.size() < at + len && fill()) {
    }
    if (buf_.size() < at + len) return {-1, ""};
    int opcode = static_cast<uint8_t>(buf_[0]) & 0x0F;
    std::string payload = buf_.substr(at, len);
    buf_.erase(0, at + len);
    return {opcode, payload};
  }

  void send_raw(const std::string& s) { ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }

 private:
  bool fill() {
    char b[4096];
    ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n <= 0) return false;
    buf_.append(b, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  std::string buf_, head_;
};

class WsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WsHandlers h;
    h.on_text = [this](const std::shared_ptr<WsConnection>& c, const std::string& frame) {
      std::string reply = protocol_.reply_to(frame);
      if (!reply.empty()) c->send_text(reply);
    };
    h.on_refused = [this](const std::string& reason) { refusals_.push_back(reason); };
    server_ = std::make_unique<WsServer>(io_, "/ws", "s3cr%t+", h);
    port_ = server_->listen("127.0.0.1", 0);
    server_->start();
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    io_.stop();
    thread_.join();
  }
  std::string ok_target() const { return "/ws?a=1&token=s3cr%25t%2B"; }

  asio::io_context io_;
  Protocol protocol_;
  std::unique_ptr<WsServer> server_;
  std::vector<std::string> refusals_;
  uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(WsServerTest, AdmitsOnlyTheTokenOnThePath) {
  struct Case {
    std::string target;
    std::string status;
  };
  const Case cases[] = {
      {ok_target(), "HTTP/1.1 101 Switching Protocols"},
      {"/ws?token=s3cr%25t", "HTTP/1.1 401 Unauthorized"},
      {"/ws?token=S3CR%25T%2B", "HTTP/1.1 401 Unauthorized"},
      {"/ws", "HTTP/1.1 401 Unauthorized"},
      {"/other?token=s3cr%25t%2B", "HTTP/1.1 404 Not Found"},
      {"/ws/?token=s3cr%25t%2B", "HTTP/1.1 404 Not Found"},
  };
  for (const auto& c : cases) {
    Client client(port_, c.target);
    EXPECT_EQ(client.status(), c.status) << c.target;
  }
  Client accepted(port_, ok_target());
  EXPECT_NE(accepted.head().find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
}

TEST_F(WsServerTest, RequestsGetRepliesInOrder) {
  Client c(port_, ok_target());
  ASSERT_EQ(c.status(), "HTTP/1.1 101 Switching Protocols");
  c.send_text("not json");  // no reply; the connection stays up
  c.send_text("[1,2]");
  c.send_text(R"({"id":"req_1","type":"ping"})");
  c.send_text(R"({"id":"req_2","type":"no_such_request","payload":{}})");
  // A request in three fragments, with a control frame between them.
  c.send_frame(0x01, R"({"id":"req_3",)");
  c.send_frame(0x89, "are you there");
  c.send_frame(0x00, R"("type":)");
  c.send_frame(0x80, R"("ping"})");
  EXPECT_EQ(c.read_frame(), std::make_pair(1, std::string(R"({"id":"req_1","ok":true,"type":"pong"})")));
  EXPECT_EQ(c.read_frame(),
            std::make_pair(1, std::string(R"({"id":"req_2","ok":false,"error":{"message":"unsupported request type: no_such_request"}})")));
  EXPECT_EQ(c.read_frame(), std::make_pair(0xA, std::string("are you there")));
  EXPECT_EQ(c.read_frame(), std::make_pair(1, std::string(R"({"id":"req_3","ok":true,"type":"pong"})")));
  // A long message (16-bit length).
  std::string big = R"({"id":"req_4","type":"ping","payload":{"pad":")" + std::string(3000, 'p') + "\"}}";
  c.send_text(big);
  EXPECT_EQ(c.read_frame(), std::make_pair(1, std::string(R"({"id":"req_4","ok":true,"type":"pong"})")));
  // Close handshake: the server answers with a close frame.
  c.send_frame(0x88, std::string("\x03\xE8", 2));
  EXPECT_EQ(c.read_frame().first, 0x8);
  EXPECT_EQ(c.read_frame().first, -1);
}

TEST_F(WsServerTest, UnmaskedOrOversizedFramesEndTheConnection) {
  // A client frame without a mask is a protocol fault.
  Client unmasked(port_, ok_target());
  unmasked.send_raw(std::string("\x81\x1e") + R"({"id":"a","type":"ping","x":0})");
  EXPECT_EQ(unmasked.read_frame().first, -1);
  // A frame announcing more than the largest message is refused before it is read.
  Client oversized(port_, ok_target());
  std::string head = "\x81\xFF";
  for (int i = 7; i >= 0; --i) head.push_back(static_cast<char>(((WsServer::kMaxMessage + 1) >> (8 * i)) & 0xFF));
  oversized.send_raw(head + "abcd");
  EXPECT_EQ(oversized.read_frame().first, -1);
  // The server still serves others.
  Client fine(port_, ok_target());
  fine.send_text(R"({"id":"b","type":"ping"})");
  EXPECT_EQ(fine.read_frame(), std::make_pair(1, std::string(R"({"id":"b","ok":true,"type":"pong"})")));
}

TEST(Protocol, HandlersAndTaskEvents) {
  Protocol p;
  p.handle("echo", [](const Json& payload, Json& reply) { reply["echo"] = payload; });
  p.handle("fail", [](const Json&, Json&) { throw RequestError{"不行"}; });
  EXPECT_EQ(p.reply_to(R"({"id":"1","type":"echo","payload":{"x":[1]}})"), R"({"id":"1","ok":true,"echo":{"x":[1]}})");
  EXPECT_EQ(p.reply_to(R"({"id":"2","type":"fail"})"), R"({"id":"2","ok":false,"error":{"message":"不行"}})");
  EXPECT_EQ(p.reply_to(R"({"type":"ping"})"), R"({"id":null,"ok":true,"type":"pong"})");
  EXPECT_EQ(Protocol::task_event({{"taskId", "t1"}, {"type", "ignored"}}), R"({"type":"task_event","taskId":"t1"})");
}

TEST(Protocol, DeferredHandlersAnswerOnceWhenTheyAreDone) {
  Protocol p;
  std::vector<Deferred> waiting;
  p.handle_deferred("later", [&](const Json&, Deferred respond) { waiting.push_back(std::move(respond)); });
  p.handle_deferred("refused", [](const Json&, Deferred) { throw RequestError{"不行"}; });
  std::vector<std::string> sent;
  auto send = [&](std::string reply) { sent.push_back(std::move(reply)); };
  EXPECT_TRUE(p.answer(R"({"id":"a","type":"later"})", send));
  EXPECT_TRUE(p.answer(R"({"id":"b","type":"later"})", send));
  EXPECT_TRUE(p.answer(R"({"id":"c","type":"refused"})", send));
  EXPECT_FALSE(p.answer("[1]", send));
  ASSERT_EQ(sent, std::vector<std::string>{R"({"id":"c","ok":false,"error":{"message":"不行"}})"});
  ASSERT_EQ(waiting.size(), 2u);
  waiting[1].fail("被占用");
  waiting[0].ok({{"task_id", "t1"}});
  waiting[0].fail("too late");  // a second answer is dropped
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"id":"c","ok":false,"error":{"message":"不行"}})",
                                            R"({"id":"b","ok":false,"error":{"message":"被占用"}})",
                                            R"({"id":"a","ok":true,"task_id":"t1"})"}));
}

}  // namespace
}  // namespace sidecar
