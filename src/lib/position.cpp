#include "lib/position.h"

#include <cmath>

#include "lib/command_bodies.h"

namespace brivane {

namespace {

struct StatusRow {
  const char* key;
  const char* text;
  bool usable;
};

StatusRow status_row(int32_t raw) {
  switch (raw) {
    case 0: return {"allowed", "位置服务可用", true};
    case 1: return {"initializing", "位置服务初始化中", true};
    case 2: return {"nodata", "暂时没有位置数据（可能信号弱/刚开启）", false};
    case 3: return {"disabled", "系统位置服务已关闭", false};
    case 5: return {"denied", "位置不可用（可能未授权或设备不支持）", false};
    default: return {"unknown", "LocationStatus 返回了未覆盖的枚举值", false};
  }
}

Json number_or_null(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

constexpr int kMaxAgeMs = 5000;

}  // namespace

std::string position_report_json(const PositionReport& r) {
  Json j = Json::object();
  j["ok"] = r.ok;
  j["status"] = r.status;
  j["raw_status"] = r.raw_status;
  j["message"] = r.message;
  j["latitude"] = number_or_null(r.latitude);
  j["longitude"] = number_or_null(r.longitude);
  j["accuracy_m"] = number_or_null(r.accuracy_m);
  return json::to_compact(j);
}

Result<PositionReport> query_position(platform::LocationService& service, int timeout_ms) {
  auto locator = service.create_locator();
  if (!locator.ok()) return err("创建 Geolocator 失败: " + locator.error());
  auto& loc = *locator.value();

  auto raw = loc.status();
  if (!raw.ok()) return err("读取 LocationStatus 失败: " + raw.error());
  StatusRow row = status_row(raw.value());

  auto answered_failure = [&](const std::string& what, const std::string& cause) {
    PositionReport r;
    r.ok = row.usable;
    r.status = row.key;
    r.raw_status = raw.value();
    r.message = std::string(row.text) + "；" + what + cause;
    return r;
  };

  if (auto started = loc.start_request(kMaxAgeMs, timeout_ms); !started.ok()) {
    return answered_failure("创建定位请求失败: ", started.error());
  }
  if (auto done = loc.wait_request(); !done.ok()) {
    return answered_failure("但获取坐标失败: ", done.error());
  }
  if (auto c = loc.coordinate(); !c.ok()) return err("Coordinate 失败: " + c.error());
  if (auto p = loc.point(); !p.ok()) return err("Point 失败: " + p.error());
  auto pos = loc.position();
  if (!pos.ok()) return err("Position 失败: " + pos.error());
  auto acc = loc.accuracy();

  PositionReport r;
  r.ok = true;
  r.status = "allowed";
  r.raw_status = raw.value();
  r.message = "成功获取位置";
  r.latitude = pos->latitude;
  r.longitude = pos->longitude;
  r.accuracy_m = acc.ok() ? acc.value() : 0.0;
  return r;
}

namespace commands {

Task<Result<Json>> get_position(CommandContext&) {
  auto joined = co_await spawn_blocking_wait([] { return query_position(platform::system_location_service()); });
  if (!joined.ok()) co_return err("spawn_blocking join 失败: " + joined.error());
  auto report = std::move(joined).value();
  if (!report.ok()) co_return report.failure();
  co_return json::parse(position_report_json(report.value())).value();
}

}  // namespace commands
}  // namespace brivane
