#pragma once
// Test helpers for the download area: temporary directories, child processes, the
// fault-injecting release host double, nginx, pattern files and a recording event channel.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/runtime.h"

namespace brivane::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A child process with its standard output piped.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra = {});
  ~Child();
  pid_t pid() const { return pid_; }
  // Reads one line of the child's output (without the line feed); empty at end of output.
  std::string read_line();
  // Kills with the signal and reaps; returns the wait status.
  int kill_and_wait(int signal);
  int wait();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

// The Node release host double (tests/download/release_host_double.mjs).
class ReleaseHostDouble {
 public:
  ReleaseHostDouble();
  uint16_t port() const { return port_; }
  std::string origin() const;
  std::string url(const std::string& path) const { return origin() + path; }
  void set_routes(const Json& routes);
  std::vector<Json> requests() const;
  void clear_requests();

 private:
  TempDir dir_;
  Child child_;
  uint16_t port_ = 0;
};

// nginx serving `root` on a free loopback port with its own configuration and temporary dirs.
// `extra` goes into the server block (for example "limit_rate 20m;").
class Nginx {
 public:
  explicit Nginx(const fs::path& root, const std::string& extra = "");
  ~Nginx();
  uint16_t port() const { return port_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

uint16_t free_port();
// Deterministic bytes (different seeds give different content).
void write_pattern_file(const fs::path& path, uint64_t size, uint32_t seed = 1);
std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view bytes);
// Bytes [offset, offset + length) of a pattern file without reading it.
std::string pattern_bytes(uint64_t offset, uint64_t length, uint32_t seed = 1);
std::string sha256_hex_of_file(const fs::path& path);

class RecordingChannel final : public EventChannel {
 public:
  explicit RecordingChannel(bool fail = false) : fail_(fail) {}
  bool send(const Json& message) override;
  std::vector<Json> events() const;
  std::vector<std::string> names() const;

 private:
  bool fail_;
  mutable std::mutex mutex_;
  std::vector<Json> events_;
};

}  // namespace brivane::testing

#include <gtest/gtest.h>

#include "sidecar_component/downloader.h"

namespace brivane::testing {
// Where the release host keeps the sidecar file.
inline constexpr const char* kSidecarFilePath = "/download/brivane/brivane-auto-playwright-sidecar.exe";
// The working files of a download under `base`/downloads (created).
component::DownloadFiles download_files_under(const fs::path& base);
// A client with short time-outs for tests.
std::shared_ptr<component::DownloadClient> test_client(long total_timeout_ms = 20'000);
// The `downloaded` figures of the Progress events, in order.
std::vector<uint64_t> downloaded_figures(const std::vector<Json>& events);
}  // namespace brivane::testing
namespace brivane::testing {
std::string ascii_lower_for_tests(std::string s);

// A release host double serving pattern files made on demand, a client with short time-outs and
// the working files of a download, all in one temporary directory.
class DownloadFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  // A route serving the pattern file of `size` bytes, with further route settings.
  Json file_route(uint64_t size, Json extra = Json::object());
  // The pattern file of `size` bytes (made on first use).
  fs::path source(uint64_t size);
  // Serves `route` at `path` and forgets the requests seen so far.
  void serve(Json route, const char* path = kSidecarFilePath);
  component::DownloadRequest request(uint64_t size) const;
  fs::path staged() const { return dir_.path() / "brivane-auto-playwright-sidecar.exe.next"; }
  std::vector<Json> gets() const;

  TempDir dir_;
  ReleaseHostDouble host_;
  std::shared_ptr<component::DownloadClient> client_ = test_client();
  component::DownloadFiles files_ = download_files_under(dir_.path());
};
}  // namespace brivane::testing
