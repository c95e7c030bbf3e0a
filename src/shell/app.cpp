#include "shell/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "core/runtime.h"
#include "core/text.h"
#include "lib/origins.h"
#include "platform/child_process.h"
#include "platform/fs.h"
#include "platform/process_table.h"
#include "shell/assets.h"
#include "shell/bridge_script.h"
#include "shell/display.h"
#include "shell/downloads.h"
#include "shell/page_bytes.h"
#include "shell/plugins.h"
#include "shell/run.h"
#include "sidecar_component/mod.h"
#include "sidecar_process/sidecar_process.h"

extern char** environ;

namespace brivane::shell {

namespace {

// Work handed to the UI thread runs there in the order it was posted. Posted from any thread
// (command tasks, blocking jobs, the single-instance socket's reader), and never destroyed: a
// thread may still post while the process ends.
class UiQueue {
 public:
  static void post(std::function<void()> fn) {
    auto& q = instance();
    std::lock_guard lk(q.mutex_);
    q.work_.push_back(std::move(fn));
    q.most_ = std::max(q.most_, q.work_.size());
    if (!q.scheduled_) {
      q.scheduled_ = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &UiQueue::drain, nullptr, nullptr);
    }
  }

  struct Length {
    std::size_t waiting = 0;
    std::size_t most = 0;  // the most that waited at once so far
  };
  static Length length() {
    auto& q = instance();
    std::lock_guard lk(q.mutex_);
    return {q.work_.size(), q.most_};
  }

 private:
  static UiQueue& instance() {
    static UiQueue* q = new UiQueue();
    return *q;
  }
  static gboolean drain(gpointer) {
    auto& q = instance();
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lk(q.mutex_);
      batch.swap(q.work_);
      q.scheduled_ = false;
    }
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
  }
  std::mutex mutex_;
  std::deque<std::function<void()>> work_;
  std::size_t most_ = 0;
  bool scheduled_ = false;
};

#ifdef BRIVANE_TEST_SEAMS
// Local builds: a test answers the host's dialogs in place of the user (docs/host-bridge.md,
// "Dialogs in tests"). BRIVANE_TEST_DIALOGS names a folder: "open" holds the picked paths, "ask"
// the answers to questions, and every dialog shown is appended to "requests" as a JSON line.
std::optional<std::string> test_dialogs() {
  const char* dir = std::getenv("BRIVANE_TEST_DIALOGS");
  if (!dir || !*dir) return std::nullopt;
  return std::string(dir);
}

void record_test_dialog(const std::string& dir, const Json& request) {
  std::ofstream out(dir + "/requests", std::ios::app);
  out << json::to_compact(request) << '\n';
  if (!out.flush()) std::cerr << "dialogs: cannot write " << dir << "/requests" << std::endl;
}

// The non-empty lines of a file; none when it is missing.
std::vector<std::string> test_dialog_lines(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// A question takes the file's first answer and leaves the rest; its last answer stays for every
// later question; no file (or an empty one) answers yes.
bool next_test_ask_answer(const std::string& file) {
  std::vector<std::string> answers = test_dialog_lines(file);
  if (answers.empty()) return true;
  const bool yes = answers.front() == "true";
  if (answers.size() > 1) {
    std::string rest;
    for (std::size_t i = 1; i < answers.size(); ++i) rest += answers[i] + "\n";
    if (!g_file_set_contents(file.c_str(), rest.c_str(), static_cast<gssize>(rest.size()), nullptr))
      std::cerr << "dialogs: cannot write " << file << std::endl;
  }
  return yes;
}

// Local builds: ends the page's web process as a crash does (SIGKILL to the WebKitWebProcess
// among this process's descendants), for the tests of the page's end (docs/host-bridge.md).
void kill_web_processes() {
  auto& table = platform::system_process_table();
  const auto processes = table.snapshot();
  if (!processes.ok()) {
    std::cerr << "test seam: " << processes.error() << std::endl;
    return;
  }
  for (pid_t pid : platform::descendants_with_image(processes.value(), ::getpid(), "WebKitWebProcess"))
    (void)table.kill(pid);
}
#endif


std::string random_token();

// The bytes of the answers on their way to the page. A local build may keep them for a shorter
// time (BRIVANE_TEST_BYTES_KEPT_MS), for the tests of their expiry. Reached from blocking jobs
// too, and so never destroyed.
PageBytes& page_bytes() {
  static PageBytes* bytes = new PageBytes([] {
#ifdef BRIVANE_TEST_SEAMS
    if (const char* ms = std::getenv("BRIVANE_TEST_BYTES_KEPT_MS"); ms && *ms)
      return std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
#endif
    return PageBytes::kKeptFor;
  }());
  return *bytes;
}

// The ceiling of the page's web process: past it the engine ends the process, which the window
// takes as a crash (its message, then the interface loaded again, signed in). Far above what the
// largest spreadsheet the pages accept needs (about 1.3 GB), so that no page ever meets it but one
// that would otherwise grow until the system's out-of-memory killer picks some program. A local
// build may set another (BRIVANE_TEST_WEB_MEMORY_LIMIT_MB), for the test of that end.
constexpr guint kWebMemoryLimitMiB = 2048;

guint web_memory_limit_mib() {
#ifdef BRIVANE_TEST_SEAMS
  if (const char* mb = std::getenv("BRIVANE_TEST_WEB_MEMORY_LIMIT_MB"); mb && *mb)
    return static_cast<guint>(std::strtoul(mb, nullptr, 10));
#endif
  return kWebMemoryLimitMiB;
}

// A page that ends again within this time of its reload's end is reloaded only when the user says
// so. A local build may take another (BRIVANE_TEST_RELOAD_LOOP_MS): a test on a busy machine, whose
// second end may come later than 10 s after the reload, still meets a page that ends again.
constexpr gint64 kReloadLoopUs = 10 * G_USEC_PER_SEC;

gint64 reload_loop_us() {
#ifdef BRIVANE_TEST_SEAMS
  if (const char* ms = std::getenv("BRIVANE_TEST_RELOAD_LOOP_MS"); ms && *ms)
    return static_cast<gint64>(std::strtoll(ms, nullptr, 10)) * 1000;
#endif
  return kReloadLoopUs;
}

// The web context of the window: the engine's default one (its data stays where it was, the
// interface's local storage included), with the memory ceiling for its web processes. The engine
// looks at the process's memory every half second; it asks the page to give memory back from 80 %
// of the ceiling on and ends the process at the ceiling.
WebKitWebContext* web_context() {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, web_memory_limit_mib());
  // The strict threshold first: the engine takes a conservative one only below the strict one (0.5
  // until it is set).
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.9);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.8);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 1.0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 0.5);
  auto* web = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  return web;
}

