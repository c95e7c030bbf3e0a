#pragma once
// The application's self-update (the updater plug-in): reads the update manifest from the release
// host, offers a release newer than the running program, downloads it with progress events,
// verifies its minisign signature with the built-in key, and replaces the program file
// atomically. Blocking: the plug-in runs every operation on the blocking pool.
//
// The manifest (README, "Application updates"):
//   {"version": "0.0.33", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "...", "signature": "<base64 of the .minisig file>"}}}
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace brivane::shell {

struct UpdaterSettings {
  std::string endpoint;                // the update manifest's URL
  std::string public_key;              // base64 of a minisign public-key file
  std::string current_version;         // the running program's version (Semantic Versioning)
  std::filesystem::path program;       // the installed program file that install replaces
  long connect_timeout_ms = 20'000;
  long manifest_timeout_ms = 30'000;   // the whole manifest request
  long stall_timeout_s = 60;           // a download that receives nothing for this long fails
  long download_timeout_ms = 3'600'000;  // the whole download
  uint64_t max_size = 1ull << 30;      // refuse larger program files

  // The limits shortened by BRIVANE_UPDATER_STALL_SECONDS and BRIVANE_UPDATER_TIMEOUT_MS (tests);
  // the other fields are the caller's.
  void apply_environment();
};

// The platform key of this program in the manifest: "linux-x86_64", "linux-aarch64", ...
std::string update_platform_key();

// A release newer than the running program, as the manifest offers it.
struct UpdateRelease {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// The page's answer for a release: {version, currentVersion, notes, date}.
Json release_json(const UpdateRelease& release, const std::string& current_version);

// Reads a manifest (text) for this platform; nothing when its version is not newer than
// `current_version`. A release without a signature is refused here already.
Result<std::optional<UpdateRelease>> read_update_manifest(std::string_view text, const std::string& current_version);

// Replaces `program` with `source` so that the path always names a whole program: copies into a
// temporary file beside it, flushes it, checks it with `check` (the copy is what gets installed),
// makes it executable and renames it over the program, then flushes the directory. The old
// program stays in place until the rename; on any failure it is untouched and the copy removed.
Status replace_program(const std::filesystem::path& source, const std::filesystem::path& program,
                       const std::function<Status(const std::filesystem::path&)>& check);

// Starts `program` with `args` (args[0] is the program's name), detached from this process;
// fails when it cannot be started.
Status spawn_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// The running program's file, read at start-up (before any update replaces it).
Result<std::filesystem::path> running_program_path();

class Updater {
 public:
  using EventSink = std::function<void(const Json& event)>;

  explicit Updater(UpdaterSettings settings);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Fetches the manifest; keeps and answers a newer release, or nothing (and forgets any).
  Result<std::optional<UpdateRelease>> check();
  // Downloads the release of the last check and verifies its signature; events
  // {"event":"Started","data":{"contentLength":n}} (n when the size is known),
  // {"event":"Progress","data":{"chunkLength":n}} per piece, {"event":"Finished"}.
  Status download(const EventSink& on_event);
  // Installs the downloaded, verified release over the program file.
  Status install();

  const UpdaterSettings& settings() const { return settings_; }

 private:
  struct Busy;
  Status verify(const std::filesystem::path& file, const std::string& signature) const;
  void drop_download();

  UpdaterSettings settings_;
  std::mutex mutex_;
  bool busy_ = false;
  std::optional<UpdateRelease> release_;
  std::filesystem::path work_dir_;    // private directory of the downloads
  std::filesystem::path downloaded_;  // the verified download of release_, when there is one
};

}  // namespace brivane::shell
