#pragma once
// Reading the arguments of a plug-in operation (a JSON object of the page's call).
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace brivane::shell {

// A required text argument: "缺少参数 `{key}`" when missing or null, "参数 `{key}` 应为文本" when
// of another type.
inline Result<std::string> text_arg(const Json& args, std::string_view key) {
  auto it = args.is_object() ? args.find(std::string(key)) : args.end();
  if (it == args.end() || it->is_null()) return err("缺少参数 `" + std::string(key) + "`");
  if (!it->is_string()) return err("参数 `" + std::string(key) + "` 应为文本");
  return it->get<std::string>();
}

// An optional text argument; "" when missing or not a text.
inline std::string optional_text(const Json& args, std::string_view key) {
  auto it = args.is_object() ? args.find(std::string(key)) : args.end();
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An optional flag; false when missing or not a boolean.
inline bool optional_bool(const Json& args, std::string_view key) {
  auto it = args.is_object() ? args.find(std::string(key)) : args.end();
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace brivane::shell
