// The file-system operations of the page against files that are not what they seem: FIFOs,
// sockets and devices, links planted on the way, a picked file's folder swapped after the pick,
// control characters in a path, files too long to read. Capped, so that a host that reads a device
// or a huge file fails the test instead of exhausting the machine; an answer that never comes
// fails it after 10 s (Answer).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "plugin_fixture.h"
#include "../support/resource_caps.h"

BRIVANE_CAP_TEST_RESOURCES(uint64_t{64} << 20, uint64_t{512} << 20);

namespace brivane::shell {
namespace {

using brivane::testing::make_sparse_file;

class HostileFiles : public Plugins {
 public:
  using Plugins::p;
  std::string logs() { return p(".brivane/auto_playwright/logs"); }

 protected:
  void pick(std::vector<std::string> paths) {
    ui_.picks = std::move(paths);
    ASSERT_TRUE(call("dialog|open", {{"multiple", true}}).first);
  }
  static std::string refused(const std::string& path) { return "不允许访问该路径：" + path; }
};

std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(HostileFiles, OnlyRegularFilesAreReadOrWrittenAndTheOthersAnswerAtOnce) {
  fs::create_directories(logs());
  const std::string fifo = logs() + "/pipe.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = logs() + "/socket.log";
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string picked_fifo = p("Desktop/导出.xlsx");
  fs::create_directories(p("Desktop"));
  ASSERT_EQ(::mkfifo(picked_fifo.c_str(), 0600), 0);
  pick({picked_fifo, "/dev/zero", "/dev/null"});

  const std::string fifo_text = "这是一个命名管道（FIFO），不是普通文件";
  struct Case {
    std::string op;
    std::string path;
    std::string error;
  } cases[] = {
      {"read_file", fifo, "读取文件 " + fifo + " 失败：" + fifo_text},
      {"read_text_file", fifo, "读取文件 " + fifo + " 失败：" + fifo_text},
      {"write_text_file", fifo, "写入文件 " + fifo + " 失败：" + fifo_text},
      {"read_file", socket_path, "读取文件 " + socket_path + " 失败：这是一个套接字，不是普通文件"},
      {"read_file", picked_fifo, "读取文件 " + picked_fifo + " 失败：" + fifo_text},
      {"read_file", "/dev/zero", "读取文件 /dev/zero 失败：这是一个设备，不是普通文件"},
      {"read_text_file", "/dev/null", "读取文件 /dev/null 失败：这是一个设备，不是普通文件"},
      {"read_file", logs(), "读取文件 " + logs() + " 失败：这是一个文件夹，不是普通文件"},
      {"read_dir", fifo, "读取目录 " + fifo + " 失败：Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    Json args{{"path", c.path}};
    if (c.op == "write_text_file") args["contents"] = "x";
    EXPECT_EQ(call("fs|" + c.op, args), std::make_pair(false, Json(c.error))) << c.op << " " << c.path;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));  // not replaced by the refused write

  // Eight FIFOs asked at once take no file thread for long: a normal read after them answers.
  std::vector<std::shared_ptr<Answer>> pending;
  for (int i = 0; i < 8; ++i) {
    pending.push_back(std::make_shared<Answer>());
    host_->call("fs|read_file", Json{{"path", i % 2 ? fifo : picked_fifo}}, "main", true, pending.back());
  }
  std::ofstream(p(".brivane/lowestPriceFile.json")) << "{}";
  EXPECT_EQ(call("fs|read_text_file", {{"path", p(".brivane/lowestPriceFile.json")}}), std::make_pair(true, Json("{}")));
  for (auto& a : pending) EXPECT_FALSE(a->get().first);
  ::close(sock);
}

// Each layout plants a link somewhere on the way to the page's places; every operation on a path
// behind it is refused, and the folder the link leads to is neither read nor changed.
TEST_F(HostileFiles, ALinkOnTheWayBelowTheHomeFolderIsRefused) {
  struct Layout {
    std::string name;
    std::function<void(HostileFiles&)> plant;
  } layouts[] = {
      {"the log folder is a link to a folder elsewhere",
       [](HostileFiles& t) {
         fs::create_directories(t.p(".brivane/auto_playwright"));
         fs::create_directory_symlink(t.p("elsewhere"), t.logs());
       }},
      {"the folder holding the log folder is a link",
       [](HostileFiles& t) {
         fs::create_directories(t.p(".brivane"));
         fs::create_directories(t.p("other/logs"));
         std::ofstream(t.p("other/logs/a.log")) << "secret";
         fs::create_directory_symlink(t.p("other"), t.p(".brivane/auto_playwright"));
       }},
      {"the data folder is a link (the user's own), and the log folder in it a link",
       [](HostileFiles& t) {
         fs::create_directories(t.p("dotfiles/brivane/auto_playwright"));
         fs::create_directory_symlink(t.p("dotfiles/brivane"), t.p(".brivane"));
         fs::create_directory_symlink(t.p("elsewhere"), t.logs());
       }},
  };
  int n = 0;
  for (const auto& layout : layouts) {
    new_home("layout-" + std::to_string(++n));
    fs::create_directories(p("elsewhere"));
    std::ofstream(p("elsewhere/a.log")) << "secret";
    layout.plant(*this);
    const std::string a = logs() + "/a.log";
    const std::pair<std::string, Json> calls[] = {
        {"read_dir", {{"path", logs()}}},
        {"read_text_file", {{"path", a}}},
        {"read_file", {{"path", a}}},
        {"stat", {{"path", a}}},
        {"exists", {{"path", a}}},
        {"write_text_file", {{"path", logs() + "/b.log"}, {"contents", "x"}}},
        {"remove", {{"path", a}}},
        {"rename", {{"from", a}, {"to", logs() + "/c.log"}}},
        {"mkdir", {{"path", logs()}, {"recursive", true}}},
    };
    for (const auto& [op, args] : calls) {
      const std::string path = args.contains("from") ? args["from"].get<std::string>() : args["path"].get<std::string>();
      EXPECT_EQ(call("fs|" + op, args), std::make_pair(false, Json(refused(path)))) << layout.name << ": " << op;
    }
    EXPECT_EQ(text_of(p("elsewhere/a.log")), "secret") << layout.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(p("elsewhere")), fs::directory_iterator()), 1) << layout.name;
  }

