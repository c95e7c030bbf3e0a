// The bytes of answers on their way to the page: each handed over once, gone when nobody fetched
// them in time or their page went, and never more held at once than the cap.
#include <gtest/gtest.h>

#include <chrono>

#include "shell/page_bytes.h"

namespace brivane::shell {
namespace {

using namespace std::chrono_literals;

// A store on a clock the test moves.
struct Store {
  std::chrono::steady_clock::time_point now{};
  PageBytes bytes{60s, 1000, [this] { return now; }};
  Status put(const std::string& name, std::size_t size) { return bytes.put(name, std::vector<std::uint8_t>(size), bytes.page()); }
};

TEST(PageBytesStore, EachNameIsHandedOverOnce) {
  Store s;
  ASSERT_TRUE(s.bytes.put("a", {1, 2, 3}, s.bytes.page()).ok());
  ASSERT_TRUE(s.put("b", 0).ok());
  EXPECT_EQ(s.bytes.take("c"), nullptr);
  auto a = s.bytes.take("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(*a, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(s.bytes.take("a"), nullptr);
  ASSERT_NE(s.bytes.take("b"), nullptr);
  EXPECT_EQ(s.bytes.held().entries, 0u);
}

// Nobody fetched them: the timer's sweep drops them at the minute, without a read coming, and
// tells the timer when to come next.
TEST(PageBytesStore, BytesNobodyFetchedGoAtTheMinuteBySweep) {
  Store s;
  EXPECT_EQ(s.bytes.drop_expired(), std::nullopt);  // nothing kept: no timer
  ASSERT_TRUE(s.put("first", 100).ok());
  s.now += 20s;
  ASSERT_TRUE(s.put("second", 200).ok());
  EXPECT_EQ(s.bytes.drop_expired(), std::optional(40000ms));
  s.now += 39999ms;
  EXPECT_EQ(s.bytes.drop_expired(), std::optional(1ms));
  EXPECT_EQ(s.bytes.held().bytes, 300u);
  s.now += 1ms;
  EXPECT_EQ(s.bytes.drop_expired(), std::optional(20000ms));
  EXPECT_EQ(s.bytes.held().entries, 1u);
  EXPECT_EQ(s.bytes.held().bytes, 200u);
  EXPECT_EQ(s.bytes.take("first"), nullptr);
  s.now += 20s;
  EXPECT_EQ(s.bytes.drop_expired(), std::nullopt);
  EXPECT_EQ(s.bytes.held().bytes, 0u);
  EXPECT_EQ(s.bytes.take("second"), nullptr);
}

// More than the cap waiting is refused, with the cap named; nothing kept is given up for it, and
// room comes back as the page fetches.
TEST(PageBytesStore, BytesBeyondTheCapAreRefusedAndWhatWaitsStays) {
  Store s;
  ASSERT_TRUE(s.put("a", 600).ok());
  ASSERT_TRUE(s.put("b", 400).ok());  // exactly the cap
  EXPECT_FALSE(s.put("c", 1).ok());
  EXPECT_EQ(s.bytes.held().bytes, 1000u);
  ASSERT_NE(s.bytes.take("a"), nullptr);
  ASSERT_NE(s.bytes.take("b"), nullptr);
  EXPECT_TRUE(s.put("c", 1000).ok());

  // The host's own cap (kept long enough for a slow machine to fill it): four reads of 64 MiB
  // wait, a fifth is refused.
  PageBytes real(std::chrono::hours(1));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(real.put(std::to_string(i), std::vector<std::uint8_t>(64 << 20), real.page()).ok());
  const Status fifth = real.put("4", std::vector<std::uint8_t>(1), real.page());
  ASSERT_FALSE(fifth.ok());
  EXPECT_EQ(fifth.error(), "等待页面取走的文件内容已达上限 256 MiB，请稍后再试");
  EXPECT_EQ(real.held().bytes, std::uint64_t{256} << 20);
}

// A page that reloads or ends takes its bytes along: those kept go at once, and those its calls
// bring later are not kept; the next page's are.
TEST(PageBytesStore, ANewPageDropsTheOldPagesBytesAndThoseStillComing) {
  Store s;
  const std::uint64_t old_page = s.bytes.page();
  ASSERT_TRUE(s.put("kept", 500).ok());
  s.bytes.new_page();
  EXPECT_EQ(s.bytes.held().entries, 0u);
  EXPECT_EQ(s.bytes.take("kept"), nullptr);
  EXPECT_TRUE(s.bytes.put("late", std::vector<std::uint8_t>(800), old_page).ok());  // nobody to tell
  EXPECT_EQ(s.bytes.held().entries, 0u);
  EXPECT_EQ(s.bytes.take("late"), nullptr);
  ASSERT_TRUE(s.put("new", 1000).ok());  // the old page's bytes took no room
  EXPECT_NE(s.bytes.take("new"), nullptr);
  EXPECT_EQ(s.bytes.drop_expired(), std::nullopt);
}

}  // namespace
}  // namespace brivane::shell
