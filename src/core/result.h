#pragma once
// A value or one user-facing error text. Native operations never return error codes.
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace brivane {

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}      // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const& { assert(!ok()); return std::get<1>(v_).message; }
  std::string&& error() && { assert(!ok()); return std::move(std::get<1>(v_).message); }
  // The failure as an Error, to pass on from a function with another value type.
  Error failure() const { return Error{error()}; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : error_(std::move(e.message)), failed_(true) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const& { assert(failed_); return error_; }
  std::string&& error() && { assert(failed_); return std::move(error_); }
  Error failure() const { return Error{error_}; }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;
inline Status ok_status() { return Status{}; }

}  // namespace brivane
