// Stored rows: what a data page keeps for one row, the row's 64-bit key as 8 bytes
// big-endian followed by the row bytes. One stored row must fit in an empty data
// page; schema changes, table creation and inserts refuse rows that would not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quor/core/errors.h"
#include "quor/core/index/datapage/data_page.h"

namespace quor::core {

// Bytes of the key prefix in front of the row bytes.
inline constexpr size_t StoredRowKeySize = 8;
// The largest stored row an empty data page holds.
inline constexpr size_t MaxStoredRowSize = index::MaxStoredRowSize;

// OK when a row of `row_size` bytes, with its key prefix, fits in an empty data
// page; otherwise ErrRowTooLarge naming both sizes. Pure and thread-safe.
Status CheckStoredRowSize(size_t row_size);

}  // namespace quor::core
