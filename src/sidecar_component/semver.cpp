#include "sidecar_component/semver.h"

#include <algorithm>
#include <cstdio>

namespace brivane::component {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

std::string describe_char(char c) {
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
    return std::string("'") + buf + "'";
  }
  return std::string("'") + c + "'";
}

// Reads one numeric component from `pos`, stopping at the first non-digit.
Result<uint64_t> read_number(std::string_view s, size_t& pos, const char* what) {
  size_t begin = pos;
  while (pos < s.size() && is_digit(s[pos])) ++pos;
  if (pos == begin) {
    if (begin >= s.size()) return err(std::string("unexpected end of input while parsing ") + what);
    return err("unexpected character " + describe_char(s[begin]) + " while parsing " + what);
  }
  if (pos - begin > 1 && s[begin] == '0') return err(std::string("invalid leading zero in ") + what);
  uint64_t value = 0;
  for (size_t i = begin; i < pos; ++i) {
    uint64_t digit = static_cast<uint64_t>(s[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) return err(std::string("value of ") + what + " exceeds u64::MAX");
    value = value * 10 + digit;
  }
  return value;
}

Status expect_dot(std::string_view s, size_t& pos, const char* after) {
  if (pos >= s.size()) return err(std::string("unexpected end of input while parsing ") + after);
  if (s[pos] != '.') return err("unexpected character " + describe_char(s[pos]) + " after " + after);
  ++pos;
  return {};
}

// Dot-separated identifiers up to `stop` (or the end).
Result<std::vector<std::string>> read_identifiers(std::string_view s, size_t& pos, char stop, bool pre) {
  const char* what = pre ? "pre-release identifier" : "build metadata";
  std::vector<std::string> out;
  for (;;) {
    size_t begin = pos;
    while (pos < s.size() && is_ident_char(s[pos])) ++pos;
    std::string_view ident = s.substr(begin, pos - begin);
    if (ident.empty()) {
      if (pos < s.size() && s[pos] != '.' && s[pos] != stop)
        return err("unexpected character " + describe_char(s[pos]) + " in " + what);
      return err(std::string("empty identifier segment in ") + what);
    }
    if (pre && ident.size() > 1 && ident[0] == '0' && all_digits(ident))
      return err(std::string("invalid leading zero in ") + what);
    out.emplace_back(ident);
    if (pos >= s.size() || s[pos] == stop) return out;
    if (s[pos] != '.') return err("unexpected character " + describe_char(s[pos]) + " in " + what);
    ++pos;
  }
}

// Numeric identifiers compare by value (texts of any length); 0 when equal in value.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    return s.substr(i);
  };
  std::string_view x = strip(a), y = strip(b);
  if (x.size() != y.size()) return x.size() <=> y.size();
  int c = x.compare(y);
  return c <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                         bool leading_zeros) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    bool an = all_digits(a[i]), bn = all_digits(b[i]);
    if (an && bn) {
      auto c = compare_numeric(a[i], b[i]);
      if (c != 0) return c;
      // Equal values: the one with more leading zeros (the longer text) orders above.
      if (leading_zeros && a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      int c = a[i].compare(b[i]);
      if (c != 0) return c <=> 0;
    }
  }
  return a.size() <=> b.size();
}

}  // namespace

Result<SemVer> parse_semver(std::string_view s) {
  SemVer v;
  size_t pos = 0;
  if (s.empty()) return err("empty string, expected a semver version");
  auto major = read_number(s, pos, "major version number");
  if (!major) return major.failure();
  if (auto st = expect_dot(s, pos, "major version number"); !st) return st.failure();
  auto minor = read_number(s, pos, "minor version number");
  if (!minor) return minor.failure();
  if (auto st = expect_dot(s, pos, "minor version number"); !st) return st.failure();
  auto patch = read_number(s, pos, "patch version number");
  if (!patch) return patch.failure();
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (pos < s.size() && s[pos] == '-') {
    ++pos;
    auto pre = read_identifiers(s, pos, '+', true);
    if (!pre) return pre.failure();
    v.pre = std::move(pre).value();
  }
  if (pos < s.size() && s[pos] == '+') {
    ++pos;
    auto build = read_identifiers(s, pos, '\0', false);
    if (!build) return build.failure();
    v.build = std::move(build).value();
  }
  if (pos < s.size()) return err("unexpected character " + describe_char(s[pos]) + " after patch version number");
  return v;
}

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release orders above any of its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre, false); c != 0) return c;
  // Tie-break on build metadata: none orders below some.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_identifiers(a.build, b.build, true);
}

}  // namespace brivane::component
