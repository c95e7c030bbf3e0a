// Free space, probe, single stream, segment transfers and the choice between them, against the
// fault-injecting release host double.
#include "sidecar_component/downloader.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/fs.h"
#include "support.h"

namespace brivane::component {
namespace {

using brivane::testing::RecordingChannel;
using brivane::testing::ReleaseHostDouble;
using brivane::testing::TempDir;
namespace t = brivane::testing;

constexpr const char* kFile = t::kSidecarFilePath;

// Both ends of a range are inclusive, and the segment length is the size divided by the count,
// rounded up, so the last segment is the shorter one. For 67,108,867 bytes in four, the first
// three hold 16,777,217 bytes each and the last holds the remaining 16,777,216. The count changes
// from two to four at exactly 67,108,864.
TEST(SegmentPlan, SplitsIntoTwoOrFourContiguousRanges) {
  struct Case { uint64_t size; std::vector<DownloadSegment> plan; };
  for (const Case& c : std::initializer_list<Case>{
           {16'777'216, {{0, 0, 8'388'607}, {1, 8'388'608, 16'777'215}}},
           {16'777'217, {{0, 0, 8'388'608}, {1, 8'388'609, 16'777'216}}},
           {67'108'863, {{0, 0, 33'554'431}, {1, 33'554'432, 67'108'862}}},
           {67'108'864,
            {{0, 0, 16'777'215}, {1, 16'777'216, 33'554'431}, {2, 33'554'432, 50'331'647}, {3, 50'331'648, 67'108'863}}},
           {67'108'867,
            {{0, 0, 16'777'216}, {1, 16'777'217, 33'554'433}, {2, 33'554'434, 50'331'650}, {3, 50'331'651, 67'108'866}}},
       }) {
    EXPECT_EQ(plan_segments(c.size), c.plan) << c.size;
  }
}

TEST(FreeSpace, NeedsTwiceTheSizePlus64MiB) {
  constexpr uint64_t size = 10'000'000;
  constexpr uint64_t needed = 2 * size + 67'108'864;  // 87,108,864 bytes = 83 MiB and a remainder
  struct Case { uint64_t size; uint64_t free; const char* error; };
  // MiB figures are rounded down, so being one byte short prints 83 on both sides, and 1,048,575
  // free bytes print as 0. In the last two rows twice 2^63 would wrap to 0; the need is held at
  // 2^64 - 1 instead, which UINT64_MAX free bytes just meet and one byte less does not.
  for (const Case& c : std::initializer_list<Case>{
           {size, needed, ""},
           {size, needed - 1, "Sidecar 更新磁盘空间不足：至少需要 83 MiB，当前可用 83 MiB"},
           {size, 1'048'575, "Sidecar 更新磁盘空间不足：至少需要 83 MiB，当前可用 0 MiB"},
           {uint64_t{1} << 63, UINT64_MAX, ""},  // saturates at 2^64 - 1
           {UINT64_MAX / 2 + 1, UINT64_MAX - 1, "Sidecar 更新磁盘空间不足：至少需要 17592186044415 MiB，当前可用 17592186044415 MiB"},
       }) {
    // The override outlives this statement and refers to the current case, so each pass installs
    // its own before asking for the space.
    platform::set_available_space_for_tests([&](const std::filesystem::path&) -> Result<uint64_t> { return c.free; });
    auto st = ensure_free_disk_space("/anywhere", c.size);
    EXPECT_EQ(st.ok() ? std::string() : st.error(), c.error) << c.size << " / " << c.free;
  }
  // A failed query is an error of its own, with the cause appended, and is not treated as zero
  // free bytes.
  platform::set_available_space_for_tests([](const std::filesystem::path&) -> Result<uint64_t> {
    return err("Permission denied (os error 13)");
  });
  auto st = ensure_free_disk_space("/anywhere", 1);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "读取 Sidecar 可用磁盘空间失败：Permission denied (os error 13)");
  platform::set_available_space_for_tests(nullptr);
}

// At least one ASCII digit is required, so an empty text and a lone plus have no value. 2^64 - 1
// is the largest length accepted; one more gives nullopt rather than wrapping to 0. Full-width
// digits are refused as well.
TEST(ContentLength, ReadsDigitsWithOptionalPlus) {
  struct Case { const char* text; std::optional<uint64_t> value; };
  for (const Case& c : std::initializer_list<Case>{{"123", 123},
                                                   {"+123", 123},
                                                   {"0", 0},
                                                   {"18446744073709551615", UINT64_MAX},
                                                   {"18446744073709551616", std::nullopt},
                                                   {"-1", std::nullopt},
                                                   {"+", std::nullopt},
                                                   {"", std::nullopt},
                                                   {"12a", std::nullopt},
                                                   {"1 2", std::nullopt},
                                                   {"１２", std::nullopt}}) {
    EXPECT_EQ(parse_content_length(c.text), c.value) << c.text;
  }
}

// The shared fixture supplies the client, the host double, the temporary directory and the paths;
// this name lets FetchChoice build on it.
class DownloadTest : public t::DownloadFixture {};

TEST_F(DownloadTest, ProbeReadsLengthRangesAndETag) {
  // An empty error marks a row whose probe must succeed. Only then are ranges and etag compared,
  // so failing rows leave them at their defaults.
  struct Case {
    Json route;
    uint64_t expected_size;
    std::string error;
    bool ranges = false;
    std::optional<std::string> etag = std::nullopt;
  };
  const uint64_t n = 2'000'000;
  // Accept-Ranges has to be the single word bytes in any case: "bytes, none" does not count. An
  // empty ETag stays distinct from a missing one, and a weak tag is passed on as it came, because
  // the probe only reports and the fetch decides. The "+123" row expects 123 although the file has
  // 2,000,000 bytes, since the header is what gets compared with the expected size.
  std::vector<Case> cases = {
      {Json::object(), n, "", true, "\"v1\""},
      {{{"acceptRanges", "BYTES"}}, n, "", true, "\"v1\""},
      {{{"acceptRanges", "none"}}, n, "", false, "\"v1\""},
      {{{"acceptRanges", "bytes, none"}}, n, "", false, "\"v1\""},
      {{{"acceptRanges", nullptr}, {"etag", nullptr}}, n, "", false, std::nullopt},
      {{{"etag", "W/\"weak\""}}, n, "", true, "W/\"weak\""},
      {{{"etag", ""}}, n, "", true, ""},
      {{{"contentLength", "+123"}}, 123, "", true, "\"v1\""},
      {{{"contentLength", "-1"}}, n, "Sidecar 下载响应缺少 Content-Length"},
      {{{"contentLength", ""}}, n, "Sidecar 下载响应缺少 Content-Length"},
      {{{"contentLength", "12a"}}, n, "Sidecar 下载响应缺少 Content-Length"},
      {{{"contentLength", nullptr}}, n, "Sidecar 下载响应缺少 Content-Length"},
      {Json::object(), n + 1, "Sidecar 远端文件大小与清单不一致：清单 2000001，远端 2000000"},
      {{{"headStatus", 404}}, n, "读取 Sidecar 下载信息失败：HTTP 404 Not Found"},
      {{{"headStatus", 405}}, n, "读取 Sidecar 下载信息失败：HTTP 405 Method Not Allowed"},
      {{{"headStatus", 599}}, n, "读取 Sidecar 下载信息失败：HTTP 599 <unknown status code>"},
  };
  for (const Case& c : cases) {
    serve(file_route(n, c.route));
    auto probe = probe_download(*client_, host_.url(kFile), c.expected_size);
    if (!c.error.empty()) {
      ASSERT_FALSE(probe.ok()) << c.route.dump();
      EXPECT_EQ(probe.error(), c.error) << c.route.dump();
    } else {
      ASSERT_TRUE(probe.ok()) << c.route.dump() << ": " << probe.error();
      EXPECT_EQ(probe->content_length, c.expected_size);
      EXPECT_EQ(probe->accepts_ranges, c.ranges) << c.route.dump();
      EXPECT_EQ(probe->etag, c.etag) << c.route.dump();
    }
    // One HEAD, with the client's identity and no conditional or ranged headers.
    auto requests = host_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "HEAD");
    EXPECT_EQ(requests[0]["userAgent"], "brivane-sidecar-component-updater");
    // With a compressed answer, Content-Length would describe the encoded body and could not be
    // compared with the size in the manifest.
    EXPECT_EQ(requests[0]["acceptEncoding"], "identity");
    EXPECT_TRUE(requests[0]["range"].is_null());
    EXPECT_TRUE(requests[0]["ifMatch"].is_null());
  }
}

