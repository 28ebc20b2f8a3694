// ColumnOrder: how a query compares the values of a table's integer columns.
//
// A column stores integers big-endian and signed ones as plain two's complement;
// the column itself does not record whether its bytes hold a signed number (a
// 1- or 8-byte column decodes as unsigned, a 2- or 4-byte one as signed). A query
// therefore compares in one of two orders:
//  - written order (the default): every column compares by its stored bytes, as
//    unsigned bytes, which is the order of the index trees. Negative values of a
//    signed column come after all non-negative ones.
//  - numeric order: whoever knows what the columns hold (the typed layer, from
//    the record description) names the signed integer columns; those compare as
//    signed numbers of the column's width, every other integer column as an
//    unsigned number of its width. Byte-string columns compare by their bytes in
//    both orders.
// For an unsigned column both orders agree. For a signed one, numeric order is the
// written order with the top bit of the first byte flipped: the bytes of negative
// values (80..FF) move below those of non-negative ones (00..7F). That is all the
// comparisons below do; stored bytes and index keys stay as written.
//
// Immutable values; thread-safe.
#pragma once

#include <cstddef>
#include <set>
#include <span>
#include <string>

#include "quor/core/types/field_type.h"
#include "quor/core/types/field_value.h"
#include "quor/core/util/bytes.h"

namespace quor::core {

class ColumnOrder {
 public:
  // Written order.
  ColumnOrder() = default;
  // Numeric order; the columns named in `signedColumns` (full name bytes) hold
  // signed numbers, every other integer column unsigned ones.
  static ColumnOrder Numeric(std::set<std::string> signedColumns);

  // Whether integer columns compare as numbers (false: as written).
  bool numeric() const { return numeric_; }
  // Whether keys of `column` compare as signed numbers: numeric order, a live
  // integer column (type codes 1 to 4) and one named signed.
  bool signedKeys(const FieldInfo& column) const;

 private:
  bool numeric_ = false;
  std::set<std::string> signed_;
};

// Compares two encoded keys of one column (same width): byte by byte as unsigned
// bytes, a proper prefix being smaller, with the first byte's top bit flipped on
// both sides when `signedKeys` is set. -1, 0 or +1.
int compareKeys(std::span<const uint8_t> a, std::span<const uint8_t> b, bool signedKeys);

// Flips the top bit of the first byte of `key` (no change for an empty key): the
// map between a signed key's written bytes and bytes in numeric order, both ways.
util::Bytes flipSign(util::Bytes key);

// Compares two decoded values of one integer column as numbers of the column's
// width (the width of their kind: 1 for uint8, 2 for int16, 4 for int32, 8 for
// uint64), signed when `asSigned` is set. Values that are not integers compare
// with compareFieldValues. -1, 0 or +1.
int compareNumbers(const TaggedValue& a, const TaggedValue& b, bool asSigned);

}  // namespace quor::core