// Drops the bytes nobody fetched once they are old enough: a timer runs while any are kept (UI
// thread).
void expire_page_bytes_later() {
  static guint timer = 0;
  if (timer) return;
  const auto next = page_bytes().drop_expired();
  if (!next) return;
  timer = g_timeout_add(static_cast<guint>(next->count()) + 1, +[](gpointer) -> gboolean {
    timer = 0;
    expire_page_bytes_later();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

// One pending page call: answers the script message once, on the UI thread.
class ReplyHandle {
 public:
  ReplyHandle(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ReplyHandle() {
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    UiQueue::post([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  WebKitScriptMessageReply* reply() const { return reply_; }
  JSCContext* context() const { return context_; }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

class PageResolver final : public CallResolver {
 public:
  explicit PageResolver(std::shared_ptr<ReplyHandle> handle) : handle_(std::move(handle)), page_(page_bytes().page()) {}
  void resolve(const Json& value) override {
    std::string text = json::to_compact(value);
    answer([text](ReplyHandle& h) {
      JSCValue* v = jsc_value_new_from_json(h.context(), text.c_str());
      if (!v) v = jsc_value_new_null(h.context());
      webkit_script_message_reply_return_value(h.reply(), v);
      g_object_unref(v);
    });
  }
  // Bytes cross in one binary transfer: kept under a random name that the call resolves with
  // ({"__bytes__": name}), which the bridge script fetches from the host's own scheme.
  // Refused when too many bytes wait for the page already.
  void resolve_bytes(std::vector<std::uint8_t> bytes) override {
    std::string name = random_token();
    if (Status kept = page_bytes().put(name, std::move(bytes), page_); !kept.ok()) return reject(kept.error());
    UiQueue::post(&expire_page_bytes_later);
    resolve(Json{{"__bytes__", name}});
  }
  void reject(const std::string& error) override {
    // The page gets valid UTF-8 only: bytes quoted from outside are replaced by U+FFFD.
    answer([error = text::utf8_lossy(error)](ReplyHandle& h) {
      webkit_script_message_reply_return_error_message(h.reply(), error.c_str());
    });
  }

 private:
  void answer(std::function<void(ReplyHandle&)> fn) {
    if (answered_.exchange(true)) return;
    UiQueue::post([handle = handle_, fn = std::move(fn)] { fn(*handle); });
  }
  std::shared_ptr<ReplyHandle> handle_;
  const std::uint64_t page_;  // the page that called (its bytes go with it)
  std::atomic<bool> answered_{false};
};

std::string random_token() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    uint64_t v = (static_cast<uint64_t>(rd()) << 32) | rd();
    unsigned char bytes[8];
    for (int b = 0; b < 8; ++b) bytes[b] = static_cast<unsigned char>(v >> (8 * b));
    out += text::to_hex(bytes, 8);
  }
  return out;
}

std::string content_type(const std::string& mime) {
  if (mime.starts_with("text/") || mime == "application/json") return mime + "; charset=utf-8";
  return mime;
}

}  // namespace

class DesktopApp final : public UiServices {
 public:
  DesktopApp(const config::ApplicationContext& context, AppState& state, std::unique_ptr<SingleInstance> instance,
             std::vector<std::string> argv)
      : context_(context),
        state_(state),
        instance_(std::move(instance)),
        argv_(std::move(argv)),
        plugins_(context, *this),
        token_(random_token()) {}

  int run() {
    if (instance_) {
      // Read off the event loop; what a connection asks is done on it.
      instance_->serve([this](Incoming in) { on_incoming(std::move(in)); });
    }
#ifdef BRIVANE_TEST_SEAMS
    // Local builds: an install holds once its copy is written, until the process ends (the tests
    // of an end during an install).
    if (const char* hold = std::getenv("BRIVANE_TEST_INSTALL_HOLD"); hold && std::string_view(hold) == "1")
      plugins_.updater().hold_installs_until_end();
#endif
    // What its children leave behind is the host's to end (end()), as they are.
    if (Status taken = platform::take_in_orphans(); !taken.ok())
      std::cerr << "cannot take in the orphans of the program's children: " << taken.error() << std::endl;
    g_timeout_add_seconds(1, +[](gpointer) -> gboolean {
      platform::reap_orphans();
      return G_SOURCE_CONTINUE;
    }, nullptr);
    // What earlier runs left of update downloads goes, and what a killed client's self-checks left
    // running (off the event loop).
    asio::post(Runtime::global().blocking_executor(), [updater = &plugins_.updater()] { updater->prepare(); });
    asio::post(Runtime::global().blocking_executor(), [] {
      if (auto paths = component::component_paths(); paths.ok()) end_orphaned_component_processes(paths->base_dir);
    });
    take_signals();
    running_ = this;
    main_thread_ = pthread_self();
    when_display_goes(&DesktopApp::on_display_gone);
    create_window(context_.config.windows.front());
    gdk_event_handler_set(&DesktopApp::on_event, this, nullptr);
    gtk_main();
    end();
    return exit_code_;
  }

  GtkWidget* main_window() const { return window_; }

  // UiServices
  void set_theme(const std::string& theme) override {
    GtkSettings* s = gtk_settings_get_default();
    if (!s) return;
    if (!theme_saved_) {
      g_object_get(s, "gtk-application-prefer-dark-theme", &system_dark_, nullptr);
      theme_saved_ = true;
    }
    gboolean dark = theme.empty() ? system_dark_ : theme == "dark";
    g_object_set(s, "gtk-application-prefer-dark-theme", dark, nullptr);
  }

  void open_dialog(const OpenDialogOptions& o, std::function<void(std::vector<std::string>)> done) override {
#ifdef BRIVANE_TEST_SEAMS
    if (const auto dir = test_dialogs()) {
      Json filters = Json::array();
      for (const auto& f : o.filters) filters.push_back(Json{{"name", f.name}, {"extensions", f.extensions}});
      record_test_dialog(*dir, {{"type", "open"},
                                {"multiple", o.multiple},
                                {"directory", o.directory},
                                {"title", o.title},
                                {"filters", filters}});
      std::vector<std::string> paths = test_dialog_lines(*dir + "/open");
      // Answered later, as the user's choice is.
      UiQueue::post([done = std::move(done), paths = std::move(paths)]() mutable { done(std::move(paths)); });
      return;
    }
#endif
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        o.title.empty() ? nullptr : o.title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
        o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "打开", "取消");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), o.multiple);
    for (const auto& f : o.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      const DialogFilterRules rules = dialog_filter_rules(f);
      for (const auto& pattern : rules.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
      for (const auto& mime : rules.mime_types) gtk_file_filter_add_mime_type(filter, mime.c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    auto* cb = new std::function<void(std::vector<std::string>)>(std::move(done));
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       auto* cb = static_cast<std::function<void(std::vector<std::string>)>*>(data);
                       std::vector<std::string> paths;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         for (GSList* l = files; l; l = l->next) {
                           paths.emplace_back(static_cast<char*>(l->data));
                           g_free(l->data);
                         }
                         g_slist_free(files);
                       }
                       (*cb)(std::move(paths));
                       delete cb;
                       g_object_unref(d);
                     }),
                     cb);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  // A page's message box or question: it belongs to the page that asked (withdrawn with it).
  void message_dialog(const MessageDialogOptions& o, std::function<void(bool)> done) override {
    show_box(o, std::move(done), generation_.load());
  }

  // A message box of the host's own or of the page `page`, modal on the window.
  void show_box(const MessageDialogOptions& o, std::function<void(bool)> done, std::optional<uint64_t> page) {
#ifdef BRIVANE_TEST_SEAMS
    if (const auto dir = test_dialogs()) {
      record_test_dialog(*dir, {{"type", o.ask ? "ask" : "message"},
                                {"kind", o.kind},
                                {"title", o.title},
                                {"message", o.message},
                                {"okLabel", o.ok_label},
                                {"cancelLabel", o.cancel_label}});
      // With "<folder>/show" there, the box is shown as the user sees it, until it is closed.
      if (!g_file_test((*dir + "/show").c_str(), G_FILE_TEST_EXISTS)) {
        const bool yes = !o.ask || next_test_ask_answer(*dir + "/ask");
        UiQueue::post([done = std::move(done), yes] { done(yes); });
        return;
      }
    }
#endif
    GtkMessageType type = o.kind == "error"     ? GTK_MESSAGE_ERROR
                          : o.kind == "warning" ? GTK_MESSAGE_WARNING
                          : o.ask               ? GTK_MESSAGE_QUESTION
                                                : GTK_MESSAGE_INFO;
    bool own_ok = !o.ask && o.ok_label.empty();
    GtkWidget* dialog = gtk_message_dialog_new(window_ ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_MODAL, type,
                                               own_ok ? GTK_BUTTONS_OK : GTK_BUTTONS_NONE, "%s", o.message.c_str());
    if (o.ask) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), button_label(o.cancel_label, "否").c_str(), GTK_RESPONSE_NO);
      gtk_dialog_add_button(GTK_DIALOG(dialog), button_label(o.ok_label, "是").c_str(), GTK_RESPONSE_YES);
    } else if (!own_ok) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), button_label(o.ok_label, "").c_str(), GTK_RESPONSE_OK);
    }
    gtk_window_set_title(GTK_WINDOW(dialog), o.title.empty() ? context_.config.product_name.c_str() : o.title.c_str());
    boxes_[dialog] = OpenBox{std::move(done), page};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       static_cast<DesktopApp*>(data)->end_box(GTK_WIDGET(d),
                                                               response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
                     }),
                     this);
    gtk_widget_show(dialog);
  }

  // The box ends (answered `yes`, or not); its answer goes where it was asked for.
  void end_box(GtkWidget* dialog, bool yes) {
    auto it = boxes_.find(dialog);
    if (it == boxes_.end()) return;
    std::function<void(bool)> done = std::move(it->second.done);
    boxes_.erase(it);
    gtk_widget_destroy(dialog);
    done(yes);
  }

  // Ends the open boxes for which `which` holds, as when the user closes them.
  void withdraw_boxes(const std::function<bool(const std::optional<uint64_t>& page)>& which) {
    std::vector<GtkWidget*> ending;
    for (const auto& [dialog, box] : boxes_)
      if (which(box.page)) ending.push_back(dialog);
    withdrawing_ = true;
    for (GtkWidget* dialog : ending) end_box(dialog, false);
    withdrawing_ = false;
  }

  // A button text as given (an underscore stays an underscore, not a mnemonic mark), or the default.
  static std::string button_label(const std::string& label, const char* fallback) {
    if (label.empty()) return fallback;
    std::string out;
    for (char c : label) {
      if (c == '_') out += '_';
      out += c;
    }
    return out;
  }

  Status open_url(const std::string& url) override {
#ifdef BRIVANE_TEST_SEAMS
    // A test sees the link (as a dialog) instead of a browser opening.
    if (const auto dir = test_dialogs()) {
      record_test_dialog(*dir, {{"type", "openUrl"}, {"url", url}});
      return {};
    }
#endif
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::string msg = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      return err(text::with_cause("打开链接失败", msg));
    }
    return {};
  }

  void destroy_window() override {
    UiQueue::post([this] {
      leave();
      if (window_) gtk_widget_destroy(window_);
    });
  }

  void toggle_devtools() override {
    if (!view_) return;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    if (inspector_open_) webkit_web_inspector_close(inspector);
    else webkit_web_inspector_show(inspector);
  }

  void exit_process(int code) override {
    UiQueue::post([this, code] {
      leave();
      exit_code_ = code;
      gtk_main_quit();
    });
  }

  Status restart_process() override {
    // The program file, not /proc/self/exe: after an update that names the replaced old file.
    const auto& program = plugins_.updater().settings().program;
    if (program.empty()) return err("重启应用失败：无法确定程序文件");
    if (::access(program.c_str(), X_OK) != 0) return err(text::with_cause("重启应用失败", platform::os_error_text(errno)));
    // The next process must find the instance free. (Should the start still fail, this process
    // goes on without the instance: a later start opens a second window rather than none.)
    leave();
    if (instance_) instance_->release();
    if (Status st = spawn_program(program, argv_); !st.ok()) return st;
    UiQueue::post([this] {
      exit_code_ = 0;
      gtk_main_quit();
    });
    return {};
  }

  void listen(const std::string& event, bool subscribe) override {
    int& n = listeners_[event];
    n = subscribe ? n + 1 : std::max(0, n - 1);
  }

  void focus() {
    if (!window_) return;
    // Another start wants a working window: a page that ended and waits for the user is loaded now.
    if (!page_alive_) reload_interface(true);
    // A window already shown, not minimised and holding the focus is where the user wants it:
    // presenting it again would only make the window system and the web view work.
    GdkWindow* shown = gtk_widget_get_visible(window_) ? gtk_widget_get_window(window_) : nullptr;
    if (shown && !(gdk_window_get_state(shown) & GDK_WINDOW_STATE_ICONIFIED) && gtk_window_is_active(GTK_WINDOW(window_)))
      return;
    ++presented_;
    gtk_widget_show(window_);
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }

 private:
  // Host-to-page messages in send order; fails once the page is gone or closed the channel.
  class PageChannel final : public EventChannel {
   public:
    PageChannel(DesktopApp* app, int64_t id, uint64_t generation) : app_(app), id_(id), generation_(generation) {}
    bool send(const Json& message) override {
      if (!app_->channel_open(id_, generation_)) return false;
      std::string script = "window.__BRIVANE_HOST__&&window.__BRIVANE_HOST__.__deliver(" + std::to_string(id_) +
                           "," + json::to_compact(message) + ")";
      DesktopApp* app = app_;
      uint64_t generation = generation_;
      UiQueue::post([app, script, generation] {
        if (app->generation_ == generation) app->evaluate(script);
      });
      return true;
    }

   private:
    DesktopApp* app_;
    int64_t id_;
    uint64_t generation_;
  };

  bool channel_open(int64_t id, uint64_t generation) {
    std::lock_guard lk(channel_mutex_);
    return view_ != nullptr && generation == generation_ && !closed_channels_.count(id);
  }

  void evaluate(const std::string& script) {
    if (view_)
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
  }

  // Answers (in the page) the number of handlers that ran.
  static std::string emit_script(const std::string& event, const Json& payload) {
    return "window.__BRIVANE_HOST__&&window.__BRIVANE_HOST__.__emit(" + json::to_compact(Json(event)) + "," +
           json::to_compact(payload) + ")";
  }

  void emit(const std::string& event, const Json& payload) { evaluate(emit_script(event, payload)); }

  // A message box of the host's own (an error the user must know of).
  void tell_user(const std::string& message, std::function<void(bool)> done = [](bool) {}) {
    MessageDialogOptions o;
    o.message = message;
    o.kind = "error";
    show_box(o, std::move(done), std::nullopt);
  }

  // Every event of the program passes here first. The close button while a message box is open:
  // GTK would drop the request (the modal box holds the window's input), so the boxes end first
  // and the request goes on as without them.
  static void on_event(GdkEvent* event, gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    if (event->type == GDK_DELETE && self->window_ && !self->boxes_.empty() &&
        event->any.window == gtk_widget_get_window(self->window_))
      self->withdraw_boxes([](const std::optional<uint64_t>&) { return true; });
    gtk_main_do_event(event);
  }


  bool local_page() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri && is_own_page(uri);
  }

  void create_window(const config::WindowConfig& w) {
    WebKitWebContext* web = web_context();
#ifdef BRIVANE_AUTOMATION
    if (automation_) {
      webkit_web_context_set_automation_allowed(web, TRUE);
      g_signal_connect(web, "automation-started", G_CALLBACK(&DesktopApp::on_automation_started), this);
    }
#endif
    webkit_web_context_register_uri_scheme(web, kScheme, &DesktopApp::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    save_downloads_in_download_folder(web, [this](const std::string& message) { tell_user(message); });

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = kBridgeScript;
    script.replace(script.find("@TOKEN@"), 7, token_);
    script.replace(script.find("@API_ORIGIN@"), 12, json::to_compact(Json(api_origin_override().value_or(""))));
    const std::string allow_pattern = std::string(kOrigin) + "/*";
    const char* allow[] = {allow_pattern.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    g_signal_connect(content, "script-message-with-reply-received::brivane", G_CALLBACK(&DesktopApp::on_message),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "brivane", nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                         "is-controlled-by-automation", automation_, nullptr));
    // The view holds the context and the content manager from here on: they go with it.
    g_object_unref(content);
    g_object_unref(web);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, w.devtools);
    webkit_settings_set_enable_javascript(settings, TRUE);
    if (const char* debug = std::getenv("BRIVANE_DEBUG_CONSOLE"); debug && std::string_view(debug) == "1")
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_widget_set_size_request(GTK_WIDGET(view_), w.min_width, w.min_height);
    if (w.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable);
    const auto& icon = context_.default_window_icon;
    if (icon.width > 0) {
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                   icon.height, icon.width * 4, nullptr, nullptr);
      gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
      g_object_unref(pixbuf);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(&DesktopApp::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&DesktopApp::on_destroy), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(&DesktopApp::on_key), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&DesktopApp::on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&DesktopApp::on_web_process_terminated), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&DesktopApp::on_decide_policy), this);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    g_signal_connect(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector*, gpointer self) {
                       static_cast<DesktopApp*>(self)->inspector_open_ = false;
                     }),
                     this);
    g_signal_connect(inspector, "bring-to-front", G_CALLBACK(+[](WebKitWebInspector*, gpointer self) -> gboolean {
                       static_cast<DesktopApp*>(self)->inspector_open_ = true;
                       return FALSE;
                     }),
                     this);
    g_signal_connect(inspector, "attach", G_CALLBACK(+[](WebKitWebInspector*, gpointer self) -> gboolean {
                       static_cast<DesktopApp*>(self)->inspector_open_ = true;
                       return FALSE;
                     }),
                     this);
    g_signal_connect(inspector, "open-window", G_CALLBACK(+[](WebKitWebInspector*, gpointer self) -> gboolean {
                       static_cast<DesktopApp*>(self)->inspector_open_ = true;
                       return FALSE;
                     }),
                     this);
    if (w.drag_drop) connect_drag_and_drop();

    std::string url = std::string(kOrigin) + "/" + w.url;
    page_alive_ = true;
    webkit_web_view_load_uri(view_, url.c_str());
    if (w.visible) gtk_widget_show_all(window_);
  }

