#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

namespace brivane::json {
namespace {

using nlohmann::detail::exception;

// Input iterator over the text that records how many bytes the reader has consumed, so that
// faults found by the record rules can be placed.
struct TrackingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char* base = nullptr;
  size_t* consumed = nullptr;

  reference operator*() const { return *p; }
  TrackingIterator& operator++() {
    ++p;
    if (consumed) *consumed = static_cast<size_t>(p - base);
    return *this;
  }
  TrackingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackingIterator& o) const { return p == o.p; }
  bool operator!=(const TrackingIterator& o) const { return p != o.p; }
};

std::string describe_kind(Kind kind, const Schema* record) {
  switch (kind) {
    case Kind::String: return "a string";
    case Kind::Bool: return "a boolean";
    case Kind::U8: return "u8";
    case Kind::U16: return "u16";
    case Kind::U32: return "u32";
    case Kind::U64: return "u64";
    case Kind::I32: return "i32";
    case Kind::I64: return "i64";
    case Kind::F64: return "f64";
    case Kind::StringList:
    case Kind::RecordList: return "a sequence";
    case Kind::Record: return "struct " + std::string(record ? record->name : "");
    case Kind::Any: return "any value";
  }
  return "a value";
}

bool is_integer_kind(Kind k) {
  return k == Kind::U8 || k == Kind::U16 || k == Kind::U32 || k == Kind::U64 || k == Kind::I32 ||
         k == Kind::I64;
}

bool integer_fits(Kind k, bool negative, uint64_t magnitude, int64_t value) {
  switch (k) {
    case Kind::U8: return !negative && magnitude <= 0xFF;
    case Kind::U16: return !negative && magnitude <= 0xFFFF;
    case Kind::U32: return !negative && magnitude <= 0xFFFFFFFFull;
    case Kind::U64: return !negative;
    case Kind::I32:
      return negative ? value >= std::numeric_limits<int32_t>::min()
                      : magnitude <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    case Kind::I64:
      return negative || magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    default: return false;
  }
}

std::string format_float(double v) {
  Json j = v;
  return j.dump();
}

// What the next value must be.
struct Slot {
  bool skip = true;
  Kind kind = Kind::Any;
  const Schema* record = nullptr;
  bool nullable = false;
  Json* target = nullptr;      // where the value goes: object member or array element
  std::string key;             // member key when the target is an object
};

// Consumes reader events and checks them against the schema. Used both by the text reader
// (events from the SAX parser) and by the value walker.
class Checker {
 public:
  Checker(const Schema& root, std::string_view text, const size_t* consumed)
      : root_(root), text_(text), consumed_(consumed) {}

