#pragma once
// The file-system operations the page may call ("plugin:fs|<operation>"), after the grant's
// access check: the page's paths are checked against the allowed set (or the files the user
// picked) and then reached in a way a link cannot lead astray:
//  - a path in the allowed set is reached from its scope root (the data directory, resolved once:
//    platform/scoped_walk.h) one component at a time, and no component below the root may be a
//    symbolic link (a link there is refused as a path outside the scopes, whatever it points to);
//  - a path that ends in "/" names a folder: anything else there is refused;
//  - a picked file is reached by its name as the user chose it, and must still be the file that
//    was picked (same device and inode, the file being held open since the pick so that no other
//    file gets its inode) on the descriptor that is then read;
//  - files are read and written as regular files only: a FIFO, socket or device is answered at
//    once with an error, never opened for waiting;
//  - reads are bounded (kMaxReadBytes): a longer file is refused before anything is read.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/permissions.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/unique_fd.h"

namespace brivane::shell {

// The largest file `read_file` and `read_text_file` answer (64 MiB); the spreadsheets of the
// pages are a few MB.
inline constexpr std::uint64_t kMaxReadBytes = 64ull << 20;

// What a file is, to tell whether a name still leads to it.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// At most this many picked files are kept (each one held open); a later pick lets the oldest go.
inline constexpr std::size_t kMaxPickedFiles = 256;

// Files the user picked in an open dialog or dropped on the window: readable by the page from then
// on, as long as the name still leads to the file that was picked.
class PickedFiles {
 public:
  // Records the path (normalised) with the file it names now (links followed: the user's choice),
  // and holds that file open (without reading it) while it stays picked.
  void add(const std::filesystem::path& p);
  bool contains(const std::filesystem::path& p) const;
  // The file the path named when it was picked; nullopt when it named nothing then.
  std::optional<FileId> identity(const std::filesystem::path& p) const;

 private:
  struct Picked {
    std::optional<FileId> id;
    platform::UniqueFd held;
    std::uint64_t order = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, Picked> paths_;
  std::uint64_t picks_ = 0;
};

// A page path that passed the checks, and how it is reached.
struct PagePath {
  std::filesystem::path path;   // normalised, without a trailing "/"
  std::filesystem::path shown;  // as given, normalised (a trailing "/" kept), for texts
  bool folder = false;          // the page's path ended in "/"
  // In the allowed set: the folder holding the entry, opened without following a link (invalid
  // when the way there is missing: `missing` holds why), and the entry's name in it.
  platform::UniqueFd dir;
  std::string name;
  int missing = 0;
  // A picked file (reached by its whole path, links followed): the file it was when picked.
  bool picked = false;
  std::optional<FileId> picked_as;
};

// Checks a page-given path for an operation, in this order: no control character, absolute, no
// ".." component; normalised; inside the allowed set, else (for the reading operations, when
// `picked` is given) a picked file; then, for the allowed set, the way from its scope root to its
// folder, in which no component may be a symbolic link, and the entry itself (no link; a folder
// when the path ends in "/").
Result<PagePath> checked_path(const Json& args, std::string_view key, const config::GrantScope& allowed,
                              const std::filesystem::path& home, const PickedFiles* picked);

// The file-system operations (blocking; run on the blocking pool by the host). `picked` (files the
// user picked or dropped) is given for the operations that may read them, else null. `read_file`
// answers a binary JSON value (the file's bytes).
Result<Json> fs_operation(std::string_view op, const Json& args, const config::GrantScope& allowed,
                          const std::filesystem::path& home, const PickedFiles* picked);

}  // namespace brivane::shell
