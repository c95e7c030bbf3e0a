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
  if (const char* v = std::getenv("BRIVANE_SIDECAR_STEP_MS"); v && *v) {
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    if (*end == '\0' && ms >= 0) s.step = std::chrono::milliseconds(ms);
  }
  if (const char* v = std::getenv("BRIVANE_SIDECAR_FLOW"); v) {
    std::string flow = std::string(",") + v + ",";
    s.auto_advance = flow.find(",auto,") != std::string::npos;
    s.fail = flow.find(",fail,") != std::string::npos;
  }
  if (const char* v = std::getenv("BRIVANE_SIDECAR_BROWSER"); v) {
    s.browser_path = v;
  } else {
    s.browser_path = default_browser();
  }
  return s;
}

struct Automation::Task {
  explicit Task(asio::io_context& io) : timer(io) {}
  std::string id;
  std::string status = "queued";
  std::string created_at;
  std::string updated_at;
  std::string issue_mode = "all";
  Json input = Json::object();
  Json error = nullptr;
  Json latest = Json::object();  // the five latest* events, without their `task`
  uint64_t seq = 0;
  int stage = 0;
  Wait waiting = Wait::None;
  asio::steady_timer timer;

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
    : io_(io), broadcast_(std::move(broadcast)), log_(log), settings_(std::move(settings)) {
  protocol.handle("detect_browser_path", [this](const Json&, Json& reply) { reply["browser_path"] = settings_.browser_path; });
  protocol.handle("run_flow", [this](const Json& p, Json& reply) { run_flow(p, reply); });
  protocol.handle("get_running_tasks", [this](const Json&, Json& reply) { get_running_tasks(reply); });
  protocol.handle("get_runtime_metrics", [this](const Json&, Json& reply) {
    int running = 0;
    for (auto& [id, t] : tasks_) running += t->running() ? 1 : 0;
    reply["result"] = {{"currentMemoryBytes", status_bytes("VmRSS")},
                       {"peakMemoryBytes", status_bytes("VmHWM")},
                       {"runningTaskCount", running}};
  });
  protocol.handle("refresh_site_login_qrcode", [this](const Json& p, Json& reply) { refresh_login(p, reply); });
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

void Automation::run_flow(const Json& p, Json& reply) {
  if (!p.is_object()) throw RequestError{"run_flow payload must be an object"};
  if (text_of(p, "flow_code") != "invoice") throw RequestError{"unsupported flow_code: " + text_of(p, "flow_code")};
  if (text_of(p, "action_code") != "issue") throw RequestError{"unsupported action_code: " + text_of(p, "action_code")};
  if (blank(text_of(p, "access_token"))) throw RequestError{"access_token is required"};
  if (blank(text_of(p, "browser_path"))) throw RequestError{"browser_path is required"};
  for (auto& [id, t] : tasks_) {
    if (t->running()) {
      reply["task_id"] = t->id;
      reply["task"] = task_record(*t);
      reply["restored"] = true;
      reply["msg"] = "已有开票任务正在运行";
      return;
    }
  }
  auto task = std::make_unique<Task>(io_);
  task->id = "task_" + std::to_string(now_ms()) + "_" + std::to_string(next_task_++);
  task->created_at = task->updated_at = now_iso();
  task->input = p.contains("input") && p["input"].is_object() ? p["input"] : Json::object();
  std::string mode = text_of(task->input, "issueMode");
  if (mode == "offline" || mode == "online" || mode == "all") task->issue_mode = mode;
  Task& t = *task;
  tasks_[t.id] = std::move(task);
  log_.info("run_flow invoice/issue started task " + t.id + " (browser " + text_of(p, "browser_path") + ")");
  reply["task_id"] = t.id;
  reply["task"] = task_record(t);
  reply["restored"] = false;
  reply["msg"] = "开票任务已创建";
  schedule(t);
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
  if (t.running() && t.waiting == Wait::Login) {
    emit(t, "site_auth", {{"stage", "login_qrcode_refreshing"}, {"message", "refreshing login qrcode"}});
    emit(t, "site_auth", {{"stage", "login_qrcode_created"},
                          {"message", "login qrcode created"},
                          {"loginQrcodeValue", "https://tpass.example.invalid/login?code=" + std::to_string(next_qrcode_++)}});
  }
  reply["task_id"] = t.id;
  reply["task"] = task_record(t);
  reply["msg"] = "登录二维码已刷新";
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
    if (t.waiting == Wait::Face) {
      emit(t, "site_auth", {{"stage", "face_qrcode_refreshing"}, {"message", "refreshing face qrcode"}});
      emit(t, "site_auth", {{"stage", "face_qrcode_created"},
                            {"message", "face qrcode created"},
                            {"faceQrcodeValue", "https://etax.example.invalid/face?code=" + std::to_string(next_qrcode_++)}});
    }
  } else if (command == "request_offline_invoice") {
    emit(t, "progress", {{"schedulerStage", "offline_invoice_requested"}, {"message", "offline invoice requested"}});
    emit(t, "progress", {{"schedulerStage", "offline_invoice_active"}, {"message", "offline invoice processing"}});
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
  t.timer.cancel();
  t.waiting = Wait::None;
  t.status = "cancelled";
  emit(t, "cancelled", {{"message", "task cancelled by user"}});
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
  broadcast_(Protocol::task_event(event));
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

void Automation::step(Task& t) {
  Wait wait = Wait::None;
  switch (t.stage++) {
    case 0:
      emit(t, "queued", {{"message", "task queued"}});
      break;
    case 1:
      t.status = "running";
      emit(t, "running", {{"message", "task started"},
                          {"browserStatus", {{"alive", true}, {"restarted", false}, {"reused", false}, {"launched", true},
                                             {"pageUrl", "https://etax.example.invalid/"}}}});
      break;
    case 2:
      emit(t, "site_auth", {{"stage", "login_required"}, {"message", "login required"}});
      break;
    case 3:
      emit(t, "site_auth", {{"stage", "login_qrcode_created"},
                            {"message", "login qrcode created"},
                            {"requestId", "req-login-" + t.id},
                            {"loginQrcodeValue", "https://tpass.example.invalid/login?code=" + std::to_string(next_qrcode_++)}});
      wait = Wait::Login;
      break;
    case 4:
      emit(t, "site_auth", {{"stage", "login_verified"}, {"message", "login qrcode verified"}});
      break;
    case 5:
      emit(t, "site_auth", {{"stage", "login_ready"}, {"message", "login ready"}});
      break;
    case 6: {
      Json seller = seller_fixture();
      emit(t, "network_response", {{"apiCode", "seller_info"}, {"businessOk", true}, {"code", 200},
                                   {"message", "seller info received"}, {"sellerInfo", seller},
                                   {"data", {{"Response", {{"Data", seller}}}}}});
      if (!(t.input.contains("sellerInfo") && t.input["sellerInfo"].is_object())) wait = Wait::Seller;
      break;
    }
    case 7:
      emit(t, "progress", {{"message", "filling invoice form"}});
      break;
    case 8:
      emit(t, "site_auth", {{"stage", "face_qrcode_created"},
                            {"message", "face qrcode created"},
                            {"faceQrcodeValue", "https://etax.example.invalid/face?code=" + std::to_string(next_qrcode_++)}});
      wait = Wait::Face;
      break;
    case 9:
      emit(t, "site_auth", {{"stage", "face_auth_passed"}, {"message", "face auth passed"}});
      break;
    case 10:
      emit(t, "progress", {{"message", "submitting invoice"}});
      break;
    default:
      if (settings_.fail) {
        Json response = {{"Response", {{"Error", {{"Code", "InvoiceRejected"}, {"Message", "销售方税号与登录企业不一致"}}}}}};
        t.status = "failed";
        t.error = {{"code", "ISSUE_FAILED"}, {"message", "invoice issue failed"}, {"response", response}};
        emit(t, "failed", {{"message", "invoice issue failed"}, {"error", {{"message", "invoice issue failed"}, {"response", response}}}});
      } else {
        t.status = "completed";
        emit(t, "completed", {{"message", "invoice issued"}});
      }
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
