// Stored rows: what a data page keeps for one row, the row's 64-bit key as 8 bytes
// big-endian followed by the row bytes (whose first byte is the row's schema
// version). One stored row must fit in an empty data page; schema changes, table
// creation and inserts refuse rows that would not.
#pragma once

#include <cstddef>

#include "quor/core/errors.h"

namespace quor::core {

// Bytes of the key prefix in front of the row bytes. The primary B+tree's keys and
// a data page's min and max keys are these 8 bytes too.
inline constexpr size_t StoredRowKeySize = 8;
// Where the row's first field starts in a stored row: behind the key prefix and the
// schema version byte.
inline constexpr size_t StoredFirstFieldOffset = StoredRowKeySize + 1;

// OK when a row of `row_size` bytes, with its key prefix, fits in an empty data
// page (index::MaxStoredRowSize); otherwise ErrRowTooLarge naming both sizes. Pure
// and thread-safe.
Status CheckStoredRowSize(size_t row_size);

}  // namespace quor::core
