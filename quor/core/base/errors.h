// Error values and Result<T>.
//
// Nothing in the engine throws: every failure travels as an Error value. An Error
// carries its message text and, when it wraps another error, that cause. Sentinel
// errors are single shared values compared by identity, also through a chain of
// causes: Is(err, ErrFieldNotFound) holds when err is that sentinel or wraps it.
// An error may also be of a sentinel's kind while it wraps some other cause
// (Error::OfKind): Is then finds both the kind and everything along the cause.
//
// Errors are immutable and cheap to copy (one shared pointer); they may be passed
// between threads freely. They are the public API's errors as well, so they live in
// namespace quor; the engine names them through quor::core.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quor {

class [[nodiscard]] Error {
 public:
  // A new error with its own identity.
  static Error New(std::string message);
  // printf-style message; a new identity.
  static Error Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  // An error whose message is `prefix` followed by the cause's message and whose
  // cause is `cause` (the wrapping of "step: %w").
  static Error Wrap(std::string_view prefix, const Error& cause);
  // Like Wrap, with a printf-style prefix: Wrapf(err, "quor: open %s: ", path).
  static Error Wrapf(const Error& cause, const char* fmt, ...)
      __attribute__((format(printf, 2, 3)));
  // An error of kind `kind` caused by `cause`: its message is the kind's message,
  // ": ", then the cause's; Is(result, x) holds for x = `kind`, anything `kind` is,
  // and anything `cause` is. Cause() returns `cause`.
  static Error OfKind(const Error& kind, const Error& cause);

  const std::string& Message() const { return rep_->message; }
  // The wrapped error, or nullptr.
  std::optional<Error> Cause() const {
    if (!rep_->cause) return std::nullopt;
    return Error(rep_->cause);
  }

  // True when `err` is `target` or wraps it somewhere along its chain of causes,
  // or when an error along that chain is of a kind that is `target`.
  friend bool Is(const Error& err, const Error& target);

 private:
  struct Rep {
    std::string message;
    std::shared_ptr<const Rep> cause;  // null when nothing is wrapped
    std::shared_ptr<const Rep> kind;   // the error this one is of (OfKind); null when none
  };
  static bool isRep(const Rep* err, const Rep* target);
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

bool Is(const Error& err, const Error& target);

// Holds a T or an Error, in the shape of std::expected.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT implicit
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT implicit

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, Error> v_;
};

// Success or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)) {}  // NOLINT implicit

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(!ok());
    return *err_;
  }

 private:
  std::optional<Error> err_;
};

using Status = Result<void>;

inline Status OkStatus() { return Status(); }

}  // namespace quor

namespace quor::core {

using quor::Error;
using quor::Is;
using quor::OkStatus;
using quor::Result;
using quor::Status;

}  // namespace quor::core

// Returns the error of a Status or Result expression from the enclosing function.
#define QUOR_RETURN_IF_ERROR(expr)                       \
  do {                                                   \
    const auto& quor_status_ = (expr);                   \
    if (!quor_status_.ok()) return quor_status_.error(); \
  } while (false)
