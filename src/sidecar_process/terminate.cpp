// Ending sidecar processes by image name, and the command that does it for the page.
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <map>
#include <set>
#include <thread>

#include "core/runtime.h"
#include "core/text.h"
#include "platform/fs.h"
#include "lib/command_bodies.h"
#include "sidecar_process/sidecar_process.h"

namespace brivane {

namespace {

using platform::ProcessEntry;
using platform::ProcessTable;

// How long ended processes get to leave the table before they count as still running.
std::chrono::milliseconds settle_time() {
  return sidecar_time_limit("BRIVANE_SIDECAR_KILL_SETTLE_MS", std::chrono::milliseconds(2000));
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_image(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// A process run from a staged copy of the image `name` (a download's self-check).
bool of_staged_image(std::string_view image_name, std::string_view name) {
  return image_name.size() == name.size() + kStagedImageSuffix.size() && same_image(image_name.substr(0, name.size()), name) &&
         same_image(image_name.substr(name.size()), kStagedImageSuffix);
}

// Which of the user's processes of an image name are ended.
struct Scope {
  enum class Reach {
    everywhere,       // wherever the image lies
    folder,           // under `image_dir` alone
    own_descendants,  // those this process started (at any depth) alone
  };
  uid_t user;
  pid_t self;
  Reach reach = Reach::everywhere;
  std::string image_dir;

  bool owns(const ProcessEntry& e) const { return !e.zombie && e.uid == user && e.pid != self; }
  bool under_folder(const ProcessEntry& e) const {
    const std::string& exe = e.executable;
    return exe.size() > image_dir.size() && exe.starts_with(image_dir) &&
           (image_dir.ends_with('/') || exe[image_dir.size()] == '/');
  }
};

// The sidecars that are ended: those under BRIVANE_SIDECAR_IMAGE_DIR when it is set ("/" names
// every folder). A local build (the tests', a developer's) otherwise ends those under its own data
// folder alone (~/.brivane, where it installs them), never another client's or test's of the same
// user; one that cannot find that folder (HOME unset, empty or relative) ends none but those it
// started itself. A production build ends every sidecar of the user.
Scope scope_for(ProcessTable& table) {
  Scope s{table.current_user(), ::getpid(), Scope::Reach::everywhere, {}};
  std::string dir;
  if (const char* seam = std::getenv("BRIVANE_SIDECAR_IMAGE_DIR"); seam && *seam) {
    dir = seam;
  } else {
#ifdef BRIVANE_LOCAL_BUILD
    auto profile = platform::user_profile_dir();
    if (!profile.ok()) {
      s.reach = Scope::Reach::own_descendants;
      return s;
    }
    dir = (profile.value() / ".brivane").string();
#endif
  }
  if (dir.empty()) return s;
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(dir, ec);
  s.reach = Scope::Reach::folder;
  s.image_dir = (ec ? std::filesystem::path(dir) : canonical).string();
  return s;
}

// The processes of the image in scope, in the table's order: those run from the image, and the
// self-checks of its staged copy left by another client. This process's own self-check of a
// download under way is spared: it is bounded, and ends with this process.
std::vector<pid_t> image_processes(const std::vector<ProcessEntry>& table, const Scope& scope, std::string_view name) {
  const std::set<pid_t> started = platform::descendants_of(table, scope.self);
  std::vector<pid_t> out;
  for (const auto& e : table) {
    if (!scope.owns(e)) continue;
    if (!same_image(e.image_name, name) && !(of_staged_image(e.image_name, name) && !started.count(e.pid))) continue;
    if (scope.reach == Scope::Reach::folder && !scope.under_folder(e)) continue;
    if (scope.reach == Scope::Reach::own_descendants && !started.count(e.pid)) continue;
    out.push_back(e.pid);
  }
  return out;
}

// The processes of the image and all their descendants (the caller's own), parents first.
std::vector<pid_t> process_tree(const std::vector<ProcessEntry>& table, const Scope& scope, std::string_view name) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& e : table) {
    if (scope.owns(e)) children.emplace(e.parent, e.pid);
  }
  std::vector<pid_t> order;
  std::set<pid_t> seen;
  for (pid_t pid : image_processes(table, scope, name)) {
    if (seen.insert(pid).second) order.push_back(pid);
  }
  for (size_t i = 0; i < order.size(); ++i) {
    auto [from, to] = children.equal_range(order[i]);
    for (auto it = from; it != to; ++it) {
      if (seen.insert(it->second).second) order.push_back(it->second);
    }
  }
  return order;
}

bool image_still_runs(const std::vector<ProcessEntry>& table, const Scope& scope, std::string_view name) {
  return !image_processes(table, scope, name).empty();
}

// The outcome of one image name's thread: success, a failure text, or an abnormal end.
struct TerminateThread {
  std::thread thread;
  std::shared_ptr<std::optional<Status>> outcome = std::make_shared<std::optional<Status>>();
};

TerminateThread start_terminate_thread(std::string_view name, ProcessTable& table) {
  TerminateThread t;
  t.thread = std::thread([name, &table, outcome = t.outcome] {
    try {
      outcome->emplace(terminate_image(name, table));
    } catch (...) {
      // Left empty: the thread ended abnormally.
    }
  });
  return t;
}

// Nothing for a thread that succeeded, else its failure text.
std::optional<std::string> join_terminate_thread(TerminateThread& t) {
  t.thread.join();
  if (!t.outcome->has_value()) return std::string("结束自动化 Sidecar 的后台线程异常退出");
  if (!t.outcome->value().ok()) return t.outcome->value().error();
  return std::nullopt;
}

}  // namespace

Status terminate_image(std::string_view image_name) {
  return terminate_image(image_name, platform::system_process_table());
}

Status terminate_image(std::string_view name, ProcessTable& table) {
  const Scope scope = scope_for(table);
  auto snapshot = table.snapshot();
  if (!snapshot.ok()) return err(text::with_cause("执行 taskkill 失败", snapshot.error()));

  // Pause the whole tree first so that no member can start another process while it is ended;
  // look again until no new member turns up.
  std::vector<pid_t> members;
  std::set<pid_t> known;
  for (int round = 0; round < 16; ++round) {
    bool grew = false;
    for (pid_t pid : process_tree(snapshot.value(), scope, name)) {
      if (!known.insert(pid).second) continue;
      grew = true;
      members.push_back(pid);
      (void)table.pause(pid);
    }
    if (!grew) break;
    auto again = table.snapshot();
    if (!again.ok()) break;
    snapshot = std::move(again);
  }

  std::vector<std::string> failures;
  for (pid_t pid : members) {
    if (auto killed = table.kill(pid); !killed.ok()) {
      failures.push_back(text::with_cause("无法结束进程 " + std::to_string(pid), killed.error()));
    }
  }
  if (failures.empty()) return {};

  // Some process could not be ended: it matters only if the image still runs.
  auto deadline = std::chrono::steady_clock::now() + settle_time();
  for (;;) {
    auto listing = table.snapshot();
    if (!listing.ok()) return err(text::with_cause("查询自动化 Sidecar 进程失败", listing.error()));
    if (!image_still_runs(listing.value(), scope, name)) return {};
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string detail;
  for (const auto& f : failures) detail += (detail.empty() ? "" : "\n") + f;
  detail = std::string(text::trim(text::utf8_lossy(detail)));
  std::string head = "结束 " + std::string(name) + " 失败";
  return err(detail.empty() ? head : text::with_cause(head, detail));
}

std::vector<std::string> terminate_images_in_threads() {
  return terminate_images_in_threads(platform::system_process_table());
}

std::vector<std::string> terminate_images_in_threads(ProcessTable& table) {
  std::vector<TerminateThread> threads;
  for (auto name : kSidecarImageNames) threads.push_back(start_terminate_thread(name, table));
  std::vector<std::string> failures;
  for (auto& t : threads) {
    if (auto failure = join_terminate_thread(t)) failures.push_back(std::move(*failure));
  }
  return failures;
}

Status terminate_sidecar_images() { return terminate_sidecar_images(platform::system_process_table()); }

Status terminate_sidecar_images(ProcessTable& table) {
  auto failures = terminate_images_in_threads(table);
  if (failures.empty()) return {};
  return err(text::join_messages(failures));
}

void end_orphaned_component_processes(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, ec);
  Scope in_folder{::getuid(), ::getpid(), Scope::Reach::folder, (ec ? folder : canonical).string()};
  // The programs of the host: this one (whatever its file is named) and brivane-invoke.
  const std::string self_image = platform::image_name_of(std::filesystem::read_symlink("/proc/self/exe", ec).string());
  const auto of_host = [&](const ProcessEntry& e) {
    return e.uid == in_folder.user && !e.zombie &&
           ((!self_image.empty() && e.image_name == self_image) || e.image_name == "brivane-invoke");
  };
  const auto serve_run = [&](const ProcessEntry& e) {
    if (!in_folder.under_folder(e)) return false;
    const auto args = platform::command_line_of(e.pid);
    return args.size() > 1 && args[1] == sidecar_serve_arguments("").front();
  };
  platform::end_process_trees([&](const std::vector<ProcessEntry>& table) {
    std::map<pid_t, const ProcessEntry*> by_pid;
    for (const auto& e : table) by_pid.emplace(e.pid, &e);
    std::vector<pid_t> roots;
    for (const auto& e : table) {
      if (!in_folder.owns(e) || !in_folder.under_folder(e)) continue;
      // Up through its ancestors (and itself): held by the host, or part of a serve run.
      bool left = true;
      std::set<pid_t> passed;
      for (const ProcessEntry* at = &e; at && left && passed.insert(at->pid).second;) {
        if (of_host(*at) || serve_run(*at)) left = false;
        const auto parent = by_pid.find(at->parent);
        at = parent == by_pid.end() ? nullptr : parent->second;
      }
      if (left) roots.push_back(e.pid);
    }
    return roots;
  });
}

namespace commands {

Task<Result<Json>> terminate_automation_sidecar_processes(CommandContext& /*ctx*/) {
  auto done = co_await spawn_blocking_wait([] { return terminate_sidecar_images(); });
  if (!done.ok()) co_return err(text::with_cause("等待自动化 Sidecar 进程结束失败", done.error()));
  if (!done.value().ok()) co_return done.value().failure();
  co_return Json(nullptr);
}

}  // namespace commands
}  // namespace brivane