  // nlohmann SAX interface ------------------------------------------------------------------
  bool null() {
    Slot s = next_slot();
    if (s.skip) return skipped();
    if (s.kind == Kind::Any || s.nullable) return store(s, Json(nullptr));
    return type_fault("null", s);
  }
  bool boolean(bool v) {
    Slot s = next_slot();
    if (s.skip) return skipped();
    if (s.kind == Kind::Bool || s.kind == Kind::Any) return store(s, Json(v));
    return type_fault(std::string("boolean `") + (v ? "true" : "false") + "`", s);
  }
  bool number_integer(int64_t v) { return integer(v < 0, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), v); }
  bool number_unsigned(uint64_t v) { return integer(false, v, static_cast<int64_t>(v)); }
  bool number_float(double v, const std::string& /*raw*/) {
    Slot s = next_slot(true);
    if (s.skip) return skipped();
    if (s.kind == Kind::F64 || s.kind == Kind::Any) return store(s, Json(v));
    return type_fault("floating point `" + format_float(v) + "`", s);
  }
  bool string(std::string& v) {
    Slot s = next_slot();
    if (s.skip) return skipped();
    if (s.kind == Kind::String || s.kind == Kind::Any) return store(s, Json(std::move(v)));
    return type_fault("string \"" + v + "\"", s);
  }
  bool binary(nlohmann::json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(size_t) {
    if (!enter()) return false;
    Slot s = next_slot();
    if (s.skip) { push_skip(); return true; }
    if (s.kind == Kind::Record) {
      Json* obj = store_ref(s, Json::object());
      Frame f;
      f.mode = Mode::Object;
      f.schema = s.record;
      f.out = obj;
      f.seen.assign(s.record->fields.size(), false);
      frames_.push_back(std::move(f));
      return true;
    }
    if (s.kind == Kind::Any) {
      Json* obj = store_ref(s, Json::object());
      push_build(obj);
      return true;
    }
    return type_fault("map", s);
  }
  bool key(std::string& k) {
    Frame& f = frames_.back();
    if (f.mode == Mode::Skip) return true;
    if (f.mode == Mode::Build) { f.pending_key = std::move(k); return true; }
    // Record object.
    f.pending = -1;
    for (size_t i = 0; i < f.schema->fields.size(); ++i) {
      if (f.schema->fields[i].key == k) {
        if (f.seen[i]) return fail("duplicate field `" + k + "`");
        f.seen[i] = true;
        f.pending = static_cast<int>(i);
        break;
      }
    }
    return true;
  }
  bool end_object() {
    --depth_;
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (f.mode == Mode::Skip || f.mode == Mode::Build) return true;
    for (size_t i = 0; i < f.schema->fields.size(); ++i) {
      const Field& fld = f.schema->fields[i];
      if (!f.seen[i] && fld.required) return fail("missing field `" + std::string(fld.key) + "`");
    }
    reorder(*f.out, *f.schema);
    return true;
  }
  bool start_array(size_t) {
    if (!enter()) return false;
    Slot s = next_slot();
    if (s.skip) { push_skip(); return true; }
    if (s.kind == Kind::Record) {
      if (!s.record->allow_array) return type_fault("sequence", s);
      Json* obj = store_ref(s, Json::object());
      Frame f;
      f.mode = Mode::RecordArray;
      f.schema = s.record;
      f.out = obj;
      frames_.push_back(std::move(f));
      return true;
    }
    if (s.kind == Kind::StringList || s.kind == Kind::RecordList) {
      Json* arr = store_ref(s, Json::array());
      Frame f;
      f.mode = Mode::List;
      f.out = arr;
      f.element_kind = s.kind == Kind::StringList ? Kind::String : Kind::Record;
      f.element_record = s.record;
      frames_.push_back(std::move(f));
      return true;
    }
    if (s.kind == Kind::Any) {
      Json* arr = store_ref(s, Json::array());
      push_build(arr);
      return true;
    }
    return type_fault("sequence", s);
  }
  bool end_array() {
    --depth_;
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (f.mode == Mode::RecordArray) {
      const auto& fields = f.schema->fields;
      for (size_t i = f.index; i < fields.size(); ++i) {
        if (fields[i].required || f.schema->array_holds_every_field) {
          return fail("invalid length " + std::to_string(f.index) + ", expected struct " +
                      std::string(f.schema->name) + " with " + std::to_string(fields.size()) +
                      " elements");
        }
      }
    }
    return true;
  }
  bool parse_error(size_t, const std::string&, const exception& ex) {
    // nlohmann: "[json.exception.parse_error.101] parse error at line 1, column 2: <reason>"
    std::string what = ex.what();
    std::string reason = what;
    std::string where;
    if (auto pos = what.find("parse error"); pos != std::string::npos) {
      auto colon = what.find(": ", pos);
      if (colon != std::string::npos) {
        reason = what.substr(colon + 2);
        std::string head = what.substr(pos, colon - pos);  // parse error at line 1, column 2
        unsigned line = 0, column = 0;
        if (sscanf(head.c_str(), "parse error at line %u, column %u", &line, &column) == 2) {
          where = " at line " + std::to_string(line) + " column " + std::to_string(column);
        }
      }
    }
    if (error_.empty()) error_ = reason + (consumed_ ? where : "");
    return false;
  }

  const std::string& error() const { return error_; }
  Json& result() { return result_; }

 private:
  enum class Mode { Object, RecordArray, List, Skip, Build };
  struct Frame {
    Mode mode = Mode::Skip;
    const Schema* schema = nullptr;
    Json* out = nullptr;
    std::vector<bool> seen;
    int pending = -1;        // object: field index of the next value, -1 to skip it
    size_t index = 0;        // record array: next field index
    Kind element_kind = Kind::String;
    const Schema* element_record = nullptr;
    int depth = 0;           // skip: nesting depth
    std::string pending_key; // build: key of the next member
  };

  Slot next_slot(bool number_event = false) {
    last_number_ = number_event;
    Slot s;
    if (frames_.empty()) {
      if (root_done_) return s;
      root_done_ = true;
      s.skip = false;
      s.kind = Kind::Record;
      s.record = &root_;
      s.target = &result_;
      return s;
    }
    Frame& f = frames_.back();
    switch (f.mode) {
      case Mode::Skip:
        return s;
      case Mode::Build:
        s.skip = false;
        s.kind = Kind::Any;
        s.target = f.out;
        s.key = f.pending_key;
        return s;
      case Mode::Object: {
        if (f.pending < 0) return s;
        const Field& fld = f.schema->fields[static_cast<size_t>(f.pending)];
        s.skip = false;
        s.kind = fld.kind;
        s.record = fld.record;
        s.nullable = fld.nullable;
        s.target = f.out;
        s.key = std::string(fld.key);
        return s;
      }
      case Mode::RecordArray: {
        const auto& fields = f.schema->fields;
        if (f.index >= fields.size()) {
          overflow_ = true;
          return s;
        }
        const Field& fld = fields[f.index++];
        s.skip = false;
        s.kind = fld.kind;
        s.record = fld.record;
        s.nullable = fld.nullable;
        s.target = f.out;
        s.key = std::string(fld.key);
        return s;
      }
      case Mode::List:
        s.skip = false;
        s.kind = f.element_kind;
        s.record = f.element_record;
        s.target = f.out;
        return s;
    }
    return s;
  }

  Json* store_ref(const Slot& s, Json value) {
    Json& t = *s.target;
    if (t.is_array()) {
      t.push_back(std::move(value));
      return &t.back();
    }
    if (s.target == &result_ && frames_.empty()) {
      t = std::move(value);
      return &t;
    }
    t[s.key] = std::move(value);
    return &t[s.key];
  }
  bool store(const Slot& s, Json value) {
    if (overflow_) return fail("trailing characters");
    store_ref(s, std::move(value));
    return true;
  }

  bool integer(bool negative, uint64_t magnitude, int64_t value) {
    Slot s = next_slot(true);
    if (s.skip) return skipped();
    std::string shown = negative ? std::to_string(value) : std::to_string(magnitude);
    if (s.kind == Kind::Any) return store(s, negative ? Json(value) : Json(magnitude));
    if (s.kind == Kind::F64) return store(s, Json(negative ? static_cast<double>(value) : static_cast<double>(magnitude)));
    if (!is_integer_kind(s.kind)) return type_fault("integer `" + shown + "`", s);
    if (!integer_fits(s.kind, negative, magnitude, value)) {
      return fail("invalid value: integer `" + shown + "`, expected " + describe_kind(s.kind, s.record));
    }
    return store(s, negative ? Json(value) : Json(magnitude));
  }

  // One more level of nesting, skipped values included: deeper than kMaxDepth fails.
  bool enter() {
    last_number_ = false;
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    return true;
  }

  // A value that is not kept: fine unless it is one value too many for an array-form record.
  bool skipped() { return overflow_ ? fail("trailing characters") : true; }

  void push_skip() {
    if (overflow_) { fail("trailing characters"); return; }
    Frame f;
    f.mode = Mode::Skip;
    frames_.push_back(std::move(f));
  }
  void push_build(Json* container) {
    Frame f;
    f.mode = Mode::Build;
    f.out = container;
    frames_.push_back(std::move(f));
  }

  bool type_fault(const std::string& unexpected, const Slot& s) {
    if (overflow_) return fail("trailing characters");
    return fail("invalid type: " + unexpected + ", expected " + describe_kind(s.kind, s.record));
  }

  bool fail(std::string message) {
    if (!error_.empty()) return false;
    error_ = std::move(message);
    if (consumed_) error_ += position();
    return false;
  }

  std::string position() const {
    size_t end = *consumed_;
    if (end > text_.size()) end = text_.size();
    // A number is only known to end when the reader sees the character after it.
    if (last_number_ && end > 0 && end <= text_.size()) {
      char c = text_[end - 1];
      bool numeric = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
      if (!numeric) --end;
    }
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < end; ++i) {
      if (text_[i] == '\n') { ++line; line_start = i + 1; }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(end - line_start);
  }

  void reorder(Json& obj, const Schema& schema) {
    // Members were stored in document order; keep the declaration order instead.
    Json ordered = Json::object();
    for (const Field& f : schema.fields) {
      auto it = obj.find(std::string(f.key));
      if (it != obj.end()) ordered[std::string(f.key)] = std::move(*it);
    }
    obj = std::move(ordered);
  }

  const Schema& root_;
  std::string_view text_;
  const size_t* consumed_;
  std::vector<Frame> frames_;
  Json result_;
  std::string error_;
  bool root_done_ = false;
  bool overflow_ = false;
  int depth_ = 0;
  bool last_number_ = false;

};

