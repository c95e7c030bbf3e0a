#pragma once
// The program's start-up: plug-ins in their order, the one managed state, the command
// dispatcher, the configuration built on a start-up thread with an 8 MiB stack, the window "main"
// and the event loop. Start-up failures end the process with exit code 101.
#include <csignal>
#include <string>
#include <vector>

#include "shell/packed.h"

namespace brivane::shell {

inline constexpr int kStartupFailureExitCode = 101;

// The signals that end the program as its close button does, with 0: SIGTERM (a session's logout),
// SIGHUP (its terminal's end) and SIGINT (Ctrl+C). Never SIGUSR1: the JavaScript engine pauses its
// threads with it.
struct EndingSignal {
  int number;
  const char* name;
};
inline constexpr EndingSignal kEndingSignals[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};

// Holds back the ending signals that the program did not start ignoring, from the program's first
// instruction (the main thread's, before any other thread: every thread starts with them held
// back) until its main loop takes them, on the main thread alone (DesktopApp). One that comes
// meanwhile waits there.
void hold_ending_signals();
// From here on the main thread lets them through, and one that comes is noted, until the main loop
// takes them (deliver_noted_ending_signals): a child that the main thread starts meanwhile (a
// library's helper, as the window system comes up) inherits no mask that holds them back.
void note_ending_signals();
// Delivers again, once the main loop has taken them, the ending signals noted meanwhile.
void deliver_noted_ending_signals();
// The name of an ending signal that came and waits, held back, or nullptr: a start that ends before
// its main loop (a later start handing over) ends with 0 on it.
const char* ending_signal_waiting();

// Runs the application with the given packed interface; returns the process's exit code.
int run(const PackedInterface& packed, int argc, char** argv);

}  // namespace brivane::shell
