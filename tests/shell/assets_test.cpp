// Serving the packed fixture: path rules and fall-backs, MIME types, the policy header.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/application_context.h"
#include "shell/assets.h"

const brivane::shell::PackedInterface& packed_interface();

namespace brivane::shell {
namespace {

namespace fs = std::filesystem;
const fs::path kFixture = fs::path(__FILE__).parent_path() / "fixture";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string sha256_source(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, d, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

config::ApplicationContext context() { return config::build_application_context(packed_interface()).value(); }

// Directive name -> sources, from a policy header.
std::map<std::string, std::vector<std::string>> parse_policy(const std::string& header) {
  std::map<std::string, std::vector<std::string>> out;
  std::stringstream all(header);
  std::string directive;
  while (std::getline(all, directive, ';')) {
    std::stringstream words(directive);
    std::string name, w;
    words >> name;
    while (words >> w) out[name].push_back(w);
  }
  return out;
}

TEST(Assets, EveryFixtureFileIsPackedAndUnpacksToItsBytes) {
  size_t count = 0;
  for (const auto& e : fs::recursive_directory_iterator(kFixture)) {
    if (!e.is_regular_file()) continue;
    std::string key = "/" + fs::relative(e.path(), kFixture).generic_string();
    const PackedFile* f = packed_interface().find(key);
    ASSERT_NE(f, nullptr) << key;
    EXPECT_LT(f->size, f->raw_size + 16) << key;
    EXPECT_EQ(unpack(*f).value(), read_file(e.path())) << key;
    ++count;
  }
  EXPECT_EQ(count, packed_interface().files.size());
  EXPECT_EQ(packed_interface().find("/assets"), nullptr);
  EXPECT_EQ(packed_interface().find("index.html"), nullptr);
}

TEST(Assets, RequestPathsServeTheRightFile) {
  struct Case {
    const char* request;
    const char* key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/login", "/index.html"},                     // no such file: the entry page
      {"/assets/not-packed.js", "/index.html"},      // a script that is not packed
      {"/assets/style.css/", "/assets/style.css"},   // trailing slash
      {"/assets/file%20name.txt", "/assets/file name.txt"},  // percent-encoded
      {"/assets/%73tyle.css", "/assets/style.css"},
      {"/nested", "/nested/index.html"},             // folder: its index page
      {"/nested/", "/nested/index.html"},
      {"/nonce", "/nonce.html"},                     // path + ".html"
      {"/assets/%ZZ", "/index.html"},                // broken escape kept as text
      {"/%E4%BA%91", "/index.html"},
      {"/assets//style.css", "/index.html"},
  };
  auto ctx = context();
  for (const auto& c : cases) {
    auto a = serve_asset(packed_interface(), ctx.config.csp, c.request);
    ASSERT_TRUE(a.ok()) << c.request;
    EXPECT_EQ(a.value().key, c.key) << c.request;
  }
}

TEST(Assets, PathDecoding) {
  EXPECT_EQ(asset_path("/"), "index.html");
  EXPECT_EQ(asset_path("/a/b/"), "a/b");
  EXPECT_EQ(asset_path("/%E4%BA%91%20x"), "云 x");
  EXPECT_EQ(asset_path("/%FF"), "\xEF\xBF\xBD");  // invalid UTF-8 replaced
  EXPECT_EQ(asset_path("//"), "");                  // only one slash dropped each way
}

TEST(Assets, MimeTypes) {
  auto ctx = context();
  struct Case {
    const char* request;
    const char* mime;
  } cases[] = {{"/", "text/html"}, {"/assets/style.css", "text/css"}, {"/assets/helper.js", "text/javascript"},
               {"/assets/file name.txt", "text/plain"}};
  for (const auto& c : cases) EXPECT_EQ(serve_asset(packed_interface(), ctx.config.csp, c.request)->mime_type, c.mime);
  EXPECT_EQ(mime_type_of("/favicon.ico"), "image/x-icon");
  EXPECT_EQ(mime_type_of("/x.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_of("/x.unknown"), "application/octet-stream");
}

TEST(Assets, EntryPagePolicyHasSelfAndEveryScriptHash) {
  auto ctx = context();
  auto a = serve_asset(packed_interface(), ctx.config.csp, "/login");
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(a.value().csp.has_value());
  auto policy = parse_policy(*a.value().csp);

  std::vector<std::string> expected_scripts = {"'self'"};
  for (const char* js : {"assets/check.js", "assets/helper.js"})
    expected_scripts.push_back(sha256_source(read_file(kFixture / js)));
  EXPECT_EQ(policy["script-src"], expected_scripts);
  for (const auto& h : packed_interface().script_hashes) EXPECT_EQ(h.size(), 53u);

  // Every other directive exactly as configured.
  EXPECT_EQ(policy.size(), ctx.config.csp.size() + 1);
  for (const auto& d : ctx.config.csp) {
    std::vector<std::string> words;
    for (const auto& s : d.sources) {
      std::stringstream ss(s);
      std::string w;
      while (ss >> w) words.push_back(w);
    }
    EXPECT_EQ(policy[d.name], words) << d.name;
  }
  EXPECT_EQ(policy["default-src"], (std::vector<std::string>{"'self'", "customprotocol:", "asset:"}));
  EXPECT_EQ(policy["style-src"].front(), "'unsafe-inline'");
  EXPECT_NE(std::find(policy["connect-src"].begin(), policy["connect-src"].end(), "ws://127.0.0.1:*"),
            policy["connect-src"].end());

  // Other files carry no policy.
  EXPECT_FALSE(serve_asset(packed_interface(), ctx.config.csp, "/assets/helper.js")->csp.has_value());
}

TEST(Assets, NoncePlaceholdersGetFreshNoncesAndInlineHashes) {
  auto ctx = context();
  uint64_t next = 100;
  auto a = serve_asset(packed_interface(), ctx.config.csp, "/nonce.html", [&] { return next++; });
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value().body.find("__BRIVANE_"), std::string::npos);
  EXPECT_NE(a.value().body.find("nonce=\"100\""), std::string::npos);
  EXPECT_NE(a.value().body.find("nonce=\"101\""), std::string::npos);
  auto policy = parse_policy(*a.value().csp);
  const auto& script = policy["script-src"];
  ASSERT_GE(script.size(), 4u);
  EXPECT_EQ(script[0], "'self'");
  EXPECT_EQ(script[1], "'nonce-100'");
  EXPECT_EQ(script[2], "'nonce-101'");
  EXPECT_EQ(script.back(), sha256_source("window.a = 1;"));  // the page's inline script
  EXPECT_EQ(policy["style-src"].back(), "'nonce-102'");
  EXPECT_EQ(std::count(policy["style-src"].begin(), policy["style-src"].end(), "'self'"), 1);

  // Each response draws new nonces.
  auto b = serve_asset(packed_interface(), ctx.config.csp, "/nonce.html");
  auto c = serve_asset(packed_interface(), ctx.config.csp, "/nonce.html");
  EXPECT_NE(*b->csp, *c->csp);
}

TEST(Assets, MissingEntryPageIsAnError) {
  PackedInterface empty{};
  auto a = serve_asset(empty, {}, "/x/");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "asset not found: x");
}

TEST(ApplicationContext, IdentityWindowAndUpdater) {
  auto ctx = context();
  EXPECT_EQ(ctx.config.product_name, "云枢匣");
  EXPECT_EQ(ctx.config.identifier, "com.brivane.client");
  EXPECT_EQ(ctx.config.version, "0.0.32");
  EXPECT_EQ(ctx.package_info.version.patch, 32u);
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "云枢匣");
  EXPECT_EQ(w.min_width, 1200);
  EXPECT_EQ(w.min_height, 900);
  EXPECT_TRUE(w.center && w.devtools);
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(ctx.config.updater.install_mode, "passive");
  EXPECT_TRUE(ctx.config.updater.endpoints.at(0).ends_with("/download/brivane/update.json"));
  EXPECT_EQ(ctx.config.updater.pubkey.size(), 152u);  // the build's minisign key, not a literal
}

TEST(ApplicationContext, FixedTextsThatDoNotParseFailTheBuild) {
  config::ContextInputs bad_version;
  bad_version.version = "0.0";
  config::ContextInputs bad_url;
  bad_url.dev_url = "localhost";
  for (const auto& in : {bad_version, bad_url})
    EXPECT_FALSE(config::build_application_context(packed_interface(), in).ok());
}

TEST(ApplicationContext, SemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"0.0.32", true},  {"1.2.3-rc.1+b.5", true}, {"01.2.3", false}, {"1.2", false},
               {"1.2.3-", false}, {"1.2.3-01", false},      {"1.2.x", false},  {"", false}};
  for (const auto& c : cases) EXPECT_EQ(config::parse_semver(c.text).ok(), c.ok) << c.text;
}

}  // namespace
}  // namespace brivane::shell
