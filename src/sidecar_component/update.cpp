#include "sidecar_component/update.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/text.h"
#include "lib/command_bodies.h"
#include "lib/origins.h"
#include "platform/fs.h"
#include "sidecar_component/integrity.h"
#include "sidecar_component/semver.h"
#include "sidecar_process/sidecar_process.h"

namespace brivane::component {

namespace {

using text::with_cause;

bool is_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The client, then the manifest, validated: steps shared by the check and the download.
Result<SidecarReleaseManifest> fetch_valid_manifest(const AppInfo& app, const DownloadClient& client) {
  auto manifest = fetch_release_manifest(client, release_manifest_url());
  if (!manifest) return manifest;
  if (auto st = validate_manifest(app, *manifest); !st) return st.failure();
  return manifest;
}

// Takes the lock's place in the flow: paths and initialisation, shared by both commands.
Task<Result<std::pair<SidecarComponentPaths, ComponentStateFile>>> initialized_store() {
  auto paths = component_paths();
  if (!paths) co_return paths.failure();
  // Jobs are named before they are awaited (g++ 12 mishandles lambda temporaries in co_await).
  auto initialize = [p = paths.value()] { return initialize_component(p); };
  auto state = co_await spawn_blocking_wait(std::move(initialize));
  if (!state) co_return err(with_cause("等待 Sidecar 本地初始化失败", state.error()));
  if (!*state) co_return state->failure();
  co_return std::pair{std::move(paths).value(), std::move(*state).value()};
}

// Runs the manifest request on the blocking pool; a failed wait is reported as a failed request.
Task<Result<SidecarReleaseManifest>> fetch_valid_manifest_async(const AppInfo& app,
                                                               std::shared_ptr<DownloadClient> client) {
  auto fetch = [&app, client] { return fetch_valid_manifest(app, *client); };
  auto manifest = co_await spawn_blocking_wait(std::move(fetch));
  if (!manifest) co_return err(with_cause("请求 Sidecar 更新清单失败", manifest.error()));
  co_return std::move(manifest).value();
}

}  // namespace

std::string release_origin() { return brivane::release_origin(); }
std::string release_manifest_url() { return release_origin() + "/download/brivane/sidecar.json"; }
std::string trusted_download_prefix() { return release_origin() + "/download/brivane/"; }

Result<SidecarReleaseManifest> fetch_release_manifest(const DownloadClient& client, const std::string& url) {
  CollectTransfer request(url, false, "请求 Sidecar 更新清单失败", "解析 Sidecar 更新清单失败");
  if (auto st = run_transfer(client, request); !st) return st.failure();
  if (!is_success_status(request.head().status))
    return err(with_cause("请求 Sidecar 更新清单失败", http_status_cause(request.head().status)));
  auto manifest = read_release_manifest(request.body());
  if (!manifest) return err(with_cause("解析 Sidecar 更新清单失败", manifest.error()));
  return manifest;
}

Status validate_manifest(const AppInfo& app, const SidecarReleaseManifest& m) {
  if (m.schema_version != 1) return err("不支持的 Sidecar 清单版本：" + std::to_string(m.schema_version));
  if (auto v = parse_semver(m.version); !v) return err(with_cause("Sidecar 版本不是合法 SemVer", v.error()));
  if (m.protocol_version != kSupportedProtocolVersion)
    return err("Sidecar 协议版本不兼容：应用支持 " + std::to_string(kSupportedProtocolVersion) + "，更新要求 " +
               std::to_string(m.protocol_version));
  if (!m.url.starts_with(trusted_download_prefix())) return err("Sidecar 下载地址不在受信任的发布目录");
  if (m.size < kMinimumReleaseSize) return err("Sidecar 清单文件大小异常");
  if (!is_hex_digest(m.sha256)) return err("Sidecar 清单 SHA-256 不合法");
  if (text::is_blank(m.signature)) return err("Sidecar 清单缺少文件签名");
  if (m.min_app_version) {
    auto min = parse_semver(*m.min_app_version);
    if (!min) return err(with_cause("Sidecar 最低应用版本不合法", min.error()));
    auto current = parse_semver(app.version);
    if (current && compare_versions(*current, *min) < 0)
      return err("当前应用版本过低，Sidecar 至少需要 v" + *m.min_app_version);
  }
  return {};
}

Json build_update_check(const ComponentStateFile& state, const SidecarReleaseManifest& manifest) {
  const InstalledSlot* current = nullptr;
  if (state.pending_slot && slot_record(state.slots, *state.pending_slot)) {
    current = &*slot_record(state.slots, *state.pending_slot);
  } else if (state.active_slot && slot_record(state.slots, *state.active_slot)) {
    current = &*slot_record(state.slots, *state.active_slot);
  }
  bool available = true;
  if (current) {
    auto installed = parse_semver(current->version);
    auto offered = parse_semver(manifest.version);
    if (installed && offered) available = compare_versions(*offered, *installed) > 0;
  }
  Json check = Json::object();
  check["componentStatus"] = component_status_summary(state);
  check["available"] = available;
  check["currentVersion"] = current ? Json(current->version) : Json(nullptr);
  check["version"] = manifest.version;
  check["protocolVersion"] = manifest.protocol_version;
  check["size"] = manifest.size;
  check["notes"] = manifest.notes;
  return check;
}

DownloadRequest download_request(const SidecarReleaseManifest& m) { return {m.url, m.size, m.version, m.sha256}; }

DownloadFiles download_files(const SidecarComponentPaths& paths) {
  DownloadFiles files{paths.downloads_dir, {}};
  for (uint64_t i = 0; i < files.parts.size(); ++i) files.parts[i] = segment_file_path(paths, i);
  return files;
}

Task<Status> download_sidecar_file(std::shared_ptr<DownloadClient> client, const SidecarComponentPaths& paths,
                                   const SidecarReleaseManifest& manifest, const fs::path& staged,
                                   std::shared_ptr<EventChannel> channel) {
  auto job = [client, paths, request = download_request(manifest), staged, channel]() -> Status {
    if (auto st = ensure_component_dirs(paths); !st) return st;
    return fetch_file(*client, paths.base_dir, download_files(paths), request, staged, channel);
  };
  auto outcome = co_await spawn_blocking_wait(std::move(job));
  if (!outcome) co_return err(with_cause("下载 Sidecar 失败", outcome.error()));
  co_return std::move(outcome).value();
}

SidecarSlot download_target_slot(const ComponentStateFile& state) {
  return state.active_slot == SidecarSlot::A ? SidecarSlot::B : SidecarSlot::A;
}

Task<Result<Json>> check_sidecar_update(const AppInfo& app, SidecarComponentManager& manager) {
  auto guard = co_await manager.lock();
  auto store = co_await initialized_store();
  if (!store) co_return store.failure();
  auto client = build_download_client();
  if (!client) co_return client.failure();
  auto manifest = co_await fetch_valid_manifest_async(app, *client);
  if (!manifest) co_return manifest.failure();
  co_return build_update_check(store->second, *manifest);
}

Task<Result<Json>> download_sidecar_update(const AppInfo& app, SidecarComponentManager& manager,
                                           std::shared_ptr<EventChannel> channel) {
  auto guard = co_await manager.lock();
  auto store = co_await initialized_store();
  if (!store) co_return store.failure();
  auto& [paths, state] = *store;
  auto client = build_download_client();
  if (!client) co_return client.failure();
  auto fetched = co_await fetch_valid_manifest_async(app, *client);
  if (!fetched) co_return fetched.failure();
  const SidecarReleaseManifest& manifest = *fetched;
  if (!build_update_check(state, manifest)["available"].get<bool>()) co_return component_status_summary(state);

  SidecarSlot target = download_target_slot(state);
  fs::path staged = slot_staging_path(paths, target);
  if (auto st = co_await download_sidecar_file(*client, paths, manifest, staged, channel); !st) co_return st.failure();

  // The staged file is verified through one open descriptor; the exec bit goes onto that file, and
  // the self-check runs that same open file: a file put in its place meanwhile never runs.
  send_event(channel, unit_event("Verifying"));
  using SharedFd = std::shared_ptr<platform::UniqueFd>;
  auto verify = [staged, manifest]() -> Result<SharedFd> {
    auto fd = open_verified_download(staged, manifest);
    if (!fd) return fd.failure();
    // A downloaded program runs only with its exec bit (set once its signature checked out).
    if (::fchmod(fd->get(), 0755) != 0)
      return err(with_cause("设置 Sidecar 执行权限失败", platform::os_error_text(errno)));
    return std::make_shared<platform::UniqueFd>(std::move(fd).value());
  };
  auto verified = co_await spawn_blocking_wait(std::move(verify));
  if (!verified) co_return err(with_cause("等待 Sidecar 完整性校验失败", verified.error()));
  if (!*verified) co_return verified->failure();

  send_event(channel, unit_event("SelfChecking"));
  auto self_check_job = [staged, file = verified->value()] {
    return run_sidecar_self_check(platform::ProgramFile(staged, file->get()));
  };
  auto checked = co_await spawn_blocking_wait(std::move(self_check_job));
  if (!checked) co_return err(with_cause("等待 Sidecar 自检失败", checked.error()));
  if (!*checked) co_return checked->failure();
  const SidecarSelfCheck& self_check = checked->value();
  if (self_check.sidecar_version != manifest.version || self_check.protocol_version != manifest.protocol_version)
    co_return err("Sidecar 自检版本与清单不一致：清单 " + manifest.version + " / " +
                  std::to_string(manifest.protocol_version) + "，文件 " + self_check.sidecar_version + " / " +
                  std::to_string(self_check.protocol_version));

  if (auto st = commit_staged_file(staged, slot_executable_path(paths, target)); !st) co_return st.failure();
  InstalledSlot record{manifest.version, manifest.protocol_version, manifest.size, ascii_lower(manifest.sha256),
                       manifest.signature, unix_now_secs()};
  set_slot_record(state.slots, target, std::move(record));
  state.pending_slot = target;
  state.schema_version = kStateSchemaVersion;
  if (auto st = save_component_state(paths, state); !st) co_return st.failure();
  send_event(channel, finished_event(manifest.version));
  co_return component_status_summary(state);
}

}  // namespace brivane::component

namespace brivane::commands {

Task<Result<Json>> check_sidecar_component_update(CommandContext& ctx) {
  co_return co_await component::check_sidecar_update(ctx.app(), ctx.manager());
}

Task<Result<Json>> download_sidecar_component_update(CommandContext& ctx) {
  auto channel = ctx.channel_arg("onEvent");
  if (!channel) co_return channel.failure();
  co_return co_await component::download_sidecar_update(ctx.app(), ctx.manager(), std::move(channel).value());
}

}  // namespace brivane::commands
