#pragma once
// Where a page download is saved: the file name the page suggests, reduced to a plain name, in
// the user's download folder under a name no file has yet ("销量表.xlsx", then "销量表 (1).xlsx",
// ...). The name is taken by creating the file, so nothing there is ever overwritten. A name
// longer than the folder's file system takes (255 bytes on most) is shortened: its stem is cut on
// a whole character, and the extension and the " (n)" stay.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace brivane::shell {

// The suggested name without any folder part, each control character (C0, DEL, C1) replaced by
// "_" so that the name keeps its extension; "download" when nothing usable is left.
std::string safe_download_name(std::string_view suggested);

// Why a file could not be made or written in a download folder, in the user's words, from the
// system's error number ("磁盘空间不足", "没有写入该文件夹的权限", ...).
std::string download_write_cause(int error);

// Why a download the web engine gave up on was not saved, told by the folder holding `file` (the
// engine names no cause of its own: a full disk reads "Load request cancelled"): no right to write
// there, or no room left for the download's `expected` bytes (0: not known) beside what `file`
// holds; else the engine's message, as an interrupted download.
std::string unsaved_download_cause(const std::filesystem::path& file, std::uint64_t expected,
                                   std::string_view engine_message);

// The n-th name tried for `name` ("stem (n).ext"; the name itself for 0), at most `name_max` bytes.
std::string numbered_download_name(const std::string& name, int n, std::size_t name_max);

// Creates an empty file under a free name in `folder` (created when missing) and returns its
// path; the download then writes over that empty file only. `name_max`: the longest name in
// bytes, 0 for what the folder's file system says.
Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder, std::string_view suggested,
                                                    std::size_t name_max = 0);

}  // namespace brivane::shell
