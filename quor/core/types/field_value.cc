/*
 * Names a value's kind by using the variant's active index as a position in a parallel table.
 */
#include "quor/core/types/field_value.h"

namespace quor::core {

const char* ValueKindName(const TaggedValue& v) {
  static constexpr const char* kNames[] = {"none",    "int8",   "int16",  "int32",  "int64",
                                           "uint8",   "uint16", "uint32", "uint64", "float32",
                                           "float64", "text",   "bytes"};
  // This covers only the count; the names must also follow the variant's order.
  static_assert(std::variant_size_v<TaggedValue> == sizeof(kNames) / sizeof(kNames[0]));
  return kNames[v.index()];
}

}  // namespace quor::core
