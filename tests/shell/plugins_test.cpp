// Plug-in operations through the host: the grant and scope checks in front of real file
// operations, and the UI operations handed to the desktop services.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "plugin_fixture.h"

namespace brivane::shell {
namespace {

// Sends named calls through a real PluginHost and compares the pair that comes back: whether the
// call succeeded, and its value or error text. File operations act on real files under the
// fixture's own HOME, while desktop operations end in FakeUi, which records them and gives
// prepared answers. Since the grant and scope checks come first, a refused call must leave both
// the disk and that record untouched. The last test replays a table of cases read from a file,
// some of them in a home of their own.
TEST_F(Plugins, FileRoundTripInTheDataFolder) {
  const std::string logs = p(".brivane/auto_playwright/logs");
  EXPECT_EQ(call("fs|exists", {{"path", p(".brivane")}}), std::make_pair(true, Json(false)));
  // Neither .brivane nor auto_playwright exists yet, so the call needs recursive. It also creates
  // the folder that the write below goes into.
  EXPECT_TRUE(call("fs|mkdir", {{"path", logs}, {"recursive", true}}).first);
  EXPECT_EQ(call("fs|exists", {{"path", logs}}), std::make_pair(true, Json(true)));

  const std::string file = p(".brivane/lowestPriceFile.json");
  EXPECT_EQ(call("fs|write_text_file", {{"path", file}, {"contents", "{\"价格\":1}"}}).first, true);
  EXPECT_EQ(call("fs|read_text_file", {{"path", file}}), std::make_pair(true, Json("{\"价格\":1}")));
  EXPECT_EQ(call("fs|write_text_file", {{"path", file}, {"contents", "ab"}}).first, true);  // replaces
  // These are the bytes of "ab". The earlier contents were longer, so anything left of them would
  // show here.
  EXPECT_EQ(call("fs|read_file", {{"path", file}}), std::make_pair(true, Json::binary({97, 98})));
  // nothing left behind by the replacing write
  EXPECT_EQ(std::distance(fs::directory_iterator(p(".brivane")), fs::directory_iterator()), 2);

  // Each stream is a temporary that closes at the end of its statement, so the contents are on
  // disk before read_dir and stat run. b.log is written first, yet a.log is expected first in the
  // listing.
  std::ofstream(logs + "/b.log") << "12345";
  std::ofstream(logs + "/a.log") << "x";
  auto dir = call("fs|read_dir", {{"path", logs}});
  ASSERT_TRUE(dir.first) << dir.second;
  ASSERT_EQ(dir.second.size(), 2u);
  EXPECT_EQ(dir.second[0]["name"], "a.log");
  EXPECT_EQ(dir.second[1]["isFile"], true);
  EXPECT_EQ(dir.second[1]["isDirectory"], false);

  auto st = call("fs|stat", {{"path", logs + "/b.log"}});
  ASSERT_TRUE(st.first) << st.second;
  EXPECT_EQ(st.second["size"], 5);
  EXPECT_TRUE(st.second["mtime"].is_number_integer());
  // A time counted in seconds since 1970 would fall far below this bound, so the check holds the
  // answer to milliseconds.
  EXPECT_GT(st.second["mtime"].get<int64_t>(), 1600000000000);

  EXPECT_TRUE(call("fs|remove", {{"path", logs + "/b.log"}}).first);
  EXPECT_FALSE(fs::exists(logs + "/b.log"));
  EXPECT_TRUE(call("fs|rename", {{"from", logs + "/a.log"}, {"to", logs + "/c.log"}}).first);
  EXPECT_TRUE(fs::exists(logs + "/c.log"));
}

// An empty error in a row means that the reason is the system's own text. Such a row only has to
// contain "失败：", while the others must match exactly.
TEST_F(Plugins, RefusalsAndFailures) {
  // The file exists, so its refusal cannot be mistaken for a missing file.
  std::ofstream(p("secret.txt")) << "s";
  // The folder has to be there for the mkdir row, which fails because it does not ask for
  // recursive.
  fs::create_directories(p(".brivane/auto_playwright/logs"));
  struct Case {
    std::string name;
    Json args;
    std::string error;
  } cases[] = {
      {"fs|read_text_file", {{"path", p("secret.txt")}}, "不允许访问该路径：" + p("secret.txt")},
      {"fs|write_text_file", {{"path", p("note.txt")}, {"contents", "x"}}, "不允许访问该路径：" + p("note.txt")},
      {"fs|rename",
       {{"from", p(".brivane/auto_playwright/logs/a.log")}, {"to", p("stolen.log")}},
       "不允许访问该路径：" + p("stolen.log")},
      {"fs|read_text_file", {{"path", p(".brivane/lowestPriceFile.json")}}, ""},  // missing: OS text
      {"fs|read_text_file", {}, "缺少参数 `path`"},
      {"fs|read_text_file", {{"path", 5}}, "参数 `path` 应为文本"},
      {"fs|mkdir", {{"path", p(".brivane/auto_playwright/logs")}}, ""},  // exists, not recursive
      {"shell|execute", {{"program", "node"}}, "not allowed: plugin:shell|execute"},
      {"window|minimize", {}, "not allowed: plugin:window|minimize"},
      {"opener|open_url", {{"url", "file:///etc/passwd"}}, "不允许打开该链接：file:///etc/passwd"},
      {"updater|download", {}, "缺少参数 `onEvent`"},
      {"updater|download", {{"onEvent", {{"__channel__", 1}}}}, "缺少参数 `onEvent`"},  // no page channel here
      {"updater|install", {}, "安装更新失败：更新包尚未下载"},
      {"updater|download_and_install", {}, "command plugin:updater|download_and_install not found"},
      {"app|set_theme", {{"theme", "blue"}}, "无效的主题：blue"},
      {"nobar", {}, "command plugin:nobar not found"},
  };
  for (const auto& c : cases) {
    auto [ok, v] = call(c.name, c.args);
    EXPECT_FALSE(ok) << c.name;
    if (!c.error.empty()) EXPECT_EQ(v, c.error) << c.name;
    else EXPECT_NE(v.get<std::string>().find("失败："), std::string::npos) << c.name << ": " << v;
  }
  EXPECT_EQ(fs::exists(p("note.txt")), false);
  // The file link and the theme "blue" were turned down before they reached the desktop services.
  EXPECT_TRUE(ui_.calls.empty());
  // Remote pages get nothing, not even the version.
  EXPECT_EQ(call("app|version", {}, false), std::make_pair(false, Json("not allowed: plugin:app|version")));
}

TEST_F(Plugins, AMissingFolderOnTheWayIsTheSystemsReason) {
  // Only .brivane is created, so the logs folder that the calls below pass through is missing.
  fs::create_directories(p(".brivane"));
  std::ofstream(p(".brivane/lowestPriceFile.json")) << "{}";
  const std::string missing = "No such file or directory (os error 2)";
  const std::string log = p(".brivane/auto_playwright/logs/a.log");
  // The message names the source path, although the missing folder is on the way to the target.
  EXPECT_EQ(call("fs|rename", {{"from", p(".brivane/lowestPriceFile.json")}, {"to", log}}),
            std::make_pair(false, Json("重命名 " + p(".brivane/lowestPriceFile.json") + " 失败：" + missing)));
  EXPECT_EQ(call("fs|write_text_file", {{"path", log}, {"contents", "x"}}), std::make_pair(false, Json("写入文件 " + log + " 失败：" + missing)));
  EXPECT_EQ(call("fs|read_text_file", {{"path", log}}), std::make_pair(false, Json("读取文件 " + log + " 失败：" + missing)));
  // For exists, a missing folder on the way is a plain false and not a failure.
  EXPECT_EQ(call("fs|exists", {{"path", log}}), std::make_pair(true, Json(false)));
  EXPECT_TRUE(fs::exists(p(".brivane/lowestPriceFile.json")));
}

TEST_F(Plugins, AFailedRestartIsAnsweredAndTheProcessGoesOn) {
  ui_.restart_result = err("重启应用失败：No such file or directory (os error 2)");
  EXPECT_EQ(call("process|restart"), std::make_pair(false, Json("重启应用失败：No such file or directory (os error 2)")));
  // The record holds the one attempt and no exit, so the failed restart did not end the process.
  EXPECT_EQ(ui_.calls, std::vector<std::string>{"restart"});
}

TEST_F(Plugins, ApplicationPathAndUiOperations) {
  EXPECT_EQ(call("app|version"), std::make_pair(true, Json("0.0.32")));
  EXPECT_EQ(call("path|home_dir"), std::make_pair(true, Json(home_.string())));
  EXPECT_EQ(call("path|join", {{"paths", {"/a", "b", "c.txt"}}}), std::make_pair(true, Json("/a/b/c.txt")));
  EXPECT_FALSE(call("path|join", {{"paths", "x"}}).first);
  EXPECT_EQ(call("app|set_theme", {{"theme", "dark"}}).first, true);
  EXPECT_EQ(call("opener|open_url", {{"url", "https://example.com"}}).first, true);
  EXPECT_EQ(call("dialog|ask", {{"message", "继续？"}}), std::make_pair(true, Json(true)));
  // The fake answers both dialogs with true, but only ask passes that on; message answers null.
  EXPECT_EQ(call("dialog|message", {{"message", "好"}}), std::make_pair(true, Json(nullptr)));
  EXPECT_EQ(call("event|listen", {{"event", "window:close-requested"}}).first, true);
  EXPECT_EQ(call("window|destroy").first, true);
  EXPECT_EQ(call("window|toggle_devtools").first, true);
  // The comparison covers order and completeness: the version and path calls above leave no entry,
  // so they never reach the desktop.
  EXPECT_EQ(ui_.calls, (std::vector<std::string>{"theme:dark", "url:https://example.com", "ask:继续？", "message:好",
                                                 "listen:window:close-requested", "destroy", "devtools"}));
}

TEST_F(Plugins, DialogButtonLabelsReachTheDesktop) {
  // Clearing the record first makes front() the dialog of this very call. The fields are returned
  // as one list, so a single comparison checks them all.
  auto shown = [&](const Json& args, const char* op) {
    ui_.dialogs.clear();
    EXPECT_TRUE(call(op, args).first);
    EXPECT_EQ(ui_.dialogs.size(), 1u);
    const auto& d = ui_.dialogs.front();
    return std::vector<std::string>{d.message, d.title, d.kind, d.ask ? "ask" : "message", d.ok_label, d.cancel_label};
  };
  EXPECT_EQ(shown({{"message", "单价小于成本价，是否继续？"}, {"title", "数据警告"}, {"kind", "warning"}, {"okLabel", "继续"}, {"cancelLabel", "取消"}},
                  "dialog|ask"),
            (std::vector<std::string>{"单价小于成本价，是否继续？", "数据警告", "warning", "ask", "继续", "取消"}));
  // A cancel label given to a plain message is dropped, so the last field is expected to be empty.
  EXPECT_EQ(shown({{"message", "药仓已更新"}, {"okLabel", "确定"}, {"cancelLabel", "ignored"}}, "dialog|message"),
            (std::vector<std::string>{"药仓已更新", "", "", "message", "确定", ""}));
  // Without labels (or with labels that are not text) the desktop's own buttons stay.
  EXPECT_EQ(shown({{"message", "继续？"}, {"okLabel", 1}}, "dialog|ask"), (std::vector<std::string>{"继续？", "", "", "ask", "", ""}));
}

TEST_F(Plugins, PickedSpreadsheetBecomesReadable) {
  fs::create_directories(p("Desktop"));
  std::ofstream(p("Desktop/流向.xlsx")) << "PK";
  // The same read succeeds further down, so the pick in between is what opens the path.
  EXPECT_FALSE(call("fs|read_file", {{"path", p("Desktop/流向.xlsx")}}).first);
  ui_.picks = {p("Desktop/流向.xlsx")};
  // Without multiple, the answer is the path itself and not a list of one.
  auto picked = call("dialog|open", {{"filters", {{{"name", "Excel"}, {"extensions", {"xlsx", "xls"}}}}}});
  EXPECT_EQ(picked, std::make_pair(true, Json(p("Desktop/流向.xlsx"))));
  EXPECT_EQ(call("fs|read_file", {{"path", p("Desktop/流向.xlsx")}}), std::make_pair(true, Json::binary({80, 75})));
  // Picking a file grants reading only.
  EXPECT_FALSE(call("fs|write_text_file", {{"path", p("Desktop/流向.xlsx")}, {"contents", ""}}).first);
  ui_.picks = {};
  // An empty pick is answered with null and not with an empty list, even when multiple is set.
  EXPECT_EQ(call("dialog|open", {{"multiple", true}}), std::make_pair(true, Json(nullptr)));
  ui_.picks = {"/x/a", "/x/b"};
  EXPECT_EQ(call("dialog|open", {{"multiple", true}}), std::make_pair(true, Json::array({"/x/a", "/x/b"})));
}

// Each letter becomes a bracket with both cases and digits stay as they are, so "7z" gives
// "*.7[zZ]". "lnk" brings in the .desktop pattern and "exe" the program types, whatever its case,
// while a lone "*" stays "*".
TEST(DialogFilter, ExtensionsAndTheirCounterpartsHere) {
  const std::vector<std::string> programs = {"application/x-executable", "application/x-pie-executable",
                                             "application/x-sharedlib", "application/x-shellscript"};
  struct Case {
    std::vector<std::string> extensions;
    std::vector<std::string> patterns;
    std::vector<std::string> mime_types;
  } cases[] = {
      {{"xlsx", "xls"}, {"*.[xX][lL][sS][xX]", "*.[xX][lL][sS]"}, {}},
      {{"exe", "lnk"}, {"*.[eE][xX][eE]", "*.[lL][nN][kK]", "*.[dD][eE][sS][kK][tT][oO][pP]"}, programs},
      {{"EXE"}, {"*.[eE][xX][eE]"}, programs},
      {{"*"}, {"*"}, {}},
      {{"7z"}, {"*.7[zZ]"}, {}},
  };
  for (const auto& c : cases) {
    auto rules = dialog_filter_rules(FileFilter{"f", c.extensions});
    EXPECT_EQ(rules.patterns, c.patterns) << c.extensions.front();
    EXPECT_EQ(rules.mime_types, c.mime_types) << c.extensions.front();
  }
}

// The table of refusals that the interface's host fake is held to as well
// (interface/tests/hostFake.test.ts): the same calls pass or fail with the same texts.
TEST_F(Plugins, SharedRefusalTable) {
  std::ifstream in(BRIVANE_REFUSAL_CASES);
  ASSERT_TRUE(in) << BRIVANE_REFUSAL_CASES;
  const Json table = Json::parse(in);
  // This layout belongs to the shared home, which the cases without a setup of their own use.
  fs::create_directories(p(".brivane/auto_playwright/logs"));
  std::ofstream(p(".brivane/auto_playwright/logs/a.log")) << "log";
  fs::create_directories(p("Desktop"));
  std::ofstream(p("Desktop/订单.xlsx")) << "PK";
  // Works on the dumped text, so "$HOME" is replaced in object keys too, where setups keep their
  // paths. It reads home_ at the moment of the call, so a case's home has to be chosen first. The
  // home path itself must not contain "$HOME", or the loop would not end.
  auto expand = [&](const Json& v) {
    std::string text = v.dump();
    for (size_t at; (at = text.find("$HOME")) != std::string::npos;) text.replace(at, 5, home_.string());
    return Json::parse(text);
  };
  // rfind with position 0 matches only at the start of the text. A system failure such as "读取文件 …
  // 失败：" begins differently and does not count as a refusal.
  auto is_refusal = [](const std::string& e) {
    for (const char* prefix : {"not allowed: ", "不允许", "路径必须是绝对路径：", "路径不能包含", "缺少参数", "参数 `"})
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  };
  // A case's own home: folders, files, sparse files, FIFOs and symbolic links, in that order.
  auto make = [&](const Json& setup) {
    // Absent keys become empty lists or objects, so a setup names only what it needs.
    const Json dirs = setup.value("dirs", Json::array()), files = setup.value("files", Json::object()),
               big = setup.value("bigFiles", Json::object()), fifos = setup.value("fifos", Json::array()),
               links = setup.value("links", Json::object());
    for (const auto& d : dirs) fs::create_directories(d.get<std::string>());
    for (const auto& [path, text] : files.items()) std::ofstream(path) << text.get<std::string>();
    for (const auto& [path, size] : big.items()) {
      // The stream creates an empty file, and truncate then extends it to the wanted size without
      // writing its contents.
      std::ofstream(path).flush();
      // ASSERT returns from this lambda only, not from the test, and needs it to return nothing.
      ASSERT_EQ(::truncate(path.c_str(), size.get<off_t>()), 0) << path;
    }
    for (const auto& f : fifos) ASSERT_EQ(::mkfifo(f.get<std::string>().c_str(), 0600), 0) << f;
    // The key is the link's own path and the value is what it points to.
    for (const auto& [path, target] : links.items()) fs::create_symlink(target.get<std::string>(), path);
  };
  // new_home overwrites home_, so the first one is kept here for the cases that go back to it.
  const fs::path shared_home = home_;
  int own_homes = 0;
  for (const auto& c : table.at("cases")) {
    const std::string name = c.at("call").get<std::string>();
    if (c.contains("setup")) {
      // new_home does not empty a folder that already exists, so the running number is what keeps
      // each case's files apart.
      new_home("case-" + std::to_string(++own_homes));
      make(expand(c.at("setup")));
    } else if (home_ != shared_home) {
      home_ = shared_home;
      ::setenv("HOME", home_.c_str(), 1);
    }
    if (c.contains("picked")) {
      // The pick goes through the dialog call, as the page would do it, so the host itself records
      // the paths. The host is not rebuilt between cases.
      ui_.picks = expand(c.at("picked")).get<std::vector<std::string>>();
      ASSERT_TRUE(call("dialog|open", {{"multiple", true}}).first);
    }
    // Changes the files after the pick: moves first, then removals, then new files and links. A
    // link can thus take the place of a picked file that was moved away.
    if (c.contains("afterPick")) {
      const Json after = expand(c.at("afterPick"));
      // items() only refers to its object, so the object needs a name that outlives the loop.
      const Json moves = after.value("moves", Json::object());
      for (const auto& [from, to] : moves.items()) fs::rename(from, to.get<std::string>());
      for (const auto& gone : after.value("removes", Json::array())) fs::remove(gone.get<std::string>());
      make(Json{{"files", after.value("files", Json::object())}, {"links", after.value("links", Json::object())}});
    }
    auto [ok, answer] = call(name, expand(c.at("args")));
    const std::string text = answer.is_string() ? answer.get<std::string>() : "";
    // A null refusal means that the checks let the call through. It may still fail for the
    // system's reasons, so an error passes as long as its text is not a refusal.
    if (c.at("refusal").is_null()) {
      EXPECT_TRUE(ok || !is_refusal(text)) << name << " " << c.at("args") << ": " << answer;
    } else {
      EXPECT_FALSE(ok) << name << " " << c.at("args");
      EXPECT_EQ(answer, expand(c.at("refusal"))) << name << " " << c.at("args");
    }
  }
}

}  // namespace
}  // namespace brivane::shell