TEST_F(DownloadTest, ProbeOfAnUnreachableHostCarriesTheClientCause) {
  auto probe = probe_download(*client_, "http://127.0.0.1:" + std::to_string(t::free_port()) + "/x", 1);
  ASSERT_FALSE(probe.ok());
  EXPECT_TRUE(probe.error().starts_with("读取 Sidecar 下载信息失败：")) << probe.error();
  // The cause is worded by the HTTP client, so the test asks only that some text follows the
  // prefix.
  EXPECT_GT(probe.error().size(), std::string("读取 Sidecar 下载信息失败：").size());
}

TEST_F(DownloadTest, ClientFollowsUpToTenRedirects) {
  const uint64_t n = 1'500'000;
  Json routes = Json::object();
  routes[kFile] = file_route(n);
  // Hops 0 to 9 make exactly ten redirects, the last of which leads to the file. This is the
  // longest chain that must still work, while /loop can end only by running into the limit.
  for (int i = 0; i < 10; ++i)
    routes["/hop/" + std::to_string(i)] = Json{{"redirect", i == 9 ? std::string(kFile) : "/hop/" + std::to_string(i + 1)}};
  routes["/loop"] = Json{{"redirect", "/loop"}};
  host_.set_routes(routes);
  auto probe = probe_download(*client_, host_.url("/hop/0"), n);
  ASSERT_TRUE(probe.ok()) << probe.error();
  auto looping = probe_download(*client_, host_.url("/loop"), n);
  ASSERT_FALSE(looping.ok());
  EXPECT_TRUE(looping.error().starts_with("读取 Sidecar 下载信息失败：")) << looping.error();
}

