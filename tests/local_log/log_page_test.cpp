// The log pager's reading of entries, cursors, filters and pages, on byte strings.
#include <gtest/gtest.h>

#include <random>

#include "core/text.h"
#include "log_fixture.h"

namespace brivane::local_log {
namespace {

using namespace testing;

struct Expected {
  uint64_t cursor;
  std::string raw;
};

void expect_items(const LogPage& page, const std::vector<Expected>& want, const std::string& label) {
  ASSERT_EQ(page.items.size(), want.size()) << label << "\n" << json::to_compact(to_json(page));
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(page.items[i].cursor, want[i].cursor) << label << " item " << i;
    EXPECT_EQ(page.items[i].raw, want[i].raw) << label << " item " << i;
  }
}

// A file of numbered one-line entries, with the offset of each.
struct Numbered {
  std::string bytes;
  std::vector<Expected> entries;  // oldest first, raw without the line feed
  explicit Numbered(int count, const std::string& pad = "") {
    for (int i = 0; i < count; ++i) {
      std::string line = entry("10:00:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60), "INFO",
                               "entry " + std::to_string(i) + pad);
      entries.push_back({bytes.size(), line.substr(0, line.size() - 1)});
      bytes += line;
    }
  }
  // Entries newest first from index `from` (inclusive) down to `to` (inclusive).
  std::vector<Expected> newest(int from, int to) const {
    std::vector<Expected> out;
    for (int i = from; i >= to; --i) out.push_back(entries[static_cast<size_t>(i)]);
    return out;
  }
};

TEST(LogPage, PagesOf150EntriesContinueByCursor) {
  Numbered f(150);
  LogPage first = page_of(f.bytes, query(100));
  expect_items(first, f.newest(149, 50), "first page");
  EXPECT_TRUE(first.has_more);
  EXPECT_EQ(first.next_cursor, f.entries[50].cursor);
  EXPECT_EQ(first.file_size, f.bytes.size());

  LogPage second = page_of(f.bytes, query(100, first.next_cursor));
  expect_items(second, f.newest(49, 0), "second page");
  EXPECT_FALSE(second.has_more);
  EXPECT_EQ(second.next_cursor, std::nullopt);
  EXPECT_EQ(second.file_size, f.bytes.size());
}

TEST(LogPage, CursorAndPageSizeBounds) {
  Numbered f(150);
  struct Case {
    const char* label;
    const std::string* bytes;
    uint64_t page_size;
    std::optional<uint64_t> cursor;
    int newest, oldest;  // expected entries (newest > oldest), or newest < oldest for none
    bool has_more;
  };
  std::string empty;
  Numbered exact(5);
  const Case cases[] = {
      {"empty file", &empty, 10, std::nullopt, -1, 0, false},
      {"cursor 0", &f.bytes, 10, 0, -1, 0, false},
      {"cursor beyond the end reads from the end", &f.bytes, 3, f.bytes.size() + 1000, 149, 147, true},
      {"page size 0 gives one entry", &f.bytes, 0, std::nullopt, 149, 149, true},
      {"page size 1000 gives 100", &f.bytes, 1000, std::nullopt, 149, 50, true},
      {"cursor 5 bytes into an entry: too short for a header", &f.bytes, 2, f.entries[10].cursor + 5, 9, 8, true},
      {"exactly page-size entries", &exact.bytes, 5, std::nullopt, 4, 0, false},
  };
  for (const auto& c : cases) {
    const Numbered& src = c.bytes == &exact.bytes ? exact : f;
    LogPage p = page_of(*c.bytes, query(c.page_size, c.cursor));
    auto want = c.newest >= c.oldest ? src.newest(c.newest, c.oldest) : std::vector<Expected>{};
    if (std::string(c.label).rfind("cursor 5 bytes", 0) == 0) {
      // The 5 bytes before the cursor are no header and end the entry before them.
      want[0].raw = f.entries[9].raw + "\n2024-";
    }
    expect_items(p, want, c.label);
    EXPECT_EQ(p.has_more, c.has_more) << c.label;
    EXPECT_EQ(p.next_cursor, c.has_more ? std::optional<uint64_t>(want.back().cursor) : std::nullopt) << c.label;
    EXPECT_EQ(p.file_size, c.bytes->size()) << c.label;
  }
}

TEST(LogPage, EntryShapes) {
  const std::string a = entry("10:00:00", "INFO", "first");
  const std::string b = entry("10:00:05", "WARN", "second");
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<Expected> want;
  };
  const std::string bad = "2024-05-01 10:00:06 [INFO] bad \xff\xfe and cut \xe4\xb8\n";
  const Case cases[] = {
      {"a 27-byte header-shaped last line joins the entry before it",
       a + "2024-05-01 10:00:01 [INFO]\n",
       {{0, a + "2024-05-01 10:00:01 [INFO]"}}},
      {"a level of 13 bytes is no header",
       a + "2024-05-01 10:00:02 [ABCDEFGHIJKLM] not an entry\n" + b,
       {{a.size() + 49, b.substr(0, b.size() - 1)},
        {0, a + "2024-05-01 10:00:02 [ABCDEFGHIJKLM] not an entry"}}},
      {"a level of 11 bytes and an empty level are headers",
       "2024-05-01 10:00:03 [ABCDEFGHIJK] x\n2024-05-01 10:00:04 [] yyyyyy\n",
       {{36, "2024-05-01 10:00:04 [] yyyyyy"}, {0, "2024-05-01 10:00:03 [ABCDEFGHIJK] x"}}},
      {"text before the first header is never returned",
       "boot banner\n  more\n10:00 [INFO] no date\n" + a,
       {{40, a.substr(0, a.size() - 1)}}},
      {"line breaks around entries go, inner blank lines stay",
       "2024-05-01 10:00:00 [INFO] a\r\n\r\n\r\n2024-05-01 10:00:01 [INFO] b\r\n\r\n  continued\r\n\n",
       {{34, "2024-05-01 10:00:01 [INFO] b\r\n\r\n  continued"}, {0, "2024-05-01 10:00:00 [INFO] a"}}},
      {"invalid UTF-8 becomes U+FFFD, cursors stay byte offsets",
       bad + a,
       {{bad.size(), a.substr(0, a.size() - 1)},
        {0, "2024-05-01 10:00:06 [INFO] bad \xEF\xBF\xBD\xEF\xBF\xBD and cut \xEF\xBF\xBD"}}},
      {"a file without any header", std::string(5000, 'x') + "\n", {}},
  };
  for (const auto& c : cases) {
    LogPage p = page_of(c.bytes, query(10));
    expect_items(p, c.want, c.label);
    EXPECT_FALSE(p.has_more) << c.label;
  }
}

