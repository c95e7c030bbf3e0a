#include "sidecar_component/mod.h"
// GCC 12 misreports asio coroutine frames (allocated and freed by asio itself).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "core/no_destructor.h"
#include "core/text.h"
#include "lib/command_bodies.h"
#include "lib/origins.h"
#include "platform/fs.h"
#include "sidecar_component/integrity.h"
#include "sidecar_process/sidecar_process.h"

namespace brivane::component {

using json::Kind;
using json::maybe;
using json::optional;
using json::required;

// ---- Records ----------------------------------------------------------------------------------

std::string_view slot_name(SidecarSlot slot) { return slot == SidecarSlot::A ? "a" : "b"; }

std::optional<SidecarSlot> parse_slot(std::string_view text) {
  if (text == "a") return SidecarSlot::A;
  if (text == "b") return SidecarSlot::B;
  return std::nullopt;
}

const std::optional<InstalledSlot>& slot_record(const SlotRecords& records, SidecarSlot slot) {
  return slot == SidecarSlot::A ? records.a : records.b;
}

void set_slot_record(SlotRecords& records, SidecarSlot slot, InstalledSlot record) {
  (slot == SidecarSlot::A ? records.a : records.b) = std::move(record);
}

namespace {

constexpr json::Field kInstalledSlotFields[] = {
    required("version", Kind::String), required("protocolVersion", Kind::U32), required("size", Kind::U64),
    required("sha256", Kind::String),  maybe("signature", Kind::String),       required("installedAt", Kind::U64)};
constexpr json::Schema kInstalledSlotSchema{"InstalledSlot", kInstalledSlotFields};
constexpr json::Field kSlotRecordsFields[] = {maybe("a", Kind::Record, &kInstalledSlotSchema),
                                              maybe("b", Kind::Record, &kInstalledSlotSchema)};
constexpr json::Schema kSlotRecordsSchema{"SlotRecords", kSlotRecordsFields};
constexpr json::Field kStateFields[] = {
    required("schemaVersion", Kind::U32), maybe("activeSlot", Kind::String), maybe("previousSlot", Kind::String),
    maybe("pendingSlot", Kind::String), optional("slots", Kind::Record, &kSlotRecordsSchema)};
constexpr json::Schema kStateSchema{"ComponentStateFile", kStateFields};
constexpr json::Field kManifestFields[] = {
    required("schemaVersion", Kind::U32), required("version", Kind::String), required("protocolVersion", Kind::U32),
    required("url", Kind::String),        required("size", Kind::U64),       required("sha256", Kind::String),
    required("signature", Kind::String),  optional("notes", Kind::String),   maybe("minAppVersion", Kind::String)};
constexpr json::Schema kManifestSchema{"SidecarReleaseManifest", kManifestFields};

Json slot_json(const std::optional<SidecarSlot>& slot) {
  return slot ? Json(std::string(slot_name(*slot))) : Json(nullptr);
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// A present, non-null member of a checked record.
const Json* member(const Json& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() || it->is_null() ? nullptr : &*it;
}

Result<std::optional<SidecarSlot>> read_slot_field(const Json& record, const char* key) {
  const Json* v = member(record, key);
  if (!v) return std::optional<SidecarSlot>{};
  const auto& name = v->get_ref<const std::string&>();
  auto slot = parse_slot(name);
  if (!slot) return err("unknown variant `" + name + "`, expected `a` or `b` (field `" + key + "`)");
  return slot;
}

std::optional<InstalledSlot> read_installed_slot(const Json* v) {
  if (!v) return std::nullopt;
  InstalledSlot s;
  s.version = (*v)["version"].get<std::string>();
  s.protocol_version = (*v)["protocolVersion"].get<uint32_t>();
  s.size = (*v)["size"].get<uint64_t>();
  s.sha256 = (*v)["sha256"].get<std::string>();
  if (const Json* sig = member(*v, "signature")) s.signature = sig->get<std::string>();
  s.installed_at = (*v)["installedAt"].get<uint64_t>();
  return s;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

Json installed_slot_to_json(const InstalledSlot& slot) {
  Json j = Json::object();
  j["version"] = slot.version;
  j["protocolVersion"] = slot.protocol_version;
  j["size"] = slot.size;
  j["sha256"] = slot.sha256;
  j["signature"] = optional_text(slot.signature);
  j["installedAt"] = slot.installed_at;
  return j;
}

Json state_to_json(const ComponentStateFile& state) {
  auto record = [](const std::optional<InstalledSlot>& s) { return s ? installed_slot_to_json(*s) : Json(nullptr); };
  Json slots = Json::object();
  slots["a"] = record(state.slots.a);
  slots["b"] = record(state.slots.b);
  Json j = Json::object();
  j["schemaVersion"] = state.schema_version;
  j["activeSlot"] = slot_json(state.active_slot);
  j["previousSlot"] = slot_json(state.previous_slot);
  j["pendingSlot"] = slot_json(state.pending_slot);
  j["slots"] = std::move(slots);
  return j;
}

Result<ComponentStateFile> parse_state(std::string_view text) {
  // The reader underneath would skip a byte-order mark; the state file must not have one.
  if (text.starts_with(kByteOrderMark)) return err("expected value at line 1 column 1");
  auto record = json::read_record(text, kStateSchema);
  if (!record.ok()) return record.failure();
  const Json& r = record.value();
  ComponentStateFile state;
  state.schema_version = r["schemaVersion"].get<uint32_t>();
  auto active = read_slot_field(r, "activeSlot");
  if (!active.ok()) return active.failure();
  auto previous = read_slot_field(r, "previousSlot");
  if (!previous.ok()) return previous.failure();
  auto pending = read_slot_field(r, "pendingSlot");
  if (!pending.ok()) return pending.failure();
  state.active_slot = active.value();
  state.previous_slot = previous.value();
  state.pending_slot = pending.value();
  if (const Json* slots = member(r, "slots")) {
    state.slots.a = read_installed_slot(member(*slots, "a"));
    state.slots.b = read_installed_slot(member(*slots, "b"));
  }
  return state;
}

Result<SidecarReleaseManifest> read_release_manifest(std::string_view text) {
  auto record = json::read_record(text, kManifestSchema);
  if (!record.ok()) return record.failure();
  const Json& r = record.value();
  SidecarReleaseManifest m;
  m.schema_version = r["schemaVersion"].get<uint32_t>();
  m.version = r["version"].get<std::string>();
  m.protocol_version = r["protocolVersion"].get<uint32_t>();
  m.url = r["url"].get<std::string>();
  m.size = r["size"].get<uint64_t>();
  m.sha256 = r["sha256"].get<std::string>();
  m.signature = r["signature"].get<std::string>();
  if (const Json* notes = member(r, "notes")) m.notes = notes->get<std::string>();
  if (const Json* min = member(r, "minAppVersion")) m.min_app_version = min->get<std::string>();
  return m;
}

Json manifest_to_json(const SidecarReleaseManifest& m) {
  Json j = Json::object();
  j["schemaVersion"] = m.schema_version;
  j["version"] = m.version;
  j["protocolVersion"] = m.protocol_version;
  j["url"] = m.url;
  j["size"] = m.size;
  j["sha256"] = m.sha256;
  j["signature"] = m.signature;
  j["notes"] = m.notes;
  j["minAppVersion"] = optional_text(m.min_app_version);
  return j;
}

// ---- Paths ------------------------------------------------------------------------------------

SidecarComponentPaths component_paths_in(const fs::path& profile_dir) {
  SidecarComponentPaths p;
  p.base_dir = profile_dir / ".brivane" / "components" / "sidecar";
  p.slots_dir = p.base_dir / "slots";
  p.downloads_dir = p.base_dir / "downloads";
  p.state_file = p.base_dir / "state.json";
  p.state_backup_file = p.base_dir / "state.json.bak";
  return p;
}

Result<SidecarComponentPaths> component_paths() {
  auto profile = platform::user_profile_dir();
  if (!profile.ok()) return profile.failure();
  return component_paths_in(profile.value());
}

namespace {
Status create_dir(const fs::path& dir, std::string_view message) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err(text::with_cause(message, platform::os_error_text(ec.value())));
  return {};
}
}  // namespace

Status ensure_component_dirs(const SidecarComponentPaths& paths) {
  if (auto s = create_dir(paths.slots_dir / "a", "创建 Sidecar A 槽失败"); !s.ok()) return s;
  if (auto s = create_dir(paths.slots_dir / "b", "创建 Sidecar B 槽失败"); !s.ok()) return s;
  return create_dir(paths.downloads_dir, "创建 Sidecar 下载目录失败");
}

fs::path slot_executable_path(const SidecarComponentPaths& paths, SidecarSlot slot) {
  return paths.slots_dir / std::string(slot_name(slot)) / std::string(kSidecarExecutableName);
}

fs::path slot_staging_path(const SidecarComponentPaths& paths, SidecarSlot slot) {
  return paths.slots_dir / std::string(slot_name(slot)) /
         (std::string(kSidecarExecutableName) + std::string(kStagingSuffix));
}

fs::path segment_file_path(const SidecarComponentPaths& paths, uint64_t segment) {
  return paths.downloads_dir / ("segment-" + std::to_string(segment) + ".part");
}

fs::path state_temp_file(const SidecarComponentPaths& paths) { return paths.base_dir / "state.json.tmp"; }

// ---- Loading ----------------------------------------------------------------------------------

namespace {
// Whether the file system reports an entry of that name (a dangling link counts).
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec) return ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
  return fs::exists(st);
}
}  // namespace

Result<std::optional<ComponentStateFile>> read_state_file(const fs::path& path) {
  // Nothing of that name, or a directory: absent. Anything else is read as a regular file of at
  // most 1 MiB, so that a link, a FIFO, a device or a huge file is refused, not followed, waited
  // on or read whole.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 ? (errno == ENOENT || errno == ENOTDIR) : S_ISDIR(st.st_mode)) {
    return std::optional<ComponentStateFile>{};
  }
  auto bytes = platform::read_file(path, kStoreRecordLimit);
  if (!bytes.ok()) return err(text::with_cause("读取 Sidecar 状态失败（" + path.string() + "）", bytes.error()));
  auto state = parse_state(bytes.value());
  if (!state.ok()) return err(text::with_cause("解析 Sidecar 状态失败（" + path.string() + "）", state.error()));
  return std::optional<ComponentStateFile>(std::move(state).value());
}

