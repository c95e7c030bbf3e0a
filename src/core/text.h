#pragma once
// Text rules shared by the host: white space, error-text composition, HTTP status lines, UTF-8.
#include <string>
#include <string_view>
#include <vector>

namespace brivane::text {

// The full-width colon that joins a message to its cause, and the full-width semicolon that
// joins several messages.
inline constexpr std::string_view kCauseSeparator = "：";
inline constexpr std::string_view kListSeparator = "；";

// True for a code point with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// Removes leading and trailing Unicode White_Space characters (the input must be UTF-8;
// invalid bytes are never white space).
std::string_view trim(std::string_view s);
// True when the text is empty after trim().
bool is_blank(std::string_view s);

// "{message}：{cause}".
std::string with_cause(std::string_view message, std::string_view cause);
// The messages joined with "；".
std::string join_messages(const std::vector<std::string>& messages);

// "404 Not Found"; a code without a canonical reason phrase gives "{code} <unknown status code>".
std::string http_status_text(int code);

bool is_valid_utf8(std::string_view s);
// Decodes UTF-8, replacing each invalid sequence with U+FFFD (maximal subparts, as WHATWG/Unicode).
std::string utf8_lossy(std::string_view s);

// Lower-case hexadecimal of the bytes.
std::string to_hex(const unsigned char* data, size_t size);

}  // namespace brivane::text
