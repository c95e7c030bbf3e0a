// Reading and checking the sidecar's ready and self-check lines, and the answer for the page.
#include <gtest/gtest.h>

#include "sidecar_process/messages.h"

namespace brivane {
namespace {

const char* kReady =
    R"({"type":"ready","host":"127.0.0.1","port":4321,"token":"tok","protocol":"auto-playwright-ws","protocolVersion":1,"sidecarVersion":"1.2.3"})";

TEST(SidecarReadyMessage, ReadsObjectArrayAndExtraKeys) {
  struct Case {
    const char* line;
    bool readable;
  };
  const Case cases[] = {
      {kReady, true},
      {R"({"pid":{"a":[1]},"extra":[1,2],"sidecarVersion":"1.2.3","protocolVersion":1,"protocol":"auto-playwright-ws","token":"tok","port":4321,"host":"127.0.0.1","type":"ready"})", true},
      {R"(["ready","127.0.0.1",4321,"tok","auto-playwright-ws",1,"1.2.3"])", true},
      {R"(["ready","127.0.0.1",4321,"tok","auto-playwright-ws",1])", false},
      {R"(["ready","127.0.0.1",4321,"tok","auto-playwright-ws",1,"1.2.3","x"])", false},
      {R"({"type":"ready","host":"127.0.0.1","port":70000,"token":"t","protocol":"p","protocolVersion":1,"sidecarVersion":"v"})", false},
      {R"({"type":"ready","host":"127.0.0.1","port":-1,"token":"t","protocol":"p","protocolVersion":1,"sidecarVersion":"v"})", false},
      {R"({"type":"ready","host":"127.0.0.1","port":80.5,"token":"t","protocol":"p","protocolVersion":1,"sidecarVersion":"v"})", false},
      {R"({"type":"ready","host":"127.0.0.1","port":80,"token":null,"protocol":"p","protocolVersion":1,"sidecarVersion":"v"})", false},
      {R"({"type":"ready","host":"127.0.0.1","port":80,"protocol":"p","protocolVersion":1,"sidecarVersion":"v"})", false},
      {R"({"type":"ready","type":"ready","host":"127.0.0.1","port":80,"token":"t","protocol":"p","protocolVersion":1,"sidecarVersion":"v"})", false},
      {"ready", false},
  };
  for (const auto& c : cases) {
    auto m = parse_sidecar_ready_message(c.line);
    EXPECT_EQ(m.ok(), c.readable) << c.line;
  }
  auto m = parse_sidecar_ready_message(R"(["ready","127.0.0.1",4321,"tok","auto-playwright-ws",1,"1.2.3"])");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->port, 4321);
  EXPECT_EQ(m->sidecar_version, "1.2.3");
}

TEST(SidecarReadyMessage, ContractChecksNameTheReceivedVersions) {
  auto base = parse_sidecar_ready_message(kReady).value();
  EXPECT_TRUE(check_sidecar_ready_message(base, "1.2.3").ok());
  struct Case {
    const char* what;
    void (*change)(SidecarReadyMessage&);
    const char* expected;
  };
  const Case cases[] = {
      {"protocol", [](SidecarReadyMessage& m) { m.protocol = "Auto-playwright-ws"; }, "version=1.2.3 protocolVersion=1"},
      {"protocol version", [](SidecarReadyMessage& m) { m.protocol_version = 2; }, "version=1.2.3 protocolVersion=2"},
      {"version padded", [](SidecarReadyMessage& m) { m.sidecar_version = "1.2.3 "; }, "version=1.2.3  protocolVersion=1"},
      {"version case", [](SidecarReadyMessage& m) { m.sidecar_version = "1.2.3-RC"; }, "version=1.2.3-RC protocolVersion=1"},
      {"host name", [](SidecarReadyMessage& m) { m.host = "localhost"; }, "version=1.2.3 protocolVersion=1"},
      {"ipv6 loopback", [](SidecarReadyMessage& m) { m.host = "::1"; }, "version=1.2.3 protocolVersion=1"},
      {"port zero", [](SidecarReadyMessage& m) { m.port = 0; }, "version=1.2.3 protocolVersion=1"},
      {"blank token", [](SidecarReadyMessage& m) { m.token = " \t\u3000"; }, "version=1.2.3 protocolVersion=1"},
      {"empty token", [](SidecarReadyMessage& m) { m.token = ""; }, "version=1.2.3 protocolVersion=1"},
  };
  for (const auto& c : cases) {
    auto m = base;
    c.change(m);
    auto checked = check_sidecar_ready_message(m, "1.2.3");
    ASSERT_FALSE(checked.ok()) << c.what;
    EXPECT_EQ(checked.error(), std::string("Sidecar ready 契约不兼容：") + c.expected) << c.what;
  }
  // The expected version is compared byte for byte.
  EXPECT_FALSE(check_sidecar_ready_message(base, "1.2.3 ").ok());
}

TEST(SidecarReadyMessage, AnswerKeepsDeclarationOrderAndValues) {
  auto m = parse_sidecar_ready_message(
                R"({"sidecarVersion":"1.2.3","protocolVersion":1,"protocol":"auto-playwright-ws","token":"t\"k 云","port":4321,"host":"127.0.0.1","type":"ready"})")
               .value();
  EXPECT_EQ(write_sidecar_ready_message(m),
            R"({"type":"ready","host":"127.0.0.1","port":4321,"token":"t\"k 云","protocol":"auto-playwright-ws","protocolVersion":1,"sidecarVersion":"1.2.3"})");
}

