/*
 * Rejects names that hold a zero byte and shows that byte as \0 in the error, whose text passes
 * through a C string and would otherwise end there.
 */
#include "quor/typed/names.h"

namespace quor::typed {

std::string PrintableName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

Status CheckName(std::string_view name, const char* what) {
  const size_t zero = name.find('\0');
  if (zero == std::string_view::npos) return OkStatus();
  return Error::Wrapf(ErrInvalidName, "%s name \"%s\" has a zero byte at byte %zu: ", what,
                      PrintableName(name).c_str(), zero);
}

}  // namespace quor::typed
