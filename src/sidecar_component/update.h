#pragma once
// The update check and the download-and-install flow of the sidecar component: the release
// manifest (fetch, validation, comparison with what is installed) and the commands
// `check_sidecar_component_update` and `download_sidecar_component_update`.
#include <memory>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "lib/commands.h"
#include "sidecar_component/downloader.h"
#include "sidecar_component/http_client.h"
#include "sidecar_component/mod.h"

namespace brivane::component {

inline constexpr uint32_t kSupportedProtocolVersion = 1;
inline constexpr uint64_t kMinimumReleaseSize = 1'048'576;

// The release host's origin: the build's, or in local builds BRIVANE_RELEASE_ORIGIN when set
// (tests run the stand-in server on a free port).
std::string release_origin();
// origin + "/download/brivane/sidecar.json".
std::string release_manifest_url();
// origin + "/download/brivane/": every manifest `url` must begin with these bytes.
std::string trusted_download_prefix();

// GET of the manifest. Blocks.
Result<SidecarReleaseManifest> fetch_release_manifest(const DownloadClient& client, const std::string& url);
// The conditions a release must meet before it is compared, downloaded or installed.
Status validate_manifest(const AppInfo& app, const SidecarReleaseManifest& manifest);
// The SidecarUpdateCheck answer {componentStatus, available, currentVersion, version,
// protocolVersion, size, notes} for a validated manifest.
Json build_update_check(const ComponentStateFile& state, const SidecarReleaseManifest& manifest);

DownloadRequest download_request(const SidecarReleaseManifest& manifest);
DownloadFiles download_files(const SidecarComponentPaths& paths);
// The component directories, then the fetch of the manifest's file into `staged` (on the
// blocking pool).
Task<Status> download_sidecar_file(std::shared_ptr<DownloadClient> client, const SidecarComponentPaths& paths,
                                   const SidecarReleaseManifest& manifest, const fs::path& staged,
                                   std::shared_ptr<EventChannel> channel);

// The slot a download installs into: the one that is not active (a when none is).
SidecarSlot download_target_slot(const ComponentStateFile& state);

Task<Result<Json>> check_sidecar_update(const AppInfo& app, SidecarComponentManager& manager);
Task<Result<Json>> download_sidecar_update(const AppInfo& app, SidecarComponentManager& manager,
                                           std::shared_ptr<EventChannel> channel);

}  // namespace brivane::component
