/*
 * Chooses and claims the file a download is written to, and words the reason when saving fails.
 * reserve_download_file makes the folder, reduces the suggested name to a plain one, then tries
 * numbered variants until one can be created exclusively. The empty file it leaves behind holds
 * the name for the later download. System error numbers from both the reservation and the later
 * check of a failed download pass through download_write_cause, so the user reads the same wording
 * for the same cause.
 */
#include "shell/download_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/text.h"
#include "platform/fs.h"

namespace brivane::shell {

std::string safe_download_name(std::string_view suggested) {
  // Both separators count, so "a/b\c.txt" is reduced to "c.txt" whichever system the name came
  // from.
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (std::size_t i = 0; i < suggested.size(); ++i) {
    const auto c = static_cast<unsigned char>(suggested[i]);
    // In UTF-8 the C1 controls are the two-byte sequences C2 80 to C2 9F. The pair is replaced by
    // a single "_" and its second byte skipped, since a leftover byte would be invalid UTF-8.
    const bool c1 = c == 0xc2 && i + 1 < suggested.size() && static_cast<unsigned char>(suggested[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(suggested[i + 1]) <= 0x9f;
    if (c < 0x20 || c == 0x7f || c1) {
      name += '_';
      i += c1 ? 1 : 0;
    } else {
      name += suggested[i];
    }
  }
  // A name made only of dots and spaces is refused, which covers "." and "..", both of which mean
  // folders.
  const auto first = name.find_first_not_of(" .");
  if (first == std::string::npos) return "download";
  return name;
}

std::string download_write_cause(int error) {
  switch (error) {
    case ENOSPC: return "磁盘空间不足";
    case EDQUOT: return "磁盘配额已用完";
    case EACCES:
    case EPERM: return "没有写入该文件夹的权限";
    case EROFS: return "该文件夹所在的磁盘是只读的";
    case EFBIG: return "文件超过了该磁盘允许的大小";
    case ENAMETOOLONG: return "文件名过长";
    case ENOENT: return "文件夹不存在";
    case EEXIST:
    case ENOTDIR: return "路径中有同名的文件，不是文件夹";
    case EIO: return "磁盘读写出错";
    case EMFILE:
    case ENFILE: return "打开的文件过多";
    default: return "系统错误（" + platform::os_error_text(error) + "）";
  }
}

std::string unsaved_download_cause(const std::filesystem::path& file, std::uint64_t expected,
                                   std::string_view engine_message) {
  const std::filesystem::path folder = file.parent_path();
  // AT_EACCESS tests with the effective user id, the one that file creation uses. errno also tells
  // a missing folder or a read-only disk from a lack of rights.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) return download_write_cause(errno);
  std::error_code ec;
  const std::uint64_t written = std::filesystem::is_regular_file(file, ec) ? std::filesystem::file_size(file, ec) : 0;
  if (auto space = platform::available_space(folder); space.ok()) {
    // Comparing first keeps the unsigned subtraction from wrapping. With 1000 bytes expected, 400
    // written and 500 free, 600 are still needed, so the disk is reported full; with an unknown
    // size only zero free space counts.
    const bool short_of_room = expected > written && space.value() < expected - written;
    if (space.value() == 0 || short_of_room) return download_write_cause(ENOSPC);
  }
  return "下载中断（" + std::string(engine_message) + "）";
}

namespace {

// A shortened name keeps at least this many bytes of its stem; an "extension" that leaves less
// room is no extension and is cut like the rest.
constexpr std::size_t kShortestStem = 16;

// At most `bytes` bytes of `s`, ending on a whole UTF-8 character.
std::string_view utf8_prefix(std::string_view s, std::size_t bytes) {
  // Past this test s[bytes] exists. The loop steps back while that byte is a continuation byte:
  // "销量" cut at 4 bytes ends at 3, after "销".
  if (s.size() <= bytes) return s;
  while (bytes > 0 && (static_cast<unsigned char>(s[bytes]) & 0xC0) == 0x80) --bytes;
  return s.substr(0, bytes);
}

}  // namespace

std::string numbered_download_name(const std::string& name, int n, std::size_t name_max) {
  const std::string suffix = n == 0 ? "" : " (" + std::to_string(n) + ")";
  const std::filesystem::path p(name);
  // A leading dot alone makes no extension, so ".profile" is numbered as ".profile (1)".
  std::string ext = p.has_stem() && p.stem() != p.filename() ? p.extension().string() : "";
  if (name.size() + suffix.size() <= name_max) return name.substr(0, name.size() - ext.size()) + suffix + ext;
  if (ext.size() + suffix.size() + kShortestStem > name_max) ext.clear();
  const std::string_view stem = std::string_view(name).substr(0, name.size() - ext.size());
  // For a limit of 255, ".xlsx" and " (1)" leave 246 bytes for the stem.
  const std::size_t room = name_max > ext.size() + suffix.size() ? name_max - ext.size() - suffix.size() : 0;
  return std::string(utf8_prefix(stem, room)) + suffix + ext;
}

Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder, std::string_view suggested,
                                                    std::size_t name_max) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return err(text::with_cause("创建下载文件夹 " + folder.string() + " 失败", download_write_cause(ec.value())));
  if (name_max == 0) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    name_max = limit > 0 ? static_cast<std::size_t>(limit) : 255;
  }
  const std::string name = safe_download_name(suggested);
  // n advances only when a name is taken; a name refused as too long is retried with the same n.
  for (int n = 0; n < 10000;) {
    const auto path = folder / numbered_download_name(name, n, name_max);
    // O_EXCL makes the check and the creation one step, so two downloads cannot claim the same
    // name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Saved at once, before later calls can change errno.
    const int error = errno;
    if (error == EEXIST) {
      ++n;
      continue;
    }
    // A file system that takes fewer bytes than it says (or a folder path near the limit): the
    // same try again, one byte shorter.
    const std::size_t tried = path.filename().native().size();
    if (error == ENAMETOOLONG && tried > kShortestStem) {
      // Each retry lowers the limit below the length just refused, so the retries end; the lower
      // limit also holds for later numbers.
      name_max = std::min(name_max, tried - 1);
      continue;
    }
    return err(text::with_cause("创建下载文件 " + path.string() + " 失败", download_write_cause(error)));
  }
  return err("下载文件夹中同名文件过多：" + name);
}

}  // namespace brivane::shell
