#include "config/application_context.h"

#include <cctype>
#include <algorithm>
#include <charconv>

#include "brivane/build_settings.h"
#include "lib/origins.h"

namespace brivane::config {

namespace {

// The origin "https://host" with and without a leading "www." label; one entry for an address.
std::vector<std::string> with_and_without_www(const std::string& origin) {
  auto sep = origin.find("://");
  if (sep == std::string::npos) return {origin};
  std::string scheme = origin.substr(0, sep + 3), host = origin.substr(sep + 3);
  if (host.empty() || std::isdigit(static_cast<unsigned char>(host[0]))) return {origin};
  std::string bare = host.starts_with("www.") ? host.substr(4) : host;
  return {scheme + bare, scheme + "www." + bare};
}

bool looks_like_url(std::string_view s) {
  auto sep = s.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  for (char c : s.substr(0, sep))
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  return s.size() > sep + 3 && s[sep + 3] != '/';
}

// A 32 × 32 RGBA picture: a rounded blue square with a light frame.
WindowIcon default_icon() {
  WindowIcon icon{32, 32, std::vector<uint8_t>(32 * 32 * 4, 0)};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      int dx = std::max({0, 4 - x, x - 27}), dy = std::max({0, 4 - y, y - 27});
      if (dx * dx + dy * dy > 16) continue;
      uint8_t* p = &icon.rgba[(y * 32 + x) * 4];
      bool frame = x >= 7 && x <= 24 && y >= 7 && y <= 24 && (x <= 9 || x >= 22 || y <= 9 || y >= 22);
      p[0] = frame ? 0xe6 : 0x1f;
      p[1] = frame ? 0xf4 : 0x6f;
      p[2] = frame ? 0xff : 0xeb;
      p[3] = 0xff;
    }
  }
  return icon;
}

}  // namespace

std::string policy_header(const SecurityPolicy& policy) {
  std::string out;
  for (const auto& d : policy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

Result<ApplicationContext> build_application_context(const shell::PackedInterface& packed,
                                                     const ContextInputs& inputs) {
  ApplicationContext ctx;
  AppConfig& c = ctx.config;
  c.product_name = build::kProductName;
  c.main_binary_name = build::kProductName;
  c.version = inputs.version;
  c.identifier = build::kAppIdentifier;

  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = c.product_name;
  w.min_width = 1200;
  w.min_height = 900;
  w.center = true;
  w.devtools = true;
  c.windows.push_back(w);

  std::vector<std::string> connect = {"'self'", "ipc:", "http://ipc.localhost"};
  for (auto& o : with_and_without_www(api_origin())) connect.push_back(o);
  connect.push_back("https://tunnel.brivane.com");
  connect.push_back("http://127.0.0.1:8000");
  connect.push_back("ws://127.0.0.1:*");
  c.csp = {
      {"connect-src", connect},
      {"default-src", {"'self' customprotocol: asset:"}},
      {"font-src", {"https://fonts.gstatic.com"}},
      {"img-src", {"'self'", "asset:", "http://asset.localhost", "blob:", "data:"}},
      {"style-src", {"'unsafe-inline'", "'self'", "https://fonts.googleapis.com"}},
  };

  c.dev_url = inputs.dev_url;
  if (!looks_like_url(c.dev_url)) return err("无效的开发服务器地址：" + c.dev_url);
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/icon.ico"};
  c.updater.endpoints = {release_origin() + "/download/brivane/update.json"};
  c.updater.pubkey = build::kMinisignPubkey;
  c.updater.install_mode = "passive";

  auto version = parse_semver(c.version);
  if (!version.ok()) return version.failure();
  ctx.package_info = PackageInfo{c.product_name, version.value(), "kelmar-brivane", "brivane", "brivane"};

  if (inputs.window_pattern.empty() || inputs.window_pattern.find_first_of("[]{}") != std::string::npos)
    return err("无效的窗口模式：" + inputs.window_pattern);
  ctx.permissions = build_permission_grant();
  for (auto& [name, grants] : ctx.permissions.commands)
    for (auto& g : grants) g.windows = {inputs.window_pattern};

  ctx.default_window_icon = default_icon();
  ctx.packed_interface = &packed;
  return ctx;
}

}  // namespace brivane::config
