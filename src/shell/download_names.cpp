#include "shell/download_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/text.h"
#include "platform/fs.h"

namespace brivane::shell {

std::string safe_download_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
  }
  const auto first = name.find_first_not_of(" .");
  if (first == std::string::npos) return "download";
  return name;
}

namespace {

// A shortened name keeps at least this many bytes of its stem; an "extension" that leaves less
// room is no extension and is cut like the rest.
constexpr std::size_t kShortestStem = 16;

// At most `bytes` bytes of `s`, ending on a whole UTF-8 character.
std::string_view utf8_prefix(std::string_view s, std::size_t bytes) {
  if (s.size() <= bytes) return s;
  while (bytes > 0 && (static_cast<unsigned char>(s[bytes]) & 0xC0) == 0x80) --bytes;
  return s.substr(0, bytes);
}

}  // namespace

std::string numbered_download_name(const std::string& name, int n, std::size_t name_max) {
  const std::string suffix = n == 0 ? "" : " (" + std::to_string(n) + ")";
  const std::filesystem::path p(name);
  std::string ext = p.has_stem() && p.stem() != p.filename() ? p.extension().string() : "";
  if (name.size() + suffix.size() <= name_max) return name.substr(0, name.size() - ext.size()) + suffix + ext;
  if (ext.size() + suffix.size() + kShortestStem > name_max) ext.clear();
  const std::string_view stem = std::string_view(name).substr(0, name.size() - ext.size());
  const std::size_t room = name_max > ext.size() + suffix.size() ? name_max - ext.size() - suffix.size() : 0;
  return std::string(utf8_prefix(stem, room)) + suffix + ext;
}

Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder, std::string_view suggested,
                                                    std::size_t name_max) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return err(text::with_cause("创建下载文件夹 " + folder.string() + " 失败", ec.message()));
  if (name_max == 0) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    name_max = limit > 0 ? static_cast<std::size_t>(limit) : 255;
  }
  const std::string name = safe_download_name(suggested);
  for (int n = 0; n < 10000;) {
    const auto path = folder / numbered_download_name(name, n, name_max);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    const int error = errno;
    if (error == EEXIST) {
      ++n;
      continue;
    }
    // A file system that takes fewer bytes than it says (or a folder path near the limit): the
    // same try again, one byte shorter.
    const std::size_t tried = path.filename().native().size();
    if (error == ENAMETOOLONG && tried > kShortestStem) {
      name_max = std::min(name_max, tried - 1);
      continue;
    }
    return err(text::with_cause("创建下载文件 " + path.string() + " 失败", platform::os_error_text(error)));
  }
  return err("下载文件夹中同名文件过多：" + name);
}

}  // namespace brivane::shell