#ifdef BRIVANE_AUTOMATION
  // ---- WebDriver (WebKitWebDriver starts the program with --automation) ----
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->context_.config.product_name.c_str());
    const auto& v = self->context_.package_info.version;
    webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&DesktopApp::on_automation_web_view), self);
  }

  // A session's browsing context is the window "main"; it never gets a second one. (A later
  // session, after the driver ended one whose page had ended, gets the window again.)
  static WebKitWebView* on_automation_web_view(WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    if (g_object_get_data(G_OBJECT(session), "brivane-window-handed") || !self->view_) return nullptr;
    g_object_set_data(G_OBJECT(session), "brivane-window-handed", GINT_TO_POINTER(1));
    return self->view_;
  }
#endif

  // ---- page calls ----
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    auto handle = std::make_shared<ReplyHandle>(reply, jsc_value_get_context(value));
    auto resolver = std::make_shared<PageResolver>(handle);
    char* text = jsc_value_to_json(value, 0);
    auto parsed = json::parse(text ? text : "");
    g_free(text);
    if (!parsed.ok()) {  // too deep, say: the reader's own text
      resolver->reject(text::with_cause("无效的调用", parsed.error()));
      return TRUE;
    }
    if (!parsed.value().is_object() || !parsed.value().contains("name") || !parsed.value()["name"].is_string()) {
      resolver->reject("无效的调用");
      return TRUE;
    }
    Json message = std::move(parsed).value();
    std::string name = message["name"].get<std::string>();
    Json args = message.contains("args") && message["args"].is_object() ? message["args"] : Json::object();
    bool trusted = message.contains("token") && message["token"].is_string() &&
                   message["token"].get<std::string>() == self->token_ && self->local_page();
    if (!trusted) {
      resolver->reject("not allowed: " + name);
      return TRUE;
    }
    self->dispatch(name, std::move(args), resolver);
    return TRUE;
  }

  // The channel a page argument {"__channel__": id} names; nullptr for any other value.
  std::shared_ptr<EventChannel> open_page_channel(const Json& v, uint64_t generation) {
    if (!v.is_object() || v.size() != 1 || !v.contains("__channel__") || !v["__channel__"].is_number_integer())
      return nullptr;
    return std::make_shared<PageChannel>(this, v["__channel__"].get<int64_t>(), generation);
  }

  void dispatch(const std::string& name, Json args, std::shared_ptr<PageResolver> resolver) {
    if (name == "__channel_close__") {
      if (auto id = args.find("id"); id != args.end() && id->is_number_integer()) {
        std::lock_guard lk(channel_mutex_);
        closed_channels_.insert(id->get<int64_t>());
      }
      resolver->resolve(Json(nullptr));
      return;
    }
    if (name.starts_with("plugin:")) {
      uint64_t generation = generation_;
      ChannelOpener open_channel = [this, generation](const Json& v) { return open_page_channel(v, generation); };
      plugins_.call(std::string_view(name).substr(7), args, context_.config.windows.front().label, true, resolver,
                    open_channel);
      return;
    }
    CommandCall call;
    call.name = name;
    call.args = std::move(args);
    call.resolver = resolver;
    uint64_t generation = generation_;
    call.open_channel = [this, generation](const Json& v) { return open_page_channel(v, generation); };
    if (!app_invoke_handler(state_, std::move(call))) resolver->reject(command_not_found(name));
  }

  // ---- the packed interface ----
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path && std::string_view(path).starts_with(PageBytes::kPathPrefix)) return self->serve_page_bytes(request, path);
    Result<Asset> asset = err("asset not found: " + uri);
    if (is_own_page(uri)) asset = serve_asset(*self->context_.packed_interface, self->context_.config.csp, path ? path : "/");
    if (!asset.ok()) {
      GError* error = g_error_new_literal(g_quark_from_static_string("brivane-asset"), 404, asset.error().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    Asset& a = asset.value();
    auto* body = new std::string(std::move(a.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, a.mime_type.c_str());
    // The header map replaces the content type: it carries Content-Type itself.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type(a.mime_type).c_str());
    if (a.csp) soup_message_headers_append(headers, "Content-Security-Policy", a.csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // The bytes of an answer, once, to the host's own page (docs/host-bridge.md, "Bytes").
  void serve_page_bytes(WebKitURISchemeRequest* request, std::string_view path) {
    auto refuse = [request](int code, const char* text) {
      GError* error = g_error_new_literal(g_quark_from_static_string("brivane-bytes"), code, text);
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    };
    const char* page = webkit_uri_scheme_request_get_web_view(request) == view_ ? webkit_web_view_get_uri(view_) : nullptr;
    SoupMessageHeaders* sent = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = sent ? soup_message_headers_get_one(sent, "Origin") : nullptr;
    if (!from_own_page(page ? std::optional<std::string_view>(page) : std::nullopt,
                       origin ? std::optional<std::string_view>(origin) : std::nullopt))
      return refuse(403, "not allowed");
    PageBytes::Bytes bytes = page_bytes().take(path.substr(PageBytes::kPathPrefix.size()));
    if (!bytes) return refuse(404, "no such bytes");
    auto* kept = new PageBytes::Bytes(bytes);
    GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              +[](gpointer p) { delete static_cast<PageBytes::Bytes*>(p); }, kept);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "application/octet-stream");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
  }

  // ---- window events ----
  // The close button: a page that listens decides (it closes the window itself once it has
  // stopped its work); without such a page, or when the page does not take the request within
  // kCloseAnswerMs, the window closes.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    if (!self->page_decides()) {
      self->leave_without_page();  // the window closes now
      return FALSE;
    }
    self->ask_page_to_close();
    return TRUE;
  }

  bool page_decides() { return page_alive_ && listeners_["window:close-requested"] > 0; }

  // ---- signals ----
  // SIGTERM (the session's end), SIGHUP (the terminal's) and SIGINT (Ctrl+C) end the program as
  // its close button does, taken on the main loop (GLib's handler only wakes it): the first is the
  // button pressed once (the page stops its work and closes the window, or the window closes
  // without it when it does not take the request within kCloseAnswerMs); one that comes after it
  // closes the window at once, without the page (whose sidecars the host then ends). The program
  // then ends as ever, with 0. They were held back from the program's first instruction
  // (hold_ending_signals), then noted on the main thread as the window system came up
  // (note_ending_signals): one that came since arrives now, and so does one that waited in the mask
  // the program inherited (a runner may block them for the programs it starts), let through on the
  // main thread. A signal that was ignored when the program started (nohup's SIGHUP, the SIGINT of
  // a job a shell put in the background) stays ignored. SIGUSR1 is never taken: the JavaScript
  // engine pauses its threads with it.
  struct TakenSignal {
    DesktopApp* app;
    const char* name;
  };
  void take_signals() {
    sigset_t taken;
    sigemptyset(&taken);
    for (const auto& [number, name] : kEndingSignals) {
      struct sigaction now {};
      if (::sigaction(number, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
      // Lives as long as the source, the process's life.
      g_unix_signal_add(number, &DesktopApp::on_signal, new TakenSignal{this, name});
      sigaddset(&taken, number);
    }
    pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
    deliver_noted_ending_signals();
  }
  static gboolean on_signal(gpointer data) {
    const auto* taken = static_cast<const TakenSignal*>(data);
    DesktopApp* self = taken->app;
    if (self->signalled_) {
      std::cerr << taken->name << " again: the window closes at once" << std::endl;
      self->close_without_page();
      return G_SOURCE_CONTINUE;
    }
    self->signalled_ = true;
    std::cerr << taken->name << ": the window closes" << std::endl;
    if (!self->window_) return G_SOURCE_CONTINUE;
    // As the close button: open message boxes end first (a page's question answers no).
    self->withdraw_boxes([](const std::optional<uint64_t>&) { return true; });
    if (self->page_decides()) {
      self->ask_page_to_close();
    } else {
      self->leave_without_page();
      gtk_widget_destroy(self->window_);
    }
    return G_SOURCE_CONTINUE;
  }

  void ask_page_to_close() {
    closing_ = true;
    update_instance_closing();
    ++unanswered_closes_;
    if (!close_timer_) {
      close_timer_ = g_timeout_add(kCloseAnswerMs, +[](gpointer data) -> gboolean {
        auto* self = static_cast<DesktopApp*>(data);
        self->close_timer_ = 0;
        std::cerr << "the page did not answer the close request: the window closes" << std::endl;
        self->close_without_page();
        return G_SOURCE_REMOVE;
      }, this);
    }
    const std::string script = emit_script("window:close-requested", Json::object());
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, &DesktopApp::on_close_answer, this);
  }

  // The page ran the close request: it decides, unless none of its handlers took it.
  static void on_close_answer(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    const bool taken = value && jsc_value_is_number(value) && jsc_value_to_int32(value) > 0;
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    if (!self->window_ || WEBKIT_WEB_VIEW(view) != self->view_ || self->unanswered_closes_ == 0) return;
    if (!taken) {
      self->close_without_page();
      return;
    }
    if (--self->unanswered_closes_ == 0 && self->close_timer_) {
      g_source_remove(self->close_timer_);
      self->close_timer_ = 0;
    }
  }

  // Closes the window without its page: a page that still runs (but cannot answer) is ended first.
  void close_without_page() {
    if (close_timer_) {
      g_source_remove(close_timer_);
      close_timer_ = 0;
    }
    unanswered_closes_ = 0;
    if (!window_) return;
    leave_without_page();
    if (page_alive_) {
      page_alive_ = false;
      webkit_web_view_terminate_web_process(view_);
    }
    gtk_widget_destroy(window_);
  }

  // ---- the display's end ----
  // The display went away under the program (its X server ended: an X11 logout often takes it
  // before any signal comes). Nothing of the window can be reached now, and the page can no longer
  // do its closing work: the program ends as its close button does without the page, here (the
  // main loop cannot go on), and then exits as its end does. Another thread that meets the display's
  // end waits for this one to end the process; the end that meets it again ends at once.
  static void on_display_gone() {
    static std::atomic<bool> ending{false};
    thread_local bool ending_here = false;
    if (ending.exchange(true)) {
      if (ending_here) ::_exit(running_->exit_code_);
      for (;;) ::pause();
    }
    ending_here = true;
    DesktopApp* self = running_;
    std::cerr << "the display is gone: the program ends" << std::endl;
    if (!pthread_equal(pthread_self(), self->main_thread_))
      std::cerr << "(met on a thread other than the main one)" << std::endl;
    self->display_gone_ = true;
    self->leave_without_page();
    self->end();
    std::exit(self->exit_code_);
  }

  // ---- the page's end ----
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // the host's own, when it closes
    const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
    std::cerr << "the page's web process ended (" << (memory ? "memory limit exceeded" : "crashed") << ")" << std::endl;
    self->page_alive_ = false;
    page_bytes().new_page();  // nobody fetches them now
    // The user asked to close: the window closes without the page (once this signal is over).
    if (self->closing_) {
      UiQueue::post([self] { self->close_without_page(); });
      return;
    }
    // A page that ends again while it is reloaded, or soon after, is reloaded (at the entry page)
    // once the user has read the message: no endless round of reloads.
    if (self->reloading_ || (self->reloaded_at_ != 0 && g_get_monotonic_time() - self->reloaded_at_ < reload_loop_us())) {
      self->tell_user("页面再次意外退出，点击确定后重新加载", [self](bool) {
        // (Not when the close button ended the message: the window closes without its page.)
        if (!self->page_alive_ && !self->withdrawing_) self->reload_interface(true);
      });
      return;
    }
    self->reload_interface(false);
    if (self->crash_message_open_) return;
    self->crash_message_open_ = true;
    self->tell_user(memory ? "页面占用内存过多，意外退出，正在重新加载" : "页面意外退出，正在重新加载",
                    [self](bool) { self->crash_message_open_ = false; });
  }

  // Loads the interface again in a new web process: at the address it had (the interface restores
  // the signed-in user and its page), or at the entry page.
  void reload_interface(bool at_entry) {
    if (!view_) return;
    reloading_ = true;
    std::string url = std::string(kOrigin) + "/" + context_.config.windows.front().url;
    const char* current = webkit_web_view_get_uri(view_);
    if (!at_entry && current && is_own_page(current)) url = current;
    page_alive_ = true;
    webkit_web_view_load_uri(view_, url.c_str());
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    self->leave();
    {
      std::lock_guard lk(self->channel_mutex_);
      self->view_ = nullptr;
      self->window_ = nullptr;
    }
    // The last window is gone: the process ends with 0 (unless the loop has ended already).
    if (!self->ending_) gtk_main_quit();
  }

  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && (event->keyval == GDK_KEY_I || event->keyval == GDK_KEY_i) &&
        self->context_.config.windows.front().devtools) {
      self->toggle_devtools();
      return TRUE;
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    if (event == WEBKIT_LOAD_FINISHED && self->reloading_) {
      self->reloading_ = false;
      self->reloaded_at_ = g_get_monotonic_time();
    }
    // The new page replaced the old one: the bytes the old one did not fetch go, and so do the
    // questions it left open.
    if (event == WEBKIT_LOAD_COMMITTED) {
      page_bytes().new_page();
      const uint64_t current = self->generation_;
      self->withdraw_boxes([current](const std::optional<uint64_t>& page) { return page && *page != current; });
    }
    if (event != WEBKIT_LOAD_STARTED) return;
    // A new page: the old page's channels, subscriptions and close requests are gone (and so is
    // the close it was asked for, unless the window is going anyway).
    self->page_alive_ = true;
    self->closing_ = false;
    self->update_instance_closing();
    std::lock_guard lk(self->channel_mutex_);
    ++self->generation_;
    self->closed_channels_.clear();
    self->listeners_.clear();
  }

  // Only the host's own pages load in the window. Another address opens in the system's handler
  // when the opener's scope allows it, else nowhere; a link meant for a new window likewise (there
  // is no second window).
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // A page of the page's own blob (a download passes) is not shown in the window either.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response) || (uri && is_own_page(uri)))
        return FALSE;
      std::cerr << "not shown in the window: " << (uri ? uri : "") << std::endl;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const Navigation verdict = decide_navigation(uri ? uri : "", self->context_.permissions.global_scopes.at("opener"));
    if (verdict == Navigation::kLoad && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    if (verdict == Navigation::kOpenOutside) {
      if (Status opened = self->open_url(uri); !opened.ok()) std::cerr << opened.error() << std::endl;
    } else if (verdict == Navigation::kRefuse) {
      std::cerr << "not loaded in the window: " << (uri ? uri : "") << std::endl;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // ---- file drag and drop: paths and positions in physical pixels ----
  void connect_drag_and_drop() {
    g_signal_connect(view_, "drag-motion", G_CALLBACK(&DesktopApp::on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(&DesktopApp::on_drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(&DesktopApp::on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(&DesktopApp::on_drag_data), this);
  }

  static bool carries_files(GdkDragContext* context) {
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next)
      if (GDK_POINTER_TO_ATOM(l->data) == uri_list) return true;
    return false;
  }

  Json position(int x, int y) const {
    int scale = view_ ? gtk_widget_get_scale_factor(GTK_WIDGET(view_)) : 1;
    return Json{{"x", x * scale}, {"y", y * scale}};
  }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    if (!carries_files(context)) return FALSE;
    if (self->leave_timer_) {
      g_source_remove(self->leave_timer_);
      self->leave_timer_ = 0;
    }
    if (!self->dragging_) {
      self->dragging_ = true;
      self->drop_pending_ = false;
      self->drag_x_ = x;
      self->drag_y_ = y;
      gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    } else {
      self->emit("window:drag-drop", Json{{"type", "over"}, {"position", self->position(x, y)}});
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    if (!self->dragging_ || !carries_files(context)) return;
    g_signal_stop_emission_by_name(self->view_, "drag-leave");
    // GTK reports a leave just before a drop: wait a moment to tell the two apart.
    if (self->leave_timer_) g_source_remove(self->leave_timer_);
    self->leave_timer_ = g_timeout_add(100, +[](gpointer d) -> gboolean {
      auto* self = static_cast<DesktopApp*>(d);
      self->leave_timer_ = 0;
      if (self->dragging_ && !self->drop_pending_) {
        self->dragging_ = false;
        self->emit("window:drag-drop", Json{{"type", "leave"}});
      }
      return G_SOURCE_REMOVE;
    }, self);
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                               gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    if (!carries_files(context)) return FALSE;
    self->drop_pending_ = true;
    self->dragging_ = true;
    self->drag_x_ = x;
    self->drag_y_ = y;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  static void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    if (!self->dragging_) return;
    g_signal_stop_emission_by_name(self->view_, "drag-data-received");
    Json paths = Json::array();
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
      for (gchar** u = uris; *u; ++u) {
        if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
          paths.push_back(file);
          g_free(file);
        }
      }
      g_strfreev(uris);
    }
    Json pos = self->position(self->drag_x_, self->drag_y_);
    if (self->drop_pending_) {
      self->drop_pending_ = false;
      self->dragging_ = false;
      for (const auto& p : paths) self->plugins_.picked().add(p.get<std::string>());
      self->emit("window:drag-drop", Json{{"type", "drop"}, {"paths", paths}, {"position", pos}});
      gtk_drag_finish(context, TRUE, FALSE, time);
    } else {
      self->emit("window:drag-drop", Json{{"type", "enter"}, {"paths", paths}, {"position", pos}});
    }
  }

  // ---- single instance ----
  // A request from the socket, on its reading thread. Hand-overs are merged: while a focus waits
  // for the main loop, another adds only its connection to those it answers, so that no number of
  // them holds the loop. A hand-over is taken (answered kAcknowledgement) only once the window has
  // been brought forward and the main loop has then run what else waited for it (a close request
  // included), with the instance still not closing; else it is answered kClosing, and the later
  // start waits for this process to end and becomes the instance. At most kHandOversWaiting wait
  // at once (one more is closed unanswered: its start tries again).
  void on_incoming(Incoming in) {
    if (in.hand_over) {
      std::lock_guard lk(hand_over_mutex_);
      if (hand_overs_waiting_.size() >= kHandOversWaiting) return;
      hand_overs_waiting_.push_back(std::move(in.reply));
      last_hand_over_ = std::move(*in.hand_over);
      if (!focus_waiting_) {
        focus_waiting_ = true;
        UiQueue::post([this] { take_hand_overs(); });
      }
      return;
    }
#ifdef BRIVANE_TEST_SEAMS
    if (in.seam) {
      // At most kSeamsWaiting wait for the main loop; one past them is closed unanswered.
      if (seams_waiting_.fetch_add(1) >= kSeamsWaiting) {
        --seams_waiting_;
        return;
      }
      auto request = std::make_shared<Incoming>(std::move(in));
      UiQueue::post([this, request] {
        --seams_waiting_;
        SingleInstance::answer(std::move(request->reply), run_seam(*request->seam) + "\n");
        // Answered first, then held: what arrives meanwhile waits for the main loop, as on a
        // machine too busy to run it.
        if (*request->seam == "stall-main-loop") std::this_thread::sleep_for(kStallMainLoop);
      });
    }
#endif
    // A production build has no seams: their requests are closed unanswered.
  }

  // The hand-overs waiting: the window brought forward, then each one answered once the main
  // loop has nothing more pressing (an event, a close request among them, comes first); or, the
  // instance closing, each one told so. Main loop.
  void take_hand_overs() {
    std::vector<platform::UniqueFd> waiting;
    HandOver other;
    {
      std::lock_guard lk(hand_over_mutex_);
      waiting.swap(hand_overs_waiting_);
      other = std::move(last_hand_over_);
      focus_waiting_ = false;
    }
    if (closing_ || leaving_) {
      for (auto& reply : waiting) SingleInstance::answer(std::move(reply), std::string(SingleInstance::kClosing));
      return;
    }
    focus_main_window(*this, other.args, other.cwd);
    for (auto& reply : waiting) hand_overs_focused_.push_back(std::move(reply));
    if (answer_timer_) return;
    answer_timer_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer data) -> gboolean {
      auto* self = static_cast<DesktopApp*>(data);
      self->answer_timer_ = 0;
      self->answer_hand_overs(self->closing_ || self->leaving_ ? SingleInstance::kClosing : SingleInstance::kAcknowledgement);
      return G_SOURCE_REMOVE;
    }, this, nullptr);
  }
  // Answers the hand-overs whose window was brought forward. Main loop.
  void answer_hand_overs(std::string_view answer) {
    for (auto& reply : hand_overs_focused_) SingleInstance::answer(std::move(reply), std::string(answer));
    hand_overs_focused_.clear();
  }

  // The instance begins to close for good (the window goes, or the process ends): it takes no
  // hand-over from now on.
  void leave() {
    leaving_ = true;
    update_instance_closing();
  }
  // The window goes without the page's closing work (which stops the automation and ends its
  // sidecars): the host ends the sidecars as the process ends.
  void leave_without_page() {
    sidecars_left_ = true;
    leave();
  }
  // The instance takes no hand-over while the page has been asked to close the window, nor once
  // it is leaving.
  void update_instance_closing() {
    if (instance_) instance_->set_closing(closing_ || leaving_);
  }

  // The event loop has ended: the socket's reader is stopped and joined and the socket closed
  // before anything else goes (the hand-overs still waiting told that the instance is closing),
  // then the window (when the process ends without its close, as plugin:process|exit does) is
  // destroyed. The app itself stays, as the runtime does: command tasks still at work (a sidecar
  // start, a download) may reach it until the process has ended.
  void end() {
    leave();
    if (instance_) instance_->release();
    ending_ = true;
    {
      std::lock_guard lk(hand_over_mutex_);
      for (auto& reply : hand_overs_waiting_) hand_overs_focused_.push_back(std::move(reply));
      hand_overs_waiting_.clear();
    }
    answer_hand_overs(SingleInstance::kClosing);
    if (window_ && !display_gone_) gtk_widget_destroy(window_);
    plugins_.updater().end();
    // No child of the host outlives it (a self-check, a sidecar's start under way), nor what its
    // children left (the orphans it took in), and none starts from now on.
    platform::end_child_processes();
    // The window closed without the page's closing work: the host ends the sidecars itself, as
    // that work does.
    if (sidecars_left_) {
      std::cerr << "the page did not stop the automation: its sidecars are ended" << std::endl;
      if (Status ended = terminate_sidecar_images(); !ended.ok()) std::cerr << ended.error() << std::endl;
    }
  }

