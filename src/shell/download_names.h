#pragma once
// Where a page download is saved: the file name the page suggests, reduced to a plain name, in
// the user's download folder under a name no file has yet ("销量表.xlsx", then "销量表 (1).xlsx",
// ...). The name is taken by creating the file, so nothing there is ever overwritten.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace brivane::shell {

// The suggested name without any folder part or control characters; "download" when nothing
// usable is left.
std::string safe_download_name(std::string_view suggested);

// Creates an empty file under a free name in `folder` (created when missing) and returns its
// path; the download then writes over that empty file only.
Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder, std::string_view suggested);

}  // namespace brivane::shell
