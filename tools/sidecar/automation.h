#pragma once
// The stand-in's automation service behind the WebSocket: the request types the interface sends
// (detect_browser_path, run_flow, get_running_tasks, get_runtime_metrics,
// refresh_site_login_qrcode, task_command, cancel_task, close_browser_contexts, client_error)
// and a scripted invoice flow reported as "task_event" messages:
//
//   queued -> running -> site_auth login_required -> site_auth login_qrcode_created
//   [waits for task_command "login_qrcode_verified"] -> site_auth login_verified
//   -> site_auth login_ready -> network_response seller_info
//   [waits for task_command "seller_info_ready" unless the run's input carried sellerInfo]
//   -> progress -> site_auth face_qrcode_created [waits for task_command "face_auth_passed"]
//   -> site_auth face_auth_passed -> progress -> completed (or failed)
//
// Settings (environment, read once):
//   BRIVANE_SIDECAR_STEP_MS   pause between two scripted events (default 600 ms)
//   BRIVANE_SIDECAR_FLOW      comma-separated: "auto" (no waiting for commands: each wait point
//                             passes after one pause), "fail" (the run ends "failed" with the
//                             tax bureau's raw answer instead of "completed")
//   BRIVANE_SIDECAR_BROWSER   what detect_browser_path answers (default: the first of the usual
//                             Chromium/Chrome/Edge paths that exists, else "")
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "log.h"
#include "protocol.h"

namespace sidecar {

struct AutomationSettings {
  std::chrono::milliseconds step{600};
  bool auto_advance = false;
  bool fail = false;
  std::string browser_path;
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
  enum class Wait { None, Login, Seller, Face };

  void run_flow(const Json& payload, Json& reply);
  void task_command(const Json& payload, Json& reply);
  void cancel_task(const Json& payload, Json& reply);
  void refresh_login(const Json& payload, Json& reply);
  void get_running_tasks(Json& reply) const;

  Task& find_task(const Json& id_value);
  void emit(Task& task, const std::string& kind, Json fields);
  void step(Task& task);
  void schedule(Task& task);
  void resume(Task& task, Wait from);

  asio::io_context& io_;
  std::function<void(const std::string&)> broadcast_;
  Log& log_;
  AutomationSettings settings_;
  std::map<std::string, std::unique_ptr<Task>> tasks_;
  uint64_t next_task_ = 1;
  uint64_t next_event_ = 1;
  uint64_t next_qrcode_ = 1;
};

// The task record as replies and events carry it.
Json task_record(const Automation::Task& task);

}  // namespace sidecar
