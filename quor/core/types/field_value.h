// FieldValue: one column's value as callers hand it in and get it back. The value
// is tagged: nothing, a signed or unsigned integer of 8 to 64 bits, a 32- or
// 64-bit float, a text, or a byte string. The row codec takes and yields only the
// kinds that belong to each column type (uint8, int16, int32, uint64, bytes); the
// typed layer and the query engine use the others.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "quor/core/util/bytes.h"

namespace quor::core {

using TaggedValue =
    std::variant<std::monostate, int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t,
                 uint64_t, float, double, std::string, util::Bytes>;

struct FieldValue {
  util::Bytes FieldName;
  TaggedValue Value;  // the column's value
};

// A decoded row: one FieldValue per live column of the row's schema version.
using Row = std::vector<FieldValue>;

// Human-readable name of a value's kind, for error messages.
const char* ValueKindName(const TaggedValue& v);

}  // namespace quor::core
