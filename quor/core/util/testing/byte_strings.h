#pragma once

// Short spellings for building expected byte strings in tests.

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "quor/core/util/bytes.h"

namespace quor::core::testing {

// The bytes of `s`, without a terminator.
inline util::Bytes B(std::string_view s) { return util::ToBytes(s); }

// The bytes of `s` zero-filled (or cut) to `width`, as a fixed-width column holds it.
inline util::Bytes Padded(std::string_view s, size_t width) {
  util::Bytes b = util::ToBytes(s);
  b.resize(width, 0);
  return b;
}

// `parts` one after another.
inline util::Bytes Cat(std::initializer_list<util::Bytes> parts) {
  util::Bytes out;
  for (const util::Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace quor::core::testing
