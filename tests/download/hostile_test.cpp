// A release host that lies: bodies that never end or run past what was asked for, a manifest that
// never ends, data that stops, bytes that are not UTF-8, and entries planted in the downloads
// directory. The program runs under a file-size and a memory cap, so that a host that lost its
// bounds fails these tests instead of filling the disk or the memory.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "../sidecar_component/helpers.h"
#include "../support/dispatch.h"
#include "../support/env_guard.h"
#include "../support/resource_caps.h"
#include "core/text.h"
#include "sidecar_component/update.h"
#include "support.h"

BRIVANE_CAP_TEST_RESOURCES(uint64_t{64} << 20, uint64_t{512} << 20);

namespace brivane::component {
namespace {

namespace t = brivane::testing;
constexpr const char* kFile = t::kSidecarFilePath;
constexpr const char* kManifest = "/download/brivane/sidecar.json";

// The figure after "实际 " in a size message.
uint64_t actual_figure(const std::string& message) {
  auto at = message.rfind("实际 ");
  return at == std::string::npos ? 0 : std::stoull(message.substr(at + std::string("实际 ").size()));
}

class HostileReleaseHost : public t::DownloadFixture {};

TEST_F(HostileReleaseHost, BodiesLongerThanAskedAreCutOffAtTheFirstExtraByte) {
  const uint64_t small = 2'000'000, large = 16'777'217;  // large: segments [0, 8388608], [8388609, 16777216]
  struct Case {
    const char* what;
    uint64_t size;
    Json route;
    const char* error;  // pattern of the message
  };
  const Case cases[] = {
      {"single stream that never ends", small, {{"acceptRanges", nullptr}, {"endless", true}},
       "Sidecar 下载大小不完整：期望 2000000，实际 (\\d+)"},
      {"single stream longer than the manifest says", small, {{"acceptRanges", nullptr}, {"extraBytes", 3'000'000}},
       "Sidecar 下载大小不完整：期望 2000000，实际 (\\d+)"},
      {"segments that never end", large, {{"endless", true}}, "Sidecar 分片 [12] 大小不完整：期望 838860[89]，实际 (\\d+)"},
      {"one segment longer than its range", large, {{"extraBytes", 5'000'000}, {"faultStart", 8'388'609}},
       "Sidecar 分片 2 大小不完整：期望 8388608，实际 (\\d+)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(staged());
    remove_resume_files(files_);
    serve(file_route(c.size, c.route));
    auto channel = std::make_shared<t::RecordingChannel>();
    auto st = fetch_file(*client_, dir_.path(), files_, request(c.size), staged(), channel);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(std::regex_match(st.error(), std::regex(c.error))) << st.error();
    EXPECT_GT(actual_figure(st.error()), c.size == small ? small : uint64_t{8'388'608});

    // Nothing past what was asked for reached the disk or the progress figures, and what was
    // written is the start of the file or of the segment.
    for (uint64_t figure : t::downloaded_figures(channel->events())) EXPECT_LE(figure, c.size);
    const std::string source = t::read_file(this->source(c.size));
    if (c.size == small) {
      const std::string written = t::read_file(staged());
      EXPECT_LE(written.size(), small);
      EXPECT_EQ(written, source.substr(0, written.size()));
    } else {
      for (const DownloadSegment& segment : plan_segments(c.size)) {
        const std::string part = t::read_file(files_.parts[segment.index]);
        EXPECT_LE(part.size(), segment.length());
        EXPECT_EQ(part, source.substr(segment.start, part.size()));
      }
    }

    // An honest server afterwards: the file arrives whole (the segments resume their parts).
    serve(file_route(c.size, c.size == small ? Json{{"acceptRanges", nullptr}} : Json::object()));
    auto again = fetch_file(*client_, dir_.path(), files_, request(c.size), staged(), nullptr);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(t::read_file(staged()), source);
  }
}

TEST_F(HostileReleaseHost, AManifestIsReadUpToOneMebibyte) {
  const std::string manifest = R"({"schemaVersion":1,"version":"1.4.0","protocolVersion":1,"url":"x","size":1,)"
                               R"("sha256":"a","signature":"s"})";
  const size_t limit = 1'048'576;
  struct Case {
    const char* what;
    Json route;
    std::string error;  // empty: the manifest reads
  };
  const Case cases[] = {
      {"exactly 1 MiB", {{"body", manifest + std::string(limit - manifest.size(), ' ')}}, ""},
      {"one byte more", {{"body", manifest + std::string(limit + 1 - manifest.size(), ' ')}},
       "解析 Sidecar 更新清单失败：response body is larger than 1048576 bytes"},
      {"never ends", {{"body", R"({"schemaVersion":1,"notes":")"}, {"endless", true}},
       "解析 Sidecar 更新清单失败：response body is larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    serve(c.route, kManifest);
    auto read = fetch_release_manifest(*client_, host_.url(kManifest));
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << c.what << ": " << read.error();
    } else {
      ASSERT_FALSE(read.ok()) << c.what;
      EXPECT_EQ(read.error(), c.error) << c.what;
    }
  }
}

TEST_F(HostileReleaseHost, TransfersWhoseDataStopsFailAtTheStallBound) {
  EXPECT_EQ(ClientSettings::from_environment().stall_timeout_s, 60);
  // One second instead of 60; the total time-out stays far off, so only the stall bound can end
  // these requests in time.
  t::EnvGuard stall("BRIVANE_DOWNLOAD_STALL_SECONDS", "1");
  t::EnvGuard total("BRIVANE_DOWNLOAD_TIMEOUT_MS", "60000");
  auto client = build_download_client(ClientSettings::from_environment());
  ASSERT_TRUE(client.ok());
  const uint64_t small = 2'000'000, large = 16'777'217;

  serve(Json{{"body", "{}"}, {"delayMs", 30'000}}, kManifest);
  auto manifest = fetch_release_manifest(**client, host_.url(kManifest));
  ASSERT_FALSE(manifest.ok());
  EXPECT_TRUE(manifest.error().starts_with("请求 Sidecar 更新清单失败：Operation too slow")) << manifest.error();

  // One byte, then nothing: a longer run of data first would keep the measured speed up for a few
  // more seconds.
  serve(file_route(small, {{"acceptRanges", nullptr}, {"stallAfter", 1}}));
  auto single = fetch_file(**client, dir_.path(), files_, request(small), staged(), nullptr);
  ASSERT_FALSE(single.ok());
  EXPECT_TRUE(single.error().starts_with("读取 Sidecar 下载数据失败：Operation too slow")) << single.error();

  serve(file_route(large, {{"stallAfter", 1}, {"faultStart", 0}}));
  auto segmented = fetch_file(**client, dir_.path(), files_, request(large), staged(), nullptr);
  ASSERT_FALSE(segmented.ok());
  EXPECT_TRUE(segmented.error().starts_with("读取 Sidecar 分片失败：Operation too slow")) << segmented.error();
}

TEST_F(HostileReleaseHost, BytesThatAreNotUtf8ReachThePageReplaced) {
  serve(Json{{"bodyBase64", "eyJzY2hlbWFWZXJzaW9uIjoxLCJ2ZXJzaW9uIjoiOS4w//4ifQ=="}}, kManifest);  // "9.0\xff\xfe"
  // The reader quotes the bytes it choked on ...
  auto read = fetch_release_manifest(*client_, host_.url(kManifest));
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().find("\xff"), std::string::npos);
  // ... and the command's answer carries them as U+FFFD.
  t::EnvGuard origin("BRIVANE_RELEASE_ORIGIN", host_.origin().c_str());
  t::EnvGuard home("HOME", dir_.path().c_str());
  std::string answer = t::call_command("check_sidecar_component_update", Json::object());
  EXPECT_TRUE(answer.starts_with("err:解析 Sidecar 更新清单失败：")) << answer;
  EXPECT_TRUE(text::is_valid_utf8(answer)) << answer;
  EXPECT_NE(answer.find("\xEF\xBF\xBD"), std::string::npos) << answer;
}

// Renames two prepared files over `target` in turn, as fast as it can, until it is stopped.
class Swapper {
 public:
  Swapper(fs::path first, fs::path second, fs::path target)
      : thread_([=, this] {
          const fs::path names[] = {first, second};
          const fs::path tmp = target.string() + ".swap";
          for (size_t i = 0; !stop_; ++i) {
            ::unlink(tmp.c_str());
            if (::link(names[i % 2].c_str(), tmp.c_str()) == 0) ::rename(tmp.c_str(), target.c_str());
          }
        }) {}
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A copy of the stand-in sidecar that reports `version`.
void stand_in(const fs::path& path, const std::string& version) {
  fs::copy_file(BRIVANE_SIDECAR_BIN, path, fs::copy_options::overwrite_existing);
  std::ofstream(path, std::ios::binary | std::ios::app) << "\nBRIVANE-SIDECAR-VERSION=" << version << "\n";
  fs::permissions(path, fs::perms(0755));
}

TEST_F(HostileReleaseHost, AStagedFileSwappedAfterItsVerificationNeverRuns) {
  // A release of the stand-in reporting 1.0.0, signed with the test key that local builds trust,
  // and a look-alike reporting 6.6.6 that takes the staged file's place again and again while
  // downloads verify and self-check it. Whatever is verified is what runs: the look-alike never
  // answers a self-check.
  const fs::path profile = dir_.path() / "profile";
  fs::create_directories(profile);
  t::EnvGuard home("HOME", profile.c_str());
  t::EnvGuard origin("BRIVANE_RELEASE_ORIGIN", host_.origin().c_str());
  const fs::path release = dir_.path() / "release.exe";
  stand_in(release, "1.0.0");
  testing::run("minisign -S -s " + testing::quote(fs::path(BRIVANE_TEST_KEY_DIR) / "test.key") + " -m " +
               testing::quote(release) + " -x " + testing::quote(release.string() + ".minisig") + " </dev/null >/dev/null");
  Json manifest = {{"schemaVersion", 1}, {"version", "1.0.0"}, {"protocolVersion", 1}, {"url", host_.url(kFile)},
                   {"size", fs::file_size(release)}, {"sha256", testing::sha256sum(release)},
                   {"signature", testing::base64_of_file(release.string() + ".minisig")}};
  Json routes = {{kManifest, {{"body", manifest.dump()}}}, {kFile, {{"file", release.string()}, {"acceptRanges", nullptr}}}};
  host_.set_routes(routes);

  auto paths = component_paths();
  ASSERT_TRUE(paths.ok());
  ASSERT_TRUE(ensure_component_dirs(*paths).ok());
  const fs::path staged = slot_staging_path(*paths, SidecarSlot::A);
  fs::copy_file(release, staged.parent_path() / "good");
  stand_in(staged.parent_path() / "evil", "6.6.6");

  const AppInfo app{"0.0.32"};
  SidecarComponentManager manager;
  std::map<std::string, int> outcomes;
  {
    Swapper swapper(staged.parent_path() / "good", staged.parent_path() / "evil", staged);
    for (int i = 0; i < 40; ++i) {
      fs::remove(paths->state_file);
      fs::remove(paths->state_backup_file);
      std::promise<Result<Json>> done;
      Runtime::global().spawn([&]() -> Task<void> { done.set_value(co_await download_sidecar_update(app, manager, nullptr)); });
      auto r = done.get_future().get();
      std::string outcome = r.ok() ? "installed" : r.error().substr(0, r.error().find("："));
      ++outcomes[outcome];
      EXPECT_TRUE(r.ok() || r.error().find("6.6.6") == std::string::npos) << r.error();
    }
  }
  for (const auto& [outcome, count] : outcomes) std::cout << "  " << count << " × " << outcome << "\n";
}

// ---- Entries planted in the store ------------------------------------------------------------

class PlantedEntries : public t::DownloadFixture {
 protected:
  void SetUp() override {
    t::DownloadFixture::SetUp();
    t::write_file(outside_, "outside the store\n");
  }
  // A resume record that matches the download, so that the part files are kept.
  void matching_record(uint64_t size) {
    ASSERT_TRUE(write_resume_metadata(files_.resume_record(),
                                      ResumeMetadata{"1.4.0", host_.url(kFile), std::string(64, 'a'), size, "\"v1\"", 2})
                    .ok());
  }
  const fs::path outside_ = dir_.path() / "outside.txt";
};

TEST_F(PlantedEntries, AreReplacedByNewFilesNeverWrittenThroughOrWaitedOn) {
  const uint64_t small = 2'000'000, large = 16'777'217;
  enum class Plant { Fifo, LinkOutside, LinkToDevZero };
  struct Case {
    const char* what;
    uint64_t size;
    int entry;  // -1: the resume record, -2: the staged file, else that part file
    Plant plant;
  };
  const Case cases[] = {
      {"resume record: FIFO", large, -1, Plant::Fifo},
      {"resume record: link to /dev/zero", large, -1, Plant::LinkToDevZero},
      {"resume record: link outside", large, -1, Plant::LinkOutside},
      {"part file: FIFO", large, 1, Plant::Fifo},
      {"part file: link outside", large, 0, Plant::LinkOutside},
      {"part file: link to /dev/zero", large, 1, Plant::LinkToDevZero},
      {"merged file: link outside", large, -2, Plant::LinkOutside},
      {"merged file: FIFO", large, -2, Plant::Fifo},
      {"single-stream file: link outside", small, -2, Plant::LinkOutside},
      {"single-stream file: FIFO", small, -2, Plant::Fifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(staged());
    remove_resume_files(files_);
    if (c.size == large && c.entry != -1) matching_record(c.size);
    fs::path entry = c.entry == -1 ? files_.resume_record() : c.entry == -2 ? staged() : files_.parts[c.entry];
    fs::remove(entry);
    switch (c.plant) {
      case Plant::Fifo: ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0); break;
      case Plant::LinkOutside: fs::create_symlink(outside_, entry); break;
      case Plant::LinkToDevZero: fs::create_symlink("/dev/zero", entry); break;
    }
    serve(file_route(c.size, c.size == small ? Json{{"acceptRanges", nullptr}} : Json::object()));
    auto st = fetch_file(*client_, dir_.path(), files_, request(c.size), staged(), nullptr);
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(t::read_file(outside_), "outside the store\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(staged())));
    EXPECT_EQ(t::read_file(staged()), t::read_file(source(c.size)));
    for (const auto& part : files_.parts) EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
  }
}

TEST_F(PlantedEntries, EveryAttemptStartsANewPrivateStagedFile) {
  // An earlier attempt left a staged file with its exec bit; the new attempts, failed or not,
  // never write into it: each starts a new file readable by the owner only.
  const uint64_t small = 2'000'000, large = 16'777'217;
  struct Case {
    const char* what;
    uint64_t size;
    Json route;
    bool succeeds;
  };
  const Case cases[] = {
      {"single stream cut short", small, {{"acceptRanges", nullptr}, {"dropAfter", 500'000}}, false},
      {"single stream", small, {{"acceptRanges", nullptr}}, true},
      {"merged segments", large, Json::object(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t::write_file(staged(), "earlier attempt");
    fs::permissions(staged(), fs::perms(0755));
    fs::create_hard_link(staged(), dir_.path() / "earlier");
    serve(file_route(c.size, c.route));
    auto st = fetch_file(*client_, dir_.path(), files_, request(c.size), staged(), nullptr);
    EXPECT_EQ(st.ok(), c.succeeds) << (st.ok() ? "" : st.error());
    struct stat info {};
    ASSERT_EQ(::stat(staged().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(t::read_file(dir_.path() / "earlier"), "earlier attempt");  // a new file, not the old one
    fs::remove(dir_.path() / "earlier");
  }
}

}  // namespace
}  // namespace brivane::component
