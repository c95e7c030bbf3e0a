// File verification against keys and signatures made by the minisign tool.
#include "sidecar_component/integrity.h"

#include <gtest/gtest.h>

#include "helpers.h"

namespace brivane::component {
namespace {

using namespace testing;

// One signing key trusted as the built-in key, one foreign key; a file of a few read buffers
// with an odd tail so that the digest and hash cross buffer boundaries.
class Verification : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    key_ = new MinisignKey(dir_->path(), "release");
    other_ = new MinisignKey(dir_->path(), "other");
    file_ = dir_->path() / "sidecar.bin";
    write_text(file_, sample_bytes(3 * kVerifyBufferSize + 12345));
    sha_ = sha256sum(file_);
    sig_ = key_->sign(file_);
    sig_text_ = read_text(file_.string() + ".minisig");
    set_sidecar_public_key_for_tests(key_->public_key_base64());
  }
  static void TearDownTestSuite() {
    set_sidecar_public_key_for_tests("");
    delete other_;
    delete key_;
    delete dir_;
  }

  // A copy of the good file with a changed byte at `offset`.
  fs::path tampered(size_t offset) {
    auto bytes = read_text(file_);
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x01);
    fs::path p = dir_->path() / ("tampered-" + std::to_string(offset));
    write_text(p, bytes);
    return p;
  }
  // The good signature file with one line replaced.
  static std::string with_line(size_t index, const std::string& line) {
    std::string out;
    size_t start = 0;
    for (size_t i = 0; i < 4; ++i) {
      size_t end = sig_text_.find('\n', start);
      out += (i == index ? line : sig_text_.substr(start, end - start)) + "\n";
      start = end + 1;
    }
    return base64(out);
  }

  static inline ScratchDir* dir_;
  static inline MinisignKey* key_;
  static inline MinisignKey* other_;
  static inline fs::path file_;
  static inline std::string sha_;
  static inline std::string sig_;
  static inline std::string sig_text_;
};

TEST_F(Verification, AcceptsTheSignedFileAndTolerantForms) {
  EXPECT_TRUE(verify_sidecar_file(file_, sha_, sig_).ok());
  // Upper-case digest, blanks and a trailing line break around the signature.
  std::string upper = sha_;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto padded = verify_sidecar_file(file_, upper, "  " + sig_ + "\n");
  EXPECT_TRUE(padded.ok()) << padded.error();
  // Without a signature the digest alone is checked.
  EXPECT_TRUE(verify_sidecar_file(file_, sha_, std::nullopt).ok());
  // The general minisign check on the plain texts.
  EXPECT_TRUE(verify_minisign_file(file_, sig_text_, key_->public_key_text()).ok());
}

TEST_F(Verification, RejectsEachKindOfFaultWithItsMessage) {
  const fs::path missing = dir_->path() / "never-created.bin";
  const fs::path flipped = tampered(kVerifyBufferSize + 3);
  const std::string digest_of_flipped = sha256sum(flipped);
  const std::string legacy = key_->sign(file_, /*legacy=*/true);
  const std::string foreign = other_->sign(file_);
  struct Case {
    const char* name;
    fs::path file;
    std::string sha;
    std::optional<std::string> sig;
    std::string expected;  // prefix of the message
  };
  const Case cases[] = {
      {"flipped byte: the digest is reported before the signature", flipped, sha_, sig_,
       "Sidecar SHA-256 校验失败：期望 " + sha_ + "，实际 " + digest_of_flipped},
      {"flipped byte, matching digest", flipped, digest_of_flipped, sig_, "Sidecar 签名校验失败："},
      {"digest of 63 digits", file_, sha_.substr(1), sig_, "Sidecar SHA-256 校验失败：期望 " + sha_.substr(1) + "，实际 " + sha_},
      // Refused before the file is opened: the path does not even exist.
      {"legacy signature", missing, sha_, legacy, "初始化 Sidecar 签名校验失败：legacy"},
      {"signature of another key", missing, sha_, foreign, "初始化 Sidecar 签名校验失败：incompatible key identifiers"},
      {"empty signature", missing, sha_, std::string(), "解析 Sidecar 签名失败："},
      {"line break inside the base64", missing, sha_, sig_.substr(0, 20) + "\n" + sig_.substr(20), "解码Sidecar 签名失败："},
      {"not UTF-8", missing, sha_, base64("\xff\xfe untrusted"), "Sidecar 签名不是 UTF-8 文本："},
      {"edited trusted comment", file_, sha_, with_line(2, "trusted comment: release 9.9.9"),
       "Sidecar 签名校验失败：global signature"},
      {"edited untrusted comment is fine", file_, sha_, with_line(0, "untrusted comment: anything"), ""},
      {"file missing", missing, sha_, sig_, "打开 Sidecar 校验失败：No such file or directory"},
  };
  for (const auto& c : cases) {
    auto s = verify_sidecar_file(c.file, c.sha, c.sig);
    if (c.expected.empty()) {
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error();
      continue;
    }
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_TRUE(s.error().starts_with(c.expected)) << c.name << ": " << s.error();
  }
}

