#pragma once
// The bodies of the task commands, each defined by its own module. A body not built yet is a null
// pointer in this table and its name stays unrecognised.
#include "lib/commands.h"

namespace brivane::commands {

Task<Result<Json>> get_position(CommandContext& ctx);

Task<Result<Json>> resolve_browser_path(CommandContext& ctx);
Task<Result<Json>> start_managed_sidecar(CommandContext& ctx);
Task<Result<Json>> initialize_sidecar_component(CommandContext& ctx);
Task<Result<Json>> read_auto_playwright_log_page(CommandContext& ctx);
Task<Result<Json>> check_sidecar_component_update(CommandContext& ctx);
Task<Result<Json>> download_sidecar_component_update(CommandContext& ctx);
Task<Result<Json>> terminate_automation_sidecar_processes(CommandContext& ctx);

}  // namespace brivane::commands
