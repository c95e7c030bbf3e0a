#include "sidecar_process/messages.h"

#include "core/text.h"

namespace brivane {

namespace {

using json::Kind;

constexpr json::Field kReadyFields[] = {
    json::required("type", Kind::String),
    json::required("host", Kind::String),
    json::required("port", Kind::U16),
    json::required("token", Kind::String),
    json::required("protocol", Kind::String),
    json::required("protocolVersion", Kind::U32),
    json::required("sidecarVersion", Kind::String),
};
constexpr json::Schema kReadySchema{"SidecarReadyMessage", kReadyFields};

constexpr json::Field kSelfCheckFields[] = {
    json::required("type", Kind::String),
    json::required("ok", Kind::Bool),
    json::required("sidecarVersion", Kind::String),
    json::required("protocol", Kind::String),
    json::required("protocolVersion", Kind::U32),
    json::optional("flows", Kind::StringList),
};
constexpr json::Schema kSelfCheckSchema{"SidecarSelfCheck", kSelfCheckFields};

}  // namespace

Result<SidecarReadyMessage> parse_sidecar_ready_message(std::string_view line) {
  auto read = json::read_record(line, kReadySchema);
  if (!read.ok()) return read.failure();
  const Json& j = read.value();
  SidecarReadyMessage m;
  m.type = j["type"].get<std::string>();
  m.host = j["host"].get<std::string>();
  m.port = j["port"].get<uint16_t>();
  m.token = j["token"].get<std::string>();
  m.protocol = j["protocol"].get<std::string>();
  m.protocol_version = j["protocolVersion"].get<uint32_t>();
  m.sidecar_version = j["sidecarVersion"].get<std::string>();
  return m;
}

Result<SidecarSelfCheck> parse_sidecar_self_check(std::string_view line) {
  auto read = json::read_record(line, kSelfCheckSchema);
  if (!read.ok()) return read.failure();
  const Json& j = read.value();
  SidecarSelfCheck c;
  c.type = j["type"].get<std::string>();
  c.ok = j["ok"].get<bool>();
  c.sidecar_version = j["sidecarVersion"].get<std::string>();
  c.protocol = j["protocol"].get<std::string>();
  c.protocol_version = j["protocolVersion"].get<uint32_t>();
  if (j.contains("flows")) c.flows = j["flows"].get<std::vector<std::string>>();
  return c;
}

Status check_sidecar_ready_message(const SidecarReadyMessage& m, std::string_view expected_version) {
  bool passes = m.protocol == kSidecarProtocolName && m.protocol_version == kSidecarProtocolVersion &&
                m.sidecar_version == expected_version && m.host == kSidecarLoopbackHost && m.port != 0 &&
                !text::is_blank(m.token);
  if (passes) return {};
  return err("Sidecar ready 契约不兼容：version=" + m.sidecar_version +
             " protocolVersion=" + std::to_string(m.protocol_version));
}

Status check_sidecar_self_check(const SidecarSelfCheck& c) {
  bool has_flow = false;
  for (const auto& f : c.flows) has_flow = has_flow || f == kSidecarRequiredFlow;
  if (c.type == "self_check" && c.ok && c.protocol == kSidecarProtocolName &&
      c.protocol_version == kSidecarProtocolVersion && has_flow) {
    return {};
  }
  return err("Sidecar 自检契约不兼容");
}

Json sidecar_ready_message_to_json(const SidecarReadyMessage& m) {
  Json j = Json::object();
  j["type"] = m.type;
  j["host"] = m.host;
  j["port"] = m.port;
  j["token"] = m.token;
  j["protocol"] = m.protocol;
  j["protocolVersion"] = m.protocol_version;
  j["sidecarVersion"] = m.sidecar_version;
  return j;
}

std::string write_sidecar_ready_message(const SidecarReadyMessage& m) {
  return json::to_compact(sidecar_ready_message_to_json(m));
}

Json sidecar_self_check_to_json(const SidecarSelfCheck& c) {
  Json j = Json::object();
  j["type"] = c.type;
  j["ok"] = c.ok;
  j["sidecarVersion"] = c.sidecar_version;
  j["protocol"] = c.protocol;
  j["protocolVersion"] = c.protocol_version;
  j["flows"] = c.flows;
  return j;
}

std::vector<std::string> sidecar_serve_arguments(std::string_view api_base) {
  return {"serve", "--port", "0", "--api-base", std::string(api_base)};
}

std::vector<std::string> sidecar_self_check_arguments() { return {"self-check"}; }

}  // namespace brivane
