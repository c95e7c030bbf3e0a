// Initialisation, activation, the status summary, committing staged files, the API base check and
// the managed start with its rollback (the process layer replaced by a recording fake).
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <vector>

#include "brivane/build_settings.h"
#include "helpers.h"
#include "sidecar_component/integrity.h"
#include "sidecar_component/mod.h"

namespace brivane::component {
namespace {

using namespace testing;

// Each test gets its own instance of this fixture, so the scratch folder, the slots and the state
// file start empty every time. The signing key comes from the base suite, and records made by
// install() carry its signatures.
class Lifecycle : public SignedSuite {
 protected:
  void SetUp() override {
    paths_ = component_paths_in(dir_.path());
    ASSERT_TRUE(ensure_component_dirs(paths_).ok());
  }
  // A save hook outlives the test that set it and may refer to that test's locals. Clearing it
  // here also covers a test that left early through a failed ASSERT.
  void TearDown() override { set_save_step_hook_for_tests(nullptr); }

  // Installs a signed executable of that version into a slot and gives its record.
  InstalledSlot install(SidecarSlot slot, const std::string& version) {
    // Writing over the slot's executable also undoes damage done to it earlier. The version in the
    // first line makes the bytes of two versions differ, so a record of one cannot match the file
    // of the other.
    fs::path exe = slot_executable_path(paths_, slot);
    write_text(exe, "#sidecar " + version + "\n" + sample_bytes(1000 + version.size()));
    return record_for(exe, *key_, version);
  }
  // Reads the state back from disk, so a test can compare what was really saved with the copy that
  // a call returned or changed in memory.
  ComponentStateFile saved_state() { return load_component_state(paths_).value(); }

  ScratchDir dir_;
  SidecarComponentPaths paths_;
};

TEST_F(Lifecycle, InitialisationClearsOnlyAnUnusableActiveSlot) {
  // A fresh profile: default state, nothing written.
  ScratchDir fresh;
  auto fresh_paths = component_paths_in(fresh.path());
  auto first = initialize_component(fresh_paths);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value(), ComponentStateFile{});
  EXPECT_TRUE(fs::is_directory(fresh_paths.slots_dir / "b"));
  EXPECT_FALSE(fs::exists(fresh_paths.state_file));

