/*
 * Checks files against a SHA-256 digest and a minisign signature, using OpenSSL for the digest and
 * libsodium for BLAKE2b and Ed25519. Key and signature texts go through strict base64 decoding and
 * parsing into fixed-size structures, from which a streaming verifier is started. The file is then
 * read in pieces through one descriptor, and every piece feeds the running hashes; the verdict
 * comes only after the last piece. The sidecar entry points wrap this with size checks and their
 * own messages, and some hand the checked descriptor back. The process-wide state is a
 * mutex-guarded key override, which the sidecar wrappers without an explicit key consult on each
 * call.
 */
#include "sidecar_component/integrity.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "brivane/build_settings.h"
#include "core/no_destructor.h"
#include "core/text.h"
#include "platform/fs.h"

namespace brivane::component {

namespace {

// libsodium must be initialised before its other functions are used. The static local makes the
// call happen once, even when several threads arrive together.
void ensure_sodium() {
  static const int ready = sodium_init();
  (void)ready;  // 0 or 1 (already initialised); -1 cannot happen on Linux with /dev/urandom
}

// Strict base64 (RFC 4648, standard alphabet, canonical padding). The error is the decoder's
// description of the first fault.
Result<std::string> base64_decode(std::string_view in) {
  // Maps a symbol to its 6-bit value, or -1 for anything outside the alphabet, '=' included.
  // Padding therefore has to be counted and cut off before the decoding loop uses this.
  auto value_of = [](unsigned char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(in.size() / 4 * 3);
  size_t padding = 0;
  // First pass: validates every symbol and counts the padding, so the second pass can decode
  // without checking. White space inside the text is refused here too; callers trim only the ends.
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '=') {
      ++padding;
      continue;
    }
    // A data symbol after padding is as invalid as a foreign one: "TQ=A" fails with symbol 65,
    // offset 3.
    if (padding > 0 || value_of(c) < 0) {
      return err("invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i));
    }
  }
  // Unpadded input is refused: "TQ" has length 2 and fails, while "TQ==" passes. Empty input
  // passes and decodes to an empty string.
  if (in.size() % 4 != 0) return err("invalid length " + std::to_string(in.size()));
  if (padding > 2) return err("invalid padding");
  uint32_t acc = 0;
  size_t data = in.size() - padding;
  for (size_t i = 0; i < data; ++i) {
    // Each symbol shifts in 6 bits, so four symbols fill 24 bits, which leave as three bytes,
    // highest first.
    acc = (acc << 6) | static_cast<uint32_t>(value_of(static_cast<unsigned char>(in[i])));
    if (i % 4 == 3) {
      out.push_back(static_cast<char>((acc >> 16) & 0xFF));
      out.push_back(static_cast<char>((acc >> 8) & 0xFF));
      out.push_back(static_cast<char>(acc & 0xFF));
      // Cleared so that the tail below sees only the bits of the last, incomplete group.
      acc = 0;
    }
  }
  size_t rest = data % 4;
  if (rest == 2) {
    // Two symbols carry 12 bits for one byte, and the 4 spare bits must be zero, or several texts
    // would decode to the same bytes. "TQ==" gives 19, 16, so acc is 1232 and 1232 >> 4 is 77,
    // "M"; "TR==" gives 1233, whose low bit is set, and fails.
    if (acc & 0x0F) return err("invalid last symbol " + std::to_string(static_cast<unsigned char>(in[data - 1])) + ", offset " + std::to_string(data - 1));
    out.push_back(static_cast<char>((acc >> 4) & 0xFF));
  } else if (rest == 3) {
    // Three symbols carry 18 bits for two bytes, leaving 2 spare bits that must be zero. "TWE="
    // gives 19, 22, 4, so acc is 79236, which yields 77 and 97, "Ma".
    if (acc & 0x03) return err("invalid last symbol " + std::to_string(static_cast<unsigned char>(in[data - 1])) + ", offset " + std::to_string(data - 1));
    out.push_back(static_cast<char>((acc >> 10) & 0xFF));
    out.push_back(static_cast<char>((acc >> 2) & 0xFF));
  } else if (rest == 1) {
    return err("invalid length " + std::to_string(in.size()));
  }
  return out;
}

// The lines of a text, split at "\n" with a "\r" before it removed; trailing empty lines dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into `text`, so they are valid only as long as the caller's buffer.
  std::vector<std::string_view> lines;
  size_t start = 0;
  // With `<=`, a text ending in "\n" yields one more empty line, and an empty text yields a single
  // empty line; the trimming below removes both. "a\r\nb\n" gives "a", "b" and "", and ends as two
  // lines. Empty lines in the middle stay and count, which matters to the parsers that expect an
  // exact number of lines.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Both prefixes end in a space, which is part of the match: a comment line without it is not
// recognised.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Decodes one base64 line of a minisign file and insists on its exact size. The parsers rely on
// this when they copy from fixed offsets without further bounds checks. `what` names the field in
// the error.
Result<std::string> decode_binary(std::string_view base64, size_t expected_size, std::string_view what) {
  auto bytes = base64_decode(text::trim(base64));
  if (!bytes.ok()) return err("invalid encoding of the " + std::string(what) + ": " + bytes.error());
  if (bytes->size() != expected_size) {
    return err("invalid " + std::string(what) + " length " + std::to_string(bytes->size()) + ", expected " +
               std::to_string(expected_size));
  }
  return bytes;
}

// Walks from the last byte to the first, so an id stored as 01 00 00 00 00 00 00 00 reads
// "0000000000000001".
std::string hex_key_id(const std::array<unsigned char, 8>& id) {
  // minisign shows key ids as the little-endian 64-bit number in upper-case hexadecimal.
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out.push_back(digits[id[static_cast<size_t>(i)] >> 4]);
    out.push_back(digits[id[static_cast<size_t>(i)] & 0x0F]);
  }
  return out;
}

// Only `expected` is folded to lower case; `actual_lower` must already be lower case or equal
// digests would compare as different. A different length, such as an empty expected digest, is a
// mismatch.
bool digest_matches(std::string_view expected, std::string_view actual_lower) {
  if (expected.size() != actual_lower.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    char c = expected[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != actual_lower[i]) return false;
  }
  return true;
}

// Owns one OpenSSL digest context for one file. Copying is deleted because two owners would free
// the same context. hex() finalises the digest, so it comes last, after every update().
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const unsigned char* data, size_t size) { EVP_DigestUpdate(ctx_, data, size); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    return text::to_hex(md, len);
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Reads an open file once, from its first byte, in kVerifyBufferSize pieces and hands every piece
// to `consume`; a file that holds more than `limit` bytes (it may grow while it is read) fails
// there. The error is the system's text, or "file is larger than {limit} bytes".
template <class Consume>
Status read_whole_file(int fd, Consume consume, uint64_t limit = UINT64_MAX) {
  std::vector<unsigned char> buffer(kVerifyBufferSize, 0);
  uint64_t offset = 0;
  for (;;) {
    // pread takes an explicit offset, so reading starts at byte 0 wherever the descriptor's
    // position stands, and leaves that position untouched for whoever uses the descriptor next.
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0) {
      // An interrupted read delivered nothing and `offset` has not moved, so the same read is
      // simply repeated.
      if (errno == EINTR) continue;
      return err(platform::os_error_text(errno));
    }
    if (n == 0) return {};
    // `offset` never exceeds `limit`, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes read, a piece of 3 fails before it reaches `consume`; a piece of 2 passes, and a file
    // of exactly `limit` bytes succeeds at the following end of file.
    if (static_cast<uint64_t>(n) > limit - offset) return err("file is larger than " + std::to_string(limit) + " bytes");
    consume(buffer.data(), static_cast<size_t>(n));
    // Advances by what was actually read, so short reads leave no gap.
    offset += static_cast<uint64_t>(n);
  }
}