// Generates reader events from a parsed value.
template <class Handler, class J>
bool walk(const J& v, Handler& h) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return h.null();
    case nlohmann::json::value_t::boolean: return h.boolean(v.template get<bool>());
    case nlohmann::json::value_t::number_integer: return h.number_integer(v.template get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: return h.number_unsigned(v.template get<uint64_t>());
    case nlohmann::json::value_t::number_float: {
      std::string raw;
      return h.number_float(v.template get<double>(), raw);
    }
    case nlohmann::json::value_t::string: {
      std::string s = v.template get<std::string>();
      return h.string(s);
    }
    case nlohmann::json::value_t::object: {
      if (!h.start_object(v.size())) return false;
      for (auto it = v.begin(); it != v.end(); ++it) {
        std::string k = it.key();
        if (!h.key(k)) return false;
        if (!walk(it.value(), h)) return false;
      }
      return h.end_object();
    }
    case nlohmann::json::value_t::array: {
      if (!h.start_array(v.size())) return false;
      for (const auto& e : v) {
        if (!walk(e, h)) return false;
      }
      return h.end_array();
    }
    default: return false;
  }
}

}  // namespace

Result<Json> read_record(std::string_view text, const Schema& schema) {
  size_t consumed = 0;
  Checker checker(schema, text, &consumed);
  TrackingIterator first{text.data(), text.data(), &consumed};
  TrackingIterator last{text.data() + text.size(), text.data(), nullptr};
  bool ok = Json::sax_parse(first, last, &checker, Json::input_format_t::json, true, false);
  if (!ok || !checker.error().empty()) {
    return err(checker.error().empty() ? std::string("invalid JSON") : checker.error());
  }
  return std::move(checker.result());
}

