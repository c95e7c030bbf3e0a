#pragma once
// The program's start-up: plug-ins in their order, the one managed state, the command
// dispatcher, the configuration built on a start-up thread with an 8 MiB stack, the window "main"
// and the event loop. Start-up failures end the process with exit code 101.
#include <string>
#include <vector>

#include "shell/packed.h"

namespace brivane::shell {

inline constexpr int kStartupFailureExitCode = 101;

// Runs the application with the given packed interface; returns the process's exit code.
int run(const PackedInterface& packed, int argc, char** argv);

}  // namespace brivane::shell
