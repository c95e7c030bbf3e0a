// The resume record and part files across attempts, and a download whose process is killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "sidecar_component/downloader.h"
#include "support.h"

namespace brivane::component {
namespace {

using brivane::testing::RecordingChannel;
using brivane::testing::ReleaseHostDouble;
using brivane::testing::TempDir;
namespace t = brivane::testing;

// The odd byte goes to the first segment: it holds 8,388,609 bytes and the second 8,388,608, so a
// boundary off by one shows up in the requested ranges.
constexpr uint64_t kSize = 16'777'217;  // two segments: [0, 8388608] and [8388609, 16777216]
constexpr uint64_t kSecondStart = 8'388'609;
// Not computed from the served file; the tests compare the bytes themselves. Its upper-case
// letters matter, because the stored record is expected in lower case.
const std::string kDigest = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";

class ResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t::write_pattern_file(source_, kSize);
    Json routes = Json::object();
    routes[t::kSidecarFilePath] = Json{{"file", source_.string()}};
    host_.set_routes(routes);
  }
  DownloadRequest request() const { return DownloadRequest{host_.url(t::kSidecarFilePath), kSize, "1.4.0", kDigest}; }
  // The default tag is the one run() passes, so this record matches unless a test alters a field.
  // The segment count of 2 holds for kSize only.
  ResumeMetadata expected_record(std::string etag = "\"v1\"") const {
    return ResumeMetadata{"1.4.0", host_.url(t::kSidecarFilePath), t::ascii_lower_for_tests(kDigest), kSize, std::move(etag), 2};
  }
  // Runs the segmented download and gives the Started event and the ranges asked for.
  std::pair<Json, std::vector<std::string>> run(Status* outcome = nullptr) {
    // Empties the log so that the ranges returned below belong to this attempt alone. A caller
    // that passes outcome takes over checking it, which is how tests allow a failing download.
    host_.clear_requests();
    auto channel = std::make_shared<RecordingChannel>();
    auto st = download_segmented(*client_, files_, request(), "\"v1\"", staged_, channel);
    if (outcome) *outcome = st;
    else EXPECT_TRUE(st.ok()) << st.error();
    std::vector<std::string> ranges;
    for (auto& r : host_.requests()) ranges.push_back(r["range"].get<std::string>());
    // The order in which the segments' requests arrive is not fixed. Sorting is by text, not by
    // number, so expected lists must be sorted the same way.
    std::sort(ranges.begin(), ranges.end());
    auto events = channel->events();
    return {events.empty() ? Json() : events[0], ranges};
  }
  // Success also means that nothing is left to resume from: the record and all four part paths
  // must be gone, including those this two-segment plan does not use.
  void expect_clean_success() {
    EXPECT_EQ(t::read_file(staged_), t::read_file(source_));
    EXPECT_FALSE(fs::exists(files_.resume_record()));
    for (const auto& part : files_.parts) EXPECT_FALSE(fs::exists(part));
  }

  // Members are built in this order and the paths below are taken from dir_, so it has to stay
  // first. It is also destroyed last, after the client and the host.
  TempDir dir_;
  ReleaseHostDouble host_;
  fs::path source_ = dir_.path() / "source";
  fs::path staged_ = dir_.path() / "slot" / "brivane-auto-playwright-sidecar.exe.next";
  std::shared_ptr<DownloadClient> client_ = t::test_client();
  DownloadFiles files_ = t::download_files_under(dir_.path());
};

// Part 0 already holds 3,145,728 bytes, so its request starts at that offset. The empty part 1
// counts as nothing and is asked for in full, from 8388609.
TEST_F(ResumeTest, MatchingRecordContinuesEveryPartFile) {
  fs::create_directories(staged_.parent_path());
  // The stored record holds the digest in lower case; the manifest's upper-case one still matches.
  ASSERT_TRUE(write_resume_metadata(files_.resume_record(), expected_record()).ok());
  t::write_file(files_.parts[0], t::pattern_bytes(0, 3'145'728));
  t::write_file(files_.parts[1], "");
  auto [started, ranges] = run();
  EXPECT_EQ(started, started_event(kSize, 3'145'728, 2));
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=3145728-8388608", "bytes=8388609-16777216"}));
  expect_clean_success();
}