// Which transfer the fetch takes, by size and by what the server offers.
struct FetchCase {
  uint64_t size;
  Json route;
  // Also the number of GET requests expected: 1 stands for the single stream, anything higher for
  // one request per segment.
  uint64_t segments;
};

class FetchChoice : public DownloadTest {
 protected:
  // Runs one whole fetch from an empty start, so Started must report 0 resumed bytes. The segment
  // count is checked twice, in that event and in the GETs the host saw, and the result is compared
  // byte for byte with the served file. After success neither part files nor the resume record may
  // remain.
  void check(const FetchCase& c) {
    serve(file_route(c.size, c.route));
    auto channel = std::make_shared<RecordingChannel>();
    auto st = fetch_file(*client_, dir_.path(), files_, request(c.size), staged(), channel);
    ASSERT_TRUE(st.ok()) << c.size << " " << c.route.dump() << ": " << st.error();
    auto events = channel->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], started_event(c.size, 0, c.segments)) << c.size << " " << c.route.dump();
    auto figures = t::downloaded_figures(events);
    ASSERT_FALSE(figures.empty());
    // Sorted order alone would let a figure repeat, so the neighbour check makes the sequence
    // strictly increasing. That has to hold for parallel segments too, whose progress goes through
    // the same channel.
    EXPECT_TRUE(std::is_sorted(figures.begin(), figures.end()) &&
                std::adjacent_find(figures.begin(), figures.end()) == figures.end());
    EXPECT_EQ(figures.back(), c.size);
    EXPECT_EQ(gets().size(), c.segments);
    EXPECT_EQ(t::read_file(staged()), t::read_file(dir_.path() / ("source-" + std::to_string(c.size))));
    for (const auto& part : files_.parts) EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(files_.resume_record()));
  }
};

TEST_F(FetchChoice, TwoSegmentsFrom64MiBLessOneAndFourFrom64MiB) {
  // The two sizes are one byte apart, on either side of the step from two segments to four.
  for (const FetchCase& c : std::initializer_list<FetchCase>{{67'108'863, Json::object(), 2}, {67'108'864, Json::object(), 4}})
    check(c);
}

TEST_F(FetchChoice, SegmentsOnlyForLargeFilesWithRangesAndAStrongETag) {
  // The first two rows place the threshold at 16,777,216 bytes. The others keep that size and
  // change one header each, so a drop to a single request can come only from that header.
  for (const FetchCase& c : std::initializer_list<FetchCase>{
           {16'777'215, Json::object(), 1},
           {16'777'216, Json::object(), 2},
           {16'777'216, {{"acceptRanges", "BYTES"}}, 2},
           {16'777'216, {{"acceptRanges", "none"}}, 1},
           {16'777'216, {{"etag", nullptr}}, 1},
           {16'777'216, {{"etag", "W/\"v1\""}}, 1},  // a weak tag could never match If-Match
           {16'777'216, {{"etag", ""}}, 1},
       }) {
    check(c);
  }
}