TEST_F(Verification, KeyFaultsStopEveryCall) {
  struct Case {
    const char* name;
    std::string key;
    std::string expected;
  };
  const Case cases[] = {
      {"not base64", "not base64!", "解码Sidecar 公钥失败："},
      {"not a key file", base64("untrusted comment: x\nAAAA\n"), "解析 Sidecar 公钥失败："},
      {"signature file given as key", base64(sig_text_), "解析 Sidecar 公钥失败："},
  };
  for (const auto& c : cases) {
    auto s = verify_sidecar_file_with_key(file_, sha_, sig_, c.key);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_TRUE(s.error().starts_with(c.expected)) << c.name << ": " << s.error();
  }
  // The foreign key's own signature verifies under that key.
  EXPECT_TRUE(verify_sidecar_file_with_key(file_, sha_, other_->sign(file_), other_->public_key_base64()).ok());
}

TEST_F(Verification, InstalledAndDownloadedWrappersCheckSizeFirst) {
  InstalledSlot record = record_for(file_, *key_, "1.0.0");
  EXPECT_TRUE(verify_installed_slot(file_, record).ok());

  // A truncated file is caught by its size, before anything is read.
  fs::path truncated = dir_->path() / "truncated.bin";
  write_text(truncated, read_text(file_).substr(0, record.size - 1));
  EXPECT_EQ(verify_installed_slot(truncated, record).error(), "已安装 Sidecar 文件大小与状态记录不一致");
  InstalledSlot wrong_size = record;
  wrong_size.size += 1;
  EXPECT_EQ(verify_installed_slot(file_, wrong_size).error(), "已安装 Sidecar 文件大小与状态记录不一致");
  EXPECT_TRUE(verify_installed_slot(dir_->path() / "gone", record).error().starts_with("读取已安装 Sidecar 文件信息失败："));

  // An unsigned record never passes, even with the right size and digest.
  InstalledSlot unsigned_record = record;
  unsigned_record.signature.reset();
  EXPECT_EQ(verify_installed_slot(file_, unsigned_record).error(), "已安装 Sidecar 缺少签名记录，无法确认文件来源");

  SidecarReleaseManifest manifest;
  manifest.size = record.size;
  manifest.sha256 = sha_;
  manifest.signature = sig_;
  EXPECT_TRUE(verify_downloaded_file(file_, manifest).ok());
  manifest.size = record.size - 1;
  EXPECT_EQ(verify_downloaded_file(file_, manifest).error(),
            "Sidecar 文件大小不一致：期望 " + std::to_string(record.size - 1) + "，实际 " + std::to_string(record.size));
  EXPECT_TRUE(verify_downloaded_file(dir_->path() / "gone", manifest).error().starts_with("读取 Sidecar 文件信息失败："));
}

TEST(Base64Text, StrictDecodingWithLabelledMessages) {
  struct Case {
    const char* input;
    const char* expected;  // decoded text, or the message prefix after "!"
  };
  const Case cases[] = {
      {"aGVsbG8=", "hello"},
      {" \t aGVsbG8=\r\n\u3000", "hello"},  // Unicode white space trimmed at both ends
      {"", ""},
      {"   ", ""},
      {"aGVsbG8", "!解码Sidecar 签名失败：invalid length"},
      {"aGVs\nbG8=", "!解码Sidecar 签名失败：invalid symbol 10, offset 4"},
      {"aGVsbG9=", "!解码Sidecar 签名失败：invalid last symbol"},  // non-canonical padding bits
      {"aGVsbA=a", "!解码Sidecar 签名失败：invalid symbol"},
      {"/w==", "!Sidecar 签名不是 UTF-8 文本："},
  };
  for (const auto& c : cases) {
    auto r = decode_base64_text(c.input, "Sidecar 签名");
    std::string expected = c.expected;
    if (expected.starts_with("!")) {
      ASSERT_FALSE(r.ok()) << c.input;
      EXPECT_TRUE(r.error().starts_with(expected.substr(1))) << c.input << ": " << r.error();
    } else {
      ASSERT_TRUE(r.ok()) << c.input << ": " << r.error();
      EXPECT_EQ(r.value(), expected);
    }
  }
}

}  // namespace
}  // namespace brivane::component
