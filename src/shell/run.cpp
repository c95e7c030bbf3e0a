#include "shell/run.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <thread>

#include "brivane/build_settings.h"
#include "config/application_context.h"
#include "core/runtime.h"
#include "lib/commands.h"
#include "platform/fs.h"
#include "shell/app.h"
#include "shell/single_instance.h"
#include "sidecar_component/http_client.h"
#ifdef BRIVANE_TEST_SEAMS
#include "core/planted_fault.h"
#endif

namespace brivane::shell {

namespace {

constexpr size_t kStartupStack = 8 * 1024 * 1024;
constexpr const char* kStartupThreadName = "config-builder";

// The desktop host's plug-ins, in the order they are set up. The single-instance plug-in calls
// focus_main_window; the file-system and opener plug-ins take their scopes from the grant; the
// updater's endpoint and key come from the configuration's updater section.
constexpr std::array<const char*, 8> kPlugins = {"single-instance", "process", "updater", "upload",
                                                 "fs",              "shell",   "dialog",  "opener"};

struct StartupJob {
  const PackedInterface* packed;
  config::ContextInputs inputs;
  std::optional<Result<config::ApplicationContext>> context;
};

void* build_configuration(void* data) {
  auto* job = static_cast<StartupJob*>(data);
  try {
    job->context.emplace(config::build_application_context(*job->packed, job->inputs));
  } catch (const std::exception& e) {
    job->context.emplace(err(e.what()));
  }
  return nullptr;
}

// How long a later start tries to hand over. A local build may take another
// (BRIVANE_TEST_HAND_OVER_MS), for the tests of a running instance that does not answer.
std::chrono::milliseconds hand_over_deadline() {
#ifdef BRIVANE_TEST_SEAMS
  if (const char* ms = std::getenv("BRIVANE_TEST_HAND_OVER_MS"); ms && *ms)
    return std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
#endif
  return SingleInstance::kHandOverDeadline;
}

#ifdef BRIVANE_TEST_SEAMS
// Local builds: BRIVANE_TEST_EXIT_HOLD_MS holds the end of the process that long once exit() has
// destroyed the program's own static objects (registered before any of them exists, the hold runs
// after their destructors), saying so on standard error: the test of what other threads reach
// as the process ends has their work arrive then.
unsigned long exit_hold_ms = 0;

void hold_exit() {
  static constexpr char kLine[] = "test seam: the process holds its end\n";
  (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
  timespec left{static_cast<time_t>(exit_hold_ms / 1000), static_cast<long>(exit_hold_ms % 1000) * 1'000'000};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

__attribute__((constructor(101))) void register_exit_hold() {
  const char* ms = std::getenv("BRIVANE_TEST_EXIT_HOLD_MS");
  if (!ms || !*ms) return;
  exit_hold_ms = std::strtoul(ms, nullptr, 10);
  std::atexit(&hold_exit);
}

// Local builds: BRIVANE_TEST_PLANT_EXIT_FAULT plants a fault that the sanitizer runs must never let
// pass (the tests of their report checks), one of each kind of report a sanitizer's runtime writes:
//   1           a job on the blocking pool reads, as the process ends, a block that a namespace-scope
//               object frees at exit, with nothing ordering the two: under AddressSanitizer a
//               heap-use-after-free, under ThreadSanitizer a race with the free; the report is
//               written while the main thread ends the process, and is as likely cut short;
//   check       a failed check of the runtime itself as the process ends ("…Sanitizer: CHECK
//               failed"): memory outside the program's asked to be poisoned (AddressSanitizer), the
//               running thread's own fiber destroyed (ThreadSanitizer);
//   signal      a write to the zero page as the process ends: the runtime's report of a deadly
//               signal ("…Sanitizer:DEADLYSIGNAL");
//   leak-fatal  every thread of the process traced by a child of its own as the process ends:
//               LeakSanitizer's check at the end can stop none of them ("LeakSanitizer has
//               encountered a fatal error").
// A build without a sanitizer does nothing of the kinds but 1 (whose read then goes unnoticed).
enum class PlantedKind { kNone, kUseAfterFree, kCheck, kSignal, kLeakFatal };

class PlantedExitFault {
 public:
  void plant(std::string_view kind) {
    if (kind == "1") {
      kind_ = PlantedKind::kUseAfterFree;
      block_ = new int[16]{};
      asio::post(Runtime::global().blocking_executor(), [this] {
        while (!freed_.load(std::memory_order_relaxed)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        reading_.store(true, std::memory_order_relaxed);
        const volatile int* block = block_;
        (void)block[3];
      });
    } else if (kind == "check") {
      kind_ = PlantedKind::kCheck;
    } else if (kind == "signal") {
      kind_ = PlantedKind::kSignal;
    } else if (kind == "leak-fatal") {
      kind_ = PlantedKind::kLeakFatal;
    }
  }
  ~PlantedExitFault() {
    switch (kind_) {
      case PlantedKind::kNone:
        return;
      case PlantedKind::kLeakFatal:
        planted::traced_until_the_end();
        return;
      case PlantedKind::kUseAfterFree:
        delete[] block_;
        freed_.store(true, std::memory_order_relaxed);
        // Until the job has come to its read (at most 5 s): the process then ends under its report.
        for (int i = 0; i < 5000 && !reading_.load(std::memory_order_relaxed); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
      case PlantedKind::kCheck:
        planted::failed_runtime_check();
        return;
      case PlantedKind::kSignal:
        planted::deadly_signal();
        return;
    }
  }

 private:
  PlantedKind kind_ = PlantedKind::kNone;
  int* block_ = nullptr;
  std::atomic<bool> freed_{false};
  std::atomic<bool> reading_{false};
};
PlantedExitFault planted_exit_fault;
#endif

// The ending signals held back: those the program did not start ignoring.
sigset_t held_ending_signals() {
  sigset_t held;
  sigemptyset(&held);
  for (const auto& s : kEndingSignals) {
    struct sigaction now {};
    if (::sigaction(s.number, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&held, s.number);
  }
  return held;
}

[[noreturn]] void fatal(const std::string& message, int line) {
  std::cerr << message << " at src/shell/run.cpp:" << line << std::endl;
  std::_Exit(kStartupFailureExitCode);
}

}  // namespace

void hold_ending_signals() {
  const sigset_t held = held_ending_signals();
  ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

namespace {

// The ending signals that came on the main thread after it let them through, before the main loop
// took them.
volatile sig_atomic_t noted_ending_signal[NSIG] = {};
void note_ending_signal(int number) { noted_ending_signal[number] = 1; }

}  // namespace

void note_ending_signals() {
  const sigset_t held = held_ending_signals();
  for (const auto& s : kEndingSignals) {
    if (!sigismember(&held, s.number)) continue;
    struct sigaction note {};
    note.sa_handler = &note_ending_signal;
    sigfillset(&note.sa_mask);
    note.sa_flags = SA_RESTART;
    ::sigaction(s.number, &note, nullptr);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
}

void deliver_noted_ending_signals() {
  for (const auto& s : kEndingSignals)
    if (noted_ending_signal[s.number]) {
      noted_ending_signal[s.number] = 0;
      ::raise(s.number);
    }
}

const char* ending_signal_waiting() {
  sigset_t waiting;
  if (::sigpending(&waiting) != 0) return nullptr;
  const sigset_t held = held_ending_signals();
  for (const auto& s : kEndingSignals)
    if (sigismember(&held, s.number) && sigismember(&waiting, s.number)) return s.name;
  return nullptr;
}

int run(const PackedInterface& packed, int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread: command tasks may still be at work with these as the process ends.
  component::init_transfer_libraries();
#ifdef BRIVANE_TEST_SEAMS
  if (const char* plant = std::getenv("BRIVANE_TEST_PLANT_EXIT_FAULT"); plant && *plant)
    planted_exit_fault.plant(plant);
#endif
  std::vector<std::string> args(argv, argv + argc);

  // 1-2. The builder and its plug-ins (set up in this order below and in the desktop app).
  static_assert(kPlugins.front() == std::string_view("single-instance"));

  // 3. The one piece of managed state: the component lock, its permit free. Command tasks reach it
  // (and the configuration below) until the process has ended, so neither is ever destroyed.
  static AppState* managed = new AppState{AppInfo{}, {}};
  AppState& state = *managed;

  // 4. The command handler: app_invoke_handler answers every page command (see DesktopApp).

  // 5. The configuration, built on a start-up thread with an 8 MiB stack.
  StartupJob job{&packed, {}, std::nullopt};
#ifdef BRIVANE_TEST_SEAMS
  if (const char* fail = std::getenv("BRIVANE_FORCE_CONFIG_FAILURE"); fail && std::string_view(fail) == "1")
    job.inputs.version = "not a version";
#endif
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &build_configuration, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("fatal error: unable to create thread with 8MiB stack: " + platform::os_error_text(rc), __LINE__);
  pthread_setname_np(thread, kStartupThreadName);
  pthread_join(thread, nullptr);
  if (!job.context || !job.context->ok()) {
    std::cerr << "thread '" << kStartupThreadName << "' failed: " << (job.context ? job.context->error() : "no result")
              << std::endl;
    std::cerr << "error: failed to create the generated application configuration" << std::endl;
    return kStartupFailureExitCode;
  }
  static config::ApplicationContext* kept = new config::ApplicationContext(std::move(*job.context).value());
  const config::ApplicationContext& context = *kept;
  state.app.version = context.config.version;

  // 6. Build: the single-instance plug-in decides whether this process is the first instance,
  // then the window system comes up.
  char cwd[4096];
  HandOver hand_over{args, ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string()};
  // A later start hands over, or waits for a closing instance to end; a signal meanwhile ends it
  // with 0, as it ends the instance.
  auto instance = SingleInstance::acquire(context.config.identifier, hand_over, hand_over_deadline(),
                                          SingleInstance::kClosingDeadline, [] { return ending_signal_waiting() != nullptr; });
  if (!instance.ok()) fatal("error while running the application: " + instance.error(), __LINE__);
  if (!instance.value()) {
    // Handed over to the running instance, or given up on a signal.
    if (const char* signal = ending_signal_waiting()) std::cerr << signal << ": the start ends" << std::endl;
    return 0;
  }

  // The window system's libraries start helpers of their own from the main thread as they come up
  // (the session bus autolaunched for the accessibility bridge, and the buses below it): they must
  // not inherit the signals held back, which they could then never be ended by.
  note_ending_signals();
  g_set_prgname(context.config.identifier.c_str());
  g_set_application_name(context.config.product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) fatal("error while running the application: cannot open the display", __LINE__);

  // 7. Run: the window "main" opens with the packed entry page; the loop holds the main thread.
  return run_desktop(context, state, std::move(instance).value(), std::move(args));
}

}  // namespace brivane::shell