  // A link inside the log folder to a file beside it is a link too.
  new_home("layout-inside");
  fs::create_directories(logs());
  std::ofstream(logs() + "/b.log") << "b";
  fs::create_symlink("b.log", logs() + "/a.log");
  for (const char* op : {"read_text_file", "stat", "exists", "remove"})
    EXPECT_EQ(call(std::string("fs|") + op, {{"path", logs() + "/a.log"}}), std::make_pair(false, Json(refused(logs() + "/a.log"))))
        << op;
  EXPECT_TRUE(fs::is_symlink(logs() + "/a.log"));
  // The folder itself is fine: the listing tells the link from the files.
  auto listed = call("fs|read_dir", {{"path", logs()}});
  ASSERT_TRUE(listed.first) << listed.second;
  EXPECT_EQ(listed.second, Json::parse(R"([{"name":"a.log","isFile":false,"isDirectory":false,"isSymlink":true},
                                           {"name":"b.log","isFile":true,"isDirectory":false,"isSymlink":false}])"));
}

TEST_F(HostileFiles, APickedFileIsReadThroughTheFileThatWasPicked) {
  fs::create_directories(p("Desktop"));
  std::ofstream(p("Desktop/passwd")) << "mine";
  pick({p("Desktop/passwd")});
  EXPECT_EQ(call("fs|read_text_file", {{"path", p("Desktop/passwd")}}), std::make_pair(true, Json("mine")));

  // The folder swapped for a link to /etc after the pick: the name now leads to another file.
  fs::rename(p("Desktop"), p("Desktop.old"));
  fs::create_directory_symlink("/etc", p("Desktop"));
  ASSERT_TRUE(fs::exists(p("Desktop/passwd")));
  for (const char* op : {"read_text_file", "read_file", "stat", "exists"})
    EXPECT_EQ(call(std::string("fs|") + op, {{"path", p("Desktop/passwd")}}),
              std::make_pair(false, Json(refused(p("Desktop/passwd")))))
        << op;

  // A link that leads to the picked file itself changes nothing: it is still the user's file.
  fs::remove(p("Desktop"));
  fs::create_directory_symlink(p("Desktop.old"), p("Desktop"));
  EXPECT_EQ(call("fs|read_text_file", {{"path", p("Desktop/passwd")}}), std::make_pair(true, Json("mine")));
  // Another file under the picked name is not: the user picks it anew.
  std::ofstream(p("Desktop.old/passwd.new")) << "other";
  fs::rename(p("Desktop.old/passwd.new"), p("Desktop.old/passwd"));
  EXPECT_EQ(call("fs|read_text_file", {{"path", p("Desktop/passwd")}}), std::make_pair(false, Json(refused(p("Desktop/passwd")))));
  pick({p("Desktop/passwd")});
  EXPECT_EQ(call("fs|read_text_file", {{"path", p("Desktop/passwd")}}), std::make_pair(true, Json("other")));

  // Removed and made anew under its name: another file, though the system would give it the same
  // inode (ext4 does) if the picked one were not held.
  fs::create_directories(p("Sheets"));
  const std::string sheet = p("Sheets/流向.xlsx");
  std::ofstream(sheet) << "picked";
  pick({sheet});
  fs::remove(sheet);
  std::ofstream(sheet) << "made anew";
  for (const char* op : {"read_text_file", "stat"})
    EXPECT_EQ(call(std::string("fs|") + op, {{"path", sheet}}), std::make_pair(false, Json(refused(sheet)))) << op;
}