TEST(LogPage, EntriesAcrossChunkBoundariesStayWhole) {
  // Entries of many sizes, several of them longer than a chunk, read page by page to the start.
  std::string bytes = "leading text without a header\n";
  std::vector<Expected> all;
  std::mt19937 rng(7);
  for (int i = 0; i < 400; ++i) {
    std::string body = "entry " + std::to_string(i);
    int lines = (i % 37 == 0) ? 900 : static_cast<int>(rng() % 6);
    for (int l = 0; l < lines; ++l) body += "\n    at frame " + std::to_string(l) + " of entry " + std::to_string(i) + " 行";
    std::string e = entry("11:22:33", i % 2 ? "INFO" : "ERROR", body);
    all.push_back({bytes.size(), e.substr(0, e.size() - 1)});
    bytes += e;
  }
  ASSERT_GT(bytes.size(), 4 * kChunkSize);
  std::vector<Expected> seen;
  std::optional<uint64_t> cursor;
  for (int pages = 0;; ++pages) {
    ASSERT_LT(pages, 100);
    LogPage p = page_of(bytes, query(33, cursor));
    for (const auto& item : p.items) seen.push_back({item.cursor, item.raw});
    if (!p.has_more) {
      EXPECT_EQ(p.next_cursor, std::nullopt);
      break;
    }
    ASSERT_EQ(p.next_cursor, p.items.back().cursor);
    cursor = p.next_cursor;
  }
  std::reverse(all.begin(), all.end());
  ASSERT_EQ(seen.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(seen[i].cursor, all[i].cursor) << i;
    ASSERT_EQ(seen[i].raw, all[i].raw) << i;
  }
}

