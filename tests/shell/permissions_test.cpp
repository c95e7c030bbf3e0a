// The page's grant: which calls pass the access check, and which paths and links the scopes admit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/application_context.h"
#include "shell/plugins.h"

// Checks the page's grant in the two stages a call goes through: check() decides on plug-in,
// command, window and origin and yields a scope, then allowed_set() turns that scope into the set
// that paths or links are held against. One grant serves every test. The path tests add a
// throwaway home folder with a symbolic link leading out of the log folder, so that checked_path
// meets real files.
const brivane::shell::PackedInterface& packed_interface();

namespace brivane::shell {
namespace {

namespace fs = std::filesystem;

// Built on the first call and kept until the process ends, so the references and scopes the tests
// take from it stay valid. It is const, so no test can alter it for the next.
const config::PermissionGrant& grant() {
  static const auto g = config::build_permission_grant();
  return g;
}

TEST(Grant, AccessCheck) {
  struct Case {
    const char* plugin;
    const char* command;
    const char* window;
    bool local;
    bool allowed;
  } cases[] = {
      {"app", "version", "main", true, true},
      {"app", "set_app_theme", "main", true, true},
      {"fs", "read_text_file", "main", true, true},
      {"fs", "write_text_file", "main", true, true},
      {"dialog", "open", "main", true, true},
      {"opener", "open_url", "main", true, true},
      {"process", "restart", "main", true, true},
      {"window", "destroy", "main", true, true},
      {"window", "is_maximized", "main", true, true},
      {"webview", "internal_toggle_devtools", "main", true, true},
      {"event", "listen", "main", true, true},
      {"updater", "check", "main", true, true},
      // never granted
      {"window", "minimize", "main", true, false},
      {"window", "close", "main", true, false},
      {"window", "set_focus", "main", true, false},
      {"fs", "no_such_command", "main", true, false},
      // running programs and killing processes are not granted
      {"shell", "execute", "main", true, false},
      {"shell", "spawn", "main", true, false},
      {"shell", "kill", "main", true, false},
      {"shell", "open", "main", true, true},
      // window and origin
      {"app", "version", "other", true, false},
      {"app", "version", "main", false, false},
      {"fs", "exists", "main", false, false},
  };
  for (const auto& c : cases) {
    auto r = grant().check(c.plugin, c.command, c.window, c.local);
    EXPECT_EQ(r.ok(), c.allowed) << c.plugin << "|" << c.command << " from " << c.window << (c.local ? "" : " remote");
    // The refusal names only the plug-in and the command. A call from window "other" and one from
    // a remote page both get "not allowed: plugin:app|version", with no hint which condition
    // failed.
    if (!r.ok()) {
      EXPECT_EQ(r.error(), std::string("not allowed: plugin:") + c.plugin + "|" + c.command);
    }
  }
}

TEST(Grant, CommandCounts) {
  std::map<std::string, int> per_plugin;
  // Keys have the form plugin|command, so "fs|exists" counts towards "fs". A plug-in seen for the
  // first time starts at zero.
  for (const auto& [key, entries] : grant().commands) per_plugin[key.substr(0, key.find('|'))]++;
  // The listed grant (136 commands, file system 24 of them) less shell execute, spawn and kill.
  std::map<std::string, int> expected = {{"app", 8},  {"dialog", 5},  {"event", 4},     {"fs", 24},   {"image", 5},
                                         {"menu", 22}, {"opener", 2}, {"path", 8},      {"process", 2},
                                         {"resources", 1}, {"shell", 1}, {"tray", 11}, {"updater", 4},
                                         {"upload", 2}, {"webview", 5}, {"window", 29}};
  // Whole maps are compared, so a plug-in that appears or vanishes fails the test just as a
  // changed count does. The expected counts add up to 133, which is 136 less the three shell
  // commands.
  EXPECT_EQ(per_plugin, expected);
}

// A star may also stand for nothing, as ".log" shows, but the pattern has to cover the whole path:
// "a.log.txt" fails on its tail, and a folder without a star does not admit its entries.
TEST(Glob, StarStaysInsideOneComponent) {
  EXPECT_TRUE(config::glob_match("/h/logs/*.log", "/h/logs/a.log"));
  EXPECT_TRUE(config::glob_match("/h/logs/*.log", "/h/logs/.log"));
  EXPECT_FALSE(config::glob_match("/h/logs/*.log", "/h/logs/sub/a.log"));
  EXPECT_FALSE(config::glob_match("/h/logs/*.log", "/h/logs/a.log.txt"));
  EXPECT_FALSE(config::glob_match("/h/logs", "/h/logs/a.log"));
  EXPECT_TRUE(config::glob_match("/h/*", "/h/x"));
  EXPECT_FALSE(config::glob_match("/h/*", "/h/x/y"));
}

// Gives each path test a fresh home below the temporary folder. It leaves the HOME variable alone,
// because checked_path is handed the home folder as an argument.
class Scopes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folders.
    root_ = fs::temp_directory_path() / ("brivane-scope-" + std::to_string(::getpid()));
    home_ = root_ / "home";
    fs::create_directories(home_ / ".brivane/auto_playwright/logs/sub");
    fs::create_directories(home_ / "Desktop");
    std::ofstream(home_ / "secret.txt") << "secret";
    std::ofstream(home_ / ".brivane/auto_playwright/logs/a.log") << "log";
    // By name evil.log matches the log folder's pattern, but it resolves to secret.txt in the home
    // folder. The last row of FileSystemPaths relies on it.
    fs::create_symlink(home_ / "secret.txt", home_ / ".brivane/auto_playwright/logs/evil.log");
  }
  // remove_all deletes symbolic links themselves and does not follow them.
  void TearDown() override { fs::remove_all(root_); }

