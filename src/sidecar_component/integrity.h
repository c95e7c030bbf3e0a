#pragma once
// File verification: size, SHA-256 digest and minisign signature, computed in one read pass.
//
// The minisign part is general (public-key and signature files, streaming verification of
// prehashed "ED" signatures with the global signature over the trusted comment) and serves any
// signed file of the program; the sidecar wrappers add the sidecar's messages and records.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/unique_fd.h"
#include "sidecar_component/mod.h"

namespace brivane::component {

// One read buffer of this size serves the whole pass.
inline constexpr size_t kVerifyBufferSize = 131072;

// Trims Unicode white space, decodes strict base64 (standard alphabet, canonical padding) and
// requires UTF-8. Errors: "解码{label}失败：{cause}", "{label}不是 UTF-8 文本：{cause}".
Result<std::string> decode_base64_text(std::string_view text, std::string_view label);

// ---- minisign ---------------------------------------------------------------------------------

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// Parses a minisign public-key file (untrusted comment line, key line) or a bare key line. The
// error is the cause only ("invalid encoding ...", "unsupported algorithm ...").
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
// Parses a four-line minisign signature file. The error is the cause only.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Streaming verification of one prehashed signature.
class MinisignVerifier {
 public:
  // Fails when the key ids differ or the signature is legacy (not prehashed).
  static Result<MinisignVerifier> start(const MinisignPublicKey& key, const MinisignSignature& signature);
  MinisignVerifier(MinisignVerifier&&) noexcept;
  MinisignVerifier& operator=(MinisignVerifier&&) noexcept;
  ~MinisignVerifier();

  void update(const unsigned char* data, size_t size);
  // Checks the signature over the file's hash, then the global signature over the signature and
  // the trusted comment. Call once.
  Status finish();

 private:
  struct State;
  explicit MinisignVerifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Verifies a whole file against the texts of a minisign signature file and public-key file (not
// base64). The error is the cause only; callers put their own message in front.
Status verify_minisign_file(const fs::path& file, std::string_view signature_text,
                            std::string_view public_key_text);
// The same for the open file `fd`, read from its first byte: a file that holds more than `limit`
// bytes fails once that many are read ("file is larger than {limit} bytes").
Status verify_minisign_descriptor(int fd, std::string_view signature_text, std::string_view public_key_text,
                                  uint64_t limit);

// ---- Sidecar verification ---------------------------------------------------------------------

// The built-in verification public key (base64 of a minisign public-key file).
std::string_view sidecar_public_key();

// One pass over the file: SHA-256 compared case-insensitively with `expected_sha256`, and, when a
// signature (base64 text) is given, its minisign verification with the built-in key. A bad key or
// signature text, or a signature of another key, is reported before the file is opened.
Status verify_sidecar_file(const fs::path& file, std::string_view expected_sha256,
                           const std::optional<std::string>& signature);
// The same with an explicit public key (base64 of a minisign public-key file).
Status verify_sidecar_file_with_key(const fs::path& file, std::string_view expected_sha256,
                                    const std::optional<std::string>& signature,
                                    std::string_view public_key_base64);

// Files are opened once, as regular files only (a link, a FIFO or a device is refused with the
// metadata message, never followed, waited on or read forever), and checked through that one open
// file. The open_verified_* forms hand the descriptor back, so that what is then started is the
// file whose bytes were verified, whatever its path names by then.
//
// An installed executable against its state record: size, then digest and signature. A record
// without a signature is refused: an unsigned slot never runs.
Result<platform::UniqueFd> open_verified_installed_slot(const fs::path& executable, const InstalledSlot& record);
Status verify_installed_slot(const fs::path& executable, const InstalledSlot& record);
// A downloaded file against its (validated) release manifest: size, then digest and signature.
Result<platform::UniqueFd> open_verified_download(const fs::path& file, const SidecarReleaseManifest& manifest);
Status verify_downloaded_file(const fs::path& file, const SidecarReleaseManifest& manifest);

// Test seam: replaces the built-in key for the sidecar wrappers (empty text restores it).
void set_sidecar_public_key_for_tests(std::string public_key_base64);

}  // namespace brivane::component
