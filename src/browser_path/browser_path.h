#pragma once
// Checking the browser the sidecar is to drive: a path to one of six known browser executables,
// given directly or through a Windows shortcut (.lnk); on this platform also the program of one of
// those browsers (google-chrome, chromium, microsoft-edge ...: a file with the exec bit), given
// directly or through a desktop entry (.desktop).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace brivane::browser_path {

struct BrowserPathInfo {
  std::string browser_path;  // the executable (a shortcut's target), as text
  std::string browser_name;  // display name from the browser table
};

// {"browserPath","browserName"}.
Json to_json(const BrowserPathInfo& info);

// The display name for the path's file name ("chrome.exe", "google-chrome" -> "Google Chrome"),
// ignoring ASCII case; nothing for any other name.
std::optional<std::string> browser_name_for_exe(const std::filesystem::path& path);

// The whole check; errors are the user-facing texts ("浏览器路径对应的文件不存在" ...).
Result<BrowserPathInfo> resolve_browser_executable(std::string_view input);

}  // namespace brivane::browser_path