  enum class Damage { None, NoRecord, Altered, Deleted, Unsigned };
  // All rounds share one folder. Each round installs both slots again and saves a new state, which
  // removes the damage of the round before.
  for (Damage damage : {Damage::None, Damage::NoRecord, Damage::Altered, Damage::Deleted, Damage::Unsigned}) {
    SCOPED_TRACE(static_cast<int>(damage));
    ComponentStateFile s;
    s.active_slot = SidecarSlot::A;
    s.previous_slot = SidecarSlot::B;
    s.pending_slot = SidecarSlot::B;
    s.slots.a = install(SidecarSlot::A, "1.0.0");
    s.slots.b = install(SidecarSlot::B, "2.0.0");
    fs::path exe = slot_executable_path(paths_, SidecarSlot::A);
    // The executable stays in place here, so only the missing record makes the active slot
    // unusable.
    if (damage == Damage::NoRecord) s.slots.a.reset();
    // Index 3 is the "d" of "#sidecar", which becomes "X". The file keeps its size, so the size
    // comparison passes and the digest has to reveal the change.
    if (damage == Damage::Altered) write_text(exe, read_text(exe).replace(3, 1, "X"));
    if (damage == Damage::Deleted) fs::remove(exe);
    if (damage == Damage::Unsigned) s.slots.a->signature.reset();
    // Without this, a backup from an earlier round could take part in loading the state of this
    // one.
    fs::remove(paths_.state_backup_file);
    ASSERT_TRUE(save_component_state(paths_, s).ok());
    // Taken before initialisation, as the undamaged round expects the very same text afterwards.
    const std::string on_disk = read_text(paths_.state_file);

    auto r = initialize_component(paths_);
    ASSERT_TRUE(r.ok()) << r.error();
    if (damage == Damage::None) {
      EXPECT_EQ(r.value(), s);
      EXPECT_EQ(read_text(paths_.state_file), on_disk);  // not written again
      continue;
    }
    // The previous slot is cleared along with the active one, although b itself is intact. The
    // pending slot and both records stay, including the record of the damaged slot.
    ComponentStateFile expected = s;
    expected.active_slot.reset();
    expected.previous_slot.reset();
    EXPECT_EQ(r.value(), expected);
    EXPECT_EQ(saved_state(), expected);
    EXPECT_EQ(component_status_summary(r.value())["available"], true);  // the pending slot remains
  }
}

TEST_F(Lifecycle, ActivationOfThePendingSlot) {
  const auto a = install(SidecarSlot::A, "1.0.0");
  const auto b = install(SidecarSlot::B, "2.0.0");
  struct Case {
    const char* name;
    std::optional<SidecarSlot> active, pending;
    bool b_record;
    bool break_b;
    bool fail_save;
    const char* error;  // nullptr: activates when pending
  };
  // In each failing row the error has to come before anything changes for good: both the state in
  // memory and the state on disk must equal the starting state.
  const Case cases[] = {
      {"nothing pending", SidecarSlot::A, std::nullopt, true, false, false, nullptr},
      {"pending over an active slot", SidecarSlot::A, SidecarSlot::B, true, false, false, nullptr},
      {"pending with nothing active", std::nullopt, SidecarSlot::B, true, false, false, nullptr},
      {"pending without record", SidecarSlot::A, SidecarSlot::B, false, false, false, "待启用 Sidecar 槽缺少安装记录"},
      {"pending that no longer verifies", SidecarSlot::A, SidecarSlot::B, true, true, false, "Sidecar SHA-256 校验失败："},
      {"save fails", SidecarSlot::A, SidecarSlot::B, true, false, true, "提交 Sidecar 状态失败：disk full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path exe_b = slot_executable_path(paths_, SidecarSlot::B);
    const std::string good_b = read_text(exe_b);
    // Swapping the first byte "#" for "!" keeps the size, which is why the expected message is
    // about SHA-256 and not about the file size.
    if (c.break_b) write_text(exe_b, std::string(good_b).replace(0, 1, "!"));
    ComponentStateFile s;
    s.active_slot = c.active;
    // Starting with b as previous makes the update visible. Over an active a it must become a, and
    // with nothing active it must become empty; a leftover b would fail the comparison.
    s.previous_slot = SidecarSlot::B;
    s.pending_slot = c.pending;
    s.slots.a = a;
    if (c.b_record) s.slots.b = b;
    ASSERT_TRUE(save_component_state(paths_, s).ok());
    if (c.fail_save) {
      // Only the Commit step fails and the other steps pass, so the error arrives when the
      // activation is otherwise ready. The expected message is the prefix of that step followed by
      // "disk full".
      set_save_step_hook_for_tests([](SaveStep step) -> Status {
        return step == SaveStep::Commit ? Status(err("disk full")) : Status{};
      });
    }
    ComponentStateFile working = s;
    auto r = activate_pending_slot(paths_, working);
    // Hook and file are put back before the checks, because a failing row leaves the round through
    // continue and the next one needs a working save and a good file in b.
    set_save_step_hook_for_tests(nullptr);
    write_text(exe_b, good_b);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
      EXPECT_EQ(working, s);
      EXPECT_EQ(saved_state(), s);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    // The result tells whether an activation took place: true with a pending slot, false when
    // there was nothing to do, which is not an error.
    EXPECT_EQ(r.value(), c.pending.has_value());
    ComponentStateFile expected = s;
    if (c.pending) {
      expected.previous_slot = c.active;
      expected.active_slot = c.pending;
      expected.pending_slot.reset();
    }
    EXPECT_EQ(working, expected);
    EXPECT_EQ(saved_state(), expected);
  }
}

TEST(StatusSummary, ReportsVersionsOfNamedSlotsOnly) {
  ComponentStateFile s;
  EXPECT_EQ(json::to_compact(component_status_summary(s)),
            R"({"available":false,"activeVersion":null,"pendingVersion":null,"previousVersion":null,"activeSlot":null,"pendingSlot":null})");
  s.active_slot = SidecarSlot::A;
  s.previous_slot = SidecarSlot::A;
  s.pending_slot = SidecarSlot::B;  // no record for b
  // This record has no signature and no file behind it, yet the slot counts as available: the
  // summary is built from the state alone and verifies nothing. The pending slot b, having no
  // record, shows its name but a null version.
  s.slots.a = InstalledSlot{"1.2.3", 1, 1, "x", std::nullopt, 0};
  EXPECT_EQ(json::to_compact(component_status_summary(s)),
            R"({"available":true,"activeVersion":"1.2.3","pendingVersion":null,"previousVersion":"1.2.3","activeSlot":"a","pendingSlot":"b"})");
}

TEST(StagedFile, ReplacesTheTargetOrExplainsWhy) {
  ScratchDir dir;
  const fs::path staged = dir.path() / "x.next";
  const fs::path target = dir.path() / "x";
  write_text(staged, "new");
  ASSERT_TRUE(commit_staged_file(staged, target).ok());  // no target yet
  EXPECT_EQ(read_text(target), "new");
  EXPECT_FALSE(fs::exists(staged));

  // The first commit moved the staged file away, so it has to be written again. This time a target
  // exists and must be replaced.
  write_text(staged, "newer");
  ASSERT_TRUE(commit_staged_file(staged, target).ok());
  EXPECT_EQ(read_text(target), "newer");

  // The staged file is missing: the old target is gone and the message says why.
  auto missing = commit_staged_file(staged, target);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("提交 Sidecar 文件失败：No such file")) << missing.error();
  // The target is removed before the staged file is moved in, so a failed move leaves neither.
  // Callers cannot count on the old file after this error.
  EXPECT_FALSE(fs::exists(target));

  // A target that cannot be removed (a non-empty directory) keeps both files.
  write_text(target / "inside", "x");
  // The path of the target is free after the failed commit, so it can become a directory here.
  // Removal then fails first, with the clean-up message instead of the commit message.
  write_text(staged, "newest");
  auto blocked = commit_staged_file(staged, target);
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().starts_with("清理非活动 Sidecar 槽失败：")) << blocked.error();
  EXPECT_TRUE(fs::exists(staged));
  EXPECT_GT(unix_now_secs(), 1700000000u);
}

