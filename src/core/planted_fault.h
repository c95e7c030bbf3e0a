#pragma once
// Faults planted for the tests of the sanitizer runs' report checks (local builds' seam
// BRIVANE_TEST_PLANT_EXIT_FAULT, and tests/sanitizers/planted_fault.cpp): each makes the runtime of
// the sanitizer that the including code is built under write one kind of report. Header-only, so
// that each program makes them under its own sanitizer. Never part of a production build.
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#elif defined(__SANITIZE_THREAD__)
extern "C" void* __tsan_get_current_fiber();
extern "C" void __tsan_destroy_fiber(void* fiber);
#endif

namespace brivane::planted {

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

// The process (its main thread) traced from now on by a child of its own that only lets every
// signal through until the process ends: LeakSanitizer's check at the end cannot stop the
// process's threads ("LeakSanitizer has encountered a fatal error").
inline void traced_until_the_end() {
  const pid_t traced = ::getpid();
  int ready[2];
  if (::pipe(ready) != 0) return;
  const pid_t tracer = ::fork();
  if (tracer == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const char done = ::ptrace(PTRACE_SEIZE, traced, nullptr, nullptr) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &done, 1);
    for (;;) {
      int status = 0;
      if (::waitpid(traced, &status, __WALL) < 0 || !WIFSTOPPED(status)) ::_exit(0);
      // A signal on its way goes on; a stop of the whole process (an event stop) ends at once.
      const int signal = status >> 16 == PTRACE_EVENT_STOP ? 0 : WSTOPSIG(status);
      ::ptrace(PTRACE_CONT, traced, nullptr, reinterpret_cast<void*>(static_cast<std::uintptr_t>(signal)));
    }
  }
  if (tracer > 0) {
    ::prctl(PR_SET_PTRACER, tracer);
    char done = 0;
    (void)!::read(ready[0], &done, 1);
  }
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace brivane::planted
