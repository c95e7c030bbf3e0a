// Release manifest checks, the comparison with what is installed, and the manifest request.
#include "sidecar_component/update.h"

#include <gtest/gtest.h>

#include "support.h"

namespace brivane::component {
namespace {

namespace t = brivane::testing;

SidecarReleaseManifest valid_manifest() {
  SidecarReleaseManifest m;
  m.schema_version = 1;
  m.version = "1.4.0";
  m.protocol_version = 1;
  m.url = trusted_download_prefix() + "brivane-auto-playwright-sidecar.exe";
  m.size = 1'048'576;
  m.sha256 = std::string(64, 'a');
  m.signature = "c2lnbmF0dXJl";
  return m;
}

TEST(ValidateManifest, FirstFailingConditionDecides) {
  const AppInfo app{"0.0.32"};
  std::string prefix = trusted_download_prefix();
  std::string upper_prefix = prefix;
  upper_prefix.replace(0, 4, "HTTP");
  struct Case { const char* what; std::function<void(SidecarReleaseManifest&)> change; std::string error; };
  std::vector<Case> cases = {
      {"valid", [](auto&) {}, ""},
      {"schema and protocol 2", [](auto& m) { m.schema_version = 2; m.protocol_version = 2; }, "不支持的 Sidecar 清单版本：2"},
      {"version", [](auto& m) { m.version = "v1.4.0"; },
       "Sidecar 版本不是合法 SemVer：unexpected character 'v' while parsing major version number"},
      {"protocol", [](auto& m) { m.protocol_version = 2; }, "Sidecar 协议版本不兼容：应用支持 1，更新要求 2"},
      {"url elsewhere", [](auto& m) { m.url = "https://example.com/download/brivane/x.exe"; }, "Sidecar 下载地址不在受信任的发布目录"},
      {"url upper-case scheme", [&](auto& m) { m.url = upper_prefix + "x.exe"; }, "Sidecar 下载地址不在受信任的发布目录"},
      {"url shorter than the prefix", [&](auto& m) { m.url = prefix.substr(0, prefix.size() - 1); }, "Sidecar 下载地址不在受信任的发布目录"},
      {"url equal to the prefix", [&](auto& m) { m.url = prefix; }, ""},
      {"size one below 1 MiB", [](auto& m) { m.size = 1'048'575; }, "Sidecar 清单文件大小异常"},
      {"sha256 upper case", [](auto& m) { m.sha256 = std::string(64, 'F'); }, ""},
      {"sha256 63 digits", [](auto& m) { m.sha256 = std::string(63, 'a'); }, "Sidecar 清单 SHA-256 不合法"},
      {"sha256 not hex", [](auto& m) { m.sha256 = std::string(63, 'a') + "g"; }, "Sidecar 清单 SHA-256 不合法"},
      {"signature blank", [](auto& m) { m.signature = " \n\t\u3000"; }, "Sidecar 清单缺少文件签名"},
      {"min version equal", [](auto& m) { m.min_app_version = "0.0.32"; }, ""},
      {"min version lower", [](auto& m) { m.min_app_version = "0.0.9"; }, ""},
      {"min version with prefix", [](auto& m) { m.min_app_version = "v0.0.1"; },
       "Sidecar 最低应用版本不合法：unexpected character 'v' while parsing major version number"},
      {"min version higher", [](auto& m) { m.min_app_version = "0.1.0"; }, "当前应用版本过低，Sidecar 至少需要 v0.1.0"},
      {"min version pre-release above", [](auto& m) { m.min_app_version = "0.0.33-rc.1"; }, "当前应用版本过低，Sidecar 至少需要 v0.0.33-rc.1"},
  };
  for (const Case& c : cases) {
    auto m = valid_manifest();
    c.change(m);
    auto st = validate_manifest(app, m);
    EXPECT_EQ(st.ok() ? std::string() : st.error(), c.error) << c.what;
  }
}

InstalledSlot installed(std::string version) { return InstalledSlot{std::move(version), 1, 2'000'000, std::string(64, 'a'), "sig", 1}; }

TEST(UpdateCheck, ComparesWithThePendingOrElseTheActiveRecord) {
  struct Case {
    const char* what;
    ComponentStateFile state;
    std::string offered;
    bool available;
    Json current;
  };
  ComponentStateFile nothing;
  ComponentStateFile pending_and_active;
  pending_and_active.active_slot = SidecarSlot::A;
  pending_and_active.pending_slot = SidecarSlot::B;
  pending_and_active.slots.a = installed("1.2.0");
  pending_and_active.slots.b = installed("1.3.0");
  ComponentStateFile pending_without_record = pending_and_active;
  pending_without_record.slots.b.reset();
  auto active = [](std::string v) {
    ComponentStateFile s;
    s.active_slot = SidecarSlot::A;
    s.slots.a = installed(std::move(v));
    return s;
  };
  std::vector<Case> cases = {
      {"nothing installed", nothing, "1.0.0", true, nullptr},
      {"pending equal", pending_and_active, "1.3.0", false, "1.3.0"},
      {"pending record missing", pending_without_record, "1.3.0", true, "1.2.0"},
      {"pre-release of the installed", active("1.2.0"), "1.2.0-rc.1", false, "1.2.0"},
      {"build metadata above", active("1.2.0"), "1.2.0+b1", true, "1.2.0"},
      {"numeric minor", active("1.9.0"), "1.10.0", true, "1.9.0"},
      {"older", active("2.0.0"), "1.10.0", false, "2.0.0"},
      {"installed not SemVer", active("latest"), "1.0.0", true, "latest"},
  };
  for (const Case& c : cases) {
    auto m = valid_manifest();
    m.version = c.offered;
    m.notes = "notes";
    Json check = build_update_check(c.state, m);
    EXPECT_EQ(check["available"], c.available) << c.what;
    EXPECT_EQ(check["currentVersion"], c.current) << c.what;
    EXPECT_EQ(check["componentStatus"], component_status_summary(c.state)) << c.what;
    std::vector<std::string> keys;
    for (auto& [k, v] : check.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"componentStatus", "available", "currentVersion", "version", "protocolVersion",
                                              "size", "notes"}));
    EXPECT_EQ(check["version"], c.offered);
    EXPECT_EQ(check["notes"], "notes");
  }
}