// Picked files are held open, at most kMaxPickedFiles of them: more picks let the oldest go, and
// the program's open files do not grow with the picks.
TEST_F(HostileFiles, PickedFilesAreHeldUpToABound) {
  fs::create_directories(p("Many"));
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < kMaxPickedFiles + 20; ++i) {
    paths.push_back(p("Many/" + std::to_string(i) + ".xlsx"));
    std::ofstream(paths.back()) << i;
  }
  const auto open_files = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
  const auto before = open_files();
  pick(paths);
  EXPECT_LE(open_files() - before, static_cast<long>(kMaxPickedFiles));
  EXPECT_EQ(call("fs|read_text_file", {{"path", paths.front()}}), std::make_pair(false, Json(refused(paths.front()))));
  EXPECT_EQ(call("fs|read_text_file", {{"path", paths[20]}}), std::make_pair(true, Json("20")));
  EXPECT_EQ(call("fs|read_text_file", {{"path", paths.back()}}), std::make_pair(true, Json(std::to_string(paths.size() - 1))));
}

// A data folder that is itself a link (a dotfiles setup) is the user's choice: it is followed,
// once, and everything works in the folder it leads to; links below it stay refused.
TEST_F(HostileFiles, ADataFolderThatIsALinkIsTheUsersOwnAndLinksBelowItStayRefused) {
  new_home("dotfiles-home");  // a home of its own: the data folder is resolved once per process
  fs::create_directories(p("dotfiles/brivane"));
  fs::create_directory_symlink(p("dotfiles/brivane"), p(".brivane"));
  const std::string data = p(".brivane"), prices = data + "/lowestPriceFile.json", log = logs() + "/2026-01-05.log";
  const auto done = std::make_pair(true, Json(nullptr));
  // What the layout does at every sign-in, then the group-buying page's prices, then the log viewer.
  EXPECT_EQ(call("fs|exists", {{"path", data}}), std::make_pair(true, Json(true)));
  EXPECT_EQ(call("fs|exists", {{"path", prices}}), std::make_pair(true, Json(false)));
  EXPECT_EQ(call("fs|write_text_file", {{"path", prices}, {"contents", "{}"}}), done);
  EXPECT_EQ(text_of(p("dotfiles/brivane/lowestPriceFile.json")), "{}");
  EXPECT_EQ(call("fs|read_text_file", {{"path", prices}}), std::make_pair(true, Json("{}")));
  EXPECT_EQ(call("fs|mkdir", {{"path", logs()}, {"recursive", true}}), done);
  EXPECT_TRUE(fs::is_directory(p("dotfiles/brivane/auto_playwright/logs")));
  std::ofstream(log) << "2026-01-05 10:00:00 [INFO] a\n";
  EXPECT_EQ(call("fs|read_dir", {{"path", logs()}}),
            std::make_pair(true, Json::parse(R"([{"name":"2026-01-05.log","isFile":true,"isDirectory":false,"isSymlink":false}])")));
  EXPECT_EQ(call("fs|stat", {{"path", log}}).first, true);
  EXPECT_EQ(call("fs|remove", {{"path", log}}), done);

  // Below it, a link is refused as anywhere else.
  fs::create_symlink(p("dotfiles/brivane/lowestPriceFile.json"), logs() + "/alias.log");
  EXPECT_EQ(call("fs|read_text_file", {{"path", logs() + "/alias.log"}}), std::make_pair(false, Json(refused(logs() + "/alias.log"))));
  fs::remove_all(p("dotfiles/brivane/auto_playwright"));
  fs::create_directories(p("elsewhere"));
  fs::create_directory_symlink(p("elsewhere"), p("dotfiles/brivane/auto_playwright"));
  EXPECT_EQ(call("fs|mkdir", {{"path", logs()}, {"recursive", true}}), std::make_pair(false, Json(refused(logs()))));
  EXPECT_TRUE(fs::is_empty(p("elsewhere")));

  // Resolved once: the data folder pointed somewhere else later is not followed there.
  fs::create_directories(p("other"));
  std::ofstream(p("other/lowestPriceFile.json")) << "other";
  fs::remove(p(".brivane"));
  fs::create_directory_symlink(p("other"), p(".brivane"));
  EXPECT_EQ(call("fs|read_text_file", {{"path", prices}}), std::make_pair(true, Json("{}")));
}