// Every GET is answered with 500, so a record found afterwards cannot depend on a successful
// response. The comparison is byte for byte, covering key order, the two-space indent, the escaped
// quotes of the tag and the absence of a final newline.
TEST_F(ResumeTest, RecordWrittenBeforeAnyRequestInTheFileFormat) {
  fs::create_directories(staged_.parent_path());
  Json routes = Json::object();
  routes[t::kSidecarFilePath] = Json{{"file", source_.string()}, {"getStatus", 500}};
  host_.set_routes(routes);
  Status outcome;
  run(&outcome);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(t::read_file(files_.resume_record()),
            "{\n  \"version\": \"1.4.0\",\n  \"url\": \"" + host_.url(t::kSidecarFilePath) +
                "\",\n  \"sha256\": \"abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789\",\n"
                "  \"size\": 16777217,\n  \"etag\": \"\\\"v1\\\"\",\n  \"segments\": 2\n}");
}

// Records that do not describe this download: every part file goes and the download restarts.
TEST_F(ResumeTest, ForeignOrBrokenRecordRestartsFromNothing) {
  fs::create_directories(staged_.parent_path());
  // Each entry spoils one thing: the tag, the version, the JSON syntax, a required key or the
  // presence of the file. An empty text means that the record is removed instead of written.
  std::vector<std::pair<const char*, std::string>> records = {
      {"changed etag", json::to_pretty(resume_metadata_to_json(expected_record("\"v0\"")))},
      {"other version", [&] { auto r = expected_record(); r.version = "1.3.0"; return json::to_pretty(resume_metadata_to_json(r)); }()},
      {"not json", "{\"version\": "},
      {"no segments", [&] { auto j = resume_metadata_to_json(expected_record()); j.erase("segments"); return j.dump(); }()},
      {"no record", ""},
  };
  for (const auto& [what, record] : records) {
    if (record.empty()) fs::remove(files_.resume_record());
    else t::write_file(files_.resume_record(), record);
    // Both parts hold the right bytes for their positions, so wrongly resuming from them would
    // still give a correct file. Only the zero in the Started event and the full ranges reveal it.
    t::write_file(files_.parts[0], t::pattern_bytes(0, 1000));
    t::write_file(files_.parts[1], t::pattern_bytes(kSecondStart, 1000));
    // Index 3 lies outside the two-segment plan, yet the leftover must be deleted too;
    // expect_clean_success looks at all four paths.
    t::write_file(files_.parts[3], "stale");
    auto [started, ranges] = run();
    EXPECT_EQ(started, started_event(kSize, 0, 2)) << what;
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-8388608", "bytes=8388609-16777216"})) << what;
    expect_clean_success();
  }
}

// Part files are judged one by one. Segment 0 can hold 8,388,609 bytes, so 8,388,610 makes it
// start over from zero, while the full second part counts as 8,388,608 bytes done and needs no
// request.
TEST_F(ResumeTest, TooLongPartFileAloneIsDiscardedAndAFullOneCostsNoRequest) {
  fs::create_directories(staged_.parent_path());
  ASSERT_TRUE(write_resume_metadata(files_.resume_record(), expected_record()).ok());
  t::write_file(files_.parts[0], t::pattern_bytes(0, 8'388'610));                            // one byte too many
  t::write_file(files_.parts[1], t::pattern_bytes(kSecondStart, kSize - kSecondStart));  // exactly full
  auto [started, ranges] = run();
  EXPECT_EQ(started, started_event(kSize, kSize - kSecondStart, 2));
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-8388608"}));
  expect_clean_success();
}

TEST_F(ResumeTest, StagedFileOfAnEarlierMergeIsReplaced) {
  fs::create_directories(staged_.parent_path());
  // Longer than the download by 100 bytes, so merging over it without cutting it off would leave a
  // tail of x and fail the comparison.
  t::write_file(staged_, std::string(kSize + 100, 'x'));
  run();
  expect_clean_success();
}

