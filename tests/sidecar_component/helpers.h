#pragma once
// Shared fixtures of the component tests: scratch directories, files, and keys and signatures
// made by the real minisign tool.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sidecar_component/integrity.h"
#include "sidecar_component/mod.h"

namespace brivane::component::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Runs a shell command and gives its standard output; fails the test on a non-zero exit.
inline std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int rc = ::pclose(pipe);
  EXPECT_EQ(rc, 0) << command;
  return out;
}

inline std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

inline std::string base64_of_file(const fs::path& p) {
  std::string out = run("base64 -w0 " + quote(p));
  return out;
}

// The SHA-256 of a file as `sha256sum` prints it.
inline std::string sha256sum(const fs::path& p) { return run("sha256sum " + quote(p)).substr(0, 64); }

// A fresh directory, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "brivane-component-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A minisign key pair made by the minisign tool (no password).
class MinisignKey {
 public:
  explicit MinisignKey(const fs::path& dir, const std::string& name) {
    pub_ = dir / (name + ".pub");
    sec_ = dir / (name + ".key");
    run("minisign -G -W -f -p " + quote(pub_) + " -s " + quote(sec_) + " </dev/null >/dev/null");
  }
  // Base64 of the public-key file, as the build setting holds it.
  std::string public_key_base64() const { return base64_of_file(pub_); }
  std::string public_key_text() const { return read_text(pub_); }
  // Signs `file` and gives the signature file's text; legacy = the old non-prehashed format.
  std::string sign_text(const fs::path& file, bool legacy = false, const std::string& trusted = "release") const {
    fs::path sig = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quote(sec_) + " -m " + quote(file) + " -x " +
        quote(sig) + " -t '" + trusted + "' </dev/null >/dev/null");
    return read_text(sig);
  }
  // The signature as a base64 text (the form records and manifests hold).
  std::string sign(const fs::path& file, bool legacy = false) const {
    fs::path sig = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
    sign_text(file, legacy);
    return base64_of_file(sig);
  }

 private:
  fs::path pub_;
  fs::path sec_;
};

// A test suite whose files are signed with a key made for it, trusted in place of the built-in
// key while the suite runs.
class SignedSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new ScratchDir();
    key_ = new MinisignKey(keys_->path(), "release");
    set_sidecar_public_key_for_tests(key_->public_key_base64());
  }
  static void TearDownTestSuite() {
    set_sidecar_public_key_for_tests("");
    delete key_;
    delete keys_;
  }

  static inline ScratchDir* keys_;
  static inline MinisignKey* key_;
};

// Standard base64 of a text.
inline std::string base64(std::string_view text) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                 static_cast<unsigned char>(text[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (size_t rest = text.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(text[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(text[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Deterministic pseudo-random content of a given size.
inline std::string sample_bytes(size_t size, unsigned seed = 7) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return s;
}

// An installed record of `file` as the installer would write it.
inline InstalledSlot record_for(const fs::path& file, const MinisignKey& key, const std::string& version) {
  InstalledSlot r;
  r.version = version;
  r.protocol_version = 1;
  r.size = fs::file_size(file);
  r.sha256 = sha256sum(file);
  r.signature = key.sign(file);
  r.installed_at = 1700000000;
  return r;
}

}  // namespace brivane::component::testing