Result<Json> check_record(const Json& value, const Schema& schema) {
  Checker checker(schema, {}, nullptr);
  bool ok = walk(value, checker);
  if (!ok || !checker.error().empty()) {
    return err(checker.error().empty() ? std::string("invalid value") : checker.error());
  }
  return std::move(checker.result());
}

Result<Json> check_value(const Json& value, Kind kind, const Schema* record) {
  // Wrap the value in a one-field record so the same rules apply.
  const Field field[] = {Field{"v", kind, true, false, record}};
  const Schema wrapper{"value", field, false};
  Json obj = Json::object();
  obj["v"] = value;
  auto r = check_record(obj, wrapper);
  if (!r.ok()) return r.failure();
  return std::move(r.value()["v"]);
}

namespace {

// Reader events that only count the nesting: stops at the first container deeper than
// kMaxDepth, before the document is built (building and walking deep values recurses).
struct DepthCheck {
  explicit DepthCheck(std::string_view text, const size_t* consumed) : text_(text), consumed_(consumed) {}
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(int64_t) { return true; }
  bool number_unsigned(uint64_t) { return true; }
  bool number_float(double, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(nlohmann::json::binary_t&) { return true; }
  bool key(std::string&) { return true; }
  bool start_object(size_t) { return enter(); }
  bool start_array(size_t) { return enter(); }
  bool end_object() { return --depth_, true; }
  bool end_array() { return --depth_, true; }
  bool parse_error(size_t, const std::string&, const exception&) { return false; }

  bool enter() {
    if (++depth_ <= kMaxDepth) return true;
    size_t end = std::min(*consumed_, text_.size());
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < end; ++i) {
      if (text_[i] == '\n') { ++line; line_start = i + 1; }
    }
    too_deep = "recursion limit exceeded at line " + std::to_string(line) + " column " + std::to_string(end - line_start);
    return false;
  }

  std::string too_deep;

 private:
  std::string_view text_;
  const size_t* consumed_;
  int depth_ = 0;
};

}  // namespace

Result<Json> parse(std::string_view text) {
  {
    size_t consumed = 0;
    DepthCheck depth(text, &consumed);
    TrackingIterator first{text.data(), text.data(), &consumed};
    TrackingIterator last{text.data() + text.size(), text.data(), nullptr};
    Json::sax_parse(first, last, &depth, Json::input_format_t::json, true, false);
    if (!depth.too_deep.empty()) return err(depth.too_deep);
    // Other faults are reported by the reader below, in its own words.
  }
  Json out;
  try {
    out = Json::parse(text.begin(), text.end(), nullptr, true, false);
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    auto pos = what.find("] ");
    return err(pos == std::string::npos ? what : what.substr(pos + 2));
  }
  return out;
}

std::string to_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace brivane::json
