/*
 * Measures the formatted length first, then writes into a string of exactly that size.
 */
#include "quor/core/util/format.h"

#include <cstdio>

namespace quor::core::util {

std::string VFormat(const char* fmt, va_list args) {
  va_list copy;
  // Measuring consumes a va_list, so it uses a copy and leaves args for the write.
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (needed <= 0) return std::string();
  std::string out(static_cast<size_t>(needed), '\0');
  std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  return out;
}

std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = VFormat(fmt, args);
  va_end(args);
  return out;
}

}  // namespace quor::core::util
