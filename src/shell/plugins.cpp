#include "shell/plugins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include "core/runtime.h"
#include "core/text.h"
#include "platform/fs.h"

namespace brivane::shell {

namespace fs = std::filesystem;

void PickedFiles::add(const fs::path& p) {
  std::lock_guard lk(mutex_);
  paths_.insert(p.lexically_normal());
}

bool PickedFiles::contains(const fs::path& p) const {
  std::lock_guard lk(mutex_);
  return paths_.count(p) > 0;
}

namespace {

Result<std::string> text_arg(const Json& args, std::string_view key) {
  auto it = args.is_object() ? args.find(std::string(key)) : args.end();
  if (it == args.end() || it->is_null()) return err("缺少参数 `" + std::string(key) + "`");
  if (!it->is_string()) return err("参数 `" + std::string(key) + "` 应为文本");
  return it->get<std::string>();
}

std::string optional_text(const Json& args, std::string_view key) {
  auto it = args.is_object() ? args.find(std::string(key)) : args.end();
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool optional_bool(const Json& args, std::string_view key) {
  auto it = args.is_object() ? args.find(std::string(key)) : args.end();
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

std::string failure(std::string_view what, const fs::path& p, const std::error_code& ec) {
  return text::with_cause(std::string(what) + " " + p.string() + " 失败", platform::os_error_text(ec.value()));
}

int64_t mtime_ms(const fs::path& p, std::error_code& ec) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) {
    ec = std::error_code(errno, std::generic_category());
    return 0;
  }
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

Status write_atomically(const fs::path& target, const std::string& contents) {
  std::string tmp = (target.parent_path() / ("." + target.filename().string() + ".tmp-")).string() +
                    std::to_string(std::random_device{}() & 0xffffff);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return err(platform::os_error_text(errno));
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return err(platform::os_error_text(e));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err(platform::os_error_text(e));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err(platform::os_error_text(e));
  }
  return {};
}

}  // namespace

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
    if (ext == "*") {
      rules.patterns.push_back("*");
      continue;
    }
    add_extension(ext);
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

Result<fs::path> checked_path(const Json& args, std::string_view key, const config::GrantScope& allowed,
                              const fs::path& home, const PickedFiles* picked) {
  auto raw = text_arg(args, key);
  if (!raw.ok()) return raw.failure();
  fs::path p(raw.value());
  if (!p.is_absolute()) return err("路径必须是绝对路径：" + raw.value());
  for (const auto& part : p)
    if (part == "..") return err("路径不能包含“..”：" + raw.value());
  p = p.lexically_normal();
  if (p.has_filename() == false && p != p.root_path()) p = p.parent_path();
  auto in_scope = [&](const fs::path& x) {
    return config::path_in_scope(allowed, home, x) || (picked && picked->contains(x));
  };
  if (!in_scope(p)) return err("不允许访问该路径：" + p.string());
  // A link must not lead the page out of its places.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(p, ec))) {
    fs::path target = fs::canonical(p, ec);
    if (ec || !in_scope(target)) return err("不允许访问该路径：" + p.string());
  }
  return p;
}

