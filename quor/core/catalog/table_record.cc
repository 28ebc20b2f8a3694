/*
 * Stores a table's changed schema and counters back into its directory record. writeSchema must
 * run first: it leaves the new overflow page numbers in `info`, in memory, and saveTableInfo then
 * writes them to the page.
 */
#include "quor/core/catalog/table_record.h"

#include <memory>

#include "quor/core/catalog/schema_blocks.h"

namespace quor::core {

Status writeSchema(PageStore& handle, RecordPlace place, const Schema& schema, TableInfo& info) {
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

Status saveTableInfo(PageStore& handle, RecordPlace place, const TableInfo& info) {
  auto page = std::make_unique<PageBuf>();
  // The page is read first because a save replaces it whole, and other tables' records may lie on
  // it.
  Status st = handle.ReadPage(place.PageID, PageSpan(*page));
  if (st.ok()) st = info.WriteCounters(*page, place.Offset);
  if (st.ok()) st = handle.SavePage(place.PageID, ConstPageSpan(*page));
  if (!st.ok()) {
    return Error::Wrapf(st.error(), "save table record at page %u offset %u: ", place.PageID,
                        place.Offset);
  }
  return OkStatus();
}

}  // namespace quor::core
