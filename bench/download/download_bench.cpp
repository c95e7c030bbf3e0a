// bench_download URL SIZE DIR: the host's fetch of one file (probe, then segments or one stream)
// into DIR/staged, with progress events serialised as the page bridge would. Prints
// "seconds peak_rss_kib segments".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "sidecar_component/downloader.h"

namespace {
class SerialisingChannel final : public brivane::EventChannel {
 public:
  bool send(const brivane::Json& message) override {
    bytes += brivane::json::to_compact(message).size();
    if (message["event"] == "Started") segments = message["data"]["segments"].get<uint64_t>();
    return true;
  }
  uint64_t bytes = 0;
  uint64_t segments = 0;
};
}  // namespace

int main(int argc, char** argv) {
  using namespace brivane::component;
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_download URL SIZE DIR\n");
    return 2;
  }
  std::filesystem::path dir = argv[3];
  DownloadFiles files{dir / "downloads", {}};
  for (int i = 0; i < 4; ++i) files.parts[i] = files.downloads_dir / ("segment-" + std::to_string(i) + ".part");
  std::filesystem::create_directories(files.downloads_dir);
  auto client = build_download_client();
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().c_str());
    return 1;
  }
  auto channel = std::make_shared<SerialisingChannel>();
  auto t0 = std::chrono::steady_clock::now();
  auto st = fetch_file(**client, dir, files, DownloadRequest{argv[1], std::stoull(argv[2]), "1.0.0", std::string(64, '0')},
                       dir / "staged", channel);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.3f %ld %llu\n", seconds, usage.ru_maxrss, static_cast<unsigned long long>(channel->segments));
  return 0;
}
