// Paging through log files written by the stand-in sidecar's own log writer.
#include <gtest/gtest.h>

#include "../support/dispatch.h"
#include "log.h"  // the stand-in sidecar's log writer
#include "log_fixture.h"

namespace brivane::local_log {
namespace {

using namespace testing;

TEST(SidecarLog, PagesThroughWhatTheSidecarWrote) {
  Profile profile;
  struct Written {
    std::string level, message;
  };
  std::vector<Written> written;
  {
    sidecar::Log log;
    for (int i = 0; i < 260; ++i) {
      Written w;
      if (i % 5 == 0) {
        w = {"ERROR", "run " + std::to_string(i) + " failed\n  at step " + std::to_string(i) + "\n\n  at flow invoice"};
      } else if (i % 7 == 0) {
        w = {"WARN", "order=O" + std::to_string(i) + " buyer 买家" + std::to_string(i % 3) + " retried"};
      } else {
        w = {"INFO", "step " + std::to_string(i) + " " + std::string(static_cast<size_t>(i * 13 % 700), '.')};
      }
      log.write(w.level, w.message);
      written.push_back(w);
    }
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(profile.logs())) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);  // one file per day
  const std::string name = files[0].filename().string();
  const uint64_t size = fs::file_size(files[0]);

  auto page = [&](const Json& query) {
    std::string answer = brivane::testing::call_command("read_auto_playwright_log_page", Json{{"query", query}});
    EXPECT_EQ(answer.rfind("ok:", 0), 0u) << answer;
    return Json::parse(answer.substr(3));
  };

  // Every entry, newest first, by following the cursors.
  std::vector<Json> items;
  Json cursor = nullptr;
  for (int pages = 0; pages < 20; ++pages) {
    Json p = page(Json{{"fileName", " " + name + " "}, {"cursor", cursor}, {"pageSize", 45}});
    EXPECT_EQ(p["fileSize"], size);
    for (auto& item : p["items"]) items.push_back(item);
    if (!p["hasMore"].get<bool>()) {
      EXPECT_TRUE(p["nextCursor"].is_null());
      break;
    }
    cursor = p["nextCursor"];
    EXPECT_EQ(cursor, p["items"].back()["cursor"]);
  }
  ASSERT_EQ(items.size(), written.size());
  uint64_t previous = size;
  for (size_t k = 0; k < items.size(); ++k) {
    const Written& w = written[written.size() - 1 - k];
    const std::string raw = items[k]["raw"].get<std::string>();
    // "YYYY-MM-DD HH:MM:SS " then "[LEVEL] message".
    EXPECT_EQ(raw.substr(20), "[" + w.level + "] " + w.message) << k;
    uint64_t at = items[k]["cursor"].get<uint64_t>();
    EXPECT_LT(at, previous);
    previous = at;
  }
  EXPECT_EQ(previous, 0u);

  // Filters on the same file, in the array form.
  Json errors = page(Json::array({name, nullptr, 100, nullptr, nullptr, nullptr, nullptr, " error ", "flow invoice"}));
  EXPECT_EQ(errors["items"].size(), 52u);
  EXPECT_FALSE(errors["hasMore"].get<bool>());
  Json buyer = page(Json::array({name, nullptr, 3, nullptr, nullptr, "order=O", "买家1", "WARN", nullptr}));
  // WARN entries: i % 7 == 0 and i % 5 != 0; with i % 3 == 1, newest first: 259, 238, 217, ...
  ASSERT_EQ(buyer["items"].size(), 3u);
  EXPECT_TRUE(buyer["hasMore"].get<bool>());
  EXPECT_NE(buyer["items"][0]["raw"].get<std::string>().find("order=O259 buyer 买家1"), std::string::npos);
  EXPECT_NE(buyer["items"][2]["raw"].get<std::string>().find("order=O217 buyer 买家1"), std::string::npos);
}

}  // namespace
}  // namespace brivane::local_log
