#include "quor/core/catalog/table_record.h"

#include <memory>

#include "quor/core/catalog/schema_blocks.h"

namespace quor::core {

Status writeSchema(const HandleDb& handle, RecordPlace place, const Schema& schema,
                   TableInfo& info) {
  Result<util::Bytes> bytes = serializeSchema(schema);
  if (!bytes.ok()) return bytes.error();
  Result<OverflowPages> overflow =
      writeSchemaBlocks(handle, place.PageID, place.Offset + TableInfoSize, info.FieldAllocateSize,
                        OverflowPages{info.FirstOverflow, info.LastOverflow}, *bytes);
  if (!overflow.ok()) return overflow.error();
  info.FirstOverflow = overflow->FirstOverflow;
  info.LastOverflow = overflow->LastOverflow;
  return OkStatus();
}

void saveTableInfo(const HandleDb& handle, RecordPlace place, const TableInfo& info) {
  auto page = std::make_unique<PageBuf>();
  if (!handle.ReadPage(place.PageID, PageSpan(*page)).ok()) return;
  if (!info.WriteCounters(*page, place.Offset).ok()) return;
  // Saving into the buffer pool keeps a dirty copy; its failures are not reported.
  static_cast<void>(handle.SavePage(place.PageID, ConstPageSpan(*page)));
}

}  // namespace quor::core
