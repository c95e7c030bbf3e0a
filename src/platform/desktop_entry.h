#pragma once
// Reading the program a desktop entry (.desktop, this platform's counterpart of a Windows
// shortcut) starts: the Exec key of its [Desktop Entry] group, read with GLib's key-file reader,
// field codes (%U, %f, ...) and a leading `env NAME=VALUE ...` dropped, a bare program name found
// on PATH as the desktop launches it.
#include <filesystem>

#include "platform/shell_link.h"

namespace brivane::platform {

// The entry's program as a shortcut's target: an absolute path, or the bare name when PATH has no
// such program; empty when the entry names no program. Failure::Load when the file cannot be read
// or is no well-formed desktop entry.
ShellLinkTarget read_desktop_entry(const std::filesystem::path& file);

}  // namespace brivane::platform
