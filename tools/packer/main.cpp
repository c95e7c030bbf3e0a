// brivane-packer: packs a built interface folder into one C++ source file.
//
//   brivane-packer --name FUNCTION --out FILE.cpp [--quality 0-11] DIR
//
// Every file under DIR becomes an entry keyed by its absolute path ("/index.html",
// "/assets/x.js"), compressed with brotli. The SHA-256 hash of every script (".js", ".mjs") is
// recorded as "'sha256-<base64>'", and each HTML page gets the hashes of its inline scripts. The
// generated source defines `const brivane::shell::PackedInterface& FUNCTION()`.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "shell/packed.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string key;
  std::string raw;
  std::string packed;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

std::string compress(const std::string& raw, int quality) {
  size_t out_size = BrotliEncoderMaxCompressedSize(raw.size());
  if (out_size == 0) out_size = raw.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

bool is_script(const std::string& key) {
  return key.ends_with(".js") || key.ends_with(".mjs");
}

// Hashes of the inline scripts (a <script> element without src) of an HTML page.
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::vector<std::string> out;
  static const std::regex script(R"(<script\b([^>]*)>([\s\S]*?)</script\s*>)", std::regex::icase);
  static const std::regex has_src(R"(\bsrc\s*=)", std::regex::icase);
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script); it != std::sregex_iterator(); ++it) {
    if (std::regex_search((*it)[1].str(), has_src)) continue;
    std::string body = (*it)[2].str();
    if (body.empty()) continue;
    out.push_back(sha256_source(body));
  }
  return out;
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

// A byte string as concatenated literals of at most 96 bytes each.
void write_bytes(std::ostream& out, std::string_view bytes) {
  if (bytes.empty()) {
    out << "\"\"";
    return;
  }
  for (size_t i = 0; i < bytes.size(); i += 96) {
    out << "\n    " << cpp_string(bytes.substr(i, 96));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string name, out_path;
  int quality = 11;
  fs::path dir;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--name" && i + 1 < argc) name = argv[++i];
    else if (a == "--out" && i + 1 < argc) out_path = argv[++i];
    else if (a == "--quality" && i + 1 < argc) quality = std::stoi(argv[++i]);
    else dir = a;
  }
  if (name.empty() || out_path.empty() || dir.empty()) {
    std::cerr << "usage: brivane-packer --name FUNCTION --out FILE.cpp [--quality 0-11] DIR\n";
    return 2;
  }
  try {
    if (!fs::is_regular_file(dir / "index.html")) {
      std::cerr << "brivane-packer: " << dir << " has no index.html\n";
      return 1;
    }
    std::vector<Entry> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      std::string rel = fs::relative(e.path(), dir).generic_string();
      Entry entry{"/" + rel, read_all(e.path()), {}};
      entry.packed = compress(entry.raw, quality);
      entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

    size_t slots = 1;
    while (slots < entries.size() * 2) slots <<= 1;
    std::vector<uint32_t> table(slots, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
      size_t s = brivane::shell::PackedInterface::packed_key_hash(entries[i].key) & (slots - 1);
      while (table[s] != 0) s = (s + 1) & (slots - 1);
      table[s] = static_cast<uint32_t>(i + 1);
    }

    std::ostringstream out;
    out << "// Generated by brivane-packer from " << fs::absolute(dir).generic_string() << "; do not edit.\n"
        << "#include \"shell/packed.h\"\n\nnamespace {\n\nusing brivane::shell::PackedFile;\n\n";
    for (size_t i = 0; i < entries.size(); ++i) {
      out << "// " << entries[i].key << "\nconst unsigned char file_" << i << "[] =";
      write_bytes(out, entries[i].packed);
      out << ";\n\n";
    }
    out << "const PackedFile files[] = {\n";
    for (size_t i = 0; i < entries.size(); ++i) {
      out << "    {" << cpp_string(entries[i].key) << ", file_" << i << ", " << entries[i].packed.size() << ", "
          << entries[i].raw.size() << "},\n";
    }
    out << "};\n\nconst uint32_t slots[] = {";
    for (size_t i = 0; i < table.size(); ++i) out << (i % 16 == 0 ? "\n    " : " ") << table[i] << ",";
    out << "\n};\n\nconst std::string_view script_hashes[] = {\n";
    size_t scripts = 0;
    for (const auto& e : entries) {
      if (!is_script(e.key)) continue;
      out << "    " << cpp_string(sha256_source(e.raw)) << ",\n";
      ++scripts;
    }
    if (scripts == 0) out << "    \"\",\n";
    out << "};\n\n";
    std::vector<std::pair<std::string, std::vector<std::string>>> pages;
    for (const auto& e : entries) {
      if (e.key.ends_with(".html")) pages.emplace_back(e.key, inline_script_hashes(e.raw));
    }
    for (size_t i = 0; i < pages.size(); ++i) {
      out << "const std::string_view page_" << i << "[] = {";
      for (const auto& h : pages[i].second) out << cpp_string(h) << ", ";
      if (pages[i].second.empty()) out << "\"\"";
      out << "};\n";
    }
    out << "const brivane::shell::PageScriptHashes pages[] = {\n";
    for (size_t i = 0; i < pages.size(); ++i) {
      out << "    {" << cpp_string(pages[i].first) << ", std::span<const std::string_view>(page_" << i << ", "
          << pages[i].second.size() << ")},\n";
    }
    out << "};\n\n}  // namespace\n\n"
        << "const brivane::shell::PackedInterface& " << name << "() {\n"
        << "  static const brivane::shell::PackedInterface packed{files, slots,\n"
        << "      std::span<const std::string_view>(script_hashes, " << scripts << "), pages};\n"
        << "  return packed;\n}\n";

    std::string text = out.str();
    // Leave an unchanged output alone so that nothing recompiles.
    if (fs::exists(out_path) && read_all(out_path) == text) return 0;
    std::ofstream f(out_path, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f.flush()) {
      std::cerr << "brivane-packer: cannot write " << out_path << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "brivane-packer: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
