#pragma once
// File-system services of the platform: the user profile, flushing to disk, free space.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/result.h"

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

// The whole content of a file; the failure is the system's message.
Result<std::string> read_file(const std::filesystem::path& path);

// The system's message for an errno value ("No such file or directory (os error 2)").
std::string os_error_text(int error_number);

}  // namespace brivane::platform
