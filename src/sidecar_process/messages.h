#pragma once
// The sidecar's two lines on standard output (the ready message of a serve run, the result of a
// self-check run), the checks the host applies to them, and the two command lines.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace brivane {

inline constexpr std::string_view kSidecarProtocolName = "auto-playwright-ws";
inline constexpr uint32_t kSidecarProtocolVersion = 1;
inline constexpr std::string_view kSidecarLoopbackHost = "127.0.0.1";
inline constexpr std::string_view kSidecarRequiredFlow = "invoice";

// The ready line of a serve run; also the answer of `start_managed_sidecar`.
struct SidecarReadyMessage {
  std::string type;
  std::string host;
  uint16_t port = 0;
  std::string token;
  std::string protocol;
  uint32_t protocol_version = 0;
  std::string sidecar_version;

  bool operator==(const SidecarReadyMessage&) const = default;
};

// The line of a self-check run.
struct SidecarSelfCheck {
  std::string type;
  bool ok = false;
  std::string sidecar_version;
  std::string protocol;
  uint32_t protocol_version = 0;
  std::vector<std::string> flows;  // absent reads as empty

  bool operator==(const SidecarSelfCheck&) const = default;
};

// Reads a record from one line of text (exactly one JSON value, object or array form). The
// failure text is the reader's ("missing field `port` at line 1 column 80").
Result<SidecarReadyMessage> parse_sidecar_ready_message(std::string_view line);
Result<SidecarSelfCheck> parse_sidecar_self_check(std::string_view line);

// Tests 2 to 7 of a ready message (protocol, protocol version, the expected version byte for
// byte, loopback host, a non-zero port, a non-blank token). Failure:
// "Sidecar ready 契约不兼容：version={sidecarVersion} protocolVersion={protocolVersion}".
Status check_sidecar_ready_message(const SidecarReadyMessage& message, std::string_view expected_version);
// Tests of a self-check (kind, ok, protocol, protocol version, the "invoice" flow).
// Failure: "Sidecar 自检契约不兼容".
Status check_sidecar_self_check(const SidecarSelfCheck& check);

// The ready message for the interface: a JSON object with the seven keys in declaration order.
Json sidecar_ready_message_to_json(const SidecarReadyMessage& message);
// The same as compact JSON text.
std::string write_sidecar_ready_message(const SidecarReadyMessage& message);
Json sidecar_self_check_to_json(const SidecarSelfCheck& check);

// The arguments after the executable path.
std::vector<std::string> sidecar_serve_arguments(std::string_view api_base);
std::vector<std::string> sidecar_self_check_arguments();

}  // namespace brivane