TEST(LogPage, HeaderShapedBytesAtAChunkStartSplitAnEntry) {
  // The last chunk of a read starts 64 KiB before the end; header-shaped bytes there, in the
  // middle of a line, start an entry of their own.
  const std::string head = "2024-05-01 09:00:00 [INFO] payload " + std::string(300, 'p');
  const std::string inner = "2024-05-01 12:34:56 [MID] looks like a header";
  const std::string last = entry("09:00:01", "INFO", "last");
  const std::string tail = " and the line goes on\n" + last;
  const std::string pad(kChunkSize - inner.size() - tail.size(), 'r');
  const std::string bytes = head + inner + pad + tail;
  ASSERT_EQ(bytes.size() - kChunkSize, head.size());
  LogPage p = page_of(bytes, query(10));
  expect_items(p,
               {{bytes.size() - last.size(), last.substr(0, last.size() - 1)},
                {head.size(), inner + pad + " and the line goes on"},
                {0, head}},
               "split at chunk start");
  // From a cursor that puts the chunk start elsewhere, the same bytes are part of one entry.
  LogPage q = page_of(bytes, query(10, bytes.size() - 1));
  expect_items(q, {{bytes.size() - last.size(), last.substr(0, last.size() - 1)}, {0, head + inner + pad + " and the line goes on"}},
               "chunk start moved");
}

TEST(LogPage, Filters) {
  const std::string bad = "2024-05-01 10:20:00 [ERROR] broken \xff bytes\n";
  std::string bytes;
  std::vector<uint64_t> at;
  for (const std::string& e :
       {entry("08:59:59", "INFO", "early order=A100"), entry("09:00:00", "Info", "buyer 张三 order=A200"),
        entry("09:30:00", "WARNING", "slow\ncontinued buyer 李四 order=A300"), entry("09:59:59", "WARN", "ABC upper"),
        entry("10:00:00", "error", "abc lower order=A100"), entry("10:00:30", "INFO", "after ten 张三"), bad}) {
    at.push_back(bytes.size());
    bytes += e;
  }
  auto q = [](std::function<void(LogPageQuery&)> set) {
    LogPageQuery v = query(20);
    set(v);
    return v;
  };
  struct Case {
    const char* label;
    LogPageQuery query;
    std::vector<int> want;  // entry indexes, newest first
  };
  const Case cases[] = {
      {"level ignores ASCII case and blanks", q([](auto& v) { v.level = " info "; }), {5, 1, 0}},
      {"level WARN is not WARNING", q([](auto& v) { v.level = "WARN"; }), {3}},
      {"start time 09:00 admits 09:00:00 on", q([](auto& v) { v.start_time = "09:00"; }), {6, 5, 4, 3, 2, 1}},
      {"end time 10:00 excludes 10:00:00 and 10:00:30", q([](auto& v) { v.end_time = "10:00"; }), {3, 2, 1, 0}},
      {"time range", q([](auto& v) { v.start_time = "09:00:00"; v.end_time = "09:59:59"; }), {3, 2, 1}},
      {"keyword is case-sensitive", q([](auto& v) { v.keyword = "abc"; }), {4}},
      {"order id anywhere in the entry", q([](auto& v) { v.order_id = "A300"; }), {2}},
      {"buyer on a continuation line", q([](auto& v) { v.buyer_name = "李四"; }), {2}},
      {"filters combine", q([](auto& v) { v.order_id = "A100"; v.level = "ERROR"; }), {4}},
      {"buyer and keyword", q([](auto& v) { v.buyer_name = "张三"; v.keyword = "order"; }), {1}},
      {"blank filters are not applied", q([](auto& v) { v.keyword = " \t"; v.level = "\u3000"; v.start_time = ""; }),
       {6, 5, 4, 3, 2, 1, 0}},
      {"keyword matches the decoded text", q([](auto& v) { v.keyword = "broken \uFFFD bytes"; }), {6}},
      {"no match", q([](auto& v) { v.keyword = "nothing like this"; }), {}},
      {"text across two entries is in neither", q([](auto& v) { v.keyword = "upper\n2024-05-01 10:00:00"; }), {}},
      {"text within one entry's lines", q([](auto& v) { v.keyword = "slow\ncontinued"; }), {2}},
  };
  for (const auto& c : cases) {
    LogPage p = page_of(bytes, c.query);
    std::vector<uint64_t> got;
    for (const auto& item : p.items) got.push_back(item.cursor);
    std::vector<uint64_t> want;
    for (int i : c.want) want.push_back(at[static_cast<size_t>(i)]);
    EXPECT_EQ(got, want) << c.label;
    EXPECT_FALSE(p.has_more) << c.label;
  }
}

