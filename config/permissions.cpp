#include "config/permissions.h"

#include <initializer_list>

namespace brivane::config {

namespace {

// "*" matches any run of characters; `within_component` keeps it inside one path component.
bool wildcard(std::string_view p, std::string_view t, bool within_component) {
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos && !(within_component && t[mark] == '/')) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::string expand_home(std::string_view pattern, const std::filesystem::path& home) {
  std::string h = home.generic_string();
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  if (pattern == "$HOME") return h;
  if (pattern.starts_with("$HOME/")) return h + std::string(pattern.substr(5));
  return std::string(pattern);
}

bool any_path(const std::vector<ScopeEntry>& entries, const std::filesystem::path& home, const std::string& target) {
  for (const auto& e : entries) {
    if (!e.path.empty() && glob_match(expand_home(e.path, home), target)) return true;
  }
  return false;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) { return wildcard(pattern, text, true); }

bool path_in_scope(const GrantScope& scope, const std::filesystem::path& home, const std::filesystem::path& target) {
  std::string t = target.generic_string();
  return any_path(scope.allow, home, t) && !any_path(scope.deny, home, t);
}

bool url_in_scope(const GrantScope& scope, std::string_view url) {
  auto matches = [&](const std::vector<ScopeEntry>& entries) {
    for (const auto& e : entries)
      if (!e.url.empty() && wildcard(e.url, url, false)) return true;
    return false;
  };
  return matches(scope.allow) && !matches(scope.deny);
}

Result<GrantScope> PermissionGrant::check(std::string_view plugin, std::string_view command, std::string_view window,
                                          bool local_origin) const {
  std::string key = std::string(plugin) + "|" + std::string(command);
  GrantScope scope;
  bool kept = false;
  if (auto it = commands.find(key); it != commands.end()) {
    for (const auto& g : it->second) {
      bool window_ok = false;
      for (const auto& w : g.windows) window_ok = window_ok || glob_match(w, window);
      if (!window_ok || (g.local_only && !local_origin)) continue;
      kept = true;
      if (g.scope == 0) continue;
      if (auto s = scopes.find(g.scope); s != scopes.end()) {
        scope.allow.insert(scope.allow.end(), s->second.allow.begin(), s->second.allow.end());
        scope.deny.insert(scope.deny.end(), s->second.deny.begin(), s->second.deny.end());
      }
    }
  }
  if (!kept) return err("not allowed: plugin:" + key);
  return scope;
}

GrantScope PermissionGrant::allowed_set(std::string_view plugin, const GrantScope& command_scope) const {
  GrantScope out = command_scope;
  if (auto it = global_scopes.find(plugin); it != global_scopes.end()) {
    out.allow.insert(out.allow.end(), it->second.allow.begin(), it->second.allow.end());
    out.deny.insert(out.deny.end(), it->second.deny.begin(), it->second.deny.end());
  }
  return out;
}

PermissionGrant build_permission_grant() {
  PermissionGrant g;
  auto add = [&](std::string_view plugin, std::initializer_list<std::string_view> names, int scope = 0, int copies = 1) {
    for (auto n : names) {
      auto& list = g.commands[std::string(plugin) + "|" + std::string(n)];
      for (int i = 0; i < copies; ++i) list.push_back(CommandGrant{{"main"}, true, scope});
    }
  };
  add("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "set_app_theme", "version",
              "framework_version"});
  add("dialog", {"ask", "confirm", "message", "open", "save"});
  add("event", {"emit", "emit_to", "listen", "unlisten"});
  // File system: reading (scope 2), writing (scope 3), existence (scopes 2 and 4).
  add("fs", {"fstat", "lstat", "open", "read", "seek", "stat", "watch", "unwatch"}, 2);
  add("fs", {"read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next"}, 2);
  add("fs", {"read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next"});
  add("fs", {"copy_file", "create", "ftruncate", "remove", "rename", "truncate", "write", "write_file",
             "write_text_file", "mkdir"}, 3);
  add("fs", {"mkdir", "exists"});
  add("fs", {"exists"}, 2);
  add("fs", {"exists"}, 4);
  add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
  add("menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
               "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
               "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
               "set_text", "text"});
  add("opener", {"open_url", "reveal_item_in_dir"});
  add("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  add("process", {"exit", "restart"});
  add("resources", {"close"});
  // The shell plug-in keeps only `open`: running programs (execute, spawn) and killing processes
  // are never used by the interface and are not granted.
  add("shell", {"open"});
  add("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
               "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  add("updater", {"check", "download", "download_and_install", "install"});
  add("upload", {"download", "upload"});
  add("webview", {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position",
                  "webview_size"});
  add("window", {"destroy", "set_effects", "set_title"});
  add("window", {"internal_toggle_maximize", "available_monitors", "current_monitor", "cursor_position",
                 "get_all_windows", "inner_position", "inner_size", "is_always_on_top", "is_closable",
                 "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                 "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                 "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme", "title"},
      0, 2);

  auto paths = [](std::initializer_list<const char*> ps) {
    std::vector<ScopeEntry> out;
    for (auto p : ps) out.push_back(ScopeEntry{p, ""});
    return out;
  };
  g.scopes[2] = GrantScope{paths({"$HOME/.brivane/lowestPriceFile.json", "$HOME/.brivane/auto_playwright/logs",
                                  "$HOME/.brivane/auto_playwright/logs/*.log"}),
                           {}};
  g.scopes[3] = GrantScope{
      paths({"$HOME/.brivane", "$HOME/.brivane/lowestPriceFile.json", "$HOME/.brivane/auto_playwright/logs/*.log"}),
      {}};
  g.scopes[4] = GrantScope{paths({"$HOME/.brivane", "$HOME/.brivane/lowestPriceFile.json",
                                  "$HOME/.brivane/auto_playwright/logs",
                                  "$HOME/.brivane/auto_playwright/logs/*.log"}),
                           {}};
  // The file system's global scope holds the program's own places only: the data directory, the
  // lowest-price file, the log directory and its ".log" files. The home directory and every entry
  // in it are not part of it.
  g.global_scopes["fs"] = GrantScope{
      paths({"$HOME/.brivane/lowestPriceFile.json", "$HOME/.brivane/auto_playwright/logs",
             "$HOME/.brivane/auto_playwright/logs/*.log", "$HOME/.brivane"}),
      {}};
  g.global_scopes["opener"] = GrantScope{
      {ScopeEntry{"", "mailto:*"}, ScopeEntry{"", "tel:*"}, ScopeEntry{"", "http://*"}, ScopeEntry{"", "https://*"}},
      {}};
  return g;
}

}  // namespace brivane::config
