/*
 * Reduces a key file's Exec value to one program name, in stages: load and check the group, split
 * the value by shell quoting, drop field codes, step over an `env` prefix, then search PATH. A
 * stage that finds the file malformed leaves through load_failure, while one that merely finds no
 * program returns a result with its target unset. Text placed in the result passes through
 * utf8_lossy first, since paths and GLib messages need not be valid UTF-8.
 */
#include "platform/desktop_entry.h"

#include <glib.h>

#include <memory>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "platform/fs.h"

namespace brivane::platform {

namespace {

constexpr const char* kGroup = "Desktop Entry";

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct KeyFileFree {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};

// Matches only a whole two-character word: `%U` is dropped, while `--url=%u` and `%%` stay.
bool is_field_code(std::string_view arg) {
  return arg.size() == 2 && arg[0] == '%' && std::string_view("fFuUdDnNickvm").find(arg[1]) != std::string_view::npos;
}

ShellLinkTarget load_failure(std::string cause) {
  ShellLinkTarget out;
  out.failure = ShellLinkTarget::Failure::Load;
  out.cause = std::move(cause);
  return out;
}

}  // namespace

ShellLinkTarget read_desktop_entry(const std::filesystem::path& file) {
  std::unique_ptr<GKeyFile, KeyFileFree> keys(g_key_file_new());
  GError* raw = nullptr;
  if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, &raw)) {
    std::unique_ptr<GError, GErrorFree> error(raw);
    // File errors keep GLib's own message; parse errors get one fixed text.
    if (error->domain == G_FILE_ERROR) return load_failure(text::utf8_lossy(error->message));
    return load_failure("文件不是桌面启动项（格式无效）");
  }
  if (!g_key_file_has_group(keys.get(), kGroup)) return load_failure("文件不是桌面启动项（缺少 [Desktop Entry]）");

  ShellLinkTarget out;
  gchar* exec = g_key_file_get_string(keys.get(), kGroup, "Exec", nullptr);  // unescapes \s, \\ ...
  if (exec == nullptr) return out;
  std::unique_ptr<gchar, decltype(&g_free)> exec_owner(exec, g_free);
  gint argc = 0;
  gchar** argv = nullptr;
  raw = nullptr;
  if (!g_shell_parse_argv(exec, &argc, &argv, &raw)) {
    std::unique_ptr<GError, GErrorFree> error(raw);
    // An empty Exec line names no program; anything else unparsable is a damaged entry.
    if (error->domain == G_SHELL_ERROR && error->code == G_SHELL_ERROR_EMPTY_STRING) return out;
    return load_failure("文件不是桌面启动项（Exec 无效）");
  }
  std::vector<std::string> words;
  // The words are copied, so argv can be freed right after the loop.
  for (gint i = 0; i < argc; ++i)
    if (!is_field_code(argv[i])) words.emplace_back(argv[i]);
  g_strfreev(argv);
  // `env NAME=VALUE ... program`: the program is the first word after the assignments.
  size_t first = 0;
  if (!words.empty() && (words[0] == "env" || words[0] == "/usr/bin/env")) {
    // With `env A=1 B=2 app`, first moves from 1 to 3, the index of `app`.
    first = 1;
    while (first < words.size() && words[first].find('=') != std::string::npos) ++first;
  }
  // Guards the indexing below: `env A=1` alone leaves first equal to words.size().
  if (first >= words.size() || words[first].empty()) return out;
  const std::string& program = words[first];
  if (program.find('/') == std::string::npos) {
    if (gchar* found = g_find_program_in_path(program.c_str())) {
      out.target = text::utf8_lossy(found);
      g_free(found);
      return out;
    }
  }
  out.target = text::utf8_lossy(program);
  return out;
}

}  // namespace brivane::platform