// Guards key_override, which may be replaced by one thread while another verifies.
std::mutex key_override_mutex;
NoDestructor<std::string> key_override;

}  // namespace

// Removes the outer base64 layer, which wraps the whole text of a minisign file. The key and
// signature lines inside that text are base64 again and are decoded later by the parsers.
Result<std::string> decode_base64_text(std::string_view input, std::string_view label) {
  auto bytes = base64_decode(text::trim(input));
  if (!bytes.ok()) return err(text::with_cause("解码" + std::string(label) + "失败", bytes.error()));
  if (!text::is_valid_utf8(bytes.value())) {
    return err(text::with_cause(std::string(label) + "不是 UTF-8 文本", "invalid utf-8 sequence"));
  }
  return bytes;
}

// ---- minisign ---------------------------------------------------------------------------------

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  auto lines = split_lines(file_text);
  std::string_view key_line;
  // A lone comment line is not taken for a bare key: it falls through to the format error instead
  // of failing as bad base64.
  if (lines.size() == 1 && !lines[0].starts_with(kUntrustedPrefix)) {
    key_line = lines[0];
  } else if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) {
    key_line = lines[1];
  } else {
    return err("invalid public key file: expected an untrusted comment line and a key line");
  }
  // 42 bytes: the algorithm in 0 to 1, the key id in 2 to 9 and the Ed25519 public key in 10 to
  // 41.
  auto bytes = decode_binary(key_line, 42, "public key");
  if (!bytes.ok()) return bytes.failure();
  if (bytes->compare(0, 2, "Ed") != 0) return err("unsupported public key algorithm");
  MinisignPublicKey key;
  std::copy_n(reinterpret_cast<const unsigned char*>(bytes->data()) + 2, 8, key.key_id.begin());
  std::copy_n(reinterpret_cast<const unsigned char*>(bytes->data()) + 10, 32, key.key.begin());
  return key;
}