Status check_state_schema_version(const ComponentStateFile& state) {
  if (state.schema_version != kStateSchemaVersion) {
    return err(text::with_cause("不支持的 Sidecar 状态版本", std::to_string(state.schema_version)));
  }
  return {};
}

Result<ComponentStateFile> load_component_state(const SidecarComponentPaths& paths) {
  auto checked = [](const ComponentStateFile& s) -> Result<ComponentStateFile> {
    if (auto v = check_state_schema_version(s); !v.ok()) return v.failure();
    return s;
  };
  auto primary = read_state_file(paths.state_file);
  if (primary.ok() && primary.value()) return checked(*primary.value());
  auto backup = read_state_file(paths.state_backup_file);
  if (backup.ok() && backup.value()) return checked(*backup.value());
  if (!primary.ok()) return primary.failure();  // the backup's error, or its absence, is dropped
  if (!backup.ok()) return backup.failure();
  return ComponentStateFile{};
}

// ---- Saving -----------------------------------------------------------------------------------

namespace {
std::mutex save_hook_mutex;
NoDestructor<std::function<Status(SaveStep)>> save_hook;

Status run_save_hook(SaveStep step) {
  std::function<Status(SaveStep)> hook;
  {
    std::lock_guard lk(save_hook_mutex);
    hook = *save_hook;
  }
  return hook ? hook(step) : Status{};
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(platform::os_error_text(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status sys_status(int rc) { return rc == 0 ? Status{} : Status(err(platform::os_error_text(errno))); }
}  // namespace

void set_save_step_hook_for_tests(std::function<Status(SaveStep)> hook) {
  std::lock_guard lk(save_hook_mutex);
  *save_hook = std::move(hook);
}

Status save_component_state(const SidecarComponentPaths& paths, const ComponentStateFile& state) {
  auto fail = [](std::string_view message, const Status& cause) { return Status(err(text::with_cause(message, cause.error()))); };

  // 1. Serialise.
  std::string content;
  if (auto h = run_save_hook(SaveStep::Serialise); !h.ok()) return fail("序列化 Sidecar 状态失败", h);
  try {
    content = json::to_pretty(state_to_json(state));
  } catch (const std::exception& e) {
    return err(text::with_cause("序列化 Sidecar 状态失败", e.what()));
  }

  // 2. Create (or truncate) the temporary file.
  const fs::path tmp = state_temp_file(paths);
  if (auto h = run_save_hook(SaveStep::CreateTemp); !h.ok()) return fail("创建 Sidecar 临时状态失败", h);
  // A new file each time: a stale one (or a link planted in its place) is removed first, and
  // nothing is written through a link.
  auto created = platform::create_new_file(tmp, 0644);
  if (!created.ok()) return fail("创建 Sidecar 临时状态失败", created.failure());
  int fd = created->release();

  // 3. Write, 4. flush to disk; the file is closed on every path.
  Status written = run_save_hook(SaveStep::WriteTemp);
  if (written.ok()) written = write_all(fd, content);
  if (!written.ok()) {
    ::close(fd);
    return fail("写入 Sidecar 临时状态失败", written);
  }
  Status synced = run_save_hook(SaveStep::SyncTemp);
  if (synced.ok()) synced = sys_status(::fsync(fd));
  Status closed = sys_status(::close(fd));
  if (synced.ok()) synced = closed;
  if (!synced.ok()) return fail("同步 Sidecar 临时状态失败", synced);

  // 5. Drop the old backup.
  if (entry_exists(paths.state_backup_file)) {
    Status removed = run_save_hook(SaveStep::RemoveBackup);
    if (removed.ok()) removed = sys_status(::unlink(paths.state_backup_file.c_str()));
    if (!removed.ok()) return fail("清理 Sidecar 旧状态备份失败", removed);
  }

  // 6. The current state becomes the backup.
  if (entry_exists(paths.state_file)) {
    Status moved = run_save_hook(SaveStep::BackupState);
    if (moved.ok()) moved = sys_status(::rename(paths.state_file.c_str(), paths.state_backup_file.c_str()));
    if (!moved.ok()) return fail("备份 Sidecar 状态失败", moved);
  }

  // 7. The new state takes its place; 8. on failure the backup goes back.
  Status committed = run_save_hook(SaveStep::Commit);
  if (committed.ok()) committed = sys_status(::rename(tmp.c_str(), paths.state_file.c_str()));
  if (!committed.ok()) {
    if (entry_exists(paths.state_backup_file) && !entry_exists(paths.state_file)) {
      (void)::rename(paths.state_backup_file.c_str(), paths.state_file.c_str());
    }
    return fail("提交 Sidecar 状态失败", committed);
  }
  // The renames survive a power loss only once the directory is on the device too.
  if (auto dir = platform::sync_directory(paths.base_dir); !dir.ok()) return fail("提交 Sidecar 状态失败", dir);
  return {};
}

// ---- Lifecycle --------------------------------------------------------------------------------

Result<ComponentStateFile> initialize_component(const SidecarComponentPaths& paths) {
  if (auto dirs = ensure_component_dirs(paths); !dirs.ok()) return dirs.failure();
  auto loaded = load_component_state(paths);
  if (!loaded.ok()) return loaded;
  ComponentStateFile state = std::move(loaded).value();
  if (!state.active_slot) return state;
  const auto& record = slot_record(state.slots, *state.active_slot);
  if (record && verify_installed_slot(slot_executable_path(paths, *state.active_slot), *record).ok()) {
    return state;
  }
  // The active slot cannot be used: forget it (and the rollback target that went with it).
  state.active_slot.reset();
  state.previous_slot.reset();
  if (auto saved = save_component_state(paths, state); !saved.ok()) return saved.failure();
  return state;
}

Result<bool> activate_pending_slot(const SidecarComponentPaths& paths, ComponentStateFile& state) {
  if (!state.pending_slot) return false;
  const SidecarSlot pending = *state.pending_slot;
  const auto& record = slot_record(state.slots, pending);
  if (!record) return err("待启用 Sidecar 槽缺少安装记录");
  if (auto verified = verify_installed_slot(slot_executable_path(paths, pending), *record); !verified.ok()) {
    return verified.failure();
  }
  ComponentStateFile next = state;
  next.previous_slot = state.active_slot;
  next.active_slot = pending;
  next.pending_slot.reset();
  if (auto saved = save_component_state(paths, next); !saved.ok()) return saved.failure();
  state = std::move(next);
  return true;
}

Json component_status_summary(const ComponentStateFile& state) {
  auto version = [&](const std::optional<SidecarSlot>& slot) -> Json {
    if (!slot) return nullptr;
    const auto& record = slot_record(state.slots, *slot);
    return record ? Json(record->version) : Json(nullptr);
  };
  Json j = Json::object();
  j["available"] = state.active_slot.has_value() || state.pending_slot.has_value();
  j["activeVersion"] = version(state.active_slot);
  j["pendingVersion"] = version(state.pending_slot);
  j["previousVersion"] = version(state.previous_slot);
  j["activeSlot"] = slot_json(state.active_slot);
  j["pendingSlot"] = slot_json(state.pending_slot);
  return j;
}

Status commit_staged_file(const fs::path& staged, const fs::path& target) {
  if (entry_exists(target)) {
    std::error_code ec;
    fs::remove(target, ec);
    if (ec) return err(text::with_cause("清理非活动 Sidecar 槽失败", platform::os_error_text(ec.value())));
  }
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    return err(text::with_cause("提交 Sidecar 文件失败", platform::os_error_text(errno)));
  }
  return {};
}

uint64_t unix_now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

// ---- Managed start ----------------------------------------------------------------------------

namespace {
std::string_view comparable_base(std::string_view text) {
  std::string_view t = text::trim(text);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return t;
}
}  // namespace

Status validate_api_base(std::string_view api_base) {
  const std::string production = api_origin() + "/api/brivane/";
  const std::string loopback = "http://127.0.0.1/api/brivane/";
  std::string_view given = comparable_base(api_base);
  if (given == comparable_base(production) || given == comparable_base(loopback)) return {};
  return err("打包版 Sidecar API 地址不在允许范围");
}

SidecarLauncher default_launcher() {
  return SidecarLauncher{
      [] { return terminate_sidecar_images(); },
      [](const platform::ProgramFile& executable, const std::string& api_base, const std::string& version) -> Result<Json> {
        auto ready = spawn_sidecar_serve(executable, api_base, version);
        if (!ready.ok()) return ready.failure();
        return sidecar_ready_message_to_json(ready.value());
      }};
}

Task<Result<Json>> start_active_slot(const SidecarComponentPaths& paths, const ComponentStateFile& state,
                                     const std::string& api_base, const SidecarLauncher& launcher) {
  if (!state.active_slot) co_return err("本地自动化组件尚未安装，请等待 Sidecar 组件下载完成");
  const auto& record = slot_record(state.slots, *state.active_slot);
  if (!record) co_return err("活动 Sidecar 槽缺少安装记录");
  fs::path executable = slot_executable_path(paths, *state.active_slot);

  // The file is verified through one open descriptor, and that open file is what starts: a file
  // put in the slot's place meanwhile never runs.
  // Jobs are named before they are awaited: GCC 12 destroys a capturing lambda temporary twice when
  // it is created inside a co_await expression.
  using SharedFd = std::shared_ptr<platform::UniqueFd>;
  auto verify = [executable, record = *record]() -> Result<SharedFd> {
    auto fd = open_verified_installed_slot(executable, record);
    if (!fd.ok()) return fd.failure();
    return std::make_shared<platform::UniqueFd>(std::move(fd).value());
  };
  auto verified = co_await spawn_blocking_wait(std::move(verify));
  if (!verified.ok()) co_return err(text::with_cause("等待活动 Sidecar 校验失败", verified.error()));
  if (!verified->ok()) co_return verified->failure();

  auto serve = [spawn = launcher.spawn_serve, executable, file = verified->value(), api_base,
                version = record->version] {
    return spawn(platform::ProgramFile(executable, file->get()), api_base, version);
  };
  auto started = co_await spawn_blocking_wait(std::move(serve));
  if (!started.ok()) co_return err(text::with_cause("等待 Sidecar 启动失败", started.error()));
  co_return std::move(started).value();
}

Task<Result<Json>> start_managed(const SidecarComponentPaths& paths, const std::string& api_base,
                                 const SidecarLauncher& launcher) {
  auto initialize = [paths] { return initialize_component(paths); };
  auto initialized = co_await spawn_blocking_wait(std::move(initialize));
  if (!initialized.ok()) co_return err(text::with_cause("等待 Sidecar 本地初始化失败", initialized.error()));
  if (!initialized->ok()) co_return initialized->failure();
  ComponentStateFile state = std::move(initialized).value().value();

  auto activated = activate_pending_slot(paths, state);
  if (!activated.ok()) co_return activated.failure();

  if (auto ended = launcher.terminate_images(); !ended.ok()) co_return ended.failure();

  auto first = co_await start_active_slot(paths, state, api_base, launcher);
  if (first.ok()) co_return first;
  if (!activated.value() || !state.previous_slot) co_return first;

  // The version activated by this call does not start: go back to the one before, once.
  std::swap(state.active_slot, state.previous_slot);
  state.pending_slot.reset();
  if (auto saved = save_component_state(paths, state); !saved.ok()) co_return saved.failure();

  auto second = co_await start_active_slot(paths, state, api_base, launcher);
  if (second.ok()) co_return second;
  co_return err("新 Sidecar 启动失败且回滚版本也无法启动：新版本=" + first.error() + "；回滚=" + second.error());
}

}  // namespace brivane::component

// ---- Commands -----------------------------------------------------------------------------------

namespace brivane::commands {

Task<Result<Json>> initialize_sidecar_component(CommandContext& ctx) {
  auto guard = co_await ctx.manager().lock();
  auto paths = component::component_paths();
  if (!paths.ok()) co_return paths.failure();
  auto initialize = [p = paths.value()] { return component::initialize_component(p); };
  auto state = co_await spawn_blocking_wait(std::move(initialize));
  if (!state.ok()) co_return err(text::with_cause("等待 Sidecar 本地初始化失败", state.error()));
  if (!state->ok()) co_return state->failure();
  co_return component::component_status_summary(state->value());
}

Task<Result<Json>> start_managed_sidecar(CommandContext& ctx) {
  auto api_base = ctx.string_arg("apiBase");
  if (!api_base.ok()) co_return api_base.failure();
  if (auto allowed = component::validate_api_base(api_base.value()); !allowed.ok()) co_return allowed.failure();
  auto guard = co_await ctx.manager().lock();
  auto paths = component::component_paths();
  if (!paths.ok()) co_return paths.failure();
  // Never destroyed: a start may still be at work while the process ends.
  static const component::SidecarLauncher* launcher = new component::SidecarLauncher(component::default_launcher());
  co_return co_await component::start_managed(paths.value(), api_base.value(), *launcher);
}

}  // namespace brivane::commands
