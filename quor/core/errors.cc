/*
 * Errors are immutable shared records: wrapping joins the texts at once and links to the cause,
 * and Is follows those links.
 */
#include "quor/core/errors.h"

#include <cstdarg>

#include "quor/core/util/format.h"

namespace quor::core {

Error Error::New(std::string message) {
  return Error(std::make_shared<const Rep>(Rep{std::move(message), nullptr}));
}

Error Error::Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string message = util::VFormat(fmt, args);
  va_end(args);
  return New(std::move(message));
}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  std::string message(prefix);
  message += cause.Message();
  return Error(std::make_shared<const Rep>(Rep{std::move(message), cause.rep_}));
}

Error Error::Wrapf(const Error& cause, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string prefix = util::VFormat(fmt, args);
  va_end(args);
  return Wrap(prefix, cause);
}

// Compares records by address, not by text: two errors made by separate New calls with the same
// message do not match. An error without a record matches nothing.
bool Is(const Error& err, const Error& target) {
  for (const Error::Rep* r = err.rep_.get(); r != nullptr; r = r->cause.get()) {
    if (r == target.rep_.get()) return true;
  }
  return false;
}

}  // namespace quor::core
