// TableInfo: the 80-byte directory record of one table. It lies in a table
// directory page, directly followed by the table's first schema block. All
// multi-byte fields are little-endian; the layout below is the only place that
// knows its offsets.
//
// A TableInfo is a plain value; Read and Write copy between it and a page image
// that the caller owns. Thread-safe as any value.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "quor/core/base/errors.h"

namespace quor::core {

// Bytes of a table name; a name of this length has no terminator.
inline constexpr uint32_t TableNameSize = 24;
// Schema block sizes a table may have (its FieldAllocateSize).
inline constexpr uint32_t MinFieldAllocateSize = 256;
inline constexpr uint32_t MaxFieldAllocateSize = 16384;

struct TableInfo {
  static constexpr uint32_t NameOffset = 0;
  static constexpr uint32_t FlagOffset = 24;
  static constexpr uint32_t FieldCountOffset = 25;
  static constexpr uint32_t ActiveFieldCountOffset = 26;
  static constexpr uint32_t TotalRowsOffset = 32;
  static constexpr uint32_t FirstHeapOffset = 40;
  static constexpr uint32_t LastHeapOffset = 44;
  static constexpr uint32_t FirstDataOffset = 48;
  static constexpr uint32_t LastDataOffset = 52;
  static constexpr uint32_t RowSizeOffset = 56;
  static constexpr uint32_t FieldAllocateSizeOffset = 58;
  static constexpr uint32_t IndexCountOffset = 60;
  static constexpr uint32_t FirstIndexIDOffset = 64;
  static constexpr uint32_t LastIndexIDOffset = 68;
  static constexpr uint32_t FirstOverflowOffset = 72;
  static constexpr uint32_t LastOverflowOffset = 76;
  static constexpr uint32_t Size = 80;

  std::array<uint8_t, TableNameSize> Name{};  // zero-filled
  uint8_t Flag = 0;                           // bit 7: the table is dropped
  uint8_t FieldCount = 0;                     // columns, dropped ones included
  uint8_t ActiveFieldCount = 0;               // columns not marked dropped
  uint64_t TotalRows = 0;
  uint32_t FirstHeap = 0;
  uint32_t LastHeap = 0;
  uint32_t FirstData = 0;
  uint32_t LastData = 0;
  uint16_t RowSize = 0;            // row size of the creation columns
  uint16_t FieldAllocateSize = 0;  // schema block size of the table
  uint8_t IndexCount = 0;          // not maintained
  uint32_t FirstIndexID = 0;       // first index catalog page
  uint32_t LastIndexID = 0;
  uint32_t FirstOverflow = 0;  // first schema overflow page, 0 = none
  uint32_t LastOverflow = 0;   // last schema overflow page, 0 = none

  // Reads the record at `offset` of `page`. Fails when the 80 bytes do not lie
  // inside `page`.
  static Result<TableInfo> Read(std::span<const uint8_t> page, uint32_t offset);
  // Writes the whole record (reserved bytes zeroed) at `offset` of `page`. Fails,
  // writing nothing, when the 80 bytes do not lie inside `page`.
  Status Write(std::span<uint8_t> page, uint32_t offset) const;
  // Writes only the fields that change after creation (FieldCount,
  // ActiveFieldCount, TotalRows, FirstOverflow, LastOverflow) at `offset` of
  // `page`; every other byte keeps its value. Fails, writing nothing, when the
  // record does not lie inside `page`.
  Status WriteCounters(std::span<uint8_t> page, uint32_t offset) const;
};

static_assert(TableInfo::NameOffset + TableNameSize == TableInfo::FlagOffset);
static_assert(TableInfo::TotalRowsOffset + 8 == TableInfo::FirstHeapOffset);
static_assert(TableInfo::FieldAllocateSizeOffset + 2 == TableInfo::IndexCountOffset);
static_assert(TableInfo::LastOverflowOffset + 4 == TableInfo::Size);
inline constexpr uint32_t TableInfoSize = TableInfo::Size;

}  // namespace quor::core
