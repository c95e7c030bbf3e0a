#pragma once
// Paged reading of the automation sidecar's log files, newest entry first.
//
// A log file is read backwards from a cursor (a byte offset) in 64 KiB chunks, only as far as it
// takes to find one matching entry more than the page holds. An entry starts at a header line
// ("2024-05-01 10:00:00 [INFO] ...") and runs up to the next header, so multi-line entries stay
// whole. The host never writes into the log directory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace brivane::local_log {

// The query record `AutoPlaywrightLogPageQuery` (object form or the nine values in this order).
extern const json::Schema kLogPageQuerySchema;

struct LogPageQuery {
  std::string file_name;
  std::optional<uint64_t> cursor;  // read only the bytes before this offset; none: from the end
  uint64_t page_size = 0;          // clamped to 1..100
  std::optional<std::string> start_time, end_time, order_id, buyer_name, level, keyword;
};

// Builds the query from a record checked against kLogPageQuerySchema.
LogPageQuery query_from_record(const Json& record);

struct LogEntry {
  uint64_t cursor = 0;  // file offset of the entry's header
  std::string raw;      // the entry's text, invalid UTF-8 replaced by U+FFFD
};

struct LogPage {
  std::vector<LogEntry> items;  // newest first
  std::optional<uint64_t> next_cursor;
  bool has_more = false;
  uint64_t file_size = 0;
};

// {"items":[{"cursor","raw"}...],"nextCursor","hasMore","fileSize"}.
Json to_json(const LogPage& page);

inline constexpr size_t kChunkSize = 64 * 1024;
inline constexpr uint64_t kMaxPageSize = 100;
// An entry longer than this keeps only its first kMaxEntryBytes in the answer (and for the text
// filters), followed by a note with its full length; the rest is never held in memory.
inline constexpr size_t kMaxEntryBytes = 1024 * 1024;

// The sidecar's log directory under a profile directory: {profile}/.brivane/auto_playwright/logs.
std::filesystem::path log_directory(const std::filesystem::path& profile);

// The whole read: name checks, the log directory under the user's profile and the file in it
// resolved following links (the real file must be a regular file within the real directory, else
// "日志文件路径不合法"; the file opened must be that one), then the page. Errors are the user-facing texts ("日志文件名不合法",
// "日志目录不存在: ..." ...).
Result<LogPage> read_log_page(const LogPageQuery& query);

// The page of an open file of `file_size` bytes (the scanning core of read_log_page).
Result<LogPage> read_page_from(int fd, uint64_t file_size, const LogPageQuery& query);

}  // namespace brivane::local_log
