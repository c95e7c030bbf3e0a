#include "lib/position.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brivane {
namespace {

// A location service whose every step can be made to fail.
struct Script {
  std::optional<std::string> create_error, status_error, start_error, wait_error, coordinate_error, point_error,
      position_error, accuracy_error;
  int32_t status = 0;
  platform::GeoPosition position{31.2304, 121.4737};
  double accuracy = 35.0;
};

class FakeLocator final : public platform::Locator {
 public:
  explicit FakeLocator(const Script& s) : s_(s) {}
  Result<int32_t> status() override { return s_.status_error ? Result<int32_t>(err(*s_.status_error)) : s_.status; }
  Status start_request(int max_age_ms, int timeout_ms) override {
    EXPECT_EQ(max_age_ms, 5000);
    EXPECT_EQ(timeout_ms, 8000);
    return step(s_.start_error);
  }
  Status wait_request() override { return step(s_.wait_error); }
  Status coordinate() override { return step(s_.coordinate_error); }
  Status point() override { return step(s_.point_error); }
  Result<platform::GeoPosition> position() override {
    if (s_.position_error) return err(*s_.position_error);
    return s_.position;
  }
  Result<double> accuracy() override {
    if (s_.accuracy_error) return err(*s_.accuracy_error);
    return s_.accuracy;
  }

 private:
  static Status step(const std::optional<std::string>& e) { return e ? Status(err(*e)) : Status(); }
  Script s_;
};

class FakeService final : public platform::LocationService {
 public:
  explicit FakeService(Script s) : s_(std::move(s)) {}
  Result<std::unique_ptr<platform::Locator>> create_locator() override {
    if (s_.create_error) return err(*s_.create_error);
    return std::unique_ptr<platform::Locator>(std::make_unique<FakeLocator>(s_));
  }

 private:
  Script s_;
};

std::string run(Script s) {
  FakeService service(std::move(s));
  auto r = query_position(service);
  return r.ok() ? position_report_json(r.value()) : "error:" + r.error();
}

TEST(Position, StatusTableWithFailedRequest) {
  struct Row {
    int32_t raw;
    const char* expected;
  } rows[] = {
      {0, R"({"ok":true,"status":"allowed","raw_status":0,"message":"位置服务可用；但获取坐标失败: E","latitude":null,"longitude":null,"accuracy_m":null})"},
      {1, R"({"ok":true,"status":"initializing","raw_status":1,"message":"位置服务初始化中；但获取坐标失败: E","latitude":null,"longitude":null,"accuracy_m":null})"},
      {2, R"({"ok":false,"status":"nodata","raw_status":2,"message":"暂时没有位置数据（可能信号弱/刚开启）；但获取坐标失败: E","latitude":null,"longitude":null,"accuracy_m":null})"},
      {3, R"({"ok":false,"status":"disabled","raw_status":3,"message":"系统位置服务已关闭；但获取坐标失败: E","latitude":null,"longitude":null,"accuracy_m":null})"},
      {4, R"({"ok":false,"status":"unknown","raw_status":4,"message":"LocationStatus 返回了未覆盖的枚举值；但获取坐标失败: E","latitude":null,"longitude":null,"accuracy_m":null})"},
      {5, R"({"ok":false,"status":"denied","raw_status":5,"message":"位置不可用（可能未授权或设备不支持）；但获取坐标失败: E","latitude":null,"longitude":null,"accuracy_m":null})"},
      {-7, R"({"ok":false,"status":"unknown","raw_status":-7,"message":"LocationStatus 返回了未覆盖的枚举值；但获取坐标失败: E","latitude":null,"longitude":null,"accuracy_m":null})"},
      {6, R"({"ok":false,"status":"unknown","raw_status":6,"message":"LocationStatus 返回了未覆盖的枚举值；但获取坐标失败: E","latitude":null,"longitude":null,"accuracy_m":null})"},
  };
  for (const auto& row : rows) {
    Script s;
    s.status = row.raw;
    s.wait_error = "E";
    EXPECT_EQ(run(s), row.expected) << row.raw;
  }
}

TEST(Position, RequestThatCannotStart) {
  Script s;
  s.status = 3;
  s.start_error = "HRESULT(0x80004005)";
  EXPECT_EQ(run(s),
            R"x({"ok":false,"status":"disabled","raw_status":3,"message":"系统位置服务已关闭；创建定位请求失败: HRESULT(0x80004005)","latitude":null,"longitude":null,"accuracy_m":null})x");
}

TEST(Position, SuccessKeepsRawStatusAndShortestNumbers) {
  Script s;
  s.status = 1;
  s.position = {31.0, 121.4737};
  EXPECT_EQ(run(s),
            R"({"ok":true,"status":"allowed","raw_status":1,"message":"成功获取位置","latitude":31.0,"longitude":121.4737,"accuracy_m":35.0})");
  s.accuracy_error = "no accuracy";
  EXPECT_NE(run(s).find(R"("accuracy_m":0.0)"), std::string::npos);
  s.accuracy_error.reset();
  s.position = {std::nan(""), std::numeric_limits<double>::infinity()};
  s.accuracy = -std::numeric_limits<double>::infinity();
  EXPECT_NE(run(s).find(R"("latitude":null,"longitude":null,"accuracy_m":null)"), std::string::npos);
}

TEST(Position, RejectedSteps) {
  auto with = [](auto setter) {
    Script s;
    setter(s);
    return run(s);
  };
  EXPECT_EQ(with([](Script& s) { s.create_error = "X"; }), "error:创建 Geolocator 失败: X");
  EXPECT_EQ(with([](Script& s) { s.status_error = "X"; }), "error:读取 LocationStatus 失败: X");
  EXPECT_EQ(with([](Script& s) { s.coordinate_error = "X"; }), "error:Coordinate 失败: X");
  EXPECT_EQ(with([](Script& s) { s.point_error = "X"; }), "error:Point 失败: X");
  EXPECT_EQ(with([](Script& s) { s.position_error = "X"; }), "error:Position 失败: X");
}

}  // namespace
}  // namespace brivane
