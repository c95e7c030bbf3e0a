#pragma once
// The stand-in's automation service behind the WebSocket: the request types the interface sends
// (detect_browser_path, run_flow, get_running_tasks, get_runtime_metrics,
// refresh_site_login_qrcode, task_command, cancel_task, close_browser_contexts, client_error)
// and a scripted invoice flow reported as "task_event" messages. It stands in for the tax
// bureau's site too: a QR code is "scanned" after a while (or when a test asks), and only then
// does the flow report the stage the workbench confirms with its command:
//
//   queued -> running -> site_auth login_required -> site_auth login_qrcode_created
//   [simulated scan] -> site_auth login_verified [waits for task_command "login_qrcode_verified"]
//   -> site_auth login_ready -> network_response seller_info
//   [waits for task_command "seller_info_ready" unless the run's input carried sellerInfo]
//   -> progress -> site_auth face_qrcode_created [simulated scan] -> site_auth face_auth_passed
//   [waits for task_command "face_auth_passed"] -> progress -> completed (or failed)
//
// Settings (environment, read once):
//   BRIVANE_SIDECAR_STEP_MS   pause between two scripted events (default 600 ms)
//   BRIVANE_SIDECAR_SCAN_MS   time until a shown QR code is scanned (default 3000 ms); "manual":
//                             only the test request "test_scan_qrcode" scans
//   BRIVANE_SIDECAR_REFRESH_MS  time a refreshed code takes to appear (default: the step)
//   BRIVANE_SIDECAR_FLOW      comma-separated, each opt-in:
//                             "auto"          no waiting for scans or commands: each wait point
//                                             passes after one pause
//                             "fail"          the run ends "failed" with the tax bureau's raw answer
//                             "expire-login"  the first login code expires instead of being
//                                             scanned; a refresh brings a code that scans
//                             "seller-error"  the first seller answer fails (businessOk false, no
//                                             code, no seller data); a good one follows
//                             "offline-drain" after "request_offline_invoice", the offline orders
//                                             are drained ("offline_invoice_drained")
//                             "seq-faults"    the "running" event is sent twice and the next event
//                                             skips one sequence number
//                             "multiline-log" each run writes a multi-line entry (a stack trace)
//                                             and an entry at level "Info" to the log
//   BRIVANE_SIDECAR_BROWSER   what detect_browser_path answers (default: the first of the usual
//                             Chromium/Chrome/Edge paths that exists, else "")
//   BRIVANE_SIDECAR_LEASE_RENEW_MS  time between two renewals of a run's hold on the enterprise's
//                             invoicing channels (default 20000 ms)
//
// A run occupies the enterprise's invoicing channels of its mode at the server (the API base, with
// the run's access token): "invoiceRuntime/lease" {taskId, runMode} before run_flow answers and again
// every renewal while it runs, "invoiceRuntime/release" {taskId} when it ends. A refusal (another
// user holds a channel) fails run_flow with the server's message (or, at a renewal, ends the run
// "failed" with it); a server that cannot be reached leaves the run going (the next renewal tries
// again).
//
// "request_offline_invoice" in a run of mode "online" is ignored ("offline_invoice_request_ignored");
// in the other modes the scheduler switches to the offline orders.
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "api_client.h"
#include "log.h"
#include "protocol.h"

namespace sidecar {

struct AutomationSettings {
  std::chrono::milliseconds step{600};
  // Time until a QR code is scanned; none: only "test_scan_qrcode" scans.
  std::optional<std::chrono::milliseconds> scan{std::chrono::milliseconds(3000)};
  // Time between "..._refreshing" and the new code; none: the step.
  std::optional<std::chrono::milliseconds> refresh;
  bool auto_advance = false;
  bool fail = false;
  bool expire_login = false;
  bool seller_error = false;
  bool offline_drain = false;
  bool seq_faults = false;
  bool multiline_log = false;
  std::string browser_path;
  std::chrono::milliseconds lease_renew{20000};
  // The server API's base (the command line's `--api-base`).
  std::string api_base;
  // From the environment variables above.
  static AutomationSettings from_environment();
};

class Automation {
 public:
  // Registers the request handlers on `protocol`; events go out through `broadcast` (every open
  // connection). Everything runs on `io`'s thread.
  Automation(asio::io_context& io, Protocol& protocol, std::function<void(const std::string&)> broadcast, Log& log,
             AutomationSettings settings);
  ~Automation();

  struct Task;

 private:
  // What a task waits for: a scan of its login or face code, a new login code after one expired,
  // a code being refreshed, or the workbench's command after a stage.
  enum class Wait { None, LoginScan, LoginExpired, Refreshing, Login, Seller, FaceScan, Face };

  // Answers once the run holds the enterprise's invoicing channels (or the server refused them).
  void run_flow(const Json& payload, Deferred respond);
  void task_command(const Json& payload, Json& reply);
  void cancel_task(const Json& payload, Json& reply);
  void refresh_login(const Json& payload, Json& reply);
  void test_scan(const Json& payload, Json& reply);
  void get_running_tasks(Json& reply) const;

  Task& find_task(const Json& id_value);
  Task* running_task();
  void emit(Task& task, const std::string& kind, Json fields);
  void step(Task& task);
  void schedule(Task& task);
  void resume(Task& task, Wait from);
  // Shows a new QR code (login or face) and waits for its scan.
  void show_code(Task& task, bool face);
  void wait_for_scan(Task& task, Wait wait);
  void scan(Task& task);
  // Refreshes the code the task shows: "refreshing", then after a pause the new code.
  void refresh_code(Task& task, bool face);
  // Renews the run's hold on the enterprise's invoicing channels after the renewal pause, and so
  // on while the run goes on.
  void renew_channels_later(Task& task);
  static Json lease_body(const Task& task);
  // The run ended (its status set): its timers stop and its channels are released.
  void finish(Task& task);

  asio::io_context& io_;
  std::function<void(const std::string&)> broadcast_;
  Log& log_;
  AutomationSettings settings_;
  ApiClient api_;
  std::map<std::string, std::unique_ptr<Task>> tasks_;
  uint64_t next_task_ = 1;
  uint64_t next_event_ = 1;
  uint64_t next_qrcode_ = 1;
};

// The task record as replies and events carry it.
Json task_record(const Automation::Task& task);

}  // namespace sidecar
