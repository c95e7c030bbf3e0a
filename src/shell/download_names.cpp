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

// "stem (n).ext" for the n-th try (the name itself for 0).
std::string numbered(const std::string& name, int n) {
  if (n == 0) return name;
  const std::filesystem::path p(name);
  const std::string ext = p.has_stem() && p.stem() != p.filename() ? p.extension().string() : "";
  const std::string stem = name.substr(0, name.size() - ext.size());
  return stem + " (" + std::to_string(n) + ")" + ext;
}

}  // namespace

Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder, std::string_view suggested) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return err(text::with_cause("创建下载文件夹 " + folder.string() + " 失败", ec.message()));
  const std::string name = safe_download_name(suggested);
  for (int n = 0; n < 10000; ++n) {
    const auto path = folder / numbered(name, n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return err(text::with_cause("创建下载文件 " + path.string() + " 失败", platform::os_error_text(errno)));
  }
  return err("下载文件夹中同名文件过多：" + name);
}

}  // namespace brivane::shell
