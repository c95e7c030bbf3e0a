/*
 * Reads a Windows shell link and works out the path it points to. The file is loaded whole, then
 * walked from front to back with one cursor: header, ID list, LinkInfo, strings, extra blocks. The
 * header's flags say which of the middle parts are there, and each part's size gives the start of
 * the next, so even a part whose content is not used has to be measured in its turn. A part that
 * does not fit in the file ends the reading with a load failure.
 */
#include "platform/shell_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/text.h"
#include "platform/fs.h"

namespace brivane::platform {

namespace {

constexpr uint32_t kHeaderSize = 0x4C;
// {00021401-0000-0000-C000-000000000046} as stored (little-endian fields).
constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Bits of the header's flags field. The string bits, from kHasName to kHasIconLocation, stand in
// the order the strings have in the file.
enum LinkFlags : uint32_t {
  kHasLinkTargetIdList = 0x1,
  kHasLinkInfo = 0x2,
  kHasName = 0x4,
  kHasRelativePath = 0x8,
  kHasWorkingDir = 0x10,
  kHasArguments = 0x20,
  kHasIconLocation = 0x40,
  kIsUnicode = 0x80,
  kForceNoLinkInfo = 0x100,
  kHasExpString = 0x200,
};

// These two are bits of the LinkInfo structure's own flags, not of the header's.
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kCommonNetworkRelativeLinkAndPathSuffix = 0x2;
constexpr uint32_t kEnvironmentVariableBlock = 0xA0000001;
// 8 bytes of size and signature, 260 of 8-bit text and 520 of UTF-16: 788, or 0x314.
constexpr uint32_t kEnvironmentVariableBlockSize = 0x314;
// Shell links are small; anything far larger is not one.
constexpr off_t kMaxLinkFileSize = 4 * 1024 * 1024;

// Also given for a folder, a device or a file above the size limit, none of which is read.
const char* const kNotALink = "文件不是 Windows 快捷方式（文件头无效）";
const char* const kDamaged = "快捷方式文件已损坏（数据不完整）";

// Bounds-checked little-endian reads from the file's bytes.
class Bytes {
 public:
  // Holds only a view: the data must outlive this object.
  explicit Bytes(std::string_view data) : d_(data) {}
  size_t size() const { return d_.size(); }
  // The subtraction comes after the comparison, so nothing wraps for a huge `at` or `n`. With 100
  // bytes, at 98 and n 4 fail, as only 2 are left.
  bool has(size_t at, size_t n) const { return at <= d_.size() && n <= d_.size() - at; }
  std::optional<uint32_t> u16(size_t at) const {
    if (!has(at, 2)) return std::nullopt;
    return static_cast<uint32_t>(byte(at) | (byte(at + 1) << 8));
  }
  std::optional<uint32_t> u32(size_t at) const {
    if (!has(at, 4)) return std::nullopt;
    return byte(at) | (byte(at + 1) << 8) | (byte(at + 2) << 16) | (static_cast<uint32_t>(byte(at + 3)) << 24);
  }
  // A NUL-terminated 8-bit string within [at, end).
  std::optional<std::string> ansi(size_t at, size_t end) const {
    if (at >= end || end > d_.size()) return std::nullopt;
    size_t stop = d_.find('\0', at);
    // The terminator must lie before `end`; a text that runs on into the next structure counts as
    // damaged.
    if (stop == std::string_view::npos || stop >= end) return std::nullopt;
    return text::utf8_lossy(d_.substr(at, stop - at));
  }
  // A NUL-terminated UTF-16LE string within [at, end).
  std::optional<std::string> wide(size_t at, size_t end) const {
    std::u16string units;
    for (size_t p = at;; p += 2) {
      // Also stops at an odd last byte, which cannot hold a unit.
      if (p + 2 > end || !has(p, 2)) return std::nullopt;
      char16_t u = static_cast<char16_t>(byte(p) | (byte(p + 1) << 8));
      if (u == 0) break;
      units.push_back(u);
    }
    return utf16_lossy(units);
  }
  // Fixed-size fields padded with NULs (the environment-variable block).
  std::string ansi_field(size_t at, size_t n) const { return ansi(at, at + n).value_or(text::utf8_lossy(d_.substr(at, n))); }
  std::string wide_field(size_t at, size_t n) const {
    // A field filled to its last unit has no NUL and is then taken whole. The caller must have
    // checked that the field lies in the data, because byte() does not.
    if (auto s = wide(at, at + n)) return *s;
    std::u16string units;
    for (size_t p = at; p + 2 <= at + n; p += 2) units.push_back(static_cast<char16_t>(byte(p) | (byte(p + 1) << 8)));
    return utf16_lossy(units);
  }