Result<Json> fs_operation(std::string_view op, const Json& args, const config::GrantScope& allowed,
                          const fs::path& home, const PickedFiles* picked) {
  auto path = checked_path(args, op == "rename" ? "from" : "path", allowed, home, picked);
  if (!path.ok()) return path.failure();
  const fs::path& p = path.value();
  std::error_code ec;

  if (op == "exists") {
    auto st = fs::symlink_status(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return err(failure("检查路径", p, ec));
    return Json(fs::exists(st));
  }
  if (op == "mkdir") {
    if (optional_bool(args, "recursive")) fs::create_directories(p, ec);
    else if (!fs::create_directory(p, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
    if (ec) return err(failure("创建目录", p, ec));
    return Json(nullptr);
  }
  if (op == "read_text_file" || op == "read_file") {
    std::ifstream in(p, std::ios::binary);
    if (!in) return err(failure("读取文件", p, std::error_code(errno ? errno : ENOENT, std::generic_category())));
    std::ostringstream s;
    s << in.rdbuf();
    std::string bytes = s.str();
    if (op == "read_text_file") return Json(text::utf8_lossy(bytes));
    Json out = Json::array();
    for (unsigned char c : bytes) out.push_back(c);
    return out;
  }
  if (op == "write_text_file") {
    auto contents = text_arg(args, "contents");
    if (!contents.ok()) return contents.failure();
    if (auto st = write_atomically(p, contents.value()); !st.ok())
      return err(text::with_cause("写入文件 " + p.string() + " 失败", st.error()));
    return Json(nullptr);
  }
  if (op == "read_dir") {
    Json out = Json::array();
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) return err(failure("读取目录", p, ec));
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.path() < b.path(); });
    for (const auto& e : entries) {
      std::error_code e1, e2, e3;
      out.push_back({{"name", e.path().filename().string()},
                     {"isFile", e.is_regular_file(e1)},
                     {"isDirectory", e.is_directory(e2)},
                     {"isSymlink", e.is_symlink(e3)}});
    }
    return out;
  }
  if (op == "stat") {
    auto st = fs::status(p, ec);
    if (ec) return err(failure("读取文件信息", p, ec));
    bool file = fs::is_regular_file(st);
    uint64_t size = file ? fs::file_size(p, ec) : 0;
    std::error_code mec;
    int64_t ms = mtime_ms(p, mec);
    return Json{{"size", size},
                {"mtime", mec ? Json(nullptr) : Json(ms)},
                {"isFile", file},
                {"isDirectory", fs::is_directory(st)},
                {"isSymlink", fs::is_symlink(fs::symlink_status(p, ec))}};
  }
  if (op == "remove") {
    if (!fs::remove(p, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return err(failure("删除", p, ec));
    return Json(nullptr);
  }
  if (op == "rename") {
    auto to = checked_path(args, "to", allowed, home, nullptr);
    if (!to.ok()) return to.failure();
    fs::rename(p, to.value(), ec);
    if (ec) return err(failure("重命名", p, ec));
    return Json(nullptr);
  }
  return err("不支持的文件操作：" + std::string(op));
}

UpdaterSettings updater_settings(const config::ApplicationContext& context) {
  UpdaterSettings s;
  const auto& u = context.config.updater;
  s.endpoint = u.endpoints.empty() ? std::string() : u.endpoints.front();
  s.public_key = u.pubkey;
  s.current_version = context.config.version;
  if (auto program = running_program_path(); program.ok()) s.program = program.value();
  s.apply_environment();
  return s;
}

PluginHost::PluginHost(const config::ApplicationContext& context, UiServices& ui)
    : context_(context), ui_(ui), updater_(std::make_shared<Updater>(updater_settings(context))) {}

void PluginHost::call(std::string_view name, const Json& args, std::string_view window, bool local_origin,
                      std::shared_ptr<CallResolver> resolver, const ChannelOpener& open_channel) {
  auto bar = name.find('|');
  if (bar == std::string_view::npos) {
    resolver->reject("command plugin:" + std::string(name) + " not found");
    return;
  }
  std::string plugin(name.substr(0, bar)), op(name.substr(bar + 1));
  const std::string key = context_.permissions.grant_key(plugin, op);
  const size_t split = key.find('|');
  auto granted = context_.permissions.check(key.substr(0, split), key.substr(split + 1), window, local_origin);
  if (!granted.ok()) {
    resolver->reject(granted.error());
    return;
  }
  auto answer = [&](Result<Json> r) {
    if (r.ok()) resolver->resolve(r.value());
    else resolver->reject(r.error());
  };

  if (plugin == "fs") {
    auto home = platform::user_profile_dir();
    if (!home.ok()) return answer(home.failure());
    config::GrantScope allowed = context_.permissions.allowed_set("fs", granted.value());
    const PickedFiles* picked = context_.permissions.picked_files_readable(op) ? &picked_ : nullptr;
    asio::post(Runtime::global().blocking_executor(),
               [op, args, allowed = std::move(allowed), home = home.value(), resolver, picked] {
                 Result<Json> r = err("");
                 try {
                   r = fs_operation(op, args, allowed, home, picked);
                 } catch (const std::exception& e) {
                   r = err(e.what());
                 }
                 if (r.ok()) resolver->resolve(r.value());
                 else resolver->reject(r.error());
               });
    return;
  }
  if (plugin == "app" && op == "version") return answer(Json(context_.config.version));
  if (plugin == "app" && op == "set_theme") {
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
      joined /= part.get<std::string>();
    }
    return answer(Json(joined.string()));
  }
  if ((plugin == "opener" && op == "open_url") || (plugin == "shell" && op == "open")) {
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
      for (const auto& filter : *f) {
        if (!filter.is_object()) continue;
        FileFilter ff{optional_text(filter, "name"), {}};
        if (auto e = filter.find("extensions"); e != filter.end() && e->is_array())
          for (const auto& x : *e)
            if (x.is_string()) ff.extensions.push_back(x.get<std::string>());
        o.filters.push_back(std::move(ff));
      }
    }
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
    o.ask = op != "message";
    o.ok_label = optional_text(args, "okLabel");
    if (o.ask) o.cancel_label = optional_text(args, "cancelLabel");
    ui_.message_dialog(o, [resolver, ask = o.ask](bool yes) { resolver->resolve(ask ? Json(yes) : Json(nullptr)); });
    return;
  }
  if (plugin == "window" && op == "destroy") {
    resolver->resolve(Json(nullptr));
    ui_.destroy_window();
    return;
  }
  if (plugin == "window" && op == "toggle_devtools") {
    ui_.toggle_devtools();
    return answer(Json(nullptr));
  }
  if (plugin == "process" && op == "exit") {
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
      if (!channel) return answer(err("缺少参数 `onEvent`"));
    }
    std::string current = context_.config.version;
    asio::post(Runtime::global().blocking_executor(), [op = std::string(op), updater = updater_, channel, resolver, current] {
      Result<Json> r = err("");
      try {
        if (op == "check") {
          auto release = updater->check();
          if (!release.ok()) r = release.failure();
          else r = release.value() ? release_json(*release.value(), current) : Json(nullptr);
        } else if (op == "download") {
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
  answer(err("command plugin:" + plugin + "|" + op + " not found"));
}

}  // namespace brivane::shell