TEST_F(ResumeTest, FailedAttemptKeepsItsFilesAndTheNextOneResumes) {
  fs::create_directories(staged_.parent_path());
  Json routes = Json::object();
  // Only the range that begins at the second segment is cut off, after 2,000,000 bytes; the first
  // segment is served normally.
  routes[t::kSidecarFilePath] = Json{{"file", source_.string()}, {"faultStart", kSecondStart}, {"dropAfter", 2'000'000}};
  host_.set_routes(routes);
  Status outcome;
  run(&outcome);
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.error().starts_with("读取 Sidecar 分片失败：")) << outcome.error();
  ASSERT_TRUE(fs::exists(files_.resume_record()));
  // How far the first segment got when the other one failed depends on timing, and its file may
  // not exist yet. The expectations below are therefore computed from the sizes on disk.
  uint64_t first = fs::exists(files_.parts[0]) ? fs::file_size(files_.parts[0]) : 0;
  uint64_t second = fs::file_size(files_.parts[1]);
  EXPECT_LE(second, 2'000'000u);

  routes[t::kSidecarFilePath] = Json{{"file", source_.string()}};
  host_.set_routes(routes);
  auto [started, ranges] = run();
  EXPECT_EQ(started, started_event(kSize, first + second, 2));
  std::vector<std::string> want;
  // A completed first segment is not asked for again. For the second, 2,000,000 kept bytes would
  // give bytes=10388609-16777216.
  if (first < 8'388'609) want.push_back("bytes=" + std::to_string(first) + "-8388608");
  want.push_back("bytes=" + std::to_string(kSecondStart + second) + "-16777216");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ranges, want);
  expect_clean_success();
}

// The downloading process is killed (not a request dropped); the next attempt fetches only the
// missing bytes and the result is byte-identical.
TEST_F(ResumeTest, KilledProcessResumesWithoutRefetchingCompletedBytes) {
  // Divides evenly into four segments of 16,777,216 bytes, which the expected ranges near the end
  // rely on.
  constexpr uint64_t kBig = 67'108'864;
  fs::path big = dir_.path() / "big";
  t::write_pattern_file(big, kBig, 7);
  Json routes = Json::object();
  routes[t::kSidecarFilePath] = Json{{"file", big.string()}, {"rate", 8'000'000}};
  host_.set_routes(routes);
  fs::create_directories(staged_.parent_path());
  {
    // The download runs in a process of its own, so the kill takes away all its memory and leaves
    // only what reached the disk. Its URL, size, version and digest must equal those of the later
    // request, or the record would not match.
    t::Child tool({BRIVANE_FETCH_TOOL, dir_.path().string(), host_.url(t::kSidecarFilePath), std::to_string(kBig), "1.4.0", kDigest,
                   staged_.string()});
    // Wait until some bytes have reached the part files, then kill the process outright.
    for (int i = 0; i < 200; ++i) {
      std::string line = tool.read_line();
      if (line.find("\"downloaded\":") != std::string::npos) {
        // The offset 13 is the length of the searched key with its quotes and colon; stoull then
        // stops at the first character after the digits.
        auto figure = std::stoull(line.substr(line.find("\"downloaded\":") + 13));
        if (figure > 8'000'000) break;
      }
    }
    // SIGKILL cannot be caught, so the tool gets no chance to tidy up. Waiting for its end makes
    // the file sizes read next final.
    tool.kill_and_wait(SIGKILL);
  }
  // The part file sizes, not the last progress figure, decide where the next attempt continues.
  // The two assertions make sure that the kill landed in the middle of the download.
  std::vector<uint64_t> kept;
  for (const auto& part : files_.parts) kept.push_back(fs::exists(part) ? fs::file_size(part) : 0);
  uint64_t total = kept[0] + kept[1] + kept[2] + kept[3];
  ASSERT_GT(total, 0u);
  ASSERT_LT(total, kBig);

  routes[t::kSidecarFilePath] = Json{{"file", big.string()}};
  host_.set_routes(routes);
  host_.clear_requests();
  auto channel = std::make_shared<RecordingChannel>();
  DownloadRequest again{host_.url(t::kSidecarFilePath), kBig, "1.4.0", kDigest};
  auto st = fetch_file(*client_, dir_.path(), files_, again, staged_, channel);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(channel->events()[0], started_event(kBig, total, 4));
  // Only GET requests are compared, as fetch_file may also send requests that carry no segment.
  std::vector<std::string> ranges;
  for (auto& r : host_.requests())
    if (r["method"] == "GET") ranges.push_back(r["range"].get<std::string>());
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::string> want;
  // With 1,000,000 bytes kept of segment 1, start is 16777216 and end 33554431, so the range
  // wanted is bytes=17777216-33554431. A full segment adds no range.
  for (uint64_t i = 0; i < 4; ++i) {
    uint64_t start = i * 16'777'216, end = start + 16'777'215;
    if (kept[i] < 16'777'216) want.push_back("bytes=" + std::to_string(start + kept[i]) + "-" + std::to_string(end));
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ranges, want);
  EXPECT_EQ(t::read_file(staged_), t::read_file(big));
}

}  // namespace
}  // namespace brivane::component
