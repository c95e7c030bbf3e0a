#pragma once
// Reading the target of a Windows shell-link (.lnk) file from the file itself, in place of the
// shell's link objects: the header, the LinkInfo (local base path and common path suffix, or a
// network share), the string data and the environment-variable block of the published format.
#include <filesystem>
#include <string>

namespace brivane::platform {

struct ShellLinkTarget {
  enum class Failure {
    None,
    Load,  // the file cannot be read or is no well-formed shell link
  };
  Failure failure = Failure::None;
  std::string cause;   // why, when failure != None
  std::string target;  // UTF-8 (invalid parts replaced by U+FFFD); empty when the link names no file path
};

// Target precedence, as the shell resolves a link: the environment-variable target when the link
// says it has one (with %NAME% references expanded from the environment), then the LinkInfo's
// local path (base path followed by the common path suffix), then its network path
// (share name, "\" and the suffix). The link-target ID list is not interpreted.
ShellLinkTarget read_shell_link(const std::filesystem::path& file);

}  // namespace brivane::platform
