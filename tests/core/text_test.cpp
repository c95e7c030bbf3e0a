/*
 * Pins the exact output of the text helpers, down to full-width separators, status phrases and the
 * replacement of malformed UTF-8.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace brivane::text {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim(" \t\r\n abc \u3000\u00a0"), "abc");
  EXPECT_EQ(trim("\u2003x y\u2029"), "x y");
  EXPECT_EQ(trim("\u200bx"), "\u200bx");  // zero-width space is not White_Space
  EXPECT_TRUE(is_blank(" \t\u3000"));
  EXPECT_FALSE(is_blank("\xff"));
  // A byte that is not valid UTF-8 counts as content: it is neither blank nor stripped, while the
  // space after it still goes.
  EXPECT_EQ(trim("\xff "), "\xff");
}

TEST(Text, CausesAndLists) {
  EXPECT_EQ(with_cause("读取失败", "No such file"), "读取失败：No such file");
  EXPECT_EQ(join_messages({"a", "b", "c"}), "a；b；c");
  EXPECT_EQ(join_messages({}), "");
}

TEST(Text, HttpStatusText) {
  EXPECT_EQ(http_status_text(206), "206 Partial Content");
  EXPECT_EQ(http_status_text(412), "412 Precondition Failed");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

TEST(Text, Utf8) {
  EXPECT_TRUE(is_valid_utf8("云枢匣 ok"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_EQ(utf8_lossy("a\xffz"), "a\uFFFDz");
  EXPECT_EQ(utf8_lossy("\xe4\xb8"), "\uFFFD");  // truncated sequence is one replacement
  // The x that interrupts the sequence is kept; only the two bytes before it collapse into one
  // replacement.
  EXPECT_EQ(utf8_lossy("\xe4\xb8x"), "\uFFFDx");
}

}  // namespace
}  // namespace brivane::text