#ifdef BRIVANE_TEST_SEAMS
  // Local builds: what a test asks of the running program over the single-instance socket
  // (docs/host-bridge.md, "The page's end in tests"). Answers one JSON line.
  std::string run_seam(const std::string& name) {
    if (name == "end-web-process") {
      kill_web_processes();
      return R"({"ok":true})";
    }
    if (name == "stop-page") {
      evaluate("for (;;) {}");
      std::cerr << "test seam: the page stops answering" << std::endl;
      return R"({"ok":true})";
    }
    if (name == "page-bytes") {
      const PageBytes::Held held = page_bytes().held();
      return json::to_compact(Json{{"entries", held.entries}, {"bytes", held.bytes}});
    }
    if (name == "main-loop-queue") {
      const UiQueue::Length length = UiQueue::length();
      return json::to_compact(Json{{"waiting", length.waiting}, {"most", length.most}});
    }
    if (name == "stall-main-loop") return R"({"ok":true})";
    if (name == "hide-window") {
      if (window_) gtk_widget_hide(window_);
      return R"({"ok":true})";
    }
    if (name == "window-presented") {
      return json::to_compact(Json{{"times", presented_}, {"active", window_ && gtk_window_is_active(GTK_WINDOW(window_))}});
    }
    return json::to_compact(Json{{"error", "unknown seam: " + name}});
  }
