// Stored rows: what a data page keeps for one row, the row's 64-bit key as 8 bytes
// big-endian followed by the row bytes (whose first byte is the row's schema
// version). One stored row must fit in an empty data page; schema changes, table
// creation and inserts refuse rows that would not.
#pragma once

#include <cstddef>

namespace quor::core {

// Bytes of the key prefix in front of the row bytes. The primary B+tree's keys and
// a data page's min and max keys are these 8 bytes too.
inline constexpr size_t StoredRowKeySize = 8;
// Where the row's first field starts in a stored row: behind the key prefix and the
// schema version byte.
inline constexpr size_t StoredFirstFieldOffset = StoredRowKeySize + 1;

}  // namespace quor::core
