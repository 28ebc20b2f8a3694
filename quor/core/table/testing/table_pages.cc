#include "quor/core/table/testing/table_pages.h"

#include <algorithm>

#include "quor/core/catalog/schema_blocks.h"
#include "quor/core/util/bytes.h"

namespace quor::core::testing {

FieldInfo Col(uint8_t type, std::string_view name) { return FieldInfo{type, util::ToBytes(name)}; }

uint16_t CreationBlockSize(const std::vector<FieldInfo>& fields) {
  size_t real = 1;
  for (const FieldInfo& f : fields) real += f.FieldName.size() + 2;
  return static_cast<uint16_t>(std::max<size_t>(2 * real, MinFieldAllocateSize));
}

Result<Table> MakeTable(MemPages& pages, Schema schema, uint16_t block_size) {
  HandleDb handle = pages.Handle();
  uint32_t page_id = handle.NewPage();
  PageBuf page{};
  PageHdr hdr;
  hdr.Type = TableIndex;
  hdr.PageID = page_id;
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
  QUOR_RETURN_IF_ERROR(info.Write(page, TestTableOffset));
  QUOR_RETURN_IF_ERROR(handle.SavePage(page_id, page));
  Table table(info, std::move(schema), handle, page_id, TestTableOffset);
  QUOR_RETURN_IF_ERROR(table.writeSchema());
  table.saveTableInfo();
  return table;
}

Result<Table> MakeTable(MemPages& pages, std::vector<FieldInfo> fields) {
  uint16_t block_size = CreationBlockSize(fields);
  return MakeTable(pages, InitialSchema(std::move(fields)), block_size);
}

Result<Table> ReloadTable(MemPages& pages, const Table& table) {
  HandleDb handle = pages.Handle();
  PageBuf page{};
  QUOR_RETURN_IF_ERROR(handle.ReadPage(table.TablePageID(), page));
  Result<TableInfo> info = TableInfo::Read(page, table.TableStartOffset());
  if (!info.ok()) return info.error();
  Result<Schema> schema =
      readSchema(handle, table.TablePageID(), table.TableStartOffset() + TableInfoSize,
                 info->FieldAllocateSize);
  if (!schema.ok()) return schema.error();
  return Table(*info, std::move(*schema), handle, table.TablePageID(), table.TableStartOffset());
}

}  // namespace quor::core::testing
