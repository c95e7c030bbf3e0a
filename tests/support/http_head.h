#pragma once
// Test helper: reads from a socket until the end of an HTTP head (the blank line after the headers).
#include <sys/socket.h>
#include <sys/types.h>

#include <string>

namespace brivane::testing {

// What the socket `fd` gives until a head is complete, or until it ends or fails: the head and
// whatever came after it in the same reads.
inline std::string read_http_head(int fd) {
  std::string got;
  char buf[4096];
  while (got.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace brivane::testing
