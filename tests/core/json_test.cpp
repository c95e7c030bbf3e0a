#include "core/json.h"

#include <gtest/gtest.h>

namespace brivane::json {
namespace {

constexpr Field kReadyFields[] = {required("type", Kind::String),     required("host", Kind::String),
                                  required("port", Kind::U16),         required("token", Kind::String),
                                  required("protocol", Kind::String), required("protocolVersion", Kind::U32),
                                  required("sidecarVersion", Kind::String)};
constexpr Schema kReady{"SidecarReadyMessage", kReadyFields};
constexpr Field kSelfCheckFields[] = {required("type", Kind::String),         required("ok", Kind::Bool),
                                      required("sidecarVersion", Kind::String), required("protocol", Kind::String),
                                      required("protocolVersion", Kind::U32),  optional("flows", Kind::StringList)};
constexpr Schema kSelfCheck{"SidecarSelfCheck", kSelfCheckFields};
constexpr Field kSlotFields[] = {required("version", Kind::String), maybe("signature", Kind::String)};
constexpr Schema kSlot{"InstalledSlot", kSlotFields};
constexpr Field kStateFields[] = {required("activeSlot", Kind::String, nullptr), maybe("slot", Kind::Record, &kSlot),
                                  optional("slots", Kind::RecordList, &kSlot), optional("extra", Kind::Any)};
constexpr Schema kState{"ComponentStateFile", kStateFields};

const char* kGoodReady =
    R"({"type":"ready","host":"127.0.0.1","port":50001,"token":"t","protocol":"auto-playwright-ws","protocolVersion":1,"sidecarVersion":"1.2.3"})";

TEST(RecordReading, AcceptsObjectInAnyOrderAndKeepsDeclarationOrder) {
  auto r = read_record(
      R"( {"sidecarVersion":"1.2.3","protocolVersion":1,"protocol":"auto-playwright-ws","token":"t","port":50001,"host":"127.0.0.1","type":"ready","pid":{"x":[1,2]}} )",
      kReady);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_compact(r.value()), kGoodReady);
}

TEST(RecordReading, ArrayFormInDeclarationOrder) {
  auto r = read_record(R"(["ready","127.0.0.1",50001,"t","auto-playwright-ws",1,"1.2.3"])", kReady);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_compact(r.value()), kGoodReady);

  auto five = read_record(R"(["self_check",true,"1.0.0","auto-playwright-ws",1])", kSelfCheck);
  ASSERT_TRUE(five.ok()) << five.error();
  EXPECT_FALSE(five->contains("flows"));
}

