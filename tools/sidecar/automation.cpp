#include "automation.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace sidecar {

namespace {

std::string now_iso() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A text field of an object payload, "" when absent or not text.
std::string text_of(const Json& payload, const char* key) {
  if (!payload.is_object()) return {};
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Kilobyte figure of one "Name:   123 kB" line of /proc/self/status, in bytes.
uint64_t status_bytes(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) {
      std::istringstream fields(line.substr(name.size() + 1));
      uint64_t kb = 0;
      fields >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

// The first browser program on PATH, by the names the host accepts on this platform; "" for none.
std::string default_browser() {
  const char* path = std::getenv("PATH");
  std::vector<std::string> dirs;
  for (std::string_view rest = path ? path : ""; !rest.empty();) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') dirs.emplace_back(dir);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  for (const char* name : {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser", "microsoft-edge",
                           "microsoft-edge-stable"}) {
    for (const auto& dir : dirs) {
      std::string candidate = dir + "/" + name;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return {};
}

Json seller_fixture() {
  Json account1 = {{"index", "0"}, {"bankCode", "102"}, {"accountTypeCode", "1"}, {"bankName", "中国工商银行杭州分行"},
                   {"accountNo", "1202020209000012345"}};
  Json account2 = {{"index", "1"}, {"bankCode", "105"}, {"accountTypeCode", "1"}, {"bankName", "中国建设银行杭州支行"},
                   {"accountNo", "33050161000000067890"}};
  return {{"xsfmc", "杭州示例医药有限公司"},
          {"xsfnsrsbh", "91330100MA2ABCDE1X"},
          {"xsfdz", "浙江省杭州市西湖区示例路 1 号"},
          {"xsflxdh", "0571-88880000"},
          {"xsfkhh", "中国工商银行杭州分行"},
          {"xsfyhzh", "1202020209000012345"},
          {"kpr", "张三"},
          {"bankAccounts", Json::array({account1, account2})}};
}

const char* const kLatestKeys[] = {"latestAuthEvent", "latestAuthQrcodeEvent", "latestSellerInfoEvent",
                                   "latestBrowserEvent", "latestSchedulerEvent"};

}  // namespace

AutomationSettings AutomationSettings::from_environment() {
  AutomationSettings s;
  auto millis = [](const char* v) -> std::optional<std::chrono::milliseconds> {
    if (!v || !*v) return std::nullopt;
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    if (*end != '\0' || ms < 0) return std::nullopt;
    return std::chrono::milliseconds(ms);
  };
  if (auto step = millis(std::getenv("BRIVANE_SIDECAR_STEP_MS"))) s.step = *step;
  s.refresh = millis(std::getenv("BRIVANE_SIDECAR_REFRESH_MS"));
  if (const char* v = std::getenv("BRIVANE_SIDECAR_SCAN_MS"); v && *v) {
    if (std::string(v) == "manual") s.scan.reset();
    else if (auto scan = millis(v)) s.scan = *scan;
  }
  if (const char* v = std::getenv("BRIVANE_SIDECAR_FLOW"); v) {
    std::string flow = std::string(",") + v + ",";
    auto has = [&](const char* name) { return flow.find(std::string(",") + name + ",") != std::string::npos; };
    s.auto_advance = has("auto");
    s.fail = has("fail");
    s.expire_login = has("expire-login");
    s.seller_error = has("seller-error");
    s.offline_drain = has("offline-drain");
    s.seq_faults = has("seq-faults");
    s.multiline_log = has("multiline-log");
  }
  if (auto renew = millis(std::getenv("BRIVANE_SIDECAR_LEASE_RENEW_MS")); renew && renew->count() > 0) s.lease_renew = *renew;
  if (const char* v = std::getenv("BRIVANE_SIDECAR_BROWSER"); v) {
    s.browser_path = v;
  } else {
    s.browser_path = default_browser();
  }
  return s;
}

struct Automation::Task {
  explicit Task(asio::io_context& io) : timer(io), scheduler_timer(io), lease_timer(io) {}
  std::string id;
  std::string status = "queued";
  std::string created_at;
  std::string updated_at;
  std::string issue_mode = "all";
  Json input = Json::object();
  std::string access_token;  // the user's, for the server API
  Json error = nullptr;
  Json latest = Json::object();  // the five latest* events, without their `task`
  uint64_t seq = 0;
  int stage = 0;
  Wait waiting = Wait::None;
  bool login_expired_once = false;
  bool seller_error_sent = false;
  int fill_rounds = 0;
  asio::steady_timer timer;            // the next step, scan or refreshed code
  asio::steady_timer scheduler_timer;  // the offline scheduler's own events
  asio::steady_timer lease_timer;      // the next renewal of the hold on the channels

  bool running() const { return status == "queued" || status == "running"; }
};

Json task_record(const Automation::Task& task) {
  Json runtime = Json::object();
  runtime["issueMode"] = task.issue_mode;
  runtime["lastEventSeq"] = task.seq;
  for (const char* key : kLatestKeys) runtime[key] = task.latest.contains(key) ? task.latest[key] : Json(nullptr);
  Json t = Json::object();
  t["task_id"] = task.id;
  t["flow_code"] = "invoice";
  t["action_code"] = "issue";
  t["status"] = task.status;
  t["created_at"] = task.created_at;
  t["updated_at"] = task.updated_at;
  t["error"] = task.error;
  t["runtime"] = runtime;
  return t;
}

Automation::Automation(asio::io_context& io, Protocol& protocol, std::function<void(const std::string&)> broadcast,
                       Log& log, AutomationSettings settings)
    : io_(io), broadcast_(std::move(broadcast)), log_(log), settings_(std::move(settings)), api_(io, settings_.api_base) {
  protocol.handle("detect_browser_path", [this](const Json&, Json& reply) { reply["browser_path"] = settings_.browser_path; });
  protocol.handle_deferred("run_flow", [this](const Json& p, Deferred respond) { run_flow(p, std::move(respond)); });
  protocol.handle("get_running_tasks", [this](const Json&, Json& reply) { get_running_tasks(reply); });
  protocol.handle("get_runtime_metrics", [this](const Json&, Json& reply) {
    int running = 0;
    for (auto& [id, t] : tasks_) running += t->running() ? 1 : 0;
    reply["result"] = {{"currentMemoryBytes", status_bytes("VmRSS")},
                       {"peakMemoryBytes", status_bytes("VmHWM")},
                       {"runningTaskCount", running}};
  });
  protocol.handle("refresh_site_login_qrcode", [this](const Json& p, Json& reply) { refresh_login(p, reply); });
  // Tests only: the user scans the QR code that the running (or named) task shows.
  protocol.handle("test_scan_qrcode", [this](const Json& p, Json& reply) { test_scan(p, reply); });
  // Tests and benchmarks only: `count` progress events of the running task at once.
  protocol.handle("test_emit_events", [this](const Json& p, Json& reply) {
    Task* t = running_task();
    if (!t) throw RequestError{"no running task"};
    int64_t count = p.is_object() && p.contains("count") && p["count"].is_number_integer() ? p["count"].get<int64_t>() : 0;
    if (count < 0 || count > 1000000) throw RequestError{"count must be 0 to 1000000"};
    for (int64_t i = 0; i < count; ++i) emit(*t, "progress", {{"message", "连续事件 " + std::to_string(i)}});
    reply["task_id"] = t->id;
    reply["count"] = count;
  });
  protocol.handle("task_command", [this](const Json& p, Json& reply) { task_command(p, reply); });
  protocol.handle("cancel_task", [this](const Json& p, Json& reply) { cancel_task(p, reply); });
  protocol.handle("close_browser_contexts", [this](const Json& p, Json& reply) {
    if (text_of(p, "site_code") != "taxation") throw RequestError{"unsupported site_code: " + text_of(p, "site_code")};
    reply["browserStatus"] = {{"alive", false}, {"restarted", false}, {"reused", false}, {"launched", false}, {"pageUrl", ""}};
  });
  protocol.handle("client_error", [this](const Json& p, Json&) {
    // The report's access token is a secret: only the source and message go to the log.
    log_.warn("client error from " + text_of(p, "source") + ": " + text_of(p, "message"));
  });
}

Automation::~Automation() = default;

Automation::Task& Automation::find_task(const Json& id_value) {
  std::string id = id_value.is_string() ? id_value.get<std::string>() : std::string();
  auto it = tasks_.find(id);
  if (it == tasks_.end()) throw RequestError{"task not found: " + id};
  return *it->second;
}

Automation::Task* Automation::running_task() {
  for (auto& [id, t] : tasks_) {
    if (t->running()) return t.get();
  }
  return nullptr;
}

void Automation::run_flow(const Json& p, Deferred respond) {
  if (!p.is_object()) throw RequestError{"run_flow payload must be an object"};
  if (text_of(p, "flow_code") != "invoice") throw RequestError{"unsupported flow_code: " + text_of(p, "flow_code")};
  if (text_of(p, "action_code") != "issue") throw RequestError{"unsupported action_code: " + text_of(p, "action_code")};
  if (blank(text_of(p, "access_token"))) throw RequestError{"access_token is required"};
  if (blank(text_of(p, "browser_path"))) throw RequestError{"browser_path is required"};
  if (Task* running = running_task()) {
    respond.ok({{"task_id", running->id}, {"task", task_record(*running)}, {"restored", true}, {"msg", "已有开票任务正在运行"}});
    return;
  }
  auto task = std::make_unique<Task>(io_);
  task->id = "task_" + std::to_string(now_ms()) + "_" + std::to_string(next_task_++);
  task->created_at = task->updated_at = now_iso();
  task->input = p.contains("input") && p["input"].is_object() ? p["input"] : Json::object();
  task->access_token = text_of(p, "access_token");
  std::string mode = text_of(task->input, "issueMode");
  if (mode == "offline" || mode == "online" || mode == "all") task->issue_mode = mode;
  std::string id = task->id;
  tasks_[id] = std::move(task);
  // The run starts once it holds the enterprise's invoicing channels of its mode.
  api_.post("invoiceRuntime/lease", tasks_[id]->access_token, lease_body(*tasks_[id]),
            [this, id, browser = text_of(p, "browser_path"), respond](ApiAnswer answer) {
              auto it = tasks_.find(id);
              if (it == tasks_.end()) return respond.fail("task not found: " + id);
              Task& t = *it->second;
              if (answer.answered && !answer.ok) {
                log_.warn("run_flow invoice/issue refused (mode " + t.issue_mode + "): " + answer.msg);
                tasks_.erase(it);
                return respond.fail(answer.msg);
              }
              if (!answer.answered) log_.warn("task " + id + " could not hold the invoicing channels: " + answer.msg);
              std::string account;
              if (t.input.contains("sellerInfo") && t.input["sellerInfo"].is_object()) account = text_of(t.input["sellerInfo"], "xsfyhzh");
              log_.info("run_flow invoice/issue started task " + t.id + " (mode " + t.issue_mode + ", browser " + browser +
                        (account.empty() ? "" : ", seller account " + account) + ")");
              if (settings_.multiline_log) {
                log_.write("Info", "task " + t.id + " opened the tax bureau's invoice page");
                log_.error("task " + t.id + " precheck retried\nTraceback (most recent call last):\n  File \"flows/invoice.py\", line 88, in issue\n"
                           "    await page.wait_for_selector(\"#fpkj\")\nTimeoutError: waiting for selector \"#fpkj\" failed");
              }
              respond.ok({{"task_id", t.id}, {"task", task_record(t)}, {"restored", false}, {"msg", "开票任务已创建"}});
              schedule(t);
              renew_channels_later(t);
            });
}

Json Automation::lease_body(const Task& task) { return {{"taskId", task.id}, {"runMode", task.issue_mode}}; }

void Automation::renew_channels_later(Task& task) {
  task.lease_timer.expires_after(settings_.lease_renew);
  task.lease_timer.async_wait([this, id = task.id](std::error_code ec) {
    auto it = tasks_.find(id);
    if (ec || it == tasks_.end() || !it->second->running()) return;
    api_.post("invoiceRuntime/lease", it->second->access_token, lease_body(*it->second), [this, id](ApiAnswer answer) {
      auto it = tasks_.find(id);
      if (it == tasks_.end()) return;
      Task& t = *it->second;
      if (!t.running()) {
        // The run ended while the server answered: what it was given goes back.
        if (answer.ok) finish(t);
        return;
      }
      if (answer.answered && !answer.ok) {
        // Another user holds a channel now (this run's lease ran out meanwhile).
        log_.warn("task " + t.id + " lost the invoicing channels: " + answer.msg);
        t.status = "failed";
        t.error = {{"code", "RUNTIME_OCCUPIED"}, {"message", answer.msg}};
        emit(t, "failed", {{"error", {{"message", answer.msg}}}});
        finish(t);
        return;
      }
      if (!answer.answered) log_.warn("task " + t.id + " could not hold the invoicing channels: " + answer.msg);
      renew_channels_later(t);
    });
  });
}

void Automation::finish(Task& task) {
  task.timer.cancel();
  task.scheduler_timer.cancel();
  task.lease_timer.cancel();
  task.waiting = Wait::None;
  api_.post("invoiceRuntime/release", task.access_token, {{"taskId", task.id}}, [this, id = task.id](ApiAnswer answer) {
    if (!answer.ok) log_.warn("task " + id + " could not release the invoicing channels: " + answer.msg);
  });
}

void Automation::get_running_tasks(Json& reply) const {
  Json list = Json::array();
  for (auto& [id, t] : tasks_) {
    if (t->running()) list.push_back(task_record(*t));
  }
  reply["tasks"] = list;
}

void Automation::refresh_login(const Json& p, Json& reply) {
  if (text_of(p, "siteCode") != "taxation") throw RequestError{"unsupported siteCode: " + text_of(p, "siteCode")};
  if (!p.contains("taskId")) {
    reply["task_id"] = nullptr;
    reply["task"] = nullptr;
    reply["msg"] = "当前没有运行中的任务";
    return;
  }
  Task& t = find_task(p["taskId"]);
  if (t.running() && (t.waiting == Wait::LoginScan || t.waiting == Wait::LoginExpired)) refresh_code(t, false);
  reply["task_id"] = t.id;
  reply["task"] = task_record(t);
  reply["msg"] = "登录二维码正在刷新";
}

void Automation::test_scan(const Json& p, Json& reply) {
  Task* t = p.is_object() && p.contains("taskId") ? &find_task(p["taskId"]) : running_task();
  if (!t || !t->running() || (t->waiting != Wait::LoginScan && t->waiting != Wait::FaceScan)) {
    throw RequestError{"no qrcode is waiting for a scan"};
  }
  reply["task_id"] = t->id;
  reply["qrcode"] = t->waiting == Wait::FaceScan ? "face" : "login";
  scan(*t);
}

void Automation::task_command(const Json& p, Json& reply) {
  if (!p.is_object() || !p.contains("taskId")) throw RequestError{"taskId is required"};
  Task& t = find_task(p["taskId"]);
  std::string command = text_of(p, "commandType");
  if (!t.running()) throw RequestError{"task is not running: " + t.id};
  if (command == "login_qrcode_verified") {
    resume(t, Wait::Login);
  } else if (command == "seller_info_ready") {
    const Json* payload = p.contains("payload") ? &p["payload"] : nullptr;
    if (!payload || !payload->is_object() || !payload->contains("sellerInfo") || !(*payload)["sellerInfo"].is_object()) {
      throw RequestError{"invoice sellerInfo is not ready"};
    }
    t.input["sellerInfo"] = (*payload)["sellerInfo"];
    resume(t, Wait::Seller);
  } else if (command == "face_auth_passed") {
    resume(t, Wait::Face);
  } else if (command == "refresh_face_qrcode") {
    if (t.waiting == Wait::FaceScan) refresh_code(t, true);
  } else if (command == "request_offline_invoice" && t.issue_mode == "online") {
    emit(t, "progress", {{"schedulerStage", "offline_invoice_request_ignored"}, {"message", "线上模式只处理线上订单，已忽略线下发票处理请求"}});
  } else if (command == "request_offline_invoice") {
    emit(t, "progress", {{"schedulerStage", "offline_invoice_requested"}, {"message", "已收到线下发票处理请求，当前发票完成后切换"}});
    emit(t, "progress", {{"schedulerStage", "offline_invoice_active"}, {"message", "正在处理线下发票"}});
    if (settings_.offline_drain) {
      t.scheduler_timer.expires_after(settings_.step);
      t.scheduler_timer.async_wait([this, id = t.id](std::error_code ec) {
        auto it = tasks_.find(id);
        if (ec || it == tasks_.end() || !it->second->running()) return;
        emit(*it->second, "progress", {{"schedulerStage", "offline_invoice_drained"}, {"message", "线下订单已处理完"}});
      });
    }
  } else {
    throw RequestError{"unsupported commandType: " + command};
  }
  reply["task_id"] = t.id;
}

void Automation::cancel_task(const Json& p, Json& reply) {
  if (!p.is_object() || !p.contains("task_id")) throw RequestError{"task_id is required"};
  Task& t = find_task(p["task_id"]);
  if (!t.running()) {
    reply["task"] = task_record(t);
    reply["alreadyStopped"] = true;
    reply["code"] = "ALREADY_STOPPED";
    reply["msg"] = "任务已结束";
    return;
  }
  t.status = "cancelled";
  finish(t);
  emit(t, "cancelled", {});
  reply["task"] = task_record(t);
  reply["alreadyStopped"] = false;
  reply["code"] = "CANCELLED";
  reply["msg"] = "任务已取消";
}

void Automation::emit(Task& task, const std::string& kind, Json fields) {
  task.updated_at = now_iso();
  Json event = Json::object();
  event["type"] = "task_event";
  event["task_id"] = task.id;
  event["event"] = kind;
  event["eventId"] = "evt_" + std::to_string(next_event_++);
  event["eventSeq"] = ++task.seq;
  event["createdAt"] = task.updated_at;
  event["actionCode"] = "issue";
  for (auto& [k, v] : fields.items()) event[k] = v;
  if (kind == "site_auth") {
    task.latest["latestAuthEvent"] = event;
    std::string stage = text_of(event, "stage");
    if (stage == "login_qrcode_created" || stage == "face_qrcode_created") task.latest["latestAuthQrcodeEvent"] = event;
  }
  if (kind == "network_response" && text_of(event, "apiCode") == "seller_info") task.latest["latestSellerInfoEvent"] = event;
  if (event.contains("browserStatus")) task.latest["latestBrowserEvent"] = event;
  if (!text_of(event, "schedulerStage").empty()) task.latest["latestSchedulerEvent"] = event;
  event["task"] = task_record(task);
  std::string message = Protocol::task_event(event);
  broadcast_(message);
  if (settings_.seq_faults && kind == "running") {
    broadcast_(message);  // the same event again
    ++task.seq;           // and the next one skips a number
  }
}

void Automation::schedule(Task& task) {
  task.timer.expires_after(settings_.step);
  task.timer.async_wait([this, id = task.id](std::error_code ec) {
    if (ec) return;
    auto it = tasks_.find(id);
    if (it != tasks_.end() && it->second->running()) step(*it->second);
  });
}

void Automation::resume(Task& task, Wait from) {
  if (task.waiting != from) return;  // a repeated or early command changes nothing
  task.waiting = Wait::None;
  schedule(task);
}

void Automation::show_code(Task& t, bool face) {
  std::string code = std::to_string(next_qrcode_++);
  if (face) {
    emit(t, "site_auth", {{"stage", "face_qrcode_created"},
                          {"message", "开票前需要人脸认证，请使用电子税务局 App 扫码"},
                          {"requestId", "req-face-" + code},
                          {"faceQrcodeValue", "https://etax.example.invalid/face?code=" + code}});
  } else {
    emit(t, "site_auth", {{"stage", "login_qrcode_created"},
                          {"message", "请使用电子税务局 App 扫码登录"},
                          {"requestId", "req-login-" + code},
                          {"loginQrcodeValue", "https://tpass.example.invalid/login?code=" + code}});
  }
  wait_for_scan(t, face ? Wait::FaceScan : Wait::LoginScan);
}

void Automation::wait_for_scan(Task& t, Wait wait) {
  t.waiting = wait;
  if (settings_.auto_advance) {
    t.timer.expires_after(settings_.step);
  } else if (settings_.scan) {
    t.timer.expires_after(*settings_.scan);
  } else {
    t.timer.cancel();
    return;  // only the test request scans
  }
  t.timer.async_wait([this, id = t.id, wait](std::error_code ec) {
    auto it = tasks_.find(id);
    if (ec || it == tasks_.end() || !it->second->running() || it->second->waiting != wait) return;
    scan(*it->second);
  });
}

void Automation::scan(Task& t) {
  t.timer.cancel();
  if (t.waiting == Wait::LoginScan && settings_.expire_login && !t.login_expired_once) {
    t.login_expired_once = true;
    t.waiting = Wait::LoginExpired;
    emit(t, "site_auth", {{"stage", "login_qrcode_expired"}, {"message", "登录二维码已过期，请刷新后重新扫码"}});
    return;
  }
  if (t.waiting != Wait::LoginScan && t.waiting != Wait::FaceScan) return;
  t.waiting = Wait::None;
  step(t);  // the stage that follows the scan
}

void Automation::refresh_code(Task& t, bool face) {
  t.timer.cancel();
  t.waiting = Wait::Refreshing;
  emit(t, "site_auth", {{"stage", face ? "face_qrcode_refreshing" : "login_qrcode_refreshing"},
                        {"message", face ? "正在刷新人脸认证二维码" : "正在刷新登录二维码"}});
  t.timer.expires_after(settings_.refresh.value_or(settings_.step));
  t.timer.async_wait([this, id = t.id, face](std::error_code ec) {
    auto it = tasks_.find(id);
    if (ec || it == tasks_.end() || !it->second->running() || it->second->waiting != Wait::Refreshing) return;
    show_code(*it->second, face);
  });
}

void Automation::step(Task& t) {
  Wait wait = Wait::None;
  switch (t.stage++) {
    case 0:
      emit(t, "queued", {});
      break;
    case 1:
      t.status = "running";
      emit(t, "running", {{"browserStatus", {{"alive", true}, {"restarted", false}, {"reused", false}, {"launched", true},
                                             {"pageUrl", "https://etax.example.invalid/"}}}});
      break;
    case 2:
      emit(t, "site_auth", {{"stage", "login_required"}, {"message", "需要扫码登录电子税务局"}});
      break;
    case 3:
      show_code(t, false);
      return;
    case 4:
      emit(t, "site_auth", {{"stage", "login_verified"}, {"message", "扫码已通过，等待税局登录态写入"}});
      wait = Wait::Login;
      break;
    case 5:
      emit(t, "site_auth", {{"stage", "login_ready"}, {"message", "税局登录态已就绪"}});
      break;
    case 6: {
      if (settings_.seller_error && !t.seller_error_sent) {
        t.seller_error_sent = true;
        t.stage = 6;  // the good answer follows
        emit(t, "network_response", {{"apiCode", "seller_info"}, {"businessOk", false},
                                     {"data", {{"Response", {{"Error", {{"Code", "InternalError"}, {"Message", "系统繁忙"}}}}}}}});
        break;
      }
      Json seller = seller_fixture();
      emit(t, "network_response", {{"apiCode", "seller_info"}, {"businessOk", true}, {"code", 200},
                                   {"sellerInfo", seller}, {"data", {{"Response", {{"Data", seller}}}}}});
      if (!(t.input.contains("sellerInfo") && t.input["sellerInfo"].is_object())) wait = Wait::Seller;
      break;
    }
    case 7:
      // The form takes a few rounds: the same progress line more than once.
      emit(t, "progress", {{"message", "正在填写发票信息"}});
      if (++t.fill_rounds < 3) t.stage = 7;
      break;
    case 8:
      show_code(t, true);
      return;
    case 9:
      emit(t, "site_auth", {{"stage", "face_auth_passed"}, {"message", "人脸认证已通过"}});
      wait = Wait::Face;
      break;
    case 10:
      emit(t, "progress", {{"message", "正在提交开票"}});
      break;
    default:
      if (settings_.fail) {
        Json response = {{"Response", {{"Error", {{"Code", "InvoiceRejected"}, {"Message", "销售方税号与登录企业不一致"}}}}}};
        t.status = "failed";
        t.error = {{"code", "ISSUE_FAILED"}, {"message", "invoice issue response missing Response.Data"}, {"response", response}};
        emit(t, "failed", {{"error", {{"message", "invoice issue response missing Response.Data"}, {"response", response}}}});
      } else {
        t.status = "completed";
        emit(t, "completed", {});
      }
      finish(t);
      log_.info("task " + t.id + " " + t.status);
      return;
  }
  if (wait != Wait::None && !settings_.auto_advance) {
    t.waiting = wait;
    return;
  }
  schedule(t);
}

}  // namespace sidecar
