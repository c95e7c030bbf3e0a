// Page downloads: the saved file's name and its place in the download folder, never over a file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/fs.h"
#include "shell/download_names.h"

namespace fs = std::filesystem;
using brivane::shell::numbered_download_name;
using brivane::shell::reserve_download_file;
using brivane::shell::safe_download_name;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "brivane-downloads-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(DownloadNames, SuggestedNamesLoseFoldersAndControlCharacters) {
  const std::pair<std::string_view, const char*> cases[] = {
      {"销量表.xlsx", "销量表.xlsx"},
      {"../../.bashrc", ".bashrc"},
      {"C:\\Users\\a\\报表.xls", "报表.xls"},
      {"a\nb\tc.txt", "a_b_c.txt"},
      {std::string_view("销量\0表.xlsx", 15), "销量_表.xlsx"},
      {"发票\xc2\x85\x7f.csv", "发票__.csv"},
      {"", "download"},
      {"..", "download"},
      {" . ", "download"},
      {"dir/", "download"},
  };
  for (const auto& [suggested, expected] : cases) EXPECT_EQ(safe_download_name(suggested), expected) << suggested;
}

TEST(DownloadNames, EachDownloadTakesAFreeNameAndNoFileIsOverwritten) {
  TempDir tmp;
  const fs::path folder = tmp.path / "下载";  // created on first use
  {
    auto first = reserve_download_file(folder, "销量表.xlsx");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, folder / "销量表.xlsx");
  }
  std::ofstream(folder / "销量表.xlsx") << "the user's own file";
  std::ofstream(folder / "销量表 (2).xlsx") << "another";
  const std::pair<const char*, const char*> next[] = {
      {"销量表.xlsx", "销量表 (1).xlsx"},
      {"销量表.xlsx", "销量表 (3).xlsx"},
      {"dir/销量表.xlsx", "销量表 (4).xlsx"},
      {"README", "README"},
      {"README", "README (1)"},
      {".bashrc", ".bashrc"},
      {".bashrc", ".bashrc (1)"},
      {"a.tar.gz", "a.tar.gz"},
      {"a.tar.gz", "a.tar (1).gz"},
  };
  for (const auto& [suggested, expected] : next) {
    auto path = reserve_download_file(folder, suggested);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(path->filename(), expected) << suggested;
    EXPECT_EQ(fs::file_size(*path), 0u);
  }
  EXPECT_EQ(read_all(folder / "销量表.xlsx"), "the user's own file");
  EXPECT_EQ(read_all(folder / "销量表 (2).xlsx"), "another");
}

TEST(DownloadNames, AFolderThatCannotBeMadeIsReported) {
  TempDir tmp;
  std::ofstream(tmp.path / "Downloads") << "a file where the folder should be";
  auto path = reserve_download_file(tmp.path / "Downloads", "a.xlsx");
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), "创建下载文件夹 " + (tmp.path / "Downloads").string() + " 失败：路径中有同名的文件，不是文件夹");
}

TEST(DownloadNames, ANameLongerThanTheLimitIsCutOnACharacterKeepingItsExtensionAndNumber) {
  const std::string name = "一二三四五六七八九十.xlsx";  // 35 bytes
  const struct {
    int n;
    std::size_t name_max;
    const char* expected;
  } cases[] = {
      {0, 255, "一二三四五六七八九十.xlsx"},
      {3, 255, "一二三四五六七八九十 (3).xlsx"},
      {0, 30, "一二三四五六七八.xlsx"},       // 29 bytes: a ninth character would be cut in half
      {1, 30, "一二三四五六七 (1).xlsx"},      // 30
      {12, 30, "一二三四五六 (12).xlsx"},      // 28
      {0, 20, "一二三四五六"},                // no room for a stem beside the extension: cut as a whole
      {0, 35, "一二三四五六七八九十.xlsx"},
  };
  for (const auto& c : cases) {
    const std::string got = numbered_download_name(name, c.n, c.name_max);
    EXPECT_EQ(got, c.expected) << c.n << " " << c.name_max;
    EXPECT_LE(got.size(), c.name_max);
  }
}

TEST(DownloadNames, ADownloadWhoseNameTheFileSystemRefusesIsSavedUnderAShortenedName) {
  TempDir tmp;
  std::string stem;
  for (int i = 0; i < 100; ++i) stem += "流";  // 300 bytes
  const std::string suggested = "销售" + stem + ".xlsx";
  std::vector<std::string> names;
  // The folder's own limit, then a limit the file system does not keep (it refuses, and the host
  // shortens further), then the names already taken.
  for (std::size_t name_max : {std::size_t{0}, std::size_t{1000}, std::size_t{0}}) {
    auto path = reserve_download_file(tmp.path, suggested, name_max);
    ASSERT_TRUE(path.ok()) << path.error();
    const std::string saved = path->filename().string();
    EXPECT_LE(saved.size(), 255u) << saved;
    EXPECT_TRUE(brivane::text::is_valid_utf8(saved)) << saved;
    EXPECT_TRUE(saved.starts_with("销售流流流")) << saved;
    EXPECT_TRUE(fs::is_regular_file(*path));
    names.push_back(saved);
  }
  EXPECT_TRUE(names[0].ends_with("流.xlsx")) << names[0];
  EXPECT_TRUE(names[1].ends_with("流 (1).xlsx")) << names[1];
  EXPECT_TRUE(names[2].ends_with("流 (2).xlsx")) << names[2];
  EXPECT_GE(names[0].size(), 250u);  // cut to fit, not further
}

// A download the web engine gave up on names no cause ("Load request cancelled" for a full disk):
// the folder tells it. The free space here is the platform's seam; the client stage fills a real
// small disk (interface/e2e/scenarios/client-downloads.e2e.mjs).
TEST(DownloadNames, AnUnsavedDownloadIsToldByItsCause) {
  TempDir tmp;
  const fs::path file = tmp.path / "大表.xlsx";
  std::ofstream(file) << std::string(100, 'x');  // what was written of it
  std::uint64_t free_bytes = 0;
  brivane::platform::set_available_space_for_tests([&](const fs::path&) { return brivane::Result<std::uint64_t>(free_bytes); });
  const struct {
    std::uint64_t free_bytes, expected;
    const char* cause;
  } cases[] = {
      {0, 0, "磁盘空间不足"},                        // nothing left, length not known
      {0, 4096, "磁盘空间不足"},
      {1000, 4096, "磁盘空间不足"},                  // less room than the rest of the download
      {8192, 4096, "下载中断（Load request cancelled）"},
      {1000, 0, "下载中断（Load request cancelled）"},  // room, length not known
  };
  for (const auto& c : cases) {
    free_bytes = c.free_bytes;
    EXPECT_EQ(brivane::shell::unsaved_download_cause(file, c.expected, "Load request cancelled"), c.cause)
        << c.free_bytes << " " << c.expected;
  }
  brivane::platform::set_available_space_for_tests(nullptr);
  EXPECT_EQ(brivane::shell::download_write_cause(ENOSPC), "磁盘空间不足");
  EXPECT_EQ(brivane::shell::download_write_cause(EROFS), "该文件夹所在的磁盘是只读的");
}
