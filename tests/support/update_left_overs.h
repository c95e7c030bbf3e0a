#pragma once
// Test helper: update downloads as an earlier run of the program leaves them in the temporary
// directory (a folder "com.brivane.client-update-XXXXXX" holding the program file "brivane-VERSION"
// and its record "verified.json"), signed with minisign's own program.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace brivane::testing {

// The base64 of the minisign signature file of `file`, made with the secret key `key` (without a
// password); empty when signing failed.
inline std::string minisign_signature(const std::filesystem::path& file, const std::filesystem::path& key) {
  const std::string sig = file.string() + ".minisig";
  const std::string command = "minisign -S -s '" + key.string() + "' -m '" + file.string() + "' -x '" + sig +
                              "' -t test </dev/null >/dev/null && base64 -w0 '" + sig + "' && rm -f '" + sig + "'";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return "";
  std::string text;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  return ::pclose(out) == 0 ? text : "";
}

// Leaves a complete, verified download of `version` (a program file holding `program`) in the
// folder `dir` (made), with its record as the program writes it: the signature made with `key`,
// or empty when signing failed.
inline std::string leave_download(const std::filesystem::path& dir, const std::string& version, const std::string& program,
                                  const std::filesystem::path& key) {
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / ("brivane-" + version);
  std::ofstream(file, std::ios::binary) << program;
  const std::string signature = minisign_signature(file, key);
  std::ofstream(dir / "verified.json") << R"({"version":")" << version << R"(","signature":")" << signature
                                       << R"(","size":)" << program.size() << "}";
  return signature;
}

// Leaves `count` unfinished downloads in `dir`, each in a folder of its own ("...-L00000", "...-L00001",
// and so on) holding part of a program file.
inline void leave_unfinished_downloads(const std::filesystem::path& dir, int count) {
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "L%05d", i);
    const std::filesystem::path folder = dir / ("com.brivane.client-update-" + std::string(name));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "brivane-9.0.0") << "half a program";
  }
}

// Leaves an unfinished download in the folder `dir` (made) `levels` folders deep
// ("d/d/.../d/brivane-9.0.0"), made one level at a time through descriptors: its path is longer
// than any the system takes. False when it could not be made.
inline bool leave_deep_download(const std::filesystem::path& dir, int levels) {
  std::filesystem::create_directories(dir);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    const int next = ::mkdirat(fd, "d", 0700) == 0 ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  const int file = ::openat(fd, "brivane-9.0.0", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const bool written = file >= 0 && ::write(file, "half a program", 14) == 14;
  if (file >= 0) ::close(file);
  ::close(fd);
  return written;
}

// Makes the folders `names` in `dir`: their paths in the order a listing of `dir` gives them.
inline std::vector<std::filesystem::path> folders_in_listing_order(const std::filesystem::path& dir,
                                                                   const std::vector<std::string>& names) {
  for (const auto& name : names) std::filesystem::create_directories(dir / name);
  std::vector<std::filesystem::path> listed;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    for (const auto& name : names)
      if (entry.path().filename() == name) listed.push_back(entry.path());
  return listed;
}

}  // namespace brivane::testing
