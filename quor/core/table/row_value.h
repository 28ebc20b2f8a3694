// One column value in row bytes. The column type decides the value kind and the
// encoding; integers are big-endian so that byte order equals numeric order for
// unsigned values:
//
//   type 1      uint8   the byte
//   type 2      int16   2 bytes, two's complement
//   type 3      int32   4 bytes, two's complement
//   type 4      uint64  8 bytes
//   types 5-10  bytes   the first min(length, width) bytes; the rest stays zero
//
// Pure functions over caller-owned buffers; thread-safe.
#pragma once

#include <cstdint>
#include <span>

#include "quor/core/base/errors.h"
#include "quor/core/types/field_type.h"
#include "quor/core/types/field_value.h"

namespace quor::core {

// Encodes `value` into `place`, the column's bytes in the row (its width, zero
// filled by the caller). A value holding nothing writes nothing. Fails with
// ErrValueKind, naming both kinds, when the value is not of the kind `type` takes;
// fails, writing nothing, when the type has no registry entry or `place` is too
// narrow for an integer of the type. The dropped mark of `type` is ignored.
Status writeFieldValue(std::span<uint8_t> place, FieldType type, const TaggedValue& value);

// Decodes the column of type `type` and width `width` from the front of `bytes`:
// an integer of the type's kind, or a byte string of exactly `width` bytes (zero
// filler included). Nothing when `bytes` is shorter than the value or the type has
// no registry entry. The dropped mark of `type` is ignored.
TaggedValue readFieldValue(std::span<const uint8_t> bytes, FieldType type, uint16_t width);

}  // namespace quor::core
