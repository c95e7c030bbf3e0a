#pragma once
// A small writer of Windows shell-link (.lnk) files for tests: the 76-byte header, an optional
// LinkInfo (local base path and common path suffix, ANSI and optionally Unicode), optional string
// data and an optional environment-variable block, as the published shell-link format lays them out.
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace brivane::browser_path::testing {

struct LnkSpec {
  std::optional<std::string> local_base_path = {};  // LinkInfo VolumeIDAndLocalBasePath
  std::string common_path_suffix = {};
  bool unicode_link_info = false;                   // also write the Unicode paths (header size 0x24)
  std::optional<std::string> env_target = {};       // EnvironmentVariableDataBlock (HasExpString)
  std::optional<std::string> description = {};      // StringData NAME_STRING (Unicode)
  bool truncate_link_info = false;             // cut the file in the middle of the LinkInfo
};

class LnkWriter {
 public:
  static std::string build(const LnkSpec& spec) {
    LnkWriter w;
    uint32_t flags = 0x80;  // IsUnicode
    if (spec.local_base_path) flags |= 0x02;
    if (spec.description) flags |= 0x04;
    if (spec.env_target) flags |= 0x200;
    w.u32(0x4C);
    // LinkCLSID {00021401-0000-0000-C000-000000000046}
    w.u32(0x00021401);
    w.u16(0);
    w.u16(0);
    for (uint8_t b : {0xC0, 0, 0, 0, 0, 0, 0, 0x46}) w.u8(b);
    w.u32(flags);
    w.u32(0x20);              // FileAttributes: archive
    for (int i = 0; i < 3; ++i) w.u64(0x01D9000000000000ULL);  // creation, access, write times
    w.u32(4096);              // FileSize
    w.u32(0);                 // IconIndex
    w.u32(1);                 // ShowCommand: normal
    w.u16(0);                 // HotKey
    w.u16(0);
    w.u32(0);
    w.u32(0);
    if (spec.local_base_path) {
      std::string info = link_info(*spec.local_base_path, spec.common_path_suffix, spec.unicode_link_info);
      if (spec.truncate_link_info) {
        w.out_ += info.substr(0, info.size() / 2);
        return w.out_;
      }
      w.out_ += info;
    }
    if (spec.description) w.counted_utf16(*spec.description);
    if (spec.env_target) {
      // EnvironmentVariableDataBlock: size 0x314, signature 0xA0000001, 260 ANSI bytes, 520 Unicode bytes.
      w.u32(0x314);
      w.u32(0xA0000001);
      std::string ansi = *spec.env_target;
      ansi.resize(260, '\0');
      w.out_ += ansi;
      std::string wide = utf16(*spec.env_target);
      wide.resize(520, '\0');
      w.out_ += wide;
    }
    w.u32(0);  // TerminalBlock
    return w.out_;
  }

  static void write(const std::string& path, const LnkSpec& spec) {
    std::ofstream(path, std::ios::binary) << build(spec);
  }

  // UTF-8 to UTF-16LE bytes.
  static std::string utf16(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      uint32_t cp;
      size_t n;
      if (c < 0x80) { cp = c; n = 1; }
      else if ((c >> 5) == 6) { cp = c & 0x1F; n = 2; }
      else if ((c >> 4) == 14) { cp = c & 0x0F; n = 3; }
      else { cp = c & 0x07; n = 4; }
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      i += n;
      auto unit = [&](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
      };
      if (cp >= 0x10000) {
        cp -= 0x10000;
        unit(0xD800 | (cp >> 10));
        unit(0xDC00 | (cp & 0x3FF));
      } else {
        unit(cp);
      }
    }
    return out;
  }

 private:
  static std::string link_info(const std::string& base, const std::string& suffix, bool unicode) {
    const uint32_t header = unicode ? 0x24 : 0x1C;
    LnkWriter volume;
    volume.u32(0x11);          // VolumeIDSize: 16 bytes + an empty label
    volume.u32(3);             // DRIVE_FIXED
    volume.u32(0x12345678);    // serial number
    volume.u32(0x10);          // VolumeLabelOffset
    volume.u8(0);
    const uint32_t volume_at = header;
    const uint32_t base_at = volume_at + static_cast<uint32_t>(volume.out_.size());
    const uint32_t suffix_at = base_at + static_cast<uint32_t>(base.size()) + 1;
    uint32_t end = suffix_at + static_cast<uint32_t>(suffix.size()) + 1;
    uint32_t base_w_at = 0, suffix_w_at = 0;
    if (unicode) {
      base_w_at = end;
      suffix_w_at = base_w_at + static_cast<uint32_t>(utf16(base).size()) + 2;
      end = suffix_w_at + static_cast<uint32_t>(utf16(suffix).size()) + 2;
    }
    LnkWriter w;
    w.u32(end);        // LinkInfoSize
    w.u32(header);     // LinkInfoHeaderSize
    w.u32(0x01);       // VolumeIDAndLocalBasePath
    w.u32(volume_at);
    w.u32(base_at);
    w.u32(0);          // CommonNetworkRelativeLinkOffset
    w.u32(suffix_at);
    if (unicode) {
      w.u32(base_w_at);
      w.u32(suffix_w_at);
    }
    w.out_ += volume.out_;
    // ANSI copies: the bytes as given (tests use ASCII here unless the Unicode copy is written).
    w.out_ += base;
    w.u8(0);
    w.out_ += suffix;
    w.u8(0);
    if (unicode) {
      w.out_ += utf16(base);
      w.u16(0);
      w.out_ += utf16(suffix);
      w.u16(0);
    }
    return w.out_;
  }

  void counted_utf16(const std::string& s) {
    std::string w = utf16(s);
    u16(static_cast<uint16_t>(w.size() / 2));
    out_ += w;
  }
  void u8(uint8_t v) { out_ += static_cast<char>(v); }
  void u16(uint16_t v) {
    u8(v & 0xFF);
    u8(v >> 8);
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  }

  std::string out_;
};

}  // namespace brivane::browser_path::testing
