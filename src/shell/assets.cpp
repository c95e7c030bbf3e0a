/*
 * Turns a request path into the response for one packed page or file. serve_asset normalises the
 * path, tries a fixed list of keys and unpacks the Brotli data of the first match. For an HTML
 * page it then writes fresh nonces into the body and puts the same numbers into a copy of the
 * security policy, so the body and the header of one response belong together and must be sent as
 * a pair. Other files carry no policy header.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <random>
#include <vector>

#include "core/text.h"

namespace brivane::shell {

std::optional<std::string> unpack(const PackedFile& file) {
  std::string out(file.raw_size, '\0');
  // Goes in as the room available and comes back as the bytes written; a result shorter than
  // raw_size counts as a failure too.
  size_t size = out.size();
  if (BrotliDecoderDecompress(file.size, file.data, &size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != file.raw_size) {
    return std::nullopt;
  }
  return out;
}

uint64_t random_nonce() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine();
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Escapes are decoded to bytes first and checked as UTF-8 only at the end, because one character
// can span several escapes: "%C3%A9" becomes "é". An incomplete or non-hex escape such as "%4"
// stays as written, and decoding runs once, so "%2541" gives "%41".
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return text::utf8_lossy(out);
}

// Replaces every placeholder with a fresh nonce and returns the nonces made.
std::vector<uint64_t> fill_nonces(std::string& page, std::string_view placeholder, const NonceSource& nonce) {
  std::vector<uint64_t> made;
  for (size_t at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder, at)) {
    uint64_t n = nonce();
    std::string text = std::to_string(n);
    page.replace(at, placeholder.size(), text);
    at += text.size();
    made.push_back(n);
  }
  return made;
}

void add_sources(config::SecurityPolicy& policy, std::string_view directive, const std::vector<uint64_t>& nonces,
                 std::span<const std::string_view> hashes) {
  // With nothing to add the directive is left as it was, and a missing one is not created: a new
  // script-src or style-src would replace the default-src fallback for that kind of content.
  if (nonces.empty() && hashes.empty()) return;
  config::PolicyDirective* d = nullptr;
  for (auto& x : policy)
    if (x.name == directive) d = &x;
  if (!d) {
    policy.push_back({std::string(directive), {}});
    d = &policy.back();
  }
  bool has_self = false;
  for (const auto& s : d->sources) has_self = has_self || s == "'self'";
  if (!has_self) d->sources.push_back("'self'");
  for (uint64_t n : nonces) d->sources.push_back("'nonce-" + std::to_string(n) + "'");
  for (auto h : hashes) d->sources.emplace_back(h);
}

}  // namespace

std::string asset_path(std::string_view request_path) {
  std::string_view p = request_path;
  // Done before decoding, so only a literal slash is dropped: "/docs/" becomes "docs", while an
  // encoded "%2F" at the end survives.
  if (p.ends_with('/')) p.remove_suffix(1);
  std::string decoded = percent_decode(p);
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string mime_type_of(std::string_view key) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},        {".js", "text/javascript"},     {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"},  {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},        {".gif", "image/gif"},
      {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},       {".webp", "image/webp"},
      {".woff", "font/woff"},        {".woff2", "font/woff2"},       {".ttf", "font/ttf"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},         {".map", "application/json"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  };
  // The comparison is case-sensitive, so "A.PNG" gets the octet-stream default.
  for (auto [ext, type] : types)
    if (key.ends_with(ext)) return std::string(type);
  return "application/octet-stream";
}

Result<Asset> serve_asset(const PackedInterface& packed, const config::SecurityPolicy& policy,
                          std::string_view request_path, const NonceSource& nonce) {
  std::string path = asset_path(request_path);
  const PackedFile* file = nullptr;
  // For "settings" this tries "/settings", "/settings.html", "/settings/index.html", then
  // "/index.html". An unknown path therefore receives the start page, and the lookup fails only
  // when that is not packed either.
  for (std::string key : {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    if ((file = packed.find(key))) break;
  }
  if (!file) return err("asset not found: " + path);
  auto body = unpack(*file);
  if (!body) return err("asset not found: " + path);

  Asset asset{std::string(file->path), mime_type_of(file->path), std::move(*body), std::nullopt};
  if (asset.key.ends_with(".html")) {
    // A copy for this response, so that nonces do not pile up in the caller's policy.
    config::SecurityPolicy served = policy;
    std::vector<std::string_view> hashes(packed.script_hashes.begin(), packed.script_hashes.end());
    for (auto h : packed.page_hashes(asset.key)) hashes.push_back(h);
    auto script_nonces = fill_nonces(asset.body, kScriptNoncePlaceholder, nonce);
    add_sources(served, "script-src", script_nonces, hashes);
    auto style_nonces = fill_nonces(asset.body, kStyleNoncePlaceholder, nonce);
    add_sources(served, "style-src", style_nonces, {});
    asset.csp = config::policy_header(served);
  }
  return asset;
}

}  // namespace brivane::shell