TEST(SidecarSelfCheck, ReadAndContract) {
  struct Case {
    const char* line;
    const char* read_error;  // nullptr: readable
    bool passes;
  };
  const Case cases[] = {
      {R"({"type":"self_check","ok":true,"sidecarVersion":"1.0.0","protocol":"auto-playwright-ws","protocolVersion":1,"flows":["invoice"]})", nullptr, true},
      {R"(   {"type":"self_check","ok":true,"sidecarVersion":"1.0.0","protocol":"auto-playwright-ws","protocolVersion":1,"flows":["login","invoice"]})", nullptr, true},
      {R"(["self_check",true,"1.0.0","auto-playwright-ws",1,["invoice"]])", nullptr, true},
      // five values: flows empty, so the contract fails
      {R"(["self_check",true,"1.0.0","auto-playwright-ws",1])", nullptr, false},
      {R"({"type":"self_check","ok":true,"sidecarVersion":"1.0.0","protocol":"auto-playwright-ws","protocolVersion":1})", nullptr, false},
      {R"({"type":"self_check","ok":true,"sidecarVersion":"1.0.0","protocol":"auto-playwright-ws","protocolVersion":1,"flows":["Invoice","invoice "]})", nullptr, false},
      {R"({"type":"self_check","ok":false,"sidecarVersion":"1.0.0","protocol":"auto-playwright-ws","protocolVersion":1,"flows":["invoice"]})", nullptr, false},
      {R"({"type":"selfcheck","ok":true,"sidecarVersion":"1.0.0","protocol":"auto-playwright-ws","protocolVersion":1,"flows":["invoice"]})", nullptr, false},
      {R"({"type":"self_check","ok":true,"sidecarVersion":"1.0.0","protocol":"auto-playwright-ws","protocolVersion":2,"flows":["invoice"]})", nullptr, false},
      {R"(["self_check",true,"1.0.0","auto-playwright-ws"])",
       "invalid length 4, expected struct SidecarSelfCheck with 6 elements at line 1 column 48", false},
      {R"({"type":"self_check","sidecarVersion":"1.0.0","protocol":"auto-playwright-ws","protocolVersion":1})",
       "missing field `ok` at line 1 column 97", false},
  };
  for (const auto& c : cases) {
    auto check = parse_sidecar_self_check(c.line);
    if (c.read_error) {
      ASSERT_FALSE(check.ok()) << c.line;
      EXPECT_EQ(check.error(), c.read_error);
      continue;
    }
    ASSERT_TRUE(check.ok()) << c.line << ": " << check.error();
    auto tested = check_sidecar_self_check(check.value());
    EXPECT_EQ(tested.ok(), c.passes) << c.line;
    if (!tested.ok()) {
      EXPECT_EQ(tested.error(), "Sidecar 自检契约不兼容");
    }
  }
  // `ok` as a string and an ideographic space before the value are reader faults.
  EXPECT_FALSE(parse_sidecar_self_check(R"({"type":"self_check","ok":"true","sidecarVersion":"1","protocol":"p","protocolVersion":1})").ok());
  EXPECT_FALSE(parse_sidecar_self_check("\u3000{\"type\":\"self_check\"}").ok());
}

TEST(SidecarCommandLines, ApiBasePassedUnchangedAsOneArgument) {
  EXPECT_EQ(sidecar_serve_arguments(" https://a b/api/ "),
            (std::vector<std::string>{"serve", "--port", "0", "--api-base", " https://a b/api/ "}));
  EXPECT_EQ(sidecar_self_check_arguments(), (std::vector<std::string>{"self-check"}));
}

}  // namespace
}  // namespace brivane
