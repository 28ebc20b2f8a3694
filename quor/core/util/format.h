// printf-style formatting into std::string (std::format is not available on every
// compiler we build with).
#pragma once

#include <cstdarg>
#include <string>

namespace quor::core::util {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string VFormat(const char* fmt, va_list args);

}  // namespace quor::core::util
