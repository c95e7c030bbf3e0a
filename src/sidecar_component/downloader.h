#pragma once
// Fetching the sidecar file: free-space check, HEAD probe, single stream, and the segmented,
// resumable download (segment plan, resume record, part files, concurrent ranged transfers, merge).
// Everything here blocks the calling thread (a job of the runtime's blocking pool); progress goes
// to the download's event channel from that one thread, so `downloaded` only ever grows.
//
// A server is not trusted to end its bodies: a transfer fails the moment its body would run past
// what it asked for (the manifest's size, a segment's range), and nothing of that piece is
// written. Nothing is written through a link planted in the store: the staged file and the resume
// record are created anew each time (whatever had the name is removed first), and a part file is
// only appended to when it is a regular file.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "sidecar_component/http_client.h"

namespace brivane::component {

namespace fs = std::filesystem;

inline constexpr uint64_t kFreeSpaceMargin = 67'108'864;       // added to twice the file size
inline constexpr uint64_t kSegmentationThreshold = 16'777'215;  // larger files are segmented
inline constexpr uint64_t kFourSegmentsFrom = 67'108'864;
inline constexpr size_t kWriteBufferSize = 8192;
inline constexpr std::string_view kResumeRecordName = "download-state.json";

// What a validated release manifest says about the file to fetch.
struct DownloadRequest {
  std::string url;
  uint64_t size = 0;
  std::string version;
  std::string sha256;  // as the manifest gives it
};

// The working files of a download: the downloads directory (holding the resume record) and the
// part files of segments 0 to 3.
struct DownloadFiles {
  fs::path downloads_dir;
  std::array<fs::path, 4> parts;
  fs::path resume_record() const { return downloads_dir / kResumeRecordName; }
};

// ---- Progress events ---------------------------------------------------------------------------
Json started_event(uint64_t content_length, uint64_t resumed_bytes, uint64_t segments);
Json progress_event(uint64_t chunk_length, uint64_t downloaded);
Json unit_event(std::string_view name);  // {"event":"Verifying"}, {"event":"SelfChecking"}
Json finished_event(std::string_view version);
// Sends when there is a channel; the outcome is ignored.
void send_event(const std::shared_ptr<EventChannel>& channel, const Json& event);

// ---- Free space and probe -----------------------------------------------------------------------
// Needs 2 × size + 64 MiB (saturating) free on the volume holding `path`.
Status ensure_free_disk_space(const fs::path& path, uint64_t size);

struct DownloadProbe {
  uint64_t content_length = 0;
  bool accepts_ranges = false;
  std::optional<std::string> etag;
};
// Reads a Content-Length value: digits with an optional leading "+", within u64.
std::optional<uint64_t> parse_content_length(std::string_view value);
// HEAD of the url; the Content-Length must equal `expected_size`.
Result<DownloadProbe> probe_download(const DownloadClient& client, const std::string& url, uint64_t expected_size);
// A strong ETag that If-Match can match: present, not empty and not weak ("W/...").
bool is_usable_etag(const std::optional<std::string>& etag);

// ---- Segmented download --------------------------------------------------------------------------
struct DownloadSegment {
  uint64_t index = 0;
  uint64_t start = 0;
  uint64_t end = 0;  // inclusive
  uint64_t length() const { return end - start + 1; }
  bool operator==(const DownloadSegment&) const = default;
};
// Two segments, or four from 64 MiB on; the first `size mod n` segments one byte longer.
std::vector<DownloadSegment> plan_segments(uint64_t content_length);

struct ResumeMetadata {
  std::string version;
  std::string url;
  std::string sha256;  // lower case
  uint64_t size = 0;
  std::string etag;
  uint64_t segments = 0;
  bool operator==(const ResumeMetadata&) const = default;
};
Json resume_metadata_to_json(const ResumeMetadata& record);
// None for an absent, unreadable or malformed record.
std::optional<ResumeMetadata> read_resume_metadata(const fs::path& path);
Status write_resume_metadata(const fs::path& path, const ResumeMetadata& record);
// Deletes the resume record and the part files 0 to 3, ignoring every failure.
void remove_resume_files(const DownloadFiles& files);

// A part file's length; 0 when it (or a directory on its path) does not exist. An entry that is
// not a regular file (a link, a FIFO, a device) is an error: it is never measured through.
Result<uint64_t> segment_file_size(const fs::path& path);

// Brings one part file up to its segment's length with one ranged GET (If-Match: etag),
// continuing after the bytes it holds. Adds each written piece to `counter` and reports it.
struct SegmentJob {
  fs::path part;
  DownloadSegment segment;
};
// Runs the segments' transfers together; the first failure stops the rest and is the result.
Status download_segments(const DownloadClient& client, const std::string& url, const std::string& etag,
                         const std::vector<SegmentJob>& jobs, std::atomic<uint64_t>& counter,
                         const std::shared_ptr<EventChannel>& channel);

Status merge_segment_files(const fs::path& staged, const std::vector<DownloadSegment>& plan, const DownloadFiles& files);

Status download_segmented(const DownloadClient& client, const DownloadFiles& files, const DownloadRequest& request,
                          const std::string& etag, const fs::path& staged,
                          const std::shared_ptr<EventChannel>& channel);

// ---- Single stream and the whole fetch -------------------------------------------------------------
Status download_single_stream(const DownloadClient& client, const DownloadFiles& files, const DownloadRequest& request,
                              const fs::path& staged, const std::shared_ptr<EventChannel>& channel);

// Free space for `base_dir`, probe, then the segmented download when the server offers byte
// ranges and a strong ETag and the file is larger than 16,777,215 bytes, else the single stream.
// The component directories must exist.
Status fetch_file(const DownloadClient& client, const fs::path& base_dir, const DownloadFiles& files,
                  const DownloadRequest& request, const fs::path& staged,
                  const std::shared_ptr<EventChannel>& channel);

}  // namespace brivane::component
