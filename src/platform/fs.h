#pragma once
// File-system services of the platform: the user profile, flushing to disk, free space, and the
// opening of files that must be regular files (a store's own files).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace brivane::platform {

// The user's profile directory (HOME). Missing, empty or relative: "无法获取当前用户目录".
Result<std::filesystem::path> user_profile_dir();

// Flushes a file's data and metadata to the device.
Status sync_file(const std::filesystem::path& path);
// Flushes a directory (so that renames and creations in it survive a power loss).
Status sync_directory(const std::filesystem::path& path);

// Bytes available to the caller on the volume holding `path`.
Result<uint64_t> available_space(const std::filesystem::path& path);
// Test seam: replaces available_space (pass nullptr to restore).
void set_available_space_for_tests(std::function<Result<uint64_t>(const std::filesystem::path&)> fake);

// Opens a file that must be a regular file: a symbolic link is not followed, a FIFO or a device is
// never waited on, and anything but a regular file is refused ("is a FIFO, not a regular file").
// `flags` are open(2)'s (O_CREAT takes `mode`); the descriptor is close-on-exec and blocking.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path, int flags, unsigned mode = 0644);
// The same for the entry `name` of the folder open as `dir` (openat(2): `name` is taken relative to
// that folder, whatever becomes of its path meanwhile).
Result<UniqueFd> open_regular_file_at(int dir, const std::filesystem::path& name, int flags, unsigned mode = 0644);
// Creates a new, empty regular file for writing: whatever entry has that name (a stale file, a
// link planted there) is removed first, and the new file is created exclusively, so that nothing
// is ever written through a link.
Result<UniqueFd> create_new_file(const std::filesystem::path& path, unsigned mode);

// The whole content of a regular file of at most `limit` bytes (opened as open_regular_file does);
// the failure is the system's message, or "file is larger than {limit} bytes" for a longer one.
Result<std::string> read_file(const std::filesystem::path& path, uint64_t limit);
// The same for the entry `name` of the folder open as `dir`.
Result<std::string> read_file_at(int dir, const std::filesystem::path& name, uint64_t limit);

// Removes the folder `name` of the folder open as `parent`, with all it holds, through `folder`, a
// descriptor the caller holds open on it: what it holds is removed relative to that descriptor (a
// folder renamed away meanwhile is emptied where it now lies, and whatever has taken its name is
// left alone), and the name goes last, only while it still names that folder. Links are removed,
// never followed. However deep the tree, a few descriptors at a time: the walk keeps its way down
// in memory and comes back up through "..", checked to be the folder it came from. What cannot be
// removed stays; the failure is the system's message for the first such entry, or "moved or
// replaced meanwhile" for a folder that no longer stands where the walk found it.
Status remove_folder_at(int parent, const std::string& name, int folder);
// Removes the entry `name` of the folder open as `dir` while it is still the file (or empty
// folder) open as `held`: "moved or replaced meanwhile" when it no longer is.
Status remove_entry_at(int dir, const std::string& name, int held);

// The system's message for an errno value ("No such file or directory (os error 2)").
std::string os_error_text(int error_number);

}  // namespace brivane::platform
