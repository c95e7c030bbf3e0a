#include "config/permissions.h"

#include "brivane/permissions_json.h"
#include "core/json.h"
#include "core/no_destructor.h"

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

std::string PermissionGrant::grant_key(std::string_view plugin, std::string_view operation) const {
  std::string key = std::string(plugin) + "|" + std::string(operation);
  if (auto it = operation_grants.find(key); it != operation_grants.end()) return it->second;
  return key;
}

bool PermissionGrant::picked_files_readable(std::string_view fs_operation) const {
  return picked_file_operations.find(fs_operation) != picked_file_operations.end();
}

PermissionGrant parse_permission_grant(std::string_view json_text) {
  const Json doc = Json::parse(json_text);
  PermissionGrant g;
  const auto windows = doc.at("windows").get<std::vector<std::string>>();
  for (const auto& group : doc.at("grants")) {
    const auto plugin = group.at("plugin").get<std::string>();
    const int scope = group.value("scope", 0);
    const int copies = group.value("copies", 1);
    for (const auto& name : group.at("commands")) {
      auto& list = g.commands[plugin + "|" + name.get<std::string>()];
      for (int i = 0; i < copies; ++i) list.push_back(CommandGrant{windows, true, scope});
    }
  }
  auto entries = [](const Json& list) {
    std::vector<ScopeEntry> out;
    for (const auto& e : list) {
      if (e.is_string()) out.push_back(ScopeEntry{e.get<std::string>(), ""});
      else if (e.contains("url")) out.push_back(ScopeEntry{"", e.at("url").get<std::string>()});
      else out.push_back(ScopeEntry{e.at("path").get<std::string>(), ""});
    }
    return out;
  };
  for (const auto& [id, list] : doc.at("scopes").items()) g.scopes[std::stoi(id)] = GrantScope{entries(list), {}};
  for (const auto& [plugin, list] : doc.at("globalScopes").items()) g.global_scopes[plugin] = GrantScope{entries(list), {}};
  for (const auto& [from, to] : doc.at("operationGrants").items()) g.operation_grants[from] = to.get<std::string>();
  for (const auto& op : doc.at("pickedFileOperations")) g.picked_file_operations.insert(op.get<std::string>());
  return g;
}

PermissionGrant build_permission_grant() {
  static const NoDestructor<PermissionGrant> grant(parse_permission_grant(kPermissionsJson));
  return *grant;
}

}  // namespace brivane::config
