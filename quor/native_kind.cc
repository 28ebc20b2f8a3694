/*
 * Gives each NativeKind its printable name from a table in the enum's order.
 */
#include "quor/native_kind.h"

#include <array>

namespace quor {

const char* NativeKindName(NativeKind kind) {
  static constexpr std::array<const char*, 18> kNames = {
      "bool",   "int",    "int8",    "int16",   "int32",   "int64",  "uint",  "uint8",  "uint16",
      "uint32", "uint64", "uintptr", "float32", "float64", "string", "bytes", "struct", "other"};
  // Catches a changed count only; the order must be kept by hand.
  static_assert(kNames.size() == static_cast<size_t>(NativeKind::Other) + 1);
  auto index = static_cast<size_t>(kind);
  return index < kNames.size() ? kNames[index] : "invalid";
}

}  // namespace quor
