#pragma once
// Faults planted for the tests of the sanitizer runs' report checks (local builds' seam
// BRIVANE_TEST_PLANT_EXIT_FAULT, and tests/sanitizers/planted_fault.cpp): each makes the runtime of
// the sanitizer that the including code is built under write one kind of report. Header-only, so
// that each program makes them under its own sanitizer. Never part of a production build.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#elif defined(__SANITIZE_THREAD__)
extern "C" void* __tsan_get_current_fiber();
extern "C" void __tsan_destroy_fiber(void* fiber);
#endif

namespace brivane::planted {

// Every file descriptor of the process taken (the runtime then cannot open its report file).
inline void use_up_descriptors() {
  while (::open("/dev/null", O_RDONLY) >= 0) {
  }
}

// A failed check of the runtime itself ("AddressSanitizer: CHECK failed: …"): memory outside the
// program's (the gap between the shadow memories) asked to be poisoned; under ThreadSanitizer the
// running thread's own fiber destroyed. Nothing without a sanitizer.
inline void failed_runtime_check() {
#if defined(__SANITIZE_ADDRESS__)
  __asan_poison_memory_region(reinterpret_cast<void*>(std::uintptr_t{0x10000000000}), 8);
#elif defined(__SANITIZE_THREAD__)
  __tsan_destroy_fiber(__tsan_get_current_fiber());
#endif
}

// A write to the zero page: the runtime's report of a deadly signal ("…Sanitizer:DEADLYSIGNAL").
inline void deadly_signal() {
  // (Read through a volatile: the compiler sees no constant address to warn about.)
  static volatile std::uintptr_t zero_page = 16;
  *reinterpret_cast<volatile int*>(zero_page) = 1;
}

// Every thread of the process traced from now on by a child of its own that only lets their signals
// through until the process ends: LeakSanitizer's check at the end can stop none of them ("LeakSanitizer
// has encountered a fatal error"). The threads are listed before the child is made: the child calls
// nothing but the system's (a child of a process with threads may take no lock).
inline void traced_until_the_end() {
  std::vector<pid_t> threads;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec))
    threads.push_back(static_cast<pid_t>(std::stol(task.path().filename().string())));
  int ready[2];
  if (::pipe(ready) != 0) return;
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);  // where the system lets only chosen tracers trace
  const pid_t tracer = ::fork();
  if (tracer == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (pid_t thread : threads) ::ptrace(PTRACE_SEIZE, thread, nullptr, nullptr);
    (void)!::write(ready[1], "y", 1);
    for (;;) {
      int status = 0;
      const pid_t thread = ::waitpid(-1, &status, __WALL);
      if (thread < 0) ::_exit(0);
      if (!WIFSTOPPED(status)) continue;
      // A signal on its way goes on; a stop of the whole process (an event stop) ends at once.
      const int signal = status >> 16 == PTRACE_EVENT_STOP ? 0 : WSTOPSIG(status);
      ::ptrace(PTRACE_CONT, thread, nullptr, reinterpret_cast<void*>(static_cast<std::uintptr_t>(signal)));
    }
  }
  if (tracer > 0) {
    char done = 0;
    (void)!::read(ready[0], &done, 1);
  }
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace brivane::planted
