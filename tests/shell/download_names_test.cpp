// Page downloads: the saved file's name and its place in the download folder, never over a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/download_names.h"

namespace fs = std::filesystem;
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
  const std::pair<const char*, const char*> cases[] = {
      {"销量表.xlsx", "销量表.xlsx"},
      {"../../.bashrc", ".bashrc"},
      {"C:\\Users\\a\\报表.xls", "报表.xls"},
      {"a\nb\tc.txt", "abc.txt"},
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
  EXPECT_NE(path.error().find("创建下载"), std::string::npos) << path.error();
}