TEST(DownloadTarget, IsTheSlotThatIsNotActive) {
  ComponentStateFile s;
  EXPECT_EQ(download_target_slot(s), SidecarSlot::A);
  s.active_slot = SidecarSlot::A;
  s.pending_slot = SidecarSlot::B;
  EXPECT_EQ(download_target_slot(s), SidecarSlot::B);
  s.active_slot = SidecarSlot::B;
  EXPECT_EQ(download_target_slot(s), SidecarSlot::A);
}

TEST(FetchManifest, ReadsTheManifestOrReportsWhyNot) {
  t::ReleaseHostDouble host;
  auto client = t::test_client();
  const std::string path = "/download/brivane/sidecar.json";
  const std::string good =
      R"({"schemaVersion":1,"version":"1.4.0","protocolVersion":1,"url":"u","size":1048576,"sha256":"a","signature":"s","releasedAt":"x"})";
  struct Case { Json route; std::string error; bool prefix_only = false; };
  std::vector<Case> cases = {
      {{{"body", good}}, ""},
      {{{"body", ""}, {"status", 404}}, "请求 Sidecar 更新清单失败：HTTP 404 Not Found"},
      {{{"body", ""}}, "解析 Sidecar 更新清单失败：", true},
      {{{"body", good.substr(0, good.size() - 1) + R"(,"notes":null})"}}, "解析 Sidecar 更新清单失败：", true},
      {{{"body", good + " x"}}, "解析 Sidecar 更新清单失败：", true},
  };
  for (const Case& c : cases) {
    Json routes = Json::object();
    routes[path] = c.route;
    host.set_routes(routes);
    auto m = fetch_release_manifest(*client, host.url(path));
    if (c.error.empty()) {
      ASSERT_TRUE(m.ok()) << m.error();
      EXPECT_EQ(m->notes, "");
      EXPECT_FALSE(m->min_app_version.has_value());
    } else {
      ASSERT_FALSE(m.ok()) << c.route.dump();
      if (c.prefix_only) EXPECT_TRUE(m.error().starts_with(c.error) && m.error().size() > c.error.size()) << m.error();
      else EXPECT_EQ(m.error(), c.error);
    }
  }
  auto unreachable = fetch_release_manifest(*client, "http://127.0.0.1:" + std::to_string(t::free_port()) + path);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_TRUE(unreachable.error().starts_with("请求 Sidecar 更新清单失败：")) << unreachable.error();
}

}  // namespace
}  // namespace brivane::component