struct BadCase {
  const char* name;
  const char* text;
  const Schema* schema;
  const char* expected;  // exact failure text
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class RecordFaults : public ::testing::TestWithParam<BadCase> {};

TEST_P(RecordFaults, FailsWithReaderText) {
  const auto& c = GetParam();
  auto r = read_record(c.text, *c.schema);
  ASSERT_FALSE(r.ok()) << c.name;
  EXPECT_EQ(r.error(), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordFaults,
    ::testing::Values(
        BadCase{"missing", R"({"type":"self_check","ok":true,"protocol":"p","protocolVersion":1})", &kSelfCheck,
                "missing field `sidecarVersion` at line 1 column 65"},
        BadCase{"duplicate", R"({"type":"a","type":"b"})", &kSelfCheck, "duplicate field `type` at line 1 column 18"},
        BadCase{"short array", R"(["self_check",true,"1","p"])", &kSelfCheck,
                "invalid length 4, expected struct SidecarSelfCheck with 6 elements at line 1 column 27"},
        BadCase{"short ready", R"(["ready"])", &kReady,
                "invalid length 1, expected struct SidecarReadyMessage with 7 elements at line 1 column 9"},
        BadCase{"long array", R"(["self_check",true,"1","p",1,[],"x"])", &kSelfCheck,
                "trailing characters at line 1 column 35"},
        BadCase{"not a record", R"("ready")", &kReady,
                "invalid type: string \"ready\", expected struct SidecarReadyMessage at line 1 column 7"},
        BadCase{"bool as string", R"({"ok":"yes"})", &kSelfCheck,
                "invalid type: string \"yes\", expected a boolean at line 1 column 11"},
        BadCase{"null string", R"({"type":null})", &kSelfCheck, "invalid type: null, expected a string at line 1 column 12"},
        BadCase{"port too big", R"({"port":65536})", &kReady,
                "invalid value: integer `65536`, expected u16 at line 1 column 13"},
        BadCase{"port negative", R"({"port":-1})", &kReady, "invalid value: integer `-1`, expected u16 at line 1 column 10"},
        BadCase{"port fraction", R"({"port":1.0})", &kReady,
                "invalid type: floating point `1.0`, expected u16 at line 1 column 11"},
        BadCase{"port exponent", R"({"port":1e2})", &kReady,
                "invalid type: floating point `100.0`, expected u16 at line 1 column 11"},
        BadCase{"u32 overflow", R"({"protocolVersion":4294967296})", &kReady,
                "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
        BadCase{"multi-line position", "{\n  \"type\": \"ready\",\n  \"type\": \"x\"\n}", &kReady,
                "duplicate field `type` at line 3 column 8"}));

TEST(RecordReading, ArrayFormThatMustHoldEveryField) {
  const Field fields[] = {required("fileName", Kind::String), maybe("cursor", Kind::U64)};
  const Schema query{"Query", fields, true, true};
  auto full = read_record(R"(["a.log",null])", query);
  ASSERT_TRUE(full.ok()) << full.error();
  auto short_form = read_record(R"(["a.log"])", query);
  ASSERT_FALSE(short_form.ok());
  EXPECT_EQ(short_form.error(), "invalid length 1, expected struct Query with 2 elements at line 1 column 9");
  EXPECT_TRUE(read_record(R"({"fileName":"a.log"})", query).ok());
}

TEST(RecordReading, SyntaxFaultsAndTrailingText) {
  for (const char* text : {"", "   ", R"({"type":"ready"} x)", R"({"type":"ready"}{})", "{\"type\":\"\xff\"}",
                           R"({"type":)", "[1,]"}) {
    auto r = read_record(text, kReady);
    EXPECT_FALSE(r.ok()) << text;
  }
}

TEST(RecordReading, U32BoundaryAndUnknownDuplicates) {
  auto r = read_record(
      R"({"type":"ready","host":"h","port":65535,"token":"t","protocol":"p","protocolVersion":4294967295,"sidecarVersion":"v","x":1,"x":2})",
      kReady);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->at("port"), 65535);
  EXPECT_EQ(r->at("protocolVersion"), 4294967295u);
}

TEST(RecordReading, NestedRecordsNullablesAndAnyValues) {
  auto r = read_record(
      R"({"slots":[{"version":"1","signature":null},["2","sig"]],"slot":null,"activeSlot":"a","extra":{"k":[1,{"z":null}]}})",
      kState);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_compact(r.value()),
            R"({"activeSlot":"a","slot":null,"slots":[{"version":"1","signature":null},{"version":"2","signature":"sig"}],"extra":{"k":[1,{"z":null}]}})");

  auto nested = read_record(R"({"activeSlot":"a","slots":[{"signature":"s"}]})", kState);
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error(), "missing field `version` at line 1 column 44");
}

TEST(RecordChecking, ParsedValuesFollowTheSameRulesWithoutPosition) {
  auto r = check_record(Json::parse(R"({"type":"self_check","ok":1})"), kSelfCheck);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid type: integer `1`, expected a boolean");
  auto v = check_value(Json(-3), Kind::U16);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "invalid value: integer `-3`, expected u16");
}

TEST(Writing, PrettyHasTwoSpacesAndNoFinalNewlineCompactHasNoBlanks) {
  Json j = Json::object();
  j["b"] = 1;
  j["a"] = Json::array({"云枢匣", nullptr});
  j["f"] = 1.0;
  EXPECT_EQ(to_pretty(j), "{\n  \"b\": 1,\n  \"a\": [\n    \"云枢匣\",\n    null\n  ],\n  \"f\": 1.0\n}");
  EXPECT_EQ(to_compact(j), R"({"b":1,"a":["云枢匣",null],"f":1.0})");
}

}  // namespace
}  // namespace brivane::json