#endif

  const config::ApplicationContext& context_;
  AppState& state_;
  std::unique_ptr<SingleInstance> instance_;
  std::vector<std::string> argv_;
  PluginHost plugins_;
  std::string token_;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
#ifdef BRIVANE_AUTOMATION
  // Started by WebKitWebDriver: the web view is created controlled by automation.
  const gboolean automation_ = std::find(argv_.begin(), argv_.end(), "--automation") != argv_.end();
#else
  static constexpr gboolean automation_ = FALSE;
#endif
  int exit_code_ = 0;
  // The application whose window the display's end takes (on_display_gone), and its main thread.
  static inline DesktopApp* running_ = nullptr;
  pthread_t main_thread_{};
  bool display_gone_ = false;  // the display went away: nothing of the window can be reached
  bool ending_ = false;   // the event loop has ended
  bool leaving_ = false;  // the window goes or the process ends: the instance is closing for good
  // Hand-overs whose focus waits for the main loop: their connections, the last one's arguments.
  static constexpr std::size_t kHandOversWaiting = 64;
  std::mutex hand_over_mutex_;
  std::vector<platform::UniqueFd> hand_overs_waiting_;
  HandOver last_hand_over_;
  bool focus_waiting_ = false;
  // Hand-overs whose window was brought forward, answered when the main loop is idle (main loop).
  std::vector<platform::UniqueFd> hand_overs_focused_;
  guint answer_timer_ = 0;
  std::size_t presented_ = 0;  // times a later start brought the window forward
