#pragma once
// JSON for the host's own records: strict reading against a declared shape, and the two writing
// forms (pretty for files, compact for answers and events).
//
// Reading rules:
//  - exactly one JSON value with only JSON white space around it;
//  - object form: keys matched exactly; keys the record does not define are ignored with their
//    value; a defined key given twice, a missing required key, null or a value of another type
//    fails; integers must be integer literals within the field's width;
//  - array form: the field values in declaration order; trailing optional fields may be left off;
//    fewer or more values fail;
//  - at most kMaxDepth levels of nesting, values that are skipped included ("recursion limit
//    exceeded"): the host reads every record (arguments, files, ready lines, manifests) without
//    recursing once per level of the input.
// Failure texts follow the usual reader wording ("missing field `x`", "duplicate field `x`",
// "invalid length 4, expected struct X with 6 elements", "invalid type: string \"a\", expected a
// boolean"), followed by " at line L column C" when read from text.
#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/result.h"

namespace brivane {

using Json = nlohmann::ordered_json;

namespace json {

// The deepest nesting of arrays and objects that is read, as other JSON readers allow.
inline constexpr int kMaxDepth = 128;

enum class Kind {
  String,
  Bool,
  U8,
  U16,
  U32,
  U64,
  I32,
  I64,
  F64,
  StringList,
  Record,      // a nested record (Field::record)
  RecordList,  // a list of nested records (Field::record)
  Any,         // any JSON value, kept as it is
};

struct Schema;

struct Field {
  std::string_view key;
  Kind kind = Kind::String;
  // A missing required field fails the read; a missing optional one is left out of the result.
  bool required = true;
  // Whether null is accepted (kept as null in the result).
  bool nullable = false;
  const Schema* record = nullptr;
};

// A record's shape is constant data: its fields lie in an array of their own, named beside it
// (constexpr Field kXFields[] = {...}; constexpr Schema kX{"X", kXFields};). Nothing of it is
// destroyed when the process ends, so a thread still reading a record then finds it whole.
struct Schema {
  std::string_view name;  // "SidecarReadyMessage": used in "struct SidecarReadyMessage ..."
  std::span<const Field> fields;
  // Whether the array form is accepted (always for the host's own records).
  bool allow_array = true;
  // Whether the array form must hold every field, optional ones included. Otherwise trailing
  // optional fields may be left off.
  bool array_holds_every_field = false;
};
static_assert(std::is_trivially_destructible_v<Schema> && std::is_trivially_destructible_v<Field>);

// Field helpers for compact schema tables.
constexpr Field required(std::string_view key, Kind kind, const Schema* record = nullptr) {
  return Field{key, kind, true, false, record};
}
constexpr Field optional(std::string_view key, Kind kind, const Schema* record = nullptr) {
  return Field{key, kind, false, false, record};
}
// Optional and nullable: missing or null both read as "no value".
constexpr Field maybe(std::string_view key, Kind kind, const Schema* record = nullptr) {
  return Field{key, kind, false, true, record};
}

// Reads one record from text. The result is an object holding the defined fields that were
// present, in declaration order (nested records likewise).
Result<Json> read_record(std::string_view text, const Schema& schema);
// The same rules applied to a value already parsed (command arguments); failure texts carry no
// position.
Result<Json> check_record(const Json& value, const Schema& schema);
// Checks a single value against a field kind (command arguments such as a string `name`).
Result<Json> check_value(const Json& value, Kind kind, const Schema* record = nullptr);

// Parses any JSON text strictly (one value, white space around it only, valid UTF-8, at most
// kMaxDepth levels deep).
Result<Json> parse(std::string_view text);

// Pretty form for files: two-space indentation, no final line feed.
std::string to_pretty(const Json& value);
// Compact form for answers and events.
std::string to_compact(const Json& value);

}  // namespace json
}  // namespace brivane
