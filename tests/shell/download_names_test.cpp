// Page downloads: the saved file's name and its place in the download folder, never over a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/text.h"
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
