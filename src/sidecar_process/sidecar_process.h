#pragma once
// Running the sidecar: the serve run with its ready handshake, the self-check run, and ending
// sidecar processes by image name.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/child_process.h"
#include "platform/process_table.h"
#include "sidecar_process/messages.h"

namespace brivane {

// A time limit: the milliseconds in the environment variable `env_name` when it holds a
// non-negative whole number, else `fallback`. Every limit below has such a variable.
std::chrono::milliseconds sidecar_time_limit(const char* env_name, std::chrono::milliseconds fallback);

// How long a serve run may take to print its ready line: 60 s, or the milliseconds in the
// environment variable BRIVANE_SIDECAR_READY_TIMEOUT_MS (read at each call).
std::chrono::milliseconds sidecar_ready_timeout();
// How long a self-check run may take: 120 s, or BRIVANE_SIDECAR_SELF_CHECK_TIMEOUT_MS.
std::chrono::milliseconds sidecar_self_check_timeout();

// `path` is a platform::ProgramFile: a path, or a path with the descriptor through which the file
// was verified, and then that verified file is what runs, whatever the path names by then.
//
// Starts `path` with `serve --port 0 --api-base {api_base}` and waits for its ready line, then
// checks it against `expected_version`. On success the sidecar keeps running, reaped by a
// detached thread, and its standard error keeps being copied to the host's standard error as
// "[auto-playwright sidecar] {line}", after the host too (it is then ended by image name). On
// failure no process is left running (the sidecar and what it started), nor while the start is
// under way as the host ends (platform::end_child_processes). Blocks: run it on the blocking pool.
Result<SidecarReadyMessage> spawn_sidecar_serve(const platform::ProgramFile& path, std::string_view api_base,
                                                std::string_view expected_version);
Result<SidecarReadyMessage> spawn_sidecar_serve(const platform::ProgramFile& path, std::string_view api_base,
                                                std::string_view expected_version,
                                                std::chrono::milliseconds ready_timeout);

// Runs `path self-check` and reads its result. A run past its limit is ended with what it
// started; a run under way ends with the host, however the host ends. Blocks: run it on the
// blocking pool.
Result<SidecarSelfCheck> run_sidecar_self_check(const platform::ProgramFile& path);
Result<SidecarSelfCheck> run_sidecar_self_check(const platform::ProgramFile& path,
                                                std::chrono::milliseconds limit);

// The sidecar's image names, in the order they are handled.
inline constexpr std::string_view kSidecarImageNames[] = {"brivane-auto-playwright-sidecar.exe", "sidecar.exe"};
// A staged copy of an image (a downloaded file before it is installed, which the self-check runs)
// is named as the image, followed by this suffix; its processes count as the image's.
inline constexpr std::string_view kStagedImageSuffix = ".next";

// Ends every process of the current user whose image name is `image_name`, or that of its staged
// copy (ASCII letters compared without case) unless this process started it (its own self-check of
// a download under way), with all its descendants, by force; success when none of them is left
// running. Only processes of the calling user are touched.
//
// Test seam: when the environment variable BRIVANE_SIDECAR_IMAGE_DIR names a directory, only
// processes whose executable lies in that directory or below it (and their descendants) are
// considered ("/": all). A local build without it considers its own data folder (~/.brivane)
// alone: never the stand-in sidecars of tests, nor those of other clients of the same user.
Status terminate_image(std::string_view image_name);
Status terminate_image(std::string_view image_name, platform::ProcessTable& table);
// Both image names at once, one thread each; the failure texts in image-name order.
std::vector<std::string> terminate_images_in_threads();
std::vector<std::string> terminate_images_in_threads(platform::ProcessTable& table);
// Success, or the failure texts joined with "；". Blocks until both names are done.
Status terminate_sidecar_images();
Status terminate_sidecar_images(platform::ProcessTable& table);

// What a client that was killed left running of its self-checks (a self-check is ended with the
// client however it ends, but not what it started): every process of the current user whose
// program lies in `folder` (the profile's component folders) and that no program of the host holds
// (none of its ancestors runs this program, or brivane-invoke), with everything below it, by force.
// A serve run, and what runs below one, is left running: a sidecar that the page may connect to
// again, or that brivane-invoke handed over. The client runs it as its instance starts.
void end_orphaned_component_processes(const std::filesystem::path& folder);

}  // namespace brivane