// The four lines are the untrusted comment, the signature, the trusted comment and the global
// signature. Trailing empty lines are already dropped, but an empty line between them changes the
// count and fails.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  auto lines = split_lines(file_text);
  if (lines.size() != 4) {
    return err("invalid signature file: expected 4 lines, found " + std::to_string(lines.size()));
  }
  if (!lines[0].starts_with(kUntrustedPrefix)) return err("invalid signature file: missing untrusted comment");
  if (!lines[2].starts_with(kTrustedPrefix)) return err("invalid signature file: missing trusted comment");
  // 74 bytes: the algorithm in 0 to 1, the key id in 2 to 9 and the Ed25519 signature in 10 to 73.
  auto sig = decode_binary(lines[1], 74, "signature");
  if (!sig.ok()) return sig.failure();
  auto global = decode_binary(lines[3], 64, "global signature");
  if (!global.ok()) return global.failure();
  MinisignSignature out;
  std::string_view alg(sig->data(), 2);
  // The two names differ only in case. Legacy "Ed" still parses, with prehashed left false, and it
  // is MinisignVerifier::start that refuses it.
  if (alg == "ED") {
    out.prehashed = true;
  } else if (alg != "Ed") {
    return err("unsupported signature algorithm");
  }
  const auto* raw = reinterpret_cast<const unsigned char*>(sig->data());
  std::copy_n(raw + 2, 8, out.key_id.begin());
  std::copy_n(raw + 10, 64, out.signature.begin());
  // These bytes are covered by the global signature, so beyond the prefix and the line end nothing
  // may be trimmed or normalised here.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(reinterpret_cast<const unsigned char*>(global->data()), 64, out.global_signature.begin());
  return out;
}

// Defined here so that libsodium's types stay out of the header. It holds its own copies of key
// and signature, so the parsed values given to start() may go away while the file is being read.
struct MinisignVerifier::State {
  crypto_generichash_state hash;
  MinisignPublicKey key;
  MinisignSignature signature;
};