TEST(LogPage, FilteredPagingWalksToTheStart) {
  std::string bytes;
  std::vector<Expected> want;  // newest first
  for (int i = 0; i < 700; ++i) {
    std::string e = entry("10:00:00", "INFO", "entry " + std::to_string(i) + (i % 3 == 0 ? " MATCH" : " other"));
    if (i % 3 == 0) want.insert(want.begin(), Expected{bytes.size(), e.substr(0, e.size() - 1)});
    bytes += e;
  }
  std::vector<Expected> seen;
  std::optional<uint64_t> cursor;
  size_t pages = 0;
  while (true) {
    LogPageQuery q = query(7, cursor);
    q.keyword = "MATCH";
    LogPage p = page_of(bytes, q);
    ++pages;
    for (const auto& item : p.items) seen.push_back({item.cursor, item.raw});
    if (!p.has_more) break;
    ASSERT_EQ(p.items.size(), 7u);
    cursor = p.next_cursor;
  }
  EXPECT_EQ(pages, (want.size() + 6) / 7);
  ASSERT_EQ(seen.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(seen[i].cursor, want[i].cursor);
    EXPECT_EQ(seen[i].raw, want[i].raw);
  }
}

TEST(LogPage, OversizedEntryIsCutWithANote) {
  const std::string before = entry("10:00:00", "INFO", "before");
  const std::string after = entry("10:00:02", "INFO", "after");
  std::string huge = entry("10:00:01", "ERROR", "huge");
  while (huge.size() < 3 * kMaxEntryBytes) huge += "  continuation line with 中文 text " + std::to_string(huge.size()) + "\n";
  const std::string bytes = "junk " + std::string(3 * kMaxEntryBytes, 'j') + "\n" + before + huge + after;
  LogPage p = page_of(bytes, query(10));
  ASSERT_EQ(p.items.size(), 3u);
  EXPECT_EQ(p.items[0].raw, after.substr(0, after.size() - 1));
  EXPECT_EQ(p.items[2].raw, before.substr(0, before.size() - 1));
  const std::string& cut = p.items[1].raw;
  EXPECT_EQ(p.items[1].cursor, bytes.size() - after.size() - huge.size());
  EXPECT_EQ(cut.rfind(huge.substr(0, 1000), 0), 0u);
  EXPECT_TRUE(text::is_valid_utf8(cut));
  const std::string note = "全文共 " + std::to_string(huge.size()) + " 字节）";
  ASSERT_GE(cut.size(), note.size());
  EXPECT_EQ(cut.substr(cut.size() - note.size()), note);
  EXPECT_LE(cut.size(), kMaxEntryBytes + 200);
  EXPECT_GT(cut.size(), kMaxEntryBytes - 8);
}

