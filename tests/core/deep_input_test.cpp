// Input nested far deeper than any record of the host: every reader refuses it past 128 levels,
// in its own words, without recursing once per level (60,000 levels overflowed a worker's stack).
// The program runs under a file-size and a memory cap.
#include <gtest/gtest.h>

#include "../support/dispatch.h"
#include "../support/resource_caps.h"
#include "core/json.h"
#include "sidecar_component/mod.h"
#include "sidecar_process/messages.h"

BRIVANE_CAP_TEST_RESOURCES(uint64_t{16} << 20, uint64_t{512} << 20);

namespace brivane {
namespace {

std::string nested_text(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Built level by level: neither building nor destroying it recurses.
Json nested_value(size_t levels) {
  Json v = Json::array();
  for (size_t i = 1; i < levels; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

TEST(DeepInput, TheReaderStopsAfter128Levels) {
  struct Case {
    size_t levels;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {128, ""},
      {129, "recursion limit exceeded at line 1 column 129"},
      {60'000, "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) {
    auto parsed = json::parse(nested_text(c.levels));
    EXPECT_EQ(parsed.ok() ? std::string() : parsed.error(), c.error) << c.levels;
  }
  // Other faults keep the reader's usual words.
  EXPECT_TRUE(json::parse("[[1,]]").error().starts_with("parse error at line 1, column 5")) << json::parse("[[1,]]").error();
}

TEST(DeepInput, EveryRecordOfTheHostRefusesIt) {
  // A 60,000-deep array under a key that no record defines (and that would otherwise be skipped).
  const std::string deep = nested_text(60'000);
  struct Case {
    const char* record;
    std::function<std::string()> read;  // the failure text
    std::string error;
  };
  const Case cases[] = {
      {"state file",
       [&] { return component::parse_state(R"({"schemaVersion":1,"x":)" + deep + "}").error(); },
       // The record itself is the first level: the 128th bracket is one too many.
       "recursion limit exceeded at line 1 column 151"},
      {"release manifest",
       [&] { return component::read_release_manifest(R"({"x":)" + deep + "}").error(); },
       "recursion limit exceeded at line 1 column 133"},
      {"ready line",
       [&] { return parse_sidecar_ready_message(R"({"type":"ready","x":)" + deep + "}").error(); },
       "recursion limit exceeded at line 1 column 148"},
      {"command argument",
       [&] {
         Json query = Json::object();
         query["x"] = nested_value(60'000);
         Json args = Json::object();
         args["query"] = std::move(query);
         return testing::call_command("read_auto_playwright_log_page", std::move(args));
       },
       "err:invalid args `query` for command `read_auto_playwright_log_page`: recursion limit exceeded"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(), c.error) << c.record;

  // 127 levels under the record still read.
  auto shallow = component::parse_state(R"({"schemaVersion":1,"x":)" + nested_text(127) + "}");
  EXPECT_TRUE(shallow.ok()) << shallow.error();
}

}  // namespace
}  // namespace brivane
