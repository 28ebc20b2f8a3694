/*
 * Builds errors as immutable nodes linked to their causes and kinds by shared pointers, and finds
 * a target by comparing node addresses. The printf-style builders expand their text first and then
 * go through New or Wrap.
 */
#include "quor/core/base/errors.h"

#include <cstdarg>

#include "quor/core/util/format.h"

namespace quor {

Error Error::New(std::string message) {
  return Error(std::make_shared<const Rep>(Rep{std::move(message), nullptr, nullptr}));
}

Error Error::Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string message = core::util::VFormat(fmt, args);
  va_end(args);
  return New(std::move(message));
}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  std::string message(prefix);
  // No separator is added, so the prefix brings its own: "half: " and "odd value 5" give "half:
  // odd value 5".
  message += cause.Message();
  return Error(std::make_shared<const Rep>(Rep{std::move(message), cause.rep_, nullptr}));
}

Error Error::Wrapf(const Error& cause, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string prefix = core::util::VFormat(fmt, args);
  va_end(args);
  return Wrap(prefix, cause);
}

Error Error::OfKind(const Error& kind, const Error& cause) {
  std::string message = kind.Message() + ": " + cause.Message();
  return Error(std::make_shared<const Rep>(Rep{std::move(message), cause.rep_, kind.rep_}));
}

// Errors are built from existing ones and never change, so every chain of causes
// and kinds ends.
bool Error::isRep(const Rep* err, const Rep* target) {
  // Causes are followed in the loop and only kinds by recursion, so a long cause chain adds no
  // stack depth.
  for (const Rep* r = err; r != nullptr; r = r->cause.get()) {
    if (r == target) return true;
    if (r->kind && isRep(r->kind.get(), target)) return true;
  }
  return false;
}

bool Is(const Error& err, const Error& target) {
  return Error::isRep(err.rep_.get(), target.rep_.get());
}

}  // namespace quor
