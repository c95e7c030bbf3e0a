// A tampered component store: state files, slot files and the temporary state file that are
// FIFOs, links to /dev/zero or outside the store, or a 1 GiB sparse file; and a slot file swapped
// between its verification and its start. The program runs under a file-size and a memory cap, so
// that a store that is read whole or written through fails these tests instead of harming the
// machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "../support/env_guard.h"
#include "../support/own_processes.h"
#include "../support/resource_caps.h"
#include "helpers.h"
#include "sidecar_component/integrity.h"
#include "sidecar_component/mod.h"

BRIVANE_CAP_TEST_RESOURCES(uint64_t{64} << 20, uint64_t{512} << 20);

namespace brivane::component {
namespace {

using namespace testing;

class HostileStore : public SignedSuite {
 protected:
  void SetUp() override {
    paths_ = component_paths_in(dir_.path());
    ASSERT_TRUE(ensure_component_dirs(paths_).ok());
    write_text(outside_, R"({"schemaVersion":1,"activeSlot":"b"})");
  }

  // What an entry of the store is made into.
  enum class Plant { Fifo, LinkToDevZero, LinkOutside, Sparse1GiB };
  void plant(const fs::path& entry, Plant what) {
    fs::remove(entry);
    switch (what) {
      case Plant::Fifo: ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0); break;
      case Plant::LinkToDevZero: fs::create_symlink("/dev/zero", entry); break;
      case Plant::LinkOutside: fs::create_symlink(outside_, entry); break;
      case Plant::Sparse1GiB: brivane::testing::make_sparse_file(entry, uint64_t{1} << 30); break;
    }
  }

  ScratchDir dir_;
  SidecarComponentPaths paths_;
  const fs::path outside_ = dir_.path() / "outside.json";
};

TEST_F(HostileStore, StateFilesThatAreNotRegularFilesAreRefusedUnread) {
  struct Case {
    Plant plant;
    const char* cause;
  };
  const Case cases[] = {
      {Plant::Fifo, "is a FIFO, not a regular file"},
      {Plant::LinkToDevZero, "is a symbolic link, not a regular file"},
      {Plant::LinkOutside, "is a symbolic link, not a regular file"},
      {Plant::Sparse1GiB, "file is larger than 1048576 bytes"},
  };
  const std::string backup_state = R"({"schemaVersion":1,"activeSlot":"a"})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    // "state.json" refused: the backup's state, or without a backup the read message.
    fs::remove(paths_.state_backup_file);
    plant(paths_.state_file, c.plant);
    auto alone = load_component_state(paths_);
    ASSERT_FALSE(alone.ok());
    EXPECT_EQ(alone.error(), "读取 Sidecar 状态失败（" + paths_.state_file.string() + "）：" + c.cause);
    write_text(paths_.state_backup_file, backup_state);
    auto with_backup = load_component_state(paths_);
    ASSERT_TRUE(with_backup.ok()) << with_backup.error();
    EXPECT_EQ(with_backup->active_slot, SidecarSlot::A);

    // The backup refused while "state.json" is missing.
    fs::remove(paths_.state_file);
    plant(paths_.state_backup_file, c.plant);
    auto backup_only = load_component_state(paths_);
    ASSERT_FALSE(backup_only.ok());
    EXPECT_EQ(backup_only.error(), "读取 Sidecar 状态失败（" + paths_.state_backup_file.string() + "）：" + c.cause);

    // The next save replaces both entries by regular files; nothing outside changes.
    ComponentStateFile saved;
    saved.pending_slot = SidecarSlot::B;
    fs::remove(paths_.state_backup_file);
    plant(paths_.state_file, c.plant);
    ASSERT_TRUE(save_component_state(paths_, saved).ok());
    EXPECT_EQ(load_component_state(paths_).value(), saved);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(paths_.state_file)));
    EXPECT_EQ(read_text(outside_), R"({"schemaVersion":1,"activeSlot":"b"})");
    fs::remove(paths_.state_file);
    fs::remove(paths_.state_backup_file);
  }
}

TEST_F(HostileStore, ASaveNeverWritesThroughAPlantedTemporaryFile) {
  for (Plant what : {Plant::LinkOutside, Plant::LinkToDevZero, Plant::Fifo}) {
    plant(state_temp_file(paths_), what);
    ComponentStateFile state;
    state.active_slot = SidecarSlot::A;
    auto saved = save_component_state(paths_, state);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(read_text(outside_), R"({"schemaVersion":1,"activeSlot":"b"})");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(paths_.state_file)));
    EXPECT_EQ(load_component_state(paths_).value(), state);
  }
}