TEST_F(DownloadTest, FetchChecksFreeSpaceBeforeAnyRequest) {
  serve(file_route(2'000'000));
  platform::set_available_space_for_tests([](const std::filesystem::path&) -> Result<uint64_t> { return 1; });
  auto st = fetch_file(*client_, dir_.path(), files_, request(2'000'000), staged(), nullptr);
  // Cleared before the assertions, because a failing ASSERT leaves the test at once and would
  // carry the one-byte disk into later tests.
  platform::set_available_space_for_tests(nullptr);
  ASSERT_FALSE(st.ok());
  // Twice 2,000,000 plus 67,108,864 is 71,108,864 bytes, which rounds down to 67 MiB.
  EXPECT_EQ(st.error(), "Sidecar 更新磁盘空间不足：至少需要 67 MiB，当前可用 0 MiB");
  EXPECT_TRUE(host_.requests().empty());
}

TEST_F(DownloadTest, FailedProbeEndsTheFetchWithoutAGet) {
  serve(file_route(2'000'000, {{"headStatus", 405}}));
  auto st = fetch_file(*client_, dir_.path(), files_, request(2'000'000), staged(), nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "读取 Sidecar 下载信息失败：HTTP 405 Method Not Allowed");
  // A server that refuses HEAD is not tried with a plain GET: without a probe there is no
  // download.
  EXPECT_TRUE(gets().empty());
}

