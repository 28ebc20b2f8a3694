// Encoded keys: a column value in the byte form it has inside a row, and so inside
// every index over that column. Keys compare byte by byte as unsigned bytes, a
// proper prefix being smaller; that is the order of the index trees and the order
// in which conditions compare rows unless a query is told which columns are signed
// (see query/column_order.h). Integers are big-endian, and signed ones are plain
// two's complement, so in key order negative values come after all non-negative
// ones.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>

#include "quor/core/base/errors.h"
#include "quor/core/types/field_type.h"
#include "quor/core/types/field_value.h"
#include "quor/core/util/bytes.h"

namespace quor::core {

// Whether `value` is of the kind that a column of type code `ft` carries: uint8 for
// code 1, int16 for 2, int32 for 3, uint64 for 4, a byte string for every other
// code. The dropped mark is not masked off, so a dropped column takes byte strings.
bool valueFitsType(const TaggedValue& value, FieldType ft);

// The key of `value` for a column of type code `ft`: GetSize(ft) bytes (0 for a
// code without registry entry, the dropped mark included), holding the integer
// big-endian, or the byte string cut at that length with the rest zero. Fails with
// ErrValueKind, naming both kinds, when valueFitsType is false.
Result<util::Bytes> encodeIndexKey(const TaggedValue& value, FieldType ft);

}  // namespace quor::core
