#pragma once
// The page's permission grant: which plug-in operations the window "main" may call, from local
// pages only, and the scopes that limit the file-system and opener operations. Deny by default.
//
// The grant is declared once, in config/permissions.json, which the build compiles in and the
// interface's host fake (interface/frame/host-fake.js) reads, so that every test of the interface
// meets the same refusals as the real window. Two narrowings of the listed grant are deliberate:
// the shell plug-in keeps only `open` (running programs and killing processes are never used by
// the interface), and the file system's global scope holds the program's own places only (the data
// directory, the lowest-price file, the log directory and its ".log" files), not the home
// directory and every entry in it.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace brivane::config {

struct CommandGrant {
  std::vector<std::string> windows;  // glob patterns of window labels
  bool local_only = true;  // only the packed interface's pages
  int scope = 0;  // 0: unscoped, else a command-scope id
};

// One allow or deny entry: a path pattern ("$HOME/..." with "*" inside one component) or a URL
// pattern ("https://*").
struct ScopeEntry {
  std::string path;
  std::string url;
};

struct GrantScope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

struct PermissionGrant {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> commands;  // "plugin|command"
  std::map<int, GrantScope> scopes;
  std::map<std::string, GrantScope, std::less<>> global_scopes;  // by plug-in
  // Operations whose grant entry has another name ("app|set_theme" -> "app|set_app_theme").
  std::map<std::string, std::string, std::less<>> operation_grants;
  // File-system operations that may also read what the user picked in a dialog or dropped on the
  // window.
  std::set<std::string, std::less<>> picked_file_operations;

  // "plugin|command" of the grant entry that covers the page's `plugin|operation`.
  std::string grant_key(std::string_view plugin, std::string_view operation) const;
  bool picked_files_readable(std::string_view fs_operation) const;

  // The access check: the command scope (union of the kept entries' scopes) of a call of
  // `plugin|command` from window `window`, or "not allowed: plugin:{plugin}|{command}".
  Result<GrantScope> check(std::string_view plugin, std::string_view command, std::string_view window,
                           bool local_origin) const;
  // The plug-in's global scope joined with a command scope.
  GrantScope allowed_set(std::string_view plugin, const GrantScope& command_scope) const;
};

// The compiled-in grant (config/permissions.json).
PermissionGrant build_permission_grant();
// A grant from its JSON declaration; throws on a malformed one.
PermissionGrant parse_permission_grant(std::string_view json_text);

// Whether a glob pattern with "*" (any run of characters inside one path component) matches.
bool glob_match(std::string_view pattern, std::string_view text);

// Scope check for a normalised absolute path: allowed when an allow entry matches and no deny
// entry does. "$HOME" in an entry stands for `home`.
bool path_in_scope(const GrantScope& scope, const std::filesystem::path& home, const std::filesystem::path& target);
// Scope check for a URL against URL patterns.
bool url_in_scope(const GrantScope& scope, std::string_view url);

}  // namespace brivane::config