TEST(ApiBase, AcceptsTheTwoBasesOnly) {
  // Built from the configured origin, so the cases hold for whatever origin the build uses.
  const std::string production = std::string(build::kApiOrigin) + "/api/brivane";
  struct Case {
    std::string text;
    bool ok;
  };
  // Surrounding white space, including the wide blank U+3000, and any run of closing slashes are
  // tolerated. The rest must match exactly: another scheme, host, port, letter case or a longer
  // path is refused.
  const Case cases[] = {
      {production, true},
      {production + "/", true},
      {" \t" + production + "///\n", true},
      {"\u3000" + production + "/\u3000", true},
      {"http://127.0.0.1/api/brivane/", true},
      {"http://127.0.0.1/api/brivane", true},
      {"http://127.0.0.1:9/api/brivane", false},
      {"http://localhost/api/brivane", false},
      {"https://127.0.0.1/api/brivane", false},
      {"HTTP://127.0.0.1/api/brivane", false},
      {"http://127.0.0.1/api/Brivane", false},
      {"http://127.0.0.1/api/brivane/x", false},
      {"http://127.0.0.1/api", false},
      {production + "/..", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto s = validate_api_base(c.text);
    EXPECT_EQ(s.ok(), c.ok) << "[" << c.text << "]";
    if (!s.ok()) {
      EXPECT_EQ(s.error(), "打包版 Sidecar API 地址不在允许范围");
    }
  }
}

// ---- Managed start ------------------------------------------------------------------------------

// Records the calls of the process layer and answers with scripted outcomes per version.
struct FakeProcesses {
  // The launcher's functions run inside a task on the runtime, not directly in the test. Tests
  // read the calls without this lock, but only after run_start() has returned.
  std::mutex m;
  std::vector<std::string> calls;                 // "kill" or "spawn {version} {api base}"
  std::map<std::string, std::string> failing;     // version -> error of its start
  std::optional<std::string> kill_error;

  // The functions hold a pointer to this object, so the fake must outlive every start that uses
  // its launcher.
  SidecarLauncher launcher() {
    return SidecarLauncher{
        [this]() -> Status {
          std::lock_guard lk(m);
          calls.push_back("kill");
          // The call is recorded before the scripted error is returned, so a failed attempt still
          // shows up in the list.
          if (kill_error) return err(*kill_error);
          return {};
        },
        [this](const platform::ProgramFile& exe, const std::string& api, const std::string& version) -> Result<Json> {
          std::lock_guard lk(m);
          // The start is handed the descriptor through which the slot was verified.
          if (exe.fd < 0) calls.push_back("spawn without a verified file");
          // The parent folder of the executable is the slot's name, "a" or "b", so the entry
          // proves which slot was started as well as which version.
          calls.push_back("spawn " + version + " " + api + " " + exe.path.parent_path().filename().string());
          if (auto it = failing.find(version); it != failing.end()) return err(it->second);
          return Json{{"type", "ready"}, {"sidecarVersion", version}};
        }};
  }
};

// Bridges the coroutine to a plain test: the task fills the promise and the test thread blocks on
// the future. Waiting is required, since the task refers to the arguments and locals of this call.
Result<Json> run_start(const SidecarComponentPaths& paths, const std::string& api, const SidecarLauncher& launcher) {
  std::promise<Result<Json>> done;
  Runtime::global().spawn([&]() -> Task<void> { done.set_value(co_await start_managed(paths, api, launcher)); });
  return done.get_future().get();
}

TEST_F(Lifecycle, ManagedStartActivatesAndRollsBackOnce) {
  const auto a = install(SidecarSlot::A, "1.0.0");
  const auto b = install(SidecarSlot::B, "2.0.0");
  // The blanks and the closing slash are deliberate. The expected calls contain this text
  // unchanged, so the start accepts it as valid but hands it to the launcher as given, without
  // trimming.
  const std::string api = " http://127.0.0.1/api/brivane/ ";
  using S = SidecarSlot;
  struct Slots {
    std::optional<S> active, previous, pending;
  };
  struct Case {
    const char* name;
    Slots before;
    std::vector<std::string> failing;  // versions whose start fails
    std::string answer_or_error;       // a version that answers, or the error
    std::vector<std::string> calls;
    Slots after;
  };
  const std::string kill = "kill";
  auto spawn = [&](const char* v, const char* slot) { return std::string("spawn ") + v + " " + api + " " + slot; };
  // Take a active, b pending and 2.0.0 failing: activation makes b active and a previous, the
  // failed start swaps them back, and 1.0.0 is started from a. A rollback needs an activation in
  // the same start and a slot to return to; the last two rows lack one of these and try only once.
  const Case cases[] = {
      {"active starts", {S::A, S::B, {}}, {}, "1.0.0", {kill, spawn("1.0.0", "a")}, {S::A, S::B, {}}},
      {"nothing installed", {{}, {}, {}}, {}, "本地自动化组件尚未安装，请等待 Sidecar 组件下载完成", {kill}, {{}, {}, {}}},
      {"pending activated and started", {S::A, {}, S::B}, {}, "2.0.0", {kill, spawn("2.0.0", "b")}, {S::B, S::A, {}}},
      {"pending fails, rollback starts", {S::A, {}, S::B}, {"2.0.0"}, "1.0.0",
       {kill, spawn("2.0.0", "b"), spawn("1.0.0", "a")}, {S::A, S::B, {}}},
      {"both fail", {S::A, {}, S::B}, {"2.0.0", "1.0.0"},
       "新 Sidecar 启动失败且回滚版本也无法启动：新版本=boom 2.0.0；回滚=boom 1.0.0",
       {kill, spawn("2.0.0", "b"), spawn("1.0.0", "a")}, {S::A, S::B, {}}},
      {"pending with nothing before fails", {{}, {}, S::B}, {"2.0.0"}, "boom 2.0.0", {kill, spawn("2.0.0", "b")},
       {S::B, {}, {}}},
      {"active fails without activation", {S::A, S::B, {}}, {"1.0.0"}, "boom 1.0.0", {kill, spawn("1.0.0", "a")},
       {S::A, S::B, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentStateFile s;
    s.active_slot = c.before.active;
    s.previous_slot = c.before.previous;
    s.pending_slot = c.before.pending;
    // Both records are present in every row, even in "nothing installed". What can be started
    // depends on the active and pending slots, not on the records.
    s.slots.a = a;
    s.slots.b = b;
    ASSERT_TRUE(save_component_state(paths_, s).ok());
    FakeProcesses fake;
    for (const auto& v : c.failing) fake.failing[v] = "boom " + v;
    auto r = run_start(paths_, api, fake.launcher());
    // A version such as "1.0.0" has its first dot at index 1, while in "boom 2.0.0" and the longer
    // messages it comes later. New rows need versions with a one-digit first number.
    if (c.answer_or_error.find('.') == 1) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r.value()["sidecarVersion"], c.answer_or_error);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.answer_or_error);
    }
    EXPECT_EQ(fake.calls, c.calls);
    auto after = saved_state();
    EXPECT_EQ(after.active_slot, c.after.active);
    EXPECT_EQ(after.previous_slot, c.after.previous);
    EXPECT_EQ(after.pending_slot, c.after.pending);
  }
}

