// The download against a real web server: nginx serving the file with byte ranges and ETags.
#include <gtest/gtest.h>

#include "sidecar_component/downloader.h"
#include "support.h"

namespace brivane::component {
namespace {

namespace t = brivane::testing;

TEST(NginxDownload, SegmentedDownloadAndResumeAgainstNginx) {
  constexpr uint64_t kSize = 67'108'867;
  t::TempDir root, work;
  fs::create_directories(root.path() / "download/brivane");
  fs::path source = root.path() / "download/brivane/brivane-auto-playwright-sidecar.exe";
  t::write_pattern_file(source, kSize, 3);
  t::Nginx nginx(root.path());
  const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/download/brivane/brivane-auto-playwright-sidecar.exe";
  auto client = t::test_client();
  auto files = t::download_files_under(work.path());
  fs::path staged = work.path() / "staged";
  DownloadRequest request{url, kSize, "2.0.0", std::string(64, '0')};

  auto probe = probe_download(*client, url, kSize);
  ASSERT_TRUE(probe.ok()) << probe.error();
  EXPECT_TRUE(probe->accepts_ranges);
  ASSERT_TRUE(is_usable_etag(probe->etag));

  // A stale part file from a matching earlier attempt, and one part complete.
  ASSERT_TRUE(write_resume_metadata(files.resume_record(), {"2.0.0", url, std::string(64, '0'), kSize, *probe->etag, 4}).ok());
  auto plan = plan_segments(kSize);
  t::write_file(files.parts[0], t::pattern_bytes(0, 5'000'000, 3));
  t::write_file(files.parts[2], t::pattern_bytes(plan[2].start, plan[2].length(), 3));

  auto channel = std::make_shared<t::RecordingChannel>();
  auto st = fetch_file(*client, work.path(), files, request, staged, channel);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(channel->events()[0], started_event(kSize, 5'000'000 + plan[2].length(), 4));
  EXPECT_EQ(t::sha256_hex_of_file(staged), t::sha256_hex_of_file(source));

  // After the file changed on the server, its ETag no longer matches: 412 for the old tag.
  fs::remove(files.parts[1]);
  std::atomic<uint64_t> counter{0};
  auto stale = download_segments(*client, url, "\"0-0\"", {{files.parts[1], plan[1]}}, counter, nullptr);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), "Sidecar 分片 2 未返回 206：HTTP 412 Precondition Failed");
}

}  // namespace
}  // namespace brivane::component
