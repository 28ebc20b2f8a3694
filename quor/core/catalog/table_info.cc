/*
 * Copies a table record between its fixed little-endian layout in a page image and a TableInfo
 * value. Each entry point first checks that the 80 bytes lie inside the page. Write lays down the
 * whole record and leaves the last fields to WriteCounters, which also serves alone for updates in
 * place.
 */
#include "quor/core/catalog/table_info.h"

#include <algorithm>

#include "quor/core/util/bytes.h"

namespace quor::core {
namespace {

Status checkRecordInPage(size_t page_size, uint32_t offset) {
  // The first test keeps the subtraction from wrapping, and no sum with offset is formed that
  // could overflow. In a page of 100 bytes, offset 20 leaves exactly 80 and passes; offset 21
  // leaves 79 and fails.
  if (offset > page_size || page_size - offset < TableInfo::Size) {
    return Error::Format("table record at offset %u does not fit in a page of %zu bytes", offset,
                         page_size);
  }
  return OkStatus();
}

}  // namespace

// Only the position is checked here; judging the values, such as Flag or FieldAllocateSize, is
// left to the caller.
Result<TableInfo> TableInfo::Read(std::span<const uint8_t> page, uint32_t offset) {
  QUOR_RETURN_IF_ERROR(checkRecordInPage(page.size(), offset));
  const uint8_t* r = page.data() + offset;
  TableInfo t;
  std::copy_n(r + NameOffset, TableNameSize, t.Name.begin());
  t.Flag = r[FlagOffset];
  t.FieldCount = r[FieldCountOffset];
  t.ActiveFieldCount = r[ActiveFieldCountOffset];
  t.TotalRows = util::LoadLE64(r + TotalRowsOffset);
  t.FirstHeap = util::LoadLE32(r + FirstHeapOffset);
  t.LastHeap = util::LoadLE32(r + LastHeapOffset);
  t.FirstData = util::LoadLE32(r + FirstDataOffset);
  t.LastData = util::LoadLE32(r + LastDataOffset);
  t.RowSize = util::LoadLE16(r + RowSizeOffset);
  t.FieldAllocateSize = util::LoadLE16(r + FieldAllocateSizeOffset);
  t.IndexCount = r[IndexCountOffset];
  t.FirstIndexID = util::LoadLE32(r + FirstIndexIDOffset);
  t.LastIndexID = util::LoadLE32(r + LastIndexIDOffset);
  t.FirstOverflow = util::LoadLE32(r + FirstOverflowOffset);
  t.LastOverflow = util::LoadLE32(r + LastOverflowOffset);
  return t;
}

Status TableInfo::Write(std::span<uint8_t> page, uint32_t offset) const {
  QUOR_RETURN_IF_ERROR(checkRecordInPage(page.size(), offset));
  uint8_t* r = page.data() + offset;
  // Clears the gaps at bytes 27 to 31 and 61 to 63, which no field covers.
  std::fill_n(r, Size, uint8_t{0});
  std::copy(Name.begin(), Name.end(), r + NameOffset);
  r[FlagOffset] = Flag;
  util::StoreLE64(r + TotalRowsOffset, TotalRows);
  util::StoreLE32(r + FirstHeapOffset, FirstHeap);
  util::StoreLE32(r + LastHeapOffset, LastHeap);
  util::StoreLE32(r + FirstDataOffset, FirstData);
  util::StoreLE32(r + LastDataOffset, LastData);
  util::StoreLE16(r + RowSizeOffset, RowSize);
  util::StoreLE16(r + FieldAllocateSizeOffset, FieldAllocateSize);
  r[IndexCountOffset] = IndexCount;
  util::StoreLE32(r + FirstIndexIDOffset, FirstIndexID);
  util::StoreLE32(r + LastIndexIDOffset, LastIndexID);
  // Fills in FieldCount, ActiveFieldCount and the overflow links, which are still zero from the
  // fill above.
  return WriteCounters(page, offset);
}

// The five values are stored together, so the TableInfo must hold the current value of each, not
// just of the one that changed.
Status TableInfo::WriteCounters(std::span<uint8_t> page, uint32_t offset) const {
  QUOR_RETURN_IF_ERROR(checkRecordInPage(page.size(), offset));
  uint8_t* r = page.data() + offset;
  r[FieldCountOffset] = FieldCount;
  r[ActiveFieldCountOffset] = ActiveFieldCount;
  util::StoreLE64(r + TotalRowsOffset, TotalRows);
  util::StoreLE32(r + FirstOverflowOffset, FirstOverflow);
  util::StoreLE32(r + LastOverflowOffset, LastOverflow);
  return OkStatus();
}

}  // namespace quor::core