// A link put in place of a file between the looks of an operation (here: over and over, as fast
// as the system swaps two entries) is answered with the refusal text, never the system's "Too
// many levels of symbolic links".
TEST_F(HostileFiles, ALinkSwappedInDuringAnOperationIsRefused) {
  fs::create_directories(logs());
  fs::create_directories(p("elsewhere"));
  std::ofstream(p("elsewhere/a.log")) << "secret";
  const std::string log = logs() + "/a.log";
  std::ofstream(log) << "log";
  fs::create_symlink(p("elsewhere/a.log"), logs() + "/swap");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) ::renameat2(AT_FDCWD, log.c_str(), AT_FDCWD, (logs() + "/swap").c_str(), RENAME_EXCHANGE);
  });
  std::map<std::string, int> answers;
  for (int i = 0; i < 3000; ++i) {
    const auto [ok, answer] = call(i % 2 ? "fs|read_text_file" : "fs|stat", {{"path", log}});
    answers[ok ? (answer.is_string() ? answer.get<std::string>() : "stat") : "error: " + answer.get<std::string>()]++;
  }
  stop = true;
  swapper.join();
  for (const auto& [answer, times] : answers)
    EXPECT_TRUE(answer == "log" || answer == "stat" || answer == "error: " + refused(log)) << answer << " (" << times << " times)";
}

TEST_F(HostileFiles, ControlCharactersInAPathAreRefusedBeforeAnyCheck) {
  fs::create_directories(logs());
  std::ofstream(logs() + "/secret") << "secret";
  using namespace std::string_literals;
  EXPECT_EQ(call("fs|write_text_file", {{"path", logs() + "/a\0.log"s}, {"contents", "x"}}),
            std::make_pair(false, Json("路径不能包含控制字符：" + logs() + "/a\\u0000.log")));
  EXPECT_EQ(call("fs|read_text_file", {{"path", logs() + "/secret\0.log"s}}),
            std::make_pair(false, Json("路径不能包含控制字符：" + logs() + "/secret\\u0000.log")));
  // Before the path rules too: a relative path with a control character names the character.
  EXPECT_EQ(call("fs|exists", {{"path", "a\tb"}}), std::make_pair(false, Json("路径不能包含控制字符：a\\u0009b")));
  EXPECT_FALSE(fs::exists(logs() + "/a"));
  EXPECT_EQ(std::distance(fs::directory_iterator(logs()), fs::directory_iterator()), 1);
}

TEST_F(HostileFiles, ReadsAreBoundedBeforeAnythingIsRead) {
  fs::create_directories(logs());
  const std::string big = logs() + "/big.log";
  make_sparse_file(big, kMaxReadBytes + 1);
  const std::string over = "读取文件 " + big + " 失败：文件大小为 64.0 MiB（67108865 字节），超过可读取的上限 64 MiB";
  EXPECT_EQ(call("fs|read_file", {{"path", big}}), std::make_pair(false, Json(over)));
  EXPECT_EQ(call("fs|read_text_file", {{"path", big}}), std::make_pair(false, Json(over)));
  const std::string huge = p("Desktop/huge.xlsx");
  fs::create_directories(p("Desktop"));
  make_sparse_file(huge, uint64_t{2} << 30);
  pick({huge});
  EXPECT_EQ(call("fs|read_file", {{"path", huge}}),
            std::make_pair(false, Json("读取文件 " + huge + " 失败：文件大小为 2.0 GiB（2147483648 字节），超过可读取的上限 64 MiB")));

  // At the bound the file is read whole.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxReadBytes)), 0);
  auto read = call("fs|read_file", {{"path", big}});
  ASSERT_TRUE(read.first) << read.second;
  EXPECT_EQ(read.second.get_binary().size(), kMaxReadBytes);
}

TEST_F(HostileFiles, ReadFileHandsOverEveryByteValue) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 1024; ++i) bytes.push_back(static_cast<std::uint8_t>((i * 7) ^ (i >> 8)));
  for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<std::uint8_t>(v));
  fs::create_directories(p(".brivane"));
  std::ofstream(p(".brivane/lowestPriceFile.json"), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(call("fs|read_file", {{"path", p(".brivane/lowestPriceFile.json")}}), std::make_pair(true, Json::binary(bytes)));
  std::ofstream(p(".brivane/lowestPriceFile.json"), std::ios::trunc).flush();
  EXPECT_EQ(call("fs|read_file", {{"path", p(".brivane/lowestPriceFile.json")}}), std::make_pair(true, Json::binary({})));
}

}  // namespace
}  // namespace brivane::shell