#ifdef BRIVANE_TEST_SEAMS
  static constexpr int kSeamsWaiting = 16;
  static constexpr std::chrono::milliseconds kStallMainLoop{3000};
  std::atomic<int> seams_waiting_{0};
#endif
  // How long a close request waits for the page to take it.
  static constexpr guint kCloseAnswerMs = 5000;
  bool page_alive_ = false;  // a web process runs the page (from the start of each load)
  bool closing_ = false;     // the user asked this page to close the window
  bool signalled_ = false;   // a signal has asked the program to end
  bool sidecars_left_ = false;  // the window went without the page's closing work
  int unanswered_closes_ = 0;
  guint close_timer_ = 0;
  bool reloading_ = false;  // the interface is loaded again after its page ended
  gint64 reloaded_at_ = 0;  // monotonic time at which that load finished
  bool crash_message_open_ = false;
  // The message boxes open: what each answers to, and the page that asked (none: the host's own).
  struct OpenBox {
    std::function<void(bool)> done;
    std::optional<uint64_t> page;
  };
  std::map<GtkWidget*, OpenBox> boxes_;
  bool withdrawing_ = false;  // boxes end without the user
  bool inspector_open_ = false;
  bool theme_saved_ = false;
  gboolean system_dark_ = FALSE;
  std::map<std::string, int> listeners_;

  std::mutex channel_mutex_;
  std::atomic<uint64_t> generation_{0};
  std::set<int64_t> closed_channels_;

  bool dragging_ = false;
  bool drop_pending_ = false;
  int drag_x_ = 0, drag_y_ = 0;
  guint leave_timer_ = 0;
};

void focus_main_window(DesktopApp& app, const std::vector<std::string>&, const std::string&) { app.focus(); }

int run_desktop(const config::ApplicationContext& context, AppState& state, std::unique_ptr<SingleInstance> instance,
                std::vector<std::string> argv) {
  // Lives for the rest of the process (DesktopApp::end).
  static DesktopApp* app = nullptr;
  app = new DesktopApp(context, state, std::move(instance), std::move(argv));
  return app->run();
}

}  // namespace brivane::shell
