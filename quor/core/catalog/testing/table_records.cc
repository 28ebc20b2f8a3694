/*
 * Builds a table record through the catalog's own write functions and reads it back through its
 * readers. The directory page is saved with the record in it, then the schema, then the record
 * once more, and the result pairs that info with the schema and its place. The overload that takes
 * columns first derives a block size and an initial schema from them.
 */
#include "quor/core/catalog/testing/table_records.h"

#include <algorithm>

#include "quor/core/catalog/schema_blocks.h"
#include "quor/core/util/bytes.h"

namespace quor::core::testing {

FieldInfo Col(uint8_t type, std::string_view name) { return FieldInfo{type, util::ToBytes(name)}; }

uint16_t CreationBlockSize(const std::vector<FieldInfo>& fields) {
  // One byte, then two bytes plus the name for each column. A single column named "id" gives 1 + 4
  // = 5, doubled to 10, so the minimum wins. The sum must stay below 32768 for the doubled value
  // to fit uint16_t.
  size_t real = 1;
  for (const FieldInfo& f : fields) real += f.FieldName.size() + 2;
  return static_cast<uint16_t>(std::max<size_t>(2 * real, MinFieldAllocateSize));
}

Result<TableRecord> MakeTableRecord(MemPages& pages, Schema schema, uint16_t block_size) {
  PageStore& handle = pages;
  const RecordPlace place{handle.NewPage(), TestTableOffset};
  PageBuf page{};
  PageHdr hdr;
  hdr.Type = TableIndex;
  hdr.PageID = place.PageID;
  hdr.UseSize = TestTableOffset + TableInfoSize + block_size;
  hdr.Write(page);
  TableInfo info;
  std::copy_n("t", 1, info.Name.begin());
  info.FieldCount = static_cast<uint8_t>(schema.Field.size());
  info.ActiveFieldCount = static_cast<uint8_t>(
      std::count_if(schema.Field.begin(), schema.Field.end(),
                    [](const FieldInfo& f) { return !IsHighBitSet(f.FieldType); }));
  info.RowSize = CalcRowSize(schema.Field);
  info.FieldAllocateSize = block_size;
  QUOR_RETURN_IF_ERROR(info.Write(page, place.Offset));
  // writeSchema gets the store and the place, not this buffer, so the page has to be stored before
  // the call.
  QUOR_RETURN_IF_ERROR(handle.SavePage(place.PageID, page));
  QUOR_RETURN_IF_ERROR(writeSchema(handle, place, schema, info));
  QUOR_RETURN_IF_ERROR(saveTableInfo(handle, place, info));
  return TableRecord{info, std::move(schema), place};
}

Result<TableRecord> MakeTableRecord(MemPages& pages, std::vector<FieldInfo> fields) {
  // Computed in its own statement because the move below empties `fields`.
  uint16_t block_size = CreationBlockSize(fields);
  return MakeTableRecord(pages, InitialSchema(std::move(fields)), block_size);
}

Result<TableRecord> ReadTableRecord(MemPages& pages, RecordPlace place) {
  PageStore& handle = pages;
  PageBuf page{};
  QUOR_RETURN_IF_ERROR(handle.ReadPage(place.PageID, page));
  Result<TableInfo> info = TableInfo::Read(page, place.Offset);
  if (!info.ok()) return info.error();
  Result<Schema> schema =
      readSchema(handle, place.PageID, place.Offset + TableInfoSize, info->FieldAllocateSize);
  if (!schema.ok()) return schema.error();
  return TableRecord{*info, std::move(*schema), place};
}

}  // namespace quor::core::testing
