// download_fetch_tool BASE URL SIZE VERSION SHA256 STAGED: one fetch of a file into STAGED with
// the working files under BASE/downloads, printing each progress event as one line. Exit 0 on
// success, else 1 with the error text as the last line.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "sidecar_component/downloader.h"

namespace {
class PrintingChannel final : public brivane::EventChannel {
 public:
  bool send(const brivane::Json& message) override {
    std::lock_guard lk(mutex_);
    std::cout << brivane::json::to_compact(message) << '\n' << std::flush;
    return true;
  }
  std::mutex mutex_;
};
}  // namespace

int main(int argc, char** argv) {
  using namespace brivane::component;
  std::signal(SIGPIPE, SIG_IGN);
  if (argc != 7) return 2;
  std::filesystem::path base = argv[1];
  DownloadFiles files{base / "downloads", {}};
  for (int i = 0; i < 4; ++i) files.parts[i] = files.downloads_dir / ("segment-" + std::to_string(i) + ".part");
  std::filesystem::create_directories(files.downloads_dir);
  DownloadRequest request{argv[2], std::stoull(argv[3]), argv[4], argv[5]};
  auto client = build_download_client();
  if (!client) {
    std::cout << client.error() << '\n';
    return 1;
  }
  auto channel = std::make_shared<PrintingChannel>();
  auto st = fetch_file(**client, base, files, request, argv[6], channel);
  std::cout << (st ? "done" : st.error()) << '\n' << std::flush;
  return st ? 0 : 1;
}
