/*
 * Turns a page's call of "plugin|operation" into a permission check followed by the work itself,
 * and sends the outcome back through the call's resolver. No branch runs before the check, and the
 * grant it yields also picks the scopes that files and links are held to. Quick operations reply
 * before `call` returns, dialogs reply from a callback, and file and updater work is posted to the
 * blocking pool so that it does not stall the UI thread. Files picked in a dialog are remembered
 * in the host, where later file operations may draw on them.
 */
#include "shell/plugins.h"

#include <algorithm>
#include <cctype>

#include "core/runtime.h"
#include "platform/fs.h"
#include "shell/plugin_args.h"

namespace brivane::shell {

namespace fs = std::filesystem;

// Builds one pattern for each distinct extension, with a two-letter class for each letter and
// other characters kept as they are: "mp3" becomes "*.[mM][pP]3". Because case is folded into the
// pattern, "exe" and "EXE" give the same text and the second is dropped.
DialogFilterRules dialog_filter_rules(const FileFilter& filter) {
  DialogFilterRules rules;
  auto add_extension = [&](const std::string& ext) {
    std::string pattern = "*.";
    for (char c : ext) {  // extensions match in either case
      if (std::isalpha(static_cast<unsigned char>(c)))
        pattern += std::string("[") + char(std::tolower(c)) + char(std::toupper(c)) + "]";
      else
        pattern += c;
    }
    if (std::find(rules.patterns.begin(), rules.patterns.end(), pattern) == rules.patterns.end())
      rules.patterns.push_back(pattern);
  };
  for (const auto& ext : filter.extensions) {
    // Must bypass add_extension, which would make "*.*" of it and so leave out files without a dot
    // in their name.
    if (ext == "*") {
      rules.patterns.push_back("*");
      continue;
    }
    add_extension(ext);
    // Only this copy is lowered, to recognise "LNK" or "Exe" as well; the pattern above already
    // covers both cases.
    std::string lower = ext;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "lnk") add_extension("desktop");
    if (lower == "exe") {
      for (const char* mime : {"application/x-executable", "application/x-pie-executable", "application/x-sharedlib",
                               "application/x-shellscript"})
        if (std::find(rules.mime_types.begin(), rules.mime_types.end(), mime) == rules.mime_types.end())
          rules.mime_types.push_back(mime);
    }
  }
  return rules;
}

// Without endpoints the endpoint stays empty, and when the running program's path cannot be found
// `program` keeps its default; neither is reported here.
UpdaterSettings updater_settings(const config::ApplicationContext& context) {
  UpdaterSettings s;
  const auto& u = context.config.updater;
  s.endpoint = u.endpoints.empty() ? std::string() : u.endpoints.front();
  s.public_key = u.pubkey;
  s.current_version = context.config.version;
  if (auto program = running_program_path(); program.ok()) s.program = program.value();
  // Comes last, since the assignments above would overwrite a field it had set before them.
  s.apply_environment();
  return s;
}

// Keeps references to `context` and `ui`, so both must outlive the host. The updater's settings
// are taken once, here.
PluginHost::PluginHost(const config::ApplicationContext& context, UiServices& ui)
    : context_(context), ui_(ui), updater_(std::make_shared<Updater>(updater_settings(context))) {}