MinisignVerifier::MinisignVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete State to
// delete it. A moved-from verifier holds a null state and must not be updated or finished.
MinisignVerifier::MinisignVerifier(MinisignVerifier&&) noexcept = default;
MinisignVerifier& MinisignVerifier::operator=(MinisignVerifier&&) noexcept = default;
MinisignVerifier::~MinisignVerifier() = default;

Result<MinisignVerifier> MinisignVerifier::start(const MinisignPublicKey& key, const MinisignSignature& signature) {
  ensure_sodium();
  // Compared first, so a signature made with another key is reported with both ids rather than as
  // a plain verification failure after the whole file was read.
  if (key.key_id != signature.key_id) {
    return err("incompatible key identifiers: the signature was made with key " + hex_key_id(signature.key_id) +
               ", the public key is " + hex_key_id(key.key_id));
  }
  if (!signature.prehashed) {
    return err("legacy (non-prehashed) signatures are not supported; sign with a prehashed signature");
  }
  auto state = std::make_unique<State>();
  state->key = key;
  state->signature = signature;
  // Unkeyed BLAKE2b with a 64-byte result. The output length is an input to BLAKE2b itself, so
  // finish() has to ask for the same length.
  crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  return MinisignVerifier(std::move(state));
}

void MinisignVerifier::update(const unsigned char* data, size_t size) {
  crypto_generichash_update(&state_->hash, data, size);
}

Status MinisignVerifier::finish() {
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state_->hash, digest, sizeof digest);
  const auto& sig = state_->signature;
  // The signed message is the 64-byte hash, not the file, which is why the file can be streamed
  // instead of held in memory.
  if (crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, state_->key.key.data()) != 0) {
    return err("signature verification failed");
  }
  // The global signature covers the 64 raw signature bytes followed directly by the comment text:
  // a 20-byte comment makes an 84-byte message. It ties the comment to this signature, so a
  // comment taken from another signature file fails.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), state_->key.key.data()) != 0) {
    return err("global signature verification failed: the trusted comment does not match its signature");
  }
  return {};
}

namespace {

// The verifier of a signature with a key (their file texts), before any file is read.
Result<MinisignVerifier> start_minisign(std::string_view signature_text, std::string_view public_key_text) {
  auto key = parse_minisign_public_key(public_key_text);
  if (!key.ok()) return key.failure();
  auto sig = parse_minisign_signature(signature_text);
  if (!sig.ok()) return sig.failure();
  return MinisignVerifier::start(key.value(), sig.value());
}

// A failed or over-limit read returns its own error before finish(), since a partial hash would
// only show up as a misleading signature failure.
Status finish_minisign(MinisignVerifier& verifier, int fd, uint64_t limit) {
  auto read = read_whole_file(fd, [&](const unsigned char* data, size_t n) { verifier.update(data, n); }, limit);
  if (!read.ok()) return read;
  return verifier.finish();
}

}  // namespace

// Both texts are parsed and their key ids compared before the file is opened, so a bad key or
// signature is reported even when the file does not exist.
Status verify_minisign_file(const fs::path& file, std::string_view signature_text, std::string_view public_key_text) {
  auto verifier = start_minisign(signature_text, public_key_text);
  if (!verifier.ok()) return verifier.failure();
  auto fd = platform::open_regular_file(file, O_RDONLY);
  if (!fd.ok()) return fd.failure();
  return finish_minisign(verifier.value(), fd->get(), UINT64_MAX);
}

// Only reads through `fd`: the descriptor is not closed here and its position does not move.
Status verify_minisign_descriptor(int fd, std::string_view signature_text, std::string_view public_key_text,
                                  uint64_t limit) {
  auto verifier = start_minisign(signature_text, public_key_text);
  if (!verifier.ok()) return verifier.failure();
  return finish_minisign(verifier.value(), fd, limit);
}

