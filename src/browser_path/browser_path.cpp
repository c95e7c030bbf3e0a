#include "browser_path/browser_path.h"

#include <unistd.h>

#include <memory>

#include "core/text.h"
#include "lib/command_bodies.h"
#include "platform/desktop_entry.h"
#include "platform/shell_link.h"

namespace brivane::browser_path {

namespace fs = std::filesystem;

namespace {

struct BrowserRow {
  std::string_view file_name;
  std::string_view browser_name;
};

constexpr BrowserRow kBrowsers[] = {
    {"chrome.exe", "Google Chrome"},     {"msedge.exe", "Microsoft Edge"},
    {"360chrome.exe", "360 Browser"},    {"360se.exe", "360 Browser"},
    {"sogouexplorer.exe", "Sogou Browser"}, {"360chromex.exe", "360 Browser X"},
    // The programs of the same browsers on this platform (360 and Sogou have none here).
    {"google-chrome", "Google Chrome"},  {"google-chrome-stable", "Google Chrome"},
    {"chromium", "Google Chrome"},       {"chromium-browser", "Google Chrome"},
    {"microsoft-edge", "Microsoft Edge"}, {"microsoft-edge-stable", "Microsoft Edge"},
};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The text after the last "." of the file name; none for a name whose only "." is its first
// character (".lnk"), for "." and "..", and for a name that is not valid UTF-8.
std::optional<std::string> extension_of(const fs::path& p) {
  std::string name = p.filename().string();
  if (name == "." || name == ".." || !text::is_valid_utf8(name)) return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool has_extension(const fs::path& p, std::string_view ext) {
  auto e = extension_of(p);
  return e && equal_ignoring_ascii_case(*e, ext);
}

bool is_existing_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows links
}

// A program of this platform: a file the user may run (the exec bit), whatever its name.
bool is_runnable(const fs::path& p) { return ::access(p.c_str(), X_OK) == 0; }

}  // namespace

Json to_json(const BrowserPathInfo& info) {
  Json out = Json::object();
  out["browserPath"] = info.browser_path;
  out["browserName"] = info.browser_name;
  return out;
}

std::optional<std::string> browser_name_for_exe(const fs::path& path) {
  std::string name = path.filename().string();
  if (!text::is_valid_utf8(name)) return std::nullopt;
  for (const auto& row : kBrowsers) {
    if (equal_ignoring_ascii_case(name, row.file_name)) return std::string(row.browser_name);
  }
  return std::nullopt;
}

Result<BrowserPathInfo> resolve_browser_executable(std::string_view input) {
  const std::string_view trimmed = text::trim(input);
  if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos) return err("浏览器路径为空或包含非法字符");

  const fs::path given{std::string(trimmed)};
  if (!is_existing_file(given)) return err("浏览器路径对应的文件不存在");

  // An .exe or a shortcut as on Windows; here also a desktop entry (the counterpart of a shortcut)
  // or a program (the counterpart of an .exe), with the same messages for the same failures.
  fs::path candidate;
  if (has_extension(given, "exe")) {
    candidate = given;
  } else if (has_extension(given, "lnk") || has_extension(given, "desktop")) {
    const bool desktop_entry = has_extension(given, "desktop");
    auto link = desktop_entry ? platform::read_desktop_entry(given) : platform::read_shell_link(given);
    if (link.failure != platform::ShellLinkTarget::Failure::None) {
      return err(text::with_cause("加载 Windows 快捷方式失败", link.cause));
    }
    if (link.target.empty()) return err("Windows 快捷方式没有可用的目标路径");
    candidate = fs::path(link.target);
    // A program the desktop could not find on PATH does not exist here.
    if (desktop_entry && !candidate.is_absolute()) return err("快捷方式指向的浏览器文件不存在");
  } else if (is_runnable(given)) {
    candidate = given;
  } else {
    return err("只支持浏览器 exe 文件或 Windows lnk 快捷方式");
  }

  if (!is_existing_file(candidate)) return err("快捷方式指向的浏览器文件不存在");
  if (!has_extension(candidate, "exe") && !is_runnable(candidate)) return err("解析结果不是 Windows 可执行文件");
  auto name = browser_name_for_exe(candidate);
  if (!name) return err("该文件不是受支持的 Chrome、Edge、360 或搜狗浏览器");
  return BrowserPathInfo{text::utf8_lossy(candidate.string()), *name};
}

}  // namespace brivane::browser_path

namespace brivane::commands {

Task<Result<Json>> resolve_browser_path(CommandContext& ctx) {
  auto input = ctx.string_arg("inputPath");
  if (!input.ok()) co_return input.failure();
  // Shared with the job rather than moved in (see read_auto_playwright_log_page).
  auto path_text = std::make_shared<const std::string>(std::move(input).value());
  auto job = [path_text] { return browser_path::resolve_browser_executable(*path_text); };
  auto joined = co_await spawn_blocking_wait(job);
  if (!joined.ok()) co_return err(text::with_cause("等待浏览器路径解析失败", joined.error()));
  auto info = std::move(joined).value();
  if (!info.ok()) co_return info.failure();
  co_return browser_path::to_json(info.value());
}

}  // namespace brivane::commands