  static std::string utf16_lossy(std::u16string_view units) {
    std::string out;
    auto put = [&](uint32_t cp) {
      if (cp < 0x80) {
        out += static_cast<char>(cp);
      } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
    };
    for (size_t i = 0; i < units.size(); ++i) {
      char16_t u = units[i];
      if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
        // A surrogate pair makes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600, written as F0 9F 98 80.
        put(0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
        ++i;
      } else if (u >= 0xD800 && u < 0xE000) {
        // Half a pair on its own has no UTF-8 form and becomes U+FFFD.
        put(0xFFFD);
      } else {
        put(u);
      }
    }
    return out;
  }

 private:
  // Through unsigned char, or a byte from 0x80 up would be sign-extended and spoil the bits above
  // it.
  uint32_t byte(size_t at) const { return static_cast<unsigned char>(d_[at]); }
  std::string_view d_;
};

// %NAME% references replaced by the environment's values; unknown names stay as written.
std::string expand_environment(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t open = s.find('%', i);
    size_t close = open == std::string::npos ? open : s.find('%', open + 1);
    if (close == std::string::npos) break;
    out.append(s, i, open - i);
    std::string name = s.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value) {
      out += value;
      i = close + 1;
    } else {
      out += '%';
      // Only the opening sign is passed over, so the closing one may open the next reference: with
      // TEMP=/tmp and NOPE unset, "%NOPE%TEMP%" becomes "%NOPE/tmp". Values put in are not
      // expanded again.
      i = open + 1;
    }
  }
  out.append(s, i, std::string::npos);
  return out;
}

struct LinkInfoPaths {
  std::string local;    // base path + suffix
  std::string network;  // share name + "\" + suffix
};

// The LinkInfo structure at `at`; nullopt when it is damaged.
std::optional<LinkInfoPaths> read_link_info(const Bytes& b, size_t at, size_t size) {
  const size_t end = at + size;
  // Offsets count from the structure's start. The caller has checked that `size` bytes are there.
  auto header = b.u32(at + 4), flags = b.u32(at + 8), base_off = b.u32(at + 16), net_off = b.u32(at + 20),
       suffix_off = b.u32(at + 24);
  // 0x1C is the seven 32-bit fields up to the suffix offset; the two Unicode offsets exist only in
  // a header of 0x24 or more.
  if (!header || !flags || !base_off || !net_off || !suffix_off || *header < 0x1C || *header > size) return std::nullopt;
  std::optional<uint32_t> base_w_off, suffix_w_off;
  if (*header >= 0x24) {
    base_w_off = b.u32(at + 28);
    suffix_w_off = b.u32(at + 32);
  }
  // The Unicode text wins when it has an offset. No offset at all gives an empty text, while
  // nullopt means one that is outside the structure or unterminated.
  auto text_at = [&](std::optional<uint32_t> wide_off, uint32_t ansi_off) -> std::optional<std::string> {
    if (wide_off && *wide_off) return b.wide(at + *wide_off, end);
    if (ansi_off) return b.ansi(at + ansi_off, end);
    return std::string();
  };
  auto suffix = text_at(suffix_w_off, *suffix_off);
  if (!suffix) return std::nullopt;
  LinkInfoPaths paths;
  if (*flags & kVolumeIdAndLocalBasePath) {
    auto base = text_at(base_w_off, *base_off);
    if (!base) return std::nullopt;
    paths.local = *base + *suffix;
  }
  if (*flags & kCommonNetworkRelativeLinkAndPathSuffix) {
    // CommonNetworkRelativeLink: size, flags, NetNameOffset, DeviceNameOffset, provider type,
    // and the Unicode offsets when NetNameOffset is above 0x14.
    size_t link = at + *net_off;
    auto link_size = b.u32(link), name_off = b.u32(link + 8);
    // The min() keeps the subtraction from wrapping when `link` lies past the end: with end 200, a
    // link at 180 has 20 bytes left and one at 260 has none.
    if (!link_size || !name_off || *link_size > end - std::min(end, link)) return std::nullopt;
    std::optional<std::string> net;
    // The five fixed fields take 0x14 bytes, so a name that starts later leaves room for the
    // Unicode offsets, the first of them at 20.
    if (*name_off > 0x14) {
      auto name_w_off = b.u32(link + 20);
      if (!name_w_off) return std::nullopt;
      net = b.wide(link + *name_w_off, link + *link_size);
    } else {
      net = b.ansi(link + *name_off, link + *link_size);
    }
    if (!net) return std::nullopt;
    // The share name gets a separator, unlike the local base path, which is joined to its suffix
    // as it stands: "\\srv\share" and "a.txt" give "\\srv\share\a.txt".
    paths.network = suffix->empty() ? *net : *net + "\\" + *suffix;
  }
  return paths;
}

