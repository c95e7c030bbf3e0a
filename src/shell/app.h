#pragma once
// The desktop application on GTK 3 and WebKitGTK: the window "main" with its web view, the
// packed interface served through the "brivane" scheme, the page bridge (commands, plug-in
// operations, channels, events) and the single-instance hand-over.
#include <memory>
#include <string>
#include <vector>

#include "config/application_context.h"
#include "lib/commands.h"
#include "shell/navigation.h"
#include "shell/single_instance.h"

namespace brivane::shell {

class DesktopApp;

// Builds the application (GTK must be initialised) and runs the event loop until the process
// ends; returns the exit code.
int run_desktop(const config::ApplicationContext& context, AppState& state, std::unique_ptr<SingleInstance> instance,
                std::vector<std::string> argv);

// The single-instance callback: shows, unminimises and focuses the window "main" when it exists.
// The arguments and working directory of the other start are not used.
void focus_main_window(DesktopApp& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace brivane::shell
