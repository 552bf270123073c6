// The result of an operation: a value, or an Error. An Error's code is a short
// upper-case error code string ("ERR_UNAUTHORIZED", "AUTH_FILE_WRITE_ERROR")
// that callers compare, map and print; its detail is what the system or the
// peer said about the failure ("open /x: Permission denied"), kept apart for
// the support trace and for the texts that quote it, and may be empty.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace elvano {

struct Error {
  std::string code;
  std::string detail;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  // The failure's code.
  const std::string& error() const { return failure().code; }
  // The failure's detail (may be empty).
  const std::string& detail() const { return failure().detail; }
  // The whole failure, to hand on as it is.
  const Error& failure() const {
    assert(!ok());
    return std::get<1>(state_);
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // The failure's code.
  const std::string& error() const { return failure().code; }
  // The failure's detail (may be empty).
  const std::string& detail() const { return failure().detail; }
  // The whole failure, to hand on as it is.
  const Error& failure() const {
    assert(!ok());
    return *error_;
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

// A failure with its code and, when the system or the peer said why, the detail.
inline Error Fail(std::string code, std::string detail = {}) {
  return Error{std::move(code), std::move(detail)};
}

}  // namespace elvano