ShellLinkTarget failed(ShellLinkTarget::Failure f, std::string cause) {
  ShellLinkTarget t;
  t.failure = f;
  t.cause = std::move(cause);
  return t;
}

Result<std::string> read_small_file(const std::filesystem::path& file) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the file type is checked
  // just after.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return err(os_error_text(errno));
  struct stat st {};
  std::string data;
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode) || st.st_size > kMaxLinkFileSize) {
    ::close(fd);
    return err(kNotALink);
  } else {
    data.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
      ssize_t r = ::read(fd, data.data() + got, data.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) { error = errno; break; }
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    // If the file shrank after fstat, the zero-filled rest is cut off and not parsed as content.
    data.resize(got);
  }
  ::close(fd);
  if (error) return err(os_error_text(error));
  return data;
}

}  // namespace

ShellLinkTarget read_shell_link(const std::filesystem::path& file) {
  using F = ShellLinkTarget::Failure;
  auto data = read_small_file(file);
  if (!data.ok()) return failed(F::Load, data.error());
  const Bytes b(data.value());

  // The length test comes first: the class id and the flags at 20 both lie within these 76 bytes,
  // so the reads that follow need no check of their own.
  if (b.size() < kHeaderSize || b.u32(0) != kHeaderSize || std::memcmp(data.value().data() + 4, kLinkClsid, 16) != 0) {
    return failed(F::Load, kNotALink);
  }
  const uint32_t flags = *b.u32(20);
  size_t pos = kHeaderSize;

  if (flags & kHasLinkTargetIdList) {
    auto size = b.u16(pos);
    if (!size || !b.has(pos + 2, *size)) return failed(F::Load, kDamaged);
    // The stored size leaves out its own two bytes: a list of 80 at 76 ends at 158.
    pos += 2 + *size;
  }

  std::optional<LinkInfoPaths> info;
  if (flags & kHasLinkInfo) {
    auto size = b.u32(pos);
    if (!size || *size < 0x1C || !b.has(pos, *size)) return failed(F::Load, kDamaged);
    // With kForceNoLinkInfo the structure is still stepped over but not read. Its size, unlike the
    // ID list's, includes the size field.
    if (!(flags & kForceNoLinkInfo)) {
      info = read_link_info(b, pos, *size);
      if (!info) return failed(F::Load, kDamaged);
    }
    pos += *size;
  }

  // The strings are counted in characters, not bytes: a count of 10 takes 2 + 20 bytes in Unicode
  // and 2 + 10 otherwise.
  const size_t unit = (flags & kIsUnicode) ? 2 : 1;
  for (uint32_t f : {kHasName, kHasRelativePath, kHasWorkingDir, kHasArguments, kHasIconLocation}) {
    if (!(flags & f)) continue;
    auto count = b.u16(pos);
    if (!count || !b.has(pos + 2, *count * unit)) return failed(F::Load, kDamaged);
    pos += 2 + *count * unit;
  }

  // Extra data blocks up to the terminal block (a size below 4) or the end of the file.
  std::optional<std::string> env_target;
  // Fewer than 4 bytes left also ends the loop, so a missing terminal block is accepted. A block's
  // size includes its own field and is at least 4 here, so `pos` moves on each time.
  while (auto size = b.u32(pos)) {
    if (*size < 4) break;
    if (!b.has(pos, *size)) return failed(F::Load, kDamaged);
    if (b.u32(pos + 4) == kEnvironmentVariableBlock && *size >= kEnvironmentVariableBlockSize) {
      // The UTF-16 field follows the 8-bit one, at 8 + 260 = 268, and is preferred; the 8-bit text
      // serves only when it is empty.
      std::string wide = b.wide_field(pos + 268, 520);
      env_target = wide.empty() ? b.ansi_field(pos + 8, 260) : wide;
    }
    pos += *size;
  }

  ShellLinkTarget t;
  // The environment form comes first, then the local path, then the network one. A link with none
  // of them is no failure: it is returned without a path.
  if ((flags & kHasExpString) && env_target && !env_target->empty()) {
    t.target = expand_environment(*env_target);
  } else if (info && !info->local.empty()) {
    t.target = info->local;
  } else if (info) {
    t.target = info->network;
  }
  return t;
}

}  // namespace brivane::platform
