#pragma once
// Caps for tests that feed the host hostile input (bodies that never end, huge or endless files,
// deep records): a regression then fails the test within seconds instead of filling the disk or
// exhausting the memory of the machine it runs on.
//
// Include this in exactly one source file of a test program and declare the caps there:
//   BRIVANE_CAP_TEST_RESOURCES(64 << 20, 512 << 20);
// They apply to the whole test program and to everything it starts.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace brivane::testing {

// The data memory (private writable mappings) this process has now, in bytes.
inline uint64_t data_memory_in_use() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmData:")) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// Lowers the soft limits of this process: no file grows past `file_bytes` (a write beyond fails
// with EFBIG, since SIGXFSZ is ignored, rather than ending the process), and data memory stays
// below what is in use now plus `memory_bytes` (an allocation beyond fails: std::bad_alloc).
inline bool cap_test_resources(uint64_t file_bytes, uint64_t memory_bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  auto lower = [](int resource, rlim_t soft) {
    rlimit lim{};
    if (::getrlimit(resource, &lim) != 0) std::abort();
    if (lim.rlim_max != RLIM_INFINITY && soft > lim.rlim_max) soft = lim.rlim_max;
    lim.rlim_cur = soft;
    if (::setrlimit(resource, &lim) != 0) std::abort();
  };
  lower(RLIMIT_FSIZE, file_bytes);
  lower(RLIMIT_DATA, data_memory_in_use() + memory_bytes);
  return true;
}

// A sparse file of `size` bytes, which may be longer than the file-size cap: the cap is lifted
// for the one truncate.
inline void make_sparse_file(const std::filesystem::path& path, uint64_t size) {
  rlimit lim{};
  ::getrlimit(RLIMIT_FSIZE, &lim);
  rlimit lifted = lim;
  lifted.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_FSIZE, &lifted);
  { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
  int rc = ::truncate(path.c_str(), static_cast<off_t>(size));
  ::setrlimit(RLIMIT_FSIZE, &lim);
  if (rc != 0) throw std::runtime_error("cannot make the sparse file " + path.string());
}

}  // namespace brivane::testing

#define BRIVANE_CAP_TEST_RESOURCES(file_bytes, memory_bytes)                     \
  [[maybe_unused]] static const bool brivane_test_resources_capped =             \
      ::brivane::testing::cap_test_resources((file_bytes), (memory_bytes))
