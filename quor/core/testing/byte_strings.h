#pragma once

// Short spellings for building expected byte strings in tests.

#include <initializer_list>
#include <string_view>

#include "quor/core/util/bytes.h"

namespace quor::core::testing {

// The bytes of `s`, without a terminator.
inline util::Bytes B(std::string_view s) { return util::ToBytes(s); }

// `parts` one after another.
inline util::Bytes Cat(std::initializer_list<util::Bytes> parts) {
  util::Bytes out;
  for (const util::Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace quor::core::testing