  // The path check a file-system operation runs, after the grant's access check.
  bool allowed(const char* command, const std::string& path, const PickedFiles* picked = nullptr) {
    // The window and origin are ones the grant accepts, so a refusal in these tests comes from the
    // path and not from the access check.
    auto scope = grant().check("fs", command, "main", true);
    EXPECT_TRUE(scope.ok()) << command;
    auto allowed_set = grant().allowed_set("fs", scope.value());
    return checked_path(Json{{"path", path}}, "path", allowed_set, home_, picked).ok();
  }

  fs::path root_, home_;
};

// Each command has paths of its own: mkdir may create the logs folder but not name its parent
// auto_playwright. A path with ".." is refused even when it would collapse to a granted one:
// logs/../../lowestPriceFile.json leads to .brivane/lowestPriceFile.json, which the first row
// admits.
TEST_F(Scopes, FileSystemPaths) {
  const std::string h = home_.string();
  struct Case {
    const char* command;
    std::string path;
    bool allowed;
  } cases[] = {
      {"read_text_file", h + "/.brivane/lowestPriceFile.json", true},
      {"write_text_file", h + "/.brivane/lowestPriceFile.json", true},
      {"read_text_file", h + "/.brivane/sidecar/state.json", false},  // the component store
      {"read_text_file", h + "/.brivane/other.json", false},
      {"mkdir", h + "/.brivane", true},
      {"mkdir", h + "/.brivane/other", false},
      {"mkdir", h + "/.brivane/auto_playwright/logs", true},
      {"mkdir", h + "/.brivane/auto_playwright", false},
      {"read_dir", h + "/.brivane/auto_playwright/logs", true},
      {"read_dir", h + "/.brivane/auto_playwright/logs/", true},
      {"remove", h + "/.brivane/auto_playwright/logs/a.log", true},
      {"read_text_file", h + "/.brivane/auto_playwright/logs/sub/a.log", false},
      {"stat", h + "/.brivane/auto_playwright/logs/a.log", true},
      {"exists", h + "/.brivane", true},
      {"exists", h + "/.brivane/auto_playwright/logs", true},
      // the home folder and its entries are not the page's
      {"write_text_file", h + "/note.txt", false},
      {"write_text_file", h + "/Desktop/note.txt", false},
      {"read_text_file", h + "/secret.txt", false},
      {"read_dir", h, false},
      {"remove", h + "/Desktop", false},
      // paths are normalised; ".." and relative paths are refused
      {"read_text_file", h + "/.brivane/./lowestPriceFile.json", true},
      {"read_text_file", h + "//.brivane/lowestPriceFile.json", true},
      {"read_text_file", h + "/.brivane/auto_playwright/logs/../../lowestPriceFile.json", false},
      {"read_text_file", h + "/.brivane/../secret.txt", false},
      {"read_text_file", ".brivane/lowestPriceFile.json", false},
      {"read_text_file", "", false},
      // a link inside the log folder that leads out of it
      {"read_text_file", h + "/.brivane/auto_playwright/logs/evil.log", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed(c.command, c.path), c.allowed) << c.command << " " << c.path;
}

TEST_F(Scopes, PickedFilesAreReadableOnly) {
  PickedFiles picked;
  // The file is never created, so these checks also show that a picked path need not exist to
  // pass.
  const std::string sheet = (home_ / "Desktop/订单.xlsx").string();
  EXPECT_FALSE(allowed("read_file", sheet, &picked));
  // Only this exact path is added; other.xlsx in the same folder stays refused below.
  picked.add(sheet);
  EXPECT_TRUE(allowed("read_file", sheet, &picked));
  EXPECT_TRUE(allowed("stat", sheet, &picked));
  EXPECT_FALSE(allowed("write_text_file", sheet, nullptr));  // writers never see picked files
  EXPECT_FALSE(allowed("read_file", (home_ / "Desktop/other.xlsx").string(), &picked));
}

TEST(OpenerScope, Links) {
  // The set is built from the scope that check() returned for open_url, the same order as in
  // Scopes::allowed.
  auto scope = grant().allowed_set("opener", grant().check("opener", "open_url", "main", true).value());
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {{"https://example.com/a?b", true}, {"http://example.com", true}, {"mailto:a@b.c", true},
               {"tel:+861234", true},             {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
               {"brivane://localhost/", false},   {"ftp://x", false}};
  for (const auto& c : cases) EXPECT_EQ(config::url_in_scope(scope, c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace brivane::shell