TEST_F(Lifecycle, ManagedStartStopsBeforeAnyProcessWhenAStepFails) {
  const auto a = install(SidecarSlot::A, "1.0.0");
  const auto b = install(SidecarSlot::B, "2.0.0");
  const std::string api = "http://127.0.0.1/api/brivane";
  ComponentStateFile s;
  s.active_slot = SidecarSlot::A;
  s.pending_slot = SidecarSlot::B;
  s.slots.a = a;
  s.slots.b = b;

  // The pending file no longer verifies: nothing is ended or started, and it stays pending.
  fs::path exe_b = slot_executable_path(paths_, SidecarSlot::B);
  const std::string good_b = read_text(exe_b);
  // One extra byte changes the size, so the size comparison reports the fault.
  write_text(exe_b, good_b + "x");
  ASSERT_TRUE(save_component_state(paths_, s).ok());
  FakeProcesses fake;
  auto r = run_start(paths_, api, fake.launcher());
  EXPECT_EQ(r.error(), "已安装 Sidecar 文件大小与状态记录不一致");
  // Verifying the pending slot comes before ending processes, so a bad update does not stop a
  // sidecar that is still running.
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(saved_state(), s);
  // The later parts activate b and need it to verify again.
  write_text(exe_b, good_b);

  // Ending stray sidecars fails: its message, no start.
  FakeProcesses kill_fails;
  kill_fails.kill_error = "结束 sidecar.exe 失败";
  ASSERT_TRUE(save_component_state(paths_, s).ok());
  r = run_start(paths_, api, kill_fails.launcher());
  EXPECT_EQ(r.error(), "结束 sidecar.exe 失败");
  EXPECT_EQ(kill_fails.calls, std::vector<std::string>{"kill"});

  // The rollback cannot be saved: the save's message, and no second start.
  ASSERT_TRUE(save_component_state(paths_, s).ok());
  // Counts saves from here on, after the test's own save above. The first is the activation and
  // the second the rollback, so only the rollback fails.
  int saves = 0;
  set_save_step_hook_for_tests([&](SaveStep step) -> Status {
    if (step == SaveStep::Serialise && ++saves == 2) return err("no space");
    return {};
  });
  FakeProcesses new_fails;
  new_fails.failing["2.0.0"] = "boom";
  r = run_start(paths_, api, new_fails.launcher());
  EXPECT_EQ(r.error(), "序列化 Sidecar 状态失败：no space");
  // The two calls are the kill and the start of 2.0.0. Version 1.0.0 is not started, because the
  // state naming it as active could not be saved.
  EXPECT_EQ(new_fails.calls.size(), 2u);
  set_save_step_hook_for_tests(nullptr);
  EXPECT_EQ(saved_state().active_slot, SidecarSlot::B);  // the activation was saved, the rollback not

  // An active slot recorded without a signature never runs.
  ComponentStateFile only_active;
  only_active.active_slot = SidecarSlot::A;
  only_active.slots.a = a;
  only_active.slots.a->signature.reset();
  ASSERT_TRUE(save_component_state(paths_, only_active).ok());
  FakeProcesses unsigned_slot;
  r = run_start(paths_, api, unsigned_slot.launcher());
  // Initialisation drops the unsigned active slot, so nothing is left to start.
  EXPECT_EQ(r.error(), "本地自动化组件尚未安装，请等待 Sidecar 组件下载完成");
  // Stray processes are ended even though no slot is left to start.
  EXPECT_EQ(unsigned_slot.calls, std::vector<std::string>{"kill"});
}

}  // namespace
}  // namespace brivane::component