// ---- the documented algorithm, read literally: every chunk joined to the whole carry and scanned
// from its first byte. The pager must answer exactly as this does wherever no entry is longer than
// kMaxEntryBytes.

bool literal_header(const std::string& buf, size_t i) {
  static const std::string shape = "9999-99-99 99:99:99 [";
  if (buf.size() - i < 28) return false;
  for (size_t k = 0; k < shape.size(); ++k) {
    char c = buf[i + k];
    if (shape[k] == '9' ? !(c >= '0' && c <= '9') : c != shape[k]) return false;
  }
  for (size_t k = 21; k <= 32 && i + k < buf.size(); ++k) {
    if (buf[i + k] == ']') return true;
  }
  return false;
}

bool literal_filters(const std::string& text_, const LogPageQuery& q) {
  auto t = [](const std::optional<std::string>& v) -> std::string { return v ? std::string(text::trim(*v)) : ""; };
  std::string first = text_.substr(0, text_.find('\n'));
  if (!first.empty() && first.back() == '\r') first.pop_back();
  std::string time = first.size() >= 19 ? first.substr(11, 8) : "";
  if (!t(q.start_time).empty() && time < t(q.start_time)) return false;
  if (!t(q.end_time).empty() && time > t(q.end_time)) return false;
  if (std::string lv = t(q.level); !lv.empty()) {
    size_t o = first.find('[');
    size_t c = o == std::string::npos ? o : first.find(']', o + 1);
    if (c == std::string::npos) return false;
    std::string have = first.substr(o + 1, c - o - 1);
    if (have.size() != lv.size()) return false;
    for (size_t i = 0; i < lv.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(have[i])) != std::tolower(static_cast<unsigned char>(lv[i]))) return false;
    }
  }
  for (const auto* v : {&q.order_id, &q.buyer_name, &q.keyword}) {
    if (!t(*v).empty() && text_.find(t(*v)) == std::string::npos) return false;
  }
  return true;
}

LogPage literal_page(const std::string& file, const LogPageQuery& q) {
  uint64_t size = std::clamp<uint64_t>(q.page_size, 1, 100);
  uint64_t p = q.cursor ? std::min<uint64_t>(*q.cursor, file.size()) : file.size();
  std::string carry;
  std::vector<LogEntry> matches;
  while (p > 0 && matches.size() <= size) {
    uint64_t chunk = std::min<uint64_t>(p, 65536);
    p -= chunk;
    std::string buf = file.substr(p, chunk) + carry;
    std::vector<size_t> hs;
    for (size_t i = 0; i < buf.size(); ++i) {
      if ((i == 0 || buf[i - 1] == '\n') && literal_header(buf, i)) hs.push_back(i);
    }
    if (hs.empty()) {
      carry = buf;
      continue;
    }
    for (size_t k = hs.size(); k-- > 0;) {
      size_t end = k + 1 < hs.size() ? hs[k + 1] : buf.size();
      std::string e = buf.substr(hs[k], end - hs[k]);
      while (!e.empty() && (e.back() == '\r' || e.back() == '\n')) e.pop_back();
      while (!e.empty() && (e.front() == '\r' || e.front() == '\n')) e.erase(0, 1);
      if (e.empty()) continue;
      std::string decoded = text::utf8_lossy(e);
      if (!literal_filters(decoded, q)) continue;
      matches.push_back({p + hs[k], decoded});
      if (matches.size() > size) break;
    }
    carry = buf.substr(0, hs[0]);
  }
  LogPage page;
  page.file_size = file.size();
  if (matches.size() > size) {
    matches.resize(size);
    page.has_more = true;
    page.next_cursor = matches.back().cursor;
  }
  page.items = std::move(matches);
  return page;
}

