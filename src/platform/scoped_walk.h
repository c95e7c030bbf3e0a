#pragma once
// Reaching the program's own places under the user's home directory so that no symbolic link
// below them can lead a path astray (the page's file operations and the automation log pager walk
// the same way).
//
// A path is reached from its scope root one component at a time, none of them followed if it is a
// link. The scope root is the data directory "~/.brivane", the folder directly in the home
// directory that holds the program's places. The root is resolved once, links followed (a data
// directory that is itself a link, as dotfiles setups make it, is the user's choice): the first
// time it is found, and then kept for the rest of the process. Until it exists, a walk starts at
// the home directory (taken as it is) and the root is a component like any other, so the folder
// the program makes there is a real one. A path elsewhere is walked from the home directory, or
// from the file system's root outside it.
//
// A walk that meets a symbolic link fails with ELOOP, and so does an entry opened with
// open_entry_at that is one: the callers answer both with path_refusal.
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace brivane::platform {

// The data directory's name in the home directory.
inline constexpr char kDataDirName[] = ".brivane";

// "不允许访问该路径：{path}": a path outside the allowed places, or one whose way holds a link.
std::string path_refusal(const std::filesystem::path& p);

// Where a walk starts (a folder taken as it is) and the components below it, the last one being
// the entry the walk is for.
struct WalkStart {
  std::filesystem::path anchor;
  std::vector<std::string> parts;
};

// A folder reached by a walk, or why none was: errno (ELOOP: a component is a symbolic link).
struct Walked {
  UniqueFd fd;
  int error = 0;
};

class ScopeRoots {
 public:
  // The roots of this process: every walk of the program goes through this one.
  static ScopeRoots& process();

  // Where the walk to `target` (absolute, normalised) starts: the data directory's resolved path
  // for a path in it, else the home directory for a path in it, else "/". A target that is where
  // the walk would start is reached from that folder's parent, so that it has a name.
  WalkStart start_of(const std::filesystem::path& home, const std::filesystem::path& target);

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path, std::filesystem::path> resolved_;  // "{home}/.brivane" -> real path
};

// Walks from `start.anchor` through the first `count` parts, none of them followed if it is a
// link; missing folders are made on the way when `create` is set.
Walked walk(const WalkStart& start, std::size_t count, bool create);

// Opens the entry `name` of the folder `dir` without following it if it is a link and without
// waiting (a FIFO or device answers at once): open(2)'s `flags` with O_NOFOLLOW, O_NONBLOCK,
// O_NOCTTY and O_CLOEXEC. -1 with errno when it fails; ELOOP: the entry is a symbolic link.
int open_entry_at(int dir, const std::string& name, int flags);

}  // namespace brivane::platform
