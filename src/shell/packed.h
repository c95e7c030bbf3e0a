#pragma once
// The packed interface: every file of the single-page interface, brotli-compressed, in a constant
// table generated at build time by tools/packer, with the SHA-256 hashes of its scripts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brivane::shell {

struct PackedFile {
  std::string_view path;  // absolute key, begins with "/"
  const unsigned char* data;  // brotli stream
  size_t size;  // compressed bytes
  size_t raw_size;  // uncompressed bytes
};

// Extra hashes of one page's inline scripts.
struct PageScriptHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

struct PackedInterface {
  std::span<const PackedFile> files;
  // Open-addressing table over `files`: slot value is index + 1, 0 for an empty slot. Its size is
  // a power of two; probing is linear from packed_key_hash(key).
  std::span<const uint32_t> slots;
  std::span<const std::string_view> script_hashes;  // "'sha256-<base64>'" per script
  std::span<const PageScriptHashes> page_script_hashes;

  // Constant-time lookup without allocation.
  const PackedFile* find(std::string_view key) const {
    if (slots.empty()) return nullptr;
    const size_t mask = slots.size() - 1;
    for (size_t i = packed_key_hash(key) & mask, n = 0; n < slots.size(); i = (i + 1) & mask, ++n) {
      uint32_t v = slots[i];
      if (v == 0) return nullptr;
      if (files[v - 1].path == key) return &files[v - 1];
    }
    return nullptr;
  }

  // Every script hash, then the page's own inline-script hashes.
  std::span<const std::string_view> page_hashes(std::string_view key) const {
    for (const auto& p : page_script_hashes)
      if (p.path == key) return p.hashes;
    return {};
  }

  // FNV-1a over the key bytes; the packer uses the same function to place the keys.
  static constexpr uint32_t packed_key_hash(std::string_view key) {
    uint32_t h = 2166136261u;
    for (unsigned char c : key) {
      h ^= c;
      h *= 16777619u;
    }
    return h;
  }
};

// Decompresses one packed file; nullopt when the stream is damaged.
std::optional<std::string> unpack(const PackedFile& file);

}  // namespace brivane::shell