// ---- Sidecar verification ---------------------------------------------------------------------

std::string_view sidecar_public_key() { return build::kMinisignPubkey; }

// Affects current_public_key() from the next call on; sidecar_public_key() keeps returning the
// built-in key.
void set_sidecar_public_key_for_tests(std::string public_key_base64) {
  std::lock_guard lk(key_override_mutex);
  *key_override = std::move(public_key_base64);
}

namespace {
// Returns a copy made under the lock, so the caller's text stays valid if the override is replaced
// meanwhile.
std::string current_public_key() {
  std::lock_guard lk(key_override_mutex);
  return key_override->empty() ? std::string(sidecar_public_key()) : *key_override;
}
}  // namespace

namespace {

// Steps 1 and 2: the key, decoded anew on every call, and the verifier of the signature when one
// is given; all of it before the file is read.
Result<std::optional<MinisignVerifier>> prepare_verifier(const std::optional<std::string>& signature,
                                                         std::string_view public_key_base64) {
  // The key is decoded and parsed even when there is no signature to check, so a malformed key
  // also fails a digest-only verification.
  auto key_text = decode_base64_text(public_key_base64, "Sidecar 公钥");
  if (!key_text.ok()) return key_text.failure();
  auto key = parse_minisign_public_key(key_text.value());
  if (!key.ok()) return err(text::with_cause("解析 Sidecar 公钥失败", key.error()));
  // An empty optional means success without a verifier: check_content then compares the digest
  // alone.
  if (!signature) return std::optional<MinisignVerifier>{};
  auto sig_text = decode_base64_text(*signature, "Sidecar 签名");
  if (!sig_text.ok()) return sig_text.failure();
  auto sig = parse_minisign_signature(sig_text.value());
  if (!sig.ok()) return err(text::with_cause("解析 Sidecar 签名失败", sig.error()));
  auto started = MinisignVerifier::start(key.value(), sig.value());
  if (!started.ok()) return err(text::with_cause("初始化 Sidecar 签名校验失败", started.error()));
  return std::optional<MinisignVerifier>(std::move(started).value());
}

// Steps 4 to 6 over an open file: one pass feeding the digest and the signature's hash, then the
// digest, then the signature.
Status check_content(int fd, std::string_view expected_sha256, std::optional<MinisignVerifier>& verifier) {
  Sha256 sha;
  // Both hashes are fed from the same buffer in the same pass, so digest and signature are judged
  // on identical bytes even if the file changes on disk.
  auto read = read_whole_file(fd, [&](const unsigned char* data, size_t n) {
    sha.update(data, n);
    if (verifier) verifier->update(data, n);
  });
  if (!read.ok()) return err(text::with_cause("读取 Sidecar 校验失败", read.error()));
  std::string digest = sha.hex();
  // The digest is decided first: content that fails both checks is reported as a digest mismatch.
  // The message shows the expected digest as it was given and the computed one as calculated.
  if (!digest_matches(expected_sha256, digest)) {
    return err("Sidecar SHA-256 校验失败：期望 " + std::string(expected_sha256) + "，实际 " + digest);
  }
  if (verifier) {
    auto verdict = verifier->finish();
    if (!verdict.ok()) return err(text::with_cause("Sidecar 签名校验失败", verdict.error()));
  }
  return {};
}

// A file opened for verification: a regular file, no link followed, never waited on; and its
// length. `metadata_failed` is the message for a file that cannot be opened or measured.
Result<std::pair<platform::UniqueFd, uint64_t>> open_for_verification(const fs::path& path,
                                                                      std::string_view metadata_failed) {
  auto fd = platform::open_regular_file(path, O_RDONLY);
  if (!fd.ok()) return err(text::with_cause(metadata_failed, fd.error()));
  struct stat st {};
  // Measured on the open descriptor, not the path, so the length belongs to the very file that is
  // hashed later.
  if (::fstat(fd->get(), &st) != 0) return err(text::with_cause(metadata_failed, platform::os_error_text(errno)));
  return std::pair{std::move(fd).value(), static_cast<uint64_t>(st.st_size)};
}

// Digest and signature of an open file whose size already checked out.
Result<platform::UniqueFd> verified(platform::UniqueFd fd, std::string_view expected_sha256,
                                    const std::optional<std::string>& signature) {
  // Reached with the file already open and its size accepted, so here a bad key or signature text
  // is reported after a size mismatch, unlike in verify_sidecar_file.
  auto verifier = prepare_verifier(signature, current_public_key());
  if (!verifier.ok()) return verifier.failure();
  if (auto content = check_content(fd.get(), expected_sha256, verifier.value()); !content.ok()) return content.failure();
  // Ownership goes back to the caller only on success; on a failure above, the descriptor ends
  // with this function.
  return fd;
}

}  // namespace

