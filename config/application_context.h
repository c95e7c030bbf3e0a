#pragma once
// The application's compiled-in configuration: identity, the window, the content-security policy,
// the updater section, the package information, the default window icon, the permission grant
// and the packed interface. Built once at start-up and read-only afterwards.
#include <cstdint>
#include <string>
#include <vector>

#include "config/permissions.h"
#include "core/result.h"
#include "shell/packed.h"
#include "sidecar_component/semver.h"

namespace brivane::config {

struct WindowConfig {
  std::string label;
  std::string url;  // a packed page
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
  bool devtools = false;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool drag_drop = true;
};

// One directive of the policy and its sources, in order.
struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;
};
using SecurityPolicy = std::vector<PolicyDirective>;

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  std::string install_mode;
};

struct AppConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityPolicy csp;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  UpdaterConfig updater;
};

// The package version, read with the same Semantic Versioning rules as the updaters use.
using component::SemVer;
using component::parse_semver;

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string description;
  std::string package_name;
  std::string authors;
};

struct WindowIcon {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // rows top to bottom
};

struct ApplicationContext {
  AppConfig config;
  PackageInfo package_info;
  WindowIcon default_window_icon;
  PermissionGrant permissions;
  const shell::PackedInterface* packed_interface = nullptr;
};

// What the build reads from fixed texts; the start-up routine may replace them (test seam).
struct ContextInputs {
  std::string version = "0.0.32";
  std::string dev_url = "http://localhost:1420/";
  std::string window_pattern = "main";
};

Result<ApplicationContext> build_application_context(const shell::PackedInterface& packed,
                                                     const ContextInputs& inputs = {});

// The policy as a header value: "directive source source; directive ...".
std::string policy_header(const SecurityPolicy& policy);

}  // namespace brivane::config