TEST_F(DownloadTest, SingleStreamFailures) {
  const uint64_t n = 2'000'000;
  struct Case { Json route; std::string error; bool prefix_only; };
  // With extraBytes the reported figure depends on how the body was cut into pieces. It lies
  // between 2,000,001 and 2,000,010, and all of these begin with 20000, so that prefix is what
  // gets compared. The dropped connection ends in client wording, which is likewise left open.
  std::vector<Case> cases = {
      {{{"getStatus", 404}}, "下载 Sidecar 失败：HTTP 404 Not Found", false},
      {{{"shortBy", 10}}, "Sidecar 下载大小不完整：期望 2000000，实际 1999990", false},
      // Cut off at the first piece past the size: the figure is what came through that piece.
      {{{"extraBytes", 10}}, "Sidecar 下载大小不完整：期望 2000000，实际 20000", true},
      {{{"dropAfter", 500'000}}, "读取 Sidecar 下载数据失败：", true},
  };
  for (const Case& c : cases) {
    serve(file_route(n, c.route));
    auto channel = std::make_shared<RecordingChannel>();
    auto st = download_single_stream(*client_, files_, request(n), staged(), channel);
    ASSERT_FALSE(st.ok()) << c.route.dump();
    if (c.prefix_only) {
      EXPECT_TRUE(st.error().starts_with(c.error) && st.error().size() > c.error.size()) << st.error();
    } else {
      EXPECT_EQ(st.error(), c.error);
    }
    // Started goes out before the GET, so even a refused GET leaves it behind.
    auto events = channel->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], started_event(n, 0, 1));
  }
}

TEST_F(DownloadTest, SingleStreamRemovesResumeFilesOfAnEarlierSegmentedAttempt) {
  const uint64_t n = 1'500'000;
  t::write_file(files_.resume_record(), "{}");
  for (const auto& part : files_.parts) t::write_file(part, "stale");
  t::write_file(staged(), std::string(3'000'000, 'x'));  // a longer staged file is truncated
  // This size without Accept-Ranges leads to the single stream. It never reads the part files or
  // the record, yet has to delete them, or they would stay behind after a successful download.
  serve(file_route(n, {{"acceptRanges", nullptr}}));
  auto st = fetch_file(*client_, dir_.path(), files_, request(n), staged(), nullptr);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_FALSE(fs::exists(files_.resume_record()));
  for (const auto& part : files_.parts) EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(t::read_file(staged()), t::pattern_bytes(0, n));
}

TEST_F(DownloadTest, TimeOutsEndRequestsAndBodies) {
  auto impatient = t::test_client(1000);
  const uint64_t n = 1'500'000;
  // The answer is held back longer than this client waits, so the time-out strikes before any body
  // arrives and is reported as a failed request.
  serve(file_route(n, {{"delayMs", 3000}}));
  auto st = download_single_stream(*impatient, files_, request(n), staged(), nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("下载 Sidecar 失败：")) << st.error();

  // Here the response starts and then goes quiet after 100,000 bytes. The same limit now ends the
  // body, and the message changes from a failed request to a failed read.
  serve(file_route(n, {{"stallAfter", 100'000}}));
  st = download_single_stream(*impatient, files_, request(n), staged(), nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("读取 Sidecar 下载数据失败：")) << st.error();
}

// One segment against each misbehaviour of the server.
TEST_F(DownloadTest, SegmentTransferChecksTheServersAnswer) {
  const uint64_t n = 16'777'216;
  // Indexes count from 0 but messages count from 1, so index 1 appears as segment 2 in the errors
  // below.
  const DownloadSegment second{1, 8'388'608, 16'777'215};
  struct Case { Json route; std::string error; bool prefix_only = false; bool part_created = true; };
  // Status and Content-Range are checked before the part file is created, which is why the first
  // six rows leave no file. A 200 answer would carry the file from byte 0 and put wrong bytes into
  // this segment. Content-Range must match exactly, even in the case of its unit. With 7 extra
  // bytes the figure lies between 8,388,609 and 8,388,615, hence the shared prefix 83886.
  std::vector<Case> cases = {
      {{{"ignoreRange", true}}, "Sidecar 分片 2 未返回 206：HTTP 200 OK", false, false},
      {{{"etag", "\"v2\""}}, "Sidecar 分片 2 未返回 206：HTTP 412 Precondition Failed", false, false},
      {{{"getStatus", 500}}, "Sidecar 分片 2 未返回 206：HTTP 500 Internal Server Error", false, false},
      {{{"contentRange", "bytes 0-8388607/16777216"}}, "Sidecar 分片 2 的 Content-Range 不合法", false, false},
      {{{"contentRange", ""}}, "Sidecar 分片 2 的 Content-Range 不合法", false, false},
      {{{"contentRange", "Bytes 8388608-16777215/16777216"}}, "Sidecar 分片 2 的 Content-Range 不合法", false, false},
      {{{"shortBy", 7}}, "Sidecar 分片 2 大小不完整：期望 8388608，实际 8388601"},
      {{{"extraBytes", 7}}, "Sidecar 分片 2 大小不完整：期望 8388608，实际 83886", true},
      {{{"dropAfter", 1'000'000}}, "读取 Sidecar 分片失败：", true},
  };
  for (const Case& c : cases) {
    // A part left by the previous case would be continued, and the request would then start past
    // 8,388,608 and miss the expected Range.
    fs::remove(files_.parts[1]);
    serve(file_route(n, c.route));
    std::atomic<uint64_t> counter{0};
    auto channel = std::make_shared<RecordingChannel>();
    auto st = download_segments(*client_, host_.url(kFile), "\"v1\"", {{files_.parts[1], second}}, counter, channel);
    ASSERT_FALSE(st.ok()) << c.route.dump();
    if (c.prefix_only) {
      EXPECT_TRUE(st.error().starts_with(c.error)) << st.error();
    } else {
      EXPECT_EQ(st.error(), c.error) << c.route.dump();
    }
    EXPECT_EQ(fs::exists(files_.parts[1]), c.part_created) << c.route.dump();
    if (fs::exists(files_.parts[1])) {
      // Whatever was written is a prefix of the segment, never more.
      std::string part = t::read_file(files_.parts[1]);
      ASSERT_LE(part.size(), second.length()) << c.route.dump();
      EXPECT_EQ(part, t::pattern_bytes(second.start, part.size())) << c.route.dump();
    }
    auto requests = gets();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["range"], "bytes=8388608-16777215");
    // If-Match ties the segment to the tag passed in. A file replaced on the server is answered
    // with 412, as in the "v2" row, instead of being mixed with bytes of the old one.
    EXPECT_EQ(requests[0]["ifMatch"], "\"v1\"");
    EXPECT_EQ(requests[0]["acceptEncoding"], "identity");
  }

  fs::remove(files_.parts[1]);
  std::atomic<uint64_t> counter{0};
  // No response arrives at all here, so the message differs from both a refused status and a body
  // that breaks off.
  auto st = download_segments(*client_, "http://127.0.0.1:" + std::to_string(t::free_port()) + kFile, "\"v1\"",
                              {{files_.parts[1], second}}, counter, nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("下载 Sidecar 分片 2 失败：")) << st.error();
}

TEST_F(DownloadTest, SegmentTransferContinuesAfterThePartFileAndCountsFromTheResumedBytes) {
  const uint64_t n = 16'777'216;
  const DownloadSegment first{0, 0, 8'388'607}, second{1, 8'388'608, 16'777'215};
  serve(file_route(n));
  // The length of the part file decides where the request begins: 1,234,567 bytes present means
  // bytes 0 to 1,234,566 are done and the range starts at 1,234,567.
  const uint64_t k = 1'234'567;
  t::write_file(files_.parts[0], t::pattern_bytes(0, k));
  t::write_file(files_.parts[1], t::pattern_bytes(second.start, second.length()));  // already complete
  const uint64_t resumed = k + second.length();
  // The caller seeds the counter with what is already on disk, and the transfer only adds to it.
  // Here 1,234,567 + 8,388,608 = 9,623,175 bytes are present, and the 7,154,041 fetched bring it
  // to 16,777,216. Starting from 0 would leave the final figure short of the file size.
  std::atomic<uint64_t> counter{resumed};
  auto channel = std::make_shared<RecordingChannel>();
  auto st = download_segments(*client_, host_.url(kFile), "\"v1\"", {{files_.parts[0], first}, {files_.parts[1], second}},
                              counter, channel);
  ASSERT_TRUE(st.ok()) << st.error();
  auto requests = gets();
  ASSERT_EQ(requests.size(), 1u);  // the complete part costs no request
  EXPECT_EQ(requests[0]["range"], "bytes=1234567-8388607");
  EXPECT_EQ(t::read_file(files_.parts[0]), t::pattern_bytes(0, first.length()));
  auto events = channel->events();
  ASSERT_FALSE(events.empty());
  // The first event must already include the resumed bytes, so that progress goes on from the
  // earlier attempt instead of starting again at zero.
  EXPECT_EQ(events[0]["data"]["downloaded"], resumed + events[0]["data"]["chunkLength"].get<uint64_t>());
  EXPECT_EQ(t::downloaded_figures(events).back(), n);
  EXPECT_EQ(counter.load(), n);
}

TEST_F(DownloadTest, FirstFailingSegmentStopsTheOthersBeforeReturning) {
  const uint64_t n = 67'108'864;
  // Segment 3 is refused at once while the others crawl.
  serve(file_route(n, {{"rate", 2'000'000}, {"faultStart", 33'554'432}, {"getStatus", 503}}));
  auto channel = std::make_shared<RecordingChannel>();
  auto st = download_segmented(*client_, files_, request(n), "\"v1\"", staged(), channel);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Sidecar 分片 3 未返回 206：HTTP 503 Service Unavailable");
  // Nothing writes or reports after the call returned.
  auto sizes = [&] {
    std::vector<uint64_t> s;
    for (const auto& part : files_.parts) s.push_back(fs::exists(part) ? fs::file_size(part) : 0);
    return s;
  };
  auto before = sizes();
  size_t events_before = channel->events().size();
  // The pause gives a transfer that was not stopped and joined time to show itself through a grown
  // part file or another event.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sizes(), before);
  EXPECT_EQ(channel->events().size(), events_before);
  // The record outlives the failure so that a later attempt can continue the parts. The staged
  // file must not exist yet, since the segments were never complete enough to merge.
  EXPECT_TRUE(fs::exists(files_.resume_record()));
  EXPECT_FALSE(fs::exists(staged()));
}

TEST_F(DownloadTest, AChannelThatRefusesEverySendDoesNotStopTheDownload) {
  const uint64_t n = 16'777'216;
  serve(file_route(n));
  // Progress is only reported, never relied on: a send that fails must not change the outcome.
  // Other tests here pass no channel at all.
  auto channel = std::make_shared<RecordingChannel>(/*fail=*/true);
  auto st = fetch_file(*client_, dir_.path(), files_, request(n), staged(), channel);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(fs::file_size(staged()), n);
}

TEST(DownloadEvents, HaveTheirFixedShapes) {
  // Comparing the serialized text fixes the order of the keys as well as their names and values.
  // Events without figures carry no data member, and finished_event adds the activation mode
  // itself, since its caller passes only the version.
  EXPECT_EQ(json::to_compact(started_event(3, 1, 2)),
            R"({"event":"Started","data":{"contentLength":3,"resumedBytes":1,"segments":2}})");
  EXPECT_EQ(json::to_compact(progress_event(16384, 1048576)),
            R"({"event":"Progress","data":{"chunkLength":16384,"downloaded":1048576}})");
  EXPECT_EQ(json::to_compact(unit_event("SelfChecking")), R"({"event":"SelfChecking"})");
  EXPECT_EQ(json::to_compact(finished_event("1.4.0")),
            R"({"event":"Finished","data":{"version":"1.4.0","activationMode":"next-start"}})");
}

}  // namespace
}  // namespace brivane::component