TEST_F(HostileStore, SlotFilesThatAreNotRegularFilesNeverVerifyNorHang) {
  // A genuine, signed file outside the store, and records that fit what each entry shows.
  const fs::path genuine = dir_.path() / "genuine.exe";
  write_text(genuine, sample_bytes(200'000));
  const InstalledSlot genuine_record = record_for(genuine, *key_, "1.0.0");
  InstalledSlot empty_record = genuine_record;  // what a FIFO or /dev/zero shows: length 0
  empty_record.size = 0;
  empty_record.sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  struct Case {
    Plant plant;
    const InstalledSlot& record;
    const char* cause;
  };
  const Case cases[] = {
      {Plant::Fifo, empty_record, "is a FIFO, not a regular file"},
      {Plant::LinkToDevZero, empty_record, "is a symbolic link, not a regular file"},
      {Plant::LinkOutside, genuine_record, "is a symbolic link, not a regular file"},
  };
  const fs::path exe = slot_executable_path(paths_, SidecarSlot::A);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    fs::remove(exe);
    if (c.plant == Plant::LinkOutside) {
      fs::create_symlink(genuine, exe);
    } else {
      plant(exe, c.plant);
    }
    EXPECT_EQ(verify_installed_slot(exe, c.record).error(), std::string("读取已安装 Sidecar 文件信息失败：") + c.cause);
    SidecarReleaseManifest manifest;
    manifest.size = c.record.size;
    manifest.sha256 = c.record.sha256;
    manifest.signature = *c.record.signature;
    EXPECT_EQ(verify_downloaded_file(exe, manifest).error(), std::string("读取 Sidecar 文件信息失败：") + c.cause);

    // Initialisation drops such an active slot, as any file that does not verify.
    ComponentStateFile state;
    state.active_slot = SidecarSlot::A;
    state.slots.a = c.record;
    ASSERT_TRUE(save_component_state(paths_, state).ok());
    auto initialised = initialize_component(paths_);
    ASSERT_TRUE(initialised.ok()) << initialised.error();
    EXPECT_FALSE(initialised->active_slot.has_value());
  }
}

// ---- A slot file swapped between its verification and its start --------------------------------

// A copy of the stand-in sidecar that reports `version`.
void stand_in(const fs::path& path, const std::string& version) {
  fs::copy_file(BRIVANE_SIDECAR_BIN, path, fs::copy_options::overwrite_existing);
  std::ofstream(path, std::ios::binary | std::ios::app) << "\nBRIVANE-SIDECAR-VERSION=" << version << "\n";
  fs::permissions(path, fs::perms(0755));
}

Result<Json> run_start(const SidecarComponentPaths& paths, const SidecarLauncher& launcher) {
  std::promise<Result<Json>> done;
  Runtime::global().spawn([&]() -> Task<void> {
    done.set_value(co_await start_managed(paths, "http://127.0.0.1/api/brivane/", launcher));
  });
  return done.get_future().get();
}

class SwappedSlot : public HostileStore {
 protected:
  void SetUp() override {
    HostileStore::SetUp();
    exe_ = slot_executable_path(paths_, SidecarSlot::A);
    good_ = paths_.slots_dir / "good";
    evil_ = paths_.slots_dir / "evil";
    stand_in(good_, "1.0.0");
    stand_in(evil_, "6.6.6");
    fs::copy_file(good_, exe_);
    state_.active_slot = SidecarSlot::A;
    state_.slots.a = record_for(exe_, *key_, "1.0.0");
  }
  // The stand-ins record their pids; those still running as this test's end.
  void TearDown() override { brivane::testing::end_recorded_processes(pid_file_); }

  fs::path exe_, good_, evil_;
  const fs::path pid_file_ = dir_.path() / "pids";
  ComponentStateFile state_;
  // Only sidecars of this test are ended by the start's kill step; each records its pid.
  brivane::testing::EnvGuard image_dir_{"BRIVANE_SIDECAR_IMAGE_DIR", dir_.path().c_str()};
  brivane::testing::EnvGuard pid_env_{"BRIVANE_SIDECAR_PID_FILE", pid_file_.c_str()};
  brivane::testing::EnvGuard ready_{"BRIVANE_SIDECAR_READY_TIMEOUT_MS", "20000"};
};

TEST_F(SwappedSlot, InTheWindowTheVerifiedFileStillStarts) {
  // The look-alike takes the slot's place right after the verification, every time.
  SidecarLauncher launcher = default_launcher();
  auto spawn = launcher.spawn_serve;
  launcher.spawn_serve = [&](const platform::ProgramFile& exe, const std::string& api, const std::string& version) {
    fs::copy_file(evil_, exe_.string() + ".swap", fs::copy_options::overwrite_existing);
    fs::rename(exe_.string() + ".swap", exe_);
    return spawn(exe, api, version);
  };
  for (int i = 0; i < 3; ++i) {
    fs::copy_file(good_, exe_, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(save_component_state(paths_, state_).ok());
    auto ready = run_start(paths_, launcher);
    ASSERT_TRUE(ready.ok()) << ready.error();
    EXPECT_EQ(ready.value()["sidecarVersion"], "1.0.0");
  }
}

TEST_F(SwappedSlot, UnderARacingSwapTheLookAlikeNeverRuns) {
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const fs::path tmp = exe_.string() + ".swap";
    for (size_t i = 0; !stop; ++i) {
      ::unlink(tmp.c_str());
      if (::link((i % 2 ? evil_ : good_).c_str(), tmp.c_str()) == 0) ::rename(tmp.c_str(), exe_.c_str());
    }
  });
  std::map<std::string, int> outcomes;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(save_component_state(paths_, state_).ok());  // initialisation may have dropped the slot
    auto ready = run_start(paths_, default_launcher());
    if (ready.ok()) {
      EXPECT_EQ(ready.value()["sidecarVersion"], "1.0.0");
      ++outcomes["started 1.0.0"];
    } else {
      EXPECT_EQ(ready.error().find("6.6.6"), std::string::npos) << ready.error();
      ++outcomes[ready.error().substr(0, ready.error().find("："))];
    }
  }
  stop = true;
  swapper.join();
  for (const auto& [outcome, count] : outcomes) std::cout << "  " << count << " × " << outcome << "\n";
}

}  // namespace
}  // namespace brivane::component