Status verify_sidecar_file(const fs::path& file, std::string_view expected_sha256,
                           const std::optional<std::string>& signature) {
  return verify_sidecar_file_with_key(file, expected_sha256, signature, current_public_key());
}

// Uses exactly the key it is given; a test override plays no part here.
Status verify_sidecar_file_with_key(const fs::path& file, std::string_view expected_sha256,
                                    const std::optional<std::string>& signature,
                                    std::string_view public_key_base64) {
  auto verifier = prepare_verifier(signature, public_key_base64);
  if (!verifier.ok()) return verifier.failure();
  auto fd = platform::open_regular_file(file, O_RDONLY);
  if (!fd.ok()) return err(text::with_cause("打开 Sidecar 校验失败", fd.error()));
  return check_content(fd->get(), expected_sha256, verifier.value());
}

Result<platform::UniqueFd> open_verified_installed_slot(const fs::path& executable, const InstalledSlot& record) {
  auto opened = open_for_verification(executable, "读取已安装 Sidecar 文件信息失败");
  if (!opened.ok()) return opened.failure();
  // Binds references into `opened`, so the move below takes the descriptor out of it rather than
  // out of a copy.
  auto& [fd, length] = opened.value();
  // The size costs no reading, so a truncated or replaced file is turned away before any hashing.
  if (length != record.size) return err("已安装 Sidecar 文件大小与状态记录不一致");
  // A slot is only ever run with a verified signature; a record without one may have been planted.
  if (!record.signature) return err("已安装 Sidecar 缺少签名记录，无法确认文件来源");
  return verified(std::move(fd), record.sha256, record.signature);
}

Result<platform::UniqueFd> open_verified_download(const fs::path& file, const SidecarReleaseManifest& manifest) {
  auto opened = open_for_verification(file, "读取 Sidecar 文件信息失败");
  if (!opened.ok()) return opened.failure();
  auto& [fd, length] = opened.value();
  // Checked before the digest, so an incomplete download is reported with both byte counts instead
  // of as a digest mismatch.
  if (length != manifest.size) {
    return err("Sidecar 文件大小不一致：期望 " + std::to_string(manifest.size) + "，实际 " + std::to_string(length));
  }
  return verified(std::move(fd), manifest.sha256, manifest.signature);
}

// For callers that need only the verdict. Anything about to start the executable should use the
// descriptor form, since the path may name another file once this returns.
Status verify_installed_slot(const fs::path& executable, const InstalledSlot& record) {
  auto fd = open_verified_installed_slot(executable, record);
  if (!fd.ok()) return fd.failure();
  return {};
}

// Runs the same checks as open_verified_download and drops the descriptor, so the result speaks
// only for the bytes read during this call.
Status verify_downloaded_file(const fs::path& file, const SidecarReleaseManifest& manifest) {
  auto fd = open_verified_download(file, manifest);
  if (!fd.ok()) return fd.failure();
  return {};
}

}  // namespace brivane::component