// Random log files: entries of many shapes, CRLF, invalid bytes, near-headers, and long stretches
// without any header (before the first entry and inside entries) that span many chunks.
std::string random_log(std::mt19937& rng, size_t long_stretch) {
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const char* levels[] = {"INFO", "Info", "WARN", "WARNING", "ERROR", "", "ABCDEFGHIJK"};
  const char* words[] = {"order=A1", "order=B2", "买家甲", "buyer", "abc", "ABC", "\xff", "\xe4\xb8", "\r", "payload"};
  std::string out;
  if (pick(2)) out += std::string(long_stretch / 2, 'z') + "\n";
  int entries = 50 + static_cast<int>(pick(400));
  for (int i = 0; i < entries; ++i) {
    char time[16];
    std::snprintf(time, sizeof time, "%02zu:%02zu:%02zu", 8 + pick(4), pick(60), pick(60));
    std::string msg;
    for (size_t w = pick(8); w > 0; --w) msg += std::string(words[pick(10)]) + " ";
    switch (pick(12)) {
      case 0: msg += "\n\n  at frame\n"; break;
      case 1: msg += "\n2024-05-01 10:00:00 [TOOLONGLEVEL1] not a header"; break;
      case 2: msg += "\n2024-05-01 10:00:01 [INFO]"; break;  // near the end of a buffer: no header
      case 3:
        for (size_t n = 0, stop = long_stretch / 64; n < stop; ++n) msg += "\n   continuation " + std::to_string(n) + " 0123456789 abcdefghij";
        break;
      case 4: msg += std::string(70000, 'w'); break;
      default: break;
    }
    out += entry(time, levels[pick(7)], msg, pick(3) == 0 ? "\r\n" : "\n");
    if (pick(10) == 0) out += "\r\n";
  }
  return out;
}

TEST(LogPage, AnswersAsTheLiteralAlgorithmOnRandomFiles) {
  std::mt19937 rng(20240501);
  int compared = 0;
  for (int file = 0; file < 8; ++file) {
    std::string bytes = random_log(rng, file % 4 == 0 ? 400 * 1024 : 90 * 1024);
    OpenLog log(bytes);
    std::vector<LogPageQuery> queries;
    for (uint64_t size : {0u, 1u, 7u, 100u}) queries.push_back(query(size));
    auto with = [&](auto set) {
      LogPageQuery q = query(1 + rng() % 30);
      set(q);
      queries.push_back(q);
    };
    with([](auto& q) { q.level = "info"; });
    with([](auto& q) { q.level = "WARN"; q.keyword = "order"; });
    with([](auto& q) { q.start_time = "09:30"; q.end_time = "10:45:00"; });
    with([](auto& q) { q.buyer_name = "买家甲"; });
    with([](auto& q) { q.keyword = "\uFFFD"; });
    with([](auto& q) { q.order_id = "order=B2"; q.start_time = "10"; });
    with([](auto& q) { q.keyword = "no such text"; });
    for (int c = 0; c < 4; ++c) queries.push_back(query(1 + rng() % 50, rng() % (bytes.size() + 10)));
    for (const auto& q0 : queries) {
      LogPageQuery q = q0;
      // Follow the cursors to the start, as the viewer does.
      for (int pages = 0; pages < 400; ++pages) {
        LogPage got = log.page(q);
        LogPage want = literal_page(bytes, q);
        ASSERT_EQ(json::to_compact(to_json(got)), json::to_compact(to_json(want)))
            << "file " << file << " page " << pages << " cursor " << (q.cursor ? std::to_string(*q.cursor) : "null");
        ++compared;
        if (!got.has_more) break;
        q.cursor = got.next_cursor;
      }
    }
  }
  EXPECT_GT(compared, 100);
}

}  // namespace
}  // namespace brivane::local_log
