#pragma once
// The plug-in operations the page may call ("plugin:<plugin>|<operation>"), behind the permission
// grant: the grant is checked on every call (window "main", local pages only, deny by default),
// then paths and links are checked against the scopes. Window, dialog and process services come
// from a UiServices implementation (GTK in the program, a fake in tests).
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/application_context.h"
#include "core/json.h"
#include "core/result.h"
#include "lib/commands.h"
#include "shell/page_files.h"
#include "shell/updater.h"

namespace brivane::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// What the system's file dialog admits for a page's filter: each extension as "*.ext" in either
// case, "*" as every file. The Windows kinds the page names map to their counterparts here: "exe"
// also admits programs (by their MIME types), "lnk" also desktop entries ("*.desktop").
struct DialogFilterRules {
  std::vector<std::string> patterns;
  std::vector<std::string> mime_types;
};
DialogFilterRules dialog_filter_rules(const FileFilter& filter);

struct OpenDialogOptions {
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
  std::string title;
};

// A message box (one button) or a question (two buttons). Empty labels leave the desktop's own
// button texts (a question's are 是 and 否).
struct MessageDialogOptions {
  std::string message;
  std::string title;
  std::string kind;  // "info", "warning", "error" or ""
  bool ask = false;
  std::string ok_label;
  std::string cancel_label;
};

// What the plug-ins need of the desktop. Every method runs on the UI thread.
class UiServices {
 public:
  virtual ~UiServices() = default;
  virtual void set_theme(const std::string& theme) = 0;  // "dark", "light" or "" (the system's)
  // Calls `done` with the picked paths (empty when cancelled).
  virtual void open_dialog(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) = 0;
  // Calls `done` with true when the user confirmed (a message box: when it was closed with its button).
  virtual void message_dialog(const MessageDialogOptions& options, std::function<void(bool)> done) = 0;
  virtual Status open_url(const std::string& url) = 0;
  virtual void destroy_window() = 0;
  virtual void toggle_devtools() = 0;
  virtual void exit_process(int code) = 0;
  // Starts the program anew and ends this process; fails (and this process goes on) when the
  // program cannot be started.
  virtual Status restart_process() = 0;
  // The page subscribes to or leaves an event.
  virtual void listen(const std::string& event, bool subscribe) = 0;
};

class PluginHost {
 public:
  PluginHost(const config::ApplicationContext& context, UiServices& ui);

  // Runs "plugin:<plugin>|<operation>" (`name` without the "plugin:" prefix) for a page of the
  // window `window`; answers through `resolver` (UI operations answer later, on the UI thread;
  // file operations from the blocking pool). Must be called on the UI thread.
  // `open_channel` turns a channel argument (the updater's `onEvent`) into its channel.
  void call(std::string_view name, const Json& args, std::string_view window, bool local_origin,
            std::shared_ptr<CallResolver> resolver, const ChannelOpener& open_channel = nullptr);

  PickedFiles& picked() { return picked_; }
  Updater& updater() { return *updater_; }

 private:
  const config::ApplicationContext& context_;
  UiServices& ui_;
  PickedFiles picked_;
  std::shared_ptr<Updater> updater_;
};

// The updater's settings from the configuration's updater section: its first endpoint, its key,
// the application version, and the running program's file.
UpdaterSettings updater_settings(const config::ApplicationContext& context);

}  // namespace brivane::shell