void PluginHost::call(std::string_view name, const Json& args, std::string_view window, bool local_origin,
                      std::shared_ptr<CallResolver> resolver, const ChannelOpener& open_channel) {
  auto bar = name.find('|');
  if (bar == std::string_view::npos) {
    resolver->reject("command plugin:" + std::string(name) + " not found");
    return;
  }
  // Splits at the first bar: "fs|a|b" gives the plug-in "fs" and the operation "a|b".
  std::string plugin(name.substr(0, bar)), op(name.substr(bar + 1));
  // The check goes by the two halves of the grant key, while the branches below go by the name the
  // page called.
  const std::string key = context_.permissions.grant_key(plugin, op);
  const size_t split = key.find('|');
  auto granted = context_.permissions.check(key.substr(0, split), key.substr(split + 1), window, local_origin);
  if (!granted.ok()) {
    resolver->reject(granted.error());
    return;
  }
  // Holds `resolver` by reference, so it serves only replies made before `call` returns. Jobs and
  // callbacks that finish later copy the shared pointer and answer through that.
  auto answer = [&](Result<Json> r) {
    if (r.ok()) resolver->resolve(r.value());
    else resolver->reject(r.error());
  };

  if (plugin == "fs") {
    auto home = platform::user_profile_dir();
    if (!home.ok()) return answer(home.failure());
    // The scope is worked out here, on the calling thread, and moved into the job.
    config::GrantScope allowed = context_.permissions.allowed_set("fs", granted.value());
    // Null unless the permissions let this operation read picked files, so other operations get no
    // picks to go by.
    const PickedFiles* picked = context_.permissions.picked_files_readable(op) ? &picked_ : nullptr;
    // `op` and `args` are copied because the job may run after `call` has returned and its
    // arguments are gone.
    asio::post(Runtime::global().blocking_executor(),
               [op, args, allowed = std::move(allowed), home = home.value(), resolver, picked] {
                 // A placeholder that either the result or the caught exception replaces. Without
                 // the catch, a throwing operation would leave the page with no answer.
                 Result<Json> r = err("");
                 try {
                   r = fs_operation(op, args, allowed, home, picked);
                 } catch (const std::exception& e) {
                   r = err(e.what());
                 }
                 // Binary results go out as raw bytes, moved rather than copied; other values go
                 // as JSON.
                 if (!r.ok()) resolver->reject(r.error());
                 else if (r.value().is_binary()) resolver->resolve_bytes(std::move(r.value().get_binary()));
                 else resolver->resolve(r.value());
               });
    return;
  }
  if (plugin == "app" && op == "version") return answer(Json(context_.config.version));
  if (plugin == "app" && op == "set_theme") {
    // A missing or non-text theme reads as "", which is accepted and selects the system's theme.
    std::string theme = optional_text(args, "theme");
    if (!theme.empty() && theme != "dark" && theme != "light") return answer(err("无效的主题：" + theme));
    ui_.set_theme(theme);
    return answer(Json(nullptr));
  }
  if (plugin == "path" && op == "home_dir") {
    auto home = platform::user_profile_dir();
    if (!home.ok()) return answer(home.failure());
    return answer(Json(home.value().string()));
  }
  if (plugin == "path" && op == "join") {
    auto it = args.is_object() ? args.find("paths") : args.end();
    if (it == args.end() || !it->is_array()) return answer(err("参数 `paths` 应为文本列表"));
    fs::path joined;
    for (const auto& part : *it) {
      if (!part.is_string()) return answer(err("参数 `paths` 应为文本列表"));
      // An absolute part replaces what was joined so far: "/a" and "b" give "/a/b", but "/a" and
      // "/b" give "/b". An empty list gives "".
      joined /= part.get<std::string>();
    }
    return answer(Json(joined.string()));
  }
  if ((plugin == "opener" && op == "open_url") || (plugin == "shell" && op == "open")) {
    // Both names share one path: shell's `open` carries its link in `path`, yet it is held to the
    // opener scope like `open_url`.
    auto url = text_arg(args, plugin == "shell" ? "path" : "url");
    if (!url.ok()) return answer(url.failure());
    if (!config::url_in_scope(context_.permissions.allowed_set("opener", granted.value()), url.value()))
      return answer(err("不允许打开该链接：" + url.value()));
    auto opened = ui_.open_url(url.value());
    if (!opened.ok()) return answer(opened.failure());
    return answer(Json(nullptr));
  }
  if (plugin == "dialog" && op == "open") {
    OpenDialogOptions o;
    o.multiple = optional_bool(args, "multiple");
    o.directory = optional_bool(args, "directory");
    o.title = optional_text(args, "title");
    if (auto f = args.find("filters"); args.is_object() && f != args.end() && f->is_array()) {
      // Entries that are not objects and extensions that are not texts are skipped without an
      // error; a filter left with no extensions is still passed on.
      for (const auto& filter : *f) {
        if (!filter.is_object()) continue;
        FileFilter ff{optional_text(filter, "name"), {}};
        if (auto e = filter.find("extensions"); e != filter.end() && e->is_array())
          for (const auto& x : *e)
            if (x.is_string()) ff.extensions.push_back(x.get<std::string>());
        o.filters.push_back(std::move(ff));
      }
    }
    // The picks are recorded before the page is answered, so a file operation it sends on
    // receiving the paths finds them. `multiple` fixes the shape of the answer: one pick gives a
    // list of one when set, a plain text otherwise, and cancelling gives null either way.
    ui_.open_dialog(o, [this, resolver, multiple = o.multiple](std::vector<std::string> paths) {
      for (const auto& p : paths) picked_.add(p);
      if (paths.empty()) resolver->resolve(Json(nullptr));
      else if (multiple) resolver->resolve(Json(paths));
      else resolver->resolve(Json(paths.front()));
    });
    return;
  }
  if (plugin == "dialog" && (op == "message" || op == "ask" || op == "confirm")) {
    auto message = text_arg(args, "message");
    if (!message.ok()) return answer(message.failure());
    MessageDialogOptions o;
    o.message = message.value();
    o.title = optional_text(args, "title");
    o.kind = optional_text(args, "kind");
    // `ask` and `confirm` behave alike and answer true or false; `message` has no cancel label and
    // answers null whatever the callback reports.
    o.ask = op != "message";
    o.ok_label = optional_text(args, "okLabel");
    if (o.ask) o.cancel_label = optional_text(args, "cancelLabel");
    ui_.message_dialog(o, [resolver, ask = o.ask](bool yes) { resolver->resolve(ask ? Json(yes) : Json(nullptr)); });
    return;
  }
  if (plugin == "window" && op == "destroy") {
    // Answered first, while the window that asked still exists.
    resolver->resolve(Json(nullptr));
    ui_.destroy_window();
    return;
  }
  if (plugin == "window" && op == "toggle_devtools") {
    ui_.toggle_devtools();
    return answer(Json(nullptr));
  }
  if (plugin == "process" && op == "exit") {
    // Stays 0 when `code` is missing or not an integer; 2.0 counts as not an integer. No reply is
    // sent, as the process is to end.
    int code = 0;
    if (auto c = args.find("code"); args.is_object() && c != args.end() && c->is_number_integer()) code = c->get<int>();
    ui_.exit_process(code);
    return;
  }
  if (plugin == "process" && op == "restart") {
    // Answers only when the program could not be started; otherwise this process ends.
    if (Status st = ui_.restart_process(); !st.ok()) answer(st.failure());
    return;
  }
  if (plugin == "event" && (op == "listen" || op == "unlisten")) {
    auto event = text_arg(args, "event");
    if (!event.ok()) return answer(event.failure());
    ui_.listen(event.value(), op == "listen");
    return answer(Json(nullptr));
  }
  if (plugin == "updater" && (op == "check" || op == "download" || op == "install")) {
    std::shared_ptr<EventChannel> channel;
    if (op == "download") {
      auto it = args.is_object() ? args.find("onEvent") : args.end();
      if (it != args.end() && open_channel) channel = open_channel(*it);
      // Also reached when the caller gave no channel opener or the opener returned no channel.
      // Past this point a download has a channel to report to.
      if (!channel) return answer(err("缺少参数 `onEvent`"));
    }
    std::string current = context_.config.version;
    // Captures no `this`: the job holds its own share of the updater and a copy of the version, so
    // it does not depend on the host's lifetime.
    asio::post(Runtime::global().blocking_executor(), [op = std::string(op), updater = updater_, channel, resolver, current] {
      Result<Json> r = err("");
      try {
        if (op == "check") {
          // Three outcomes: a failed check rejects, no release resolves to null, and a release
          // resolves to its description made with the current version.
          auto release = updater->check();
          if (!release.ok()) r = release.failure();
          else r = release.value() ? release_json(*release.value(), current) : Json(nullptr);
        } else if (op == "download") {
          // Progress events go through the channel while the download runs; the call itself is
          // answered once, after it ends.
          Status st = updater->download([&](const Json& event) { channel->send(event); });
          r = st.ok() ? Result<Json>(Json(nullptr)) : Result<Json>(st.failure());
        } else {
          Status st = updater->install();
          r = st.ok() ? Result<Json>(Json(nullptr)) : Result<Json>(st.failure());
        }
      } catch (const std::exception& e) {
        r = err(e.what());
      }
      if (r.ok()) resolver->resolve(r.value());
      else resolver->reject(r.error());
    });
    return;
  }
  // Reached when the permissions admit a name that no branch above handles.
  answer(err("command plugin:" + plugin + "|" + op + " not found"));
}

}  // namespace brivane::shell
