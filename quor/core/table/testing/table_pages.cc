/*
 * Builds tables for tests from directory records on in-memory pages. Each public function obtains
 * a record, new or read from its place, and tableOf passes on its error or moves it into a Table.
 */
#include "quor/core/table/testing/table_pages.h"

#include <utility>

namespace quor::core::testing {
namespace {

Result<Table> tableOf(MemPages& pages, Result<TableRecord> record) {
  if (!record.ok()) return record.error();
  return Table(std::move(*record), pages);
}

}  // namespace

Result<Table> MakeTable(MemPages& pages, Schema schema, uint16_t block_size) {
  return tableOf(pages, MakeTableRecord(pages, std::move(schema), block_size));
}

Result<Table> MakeTable(MemPages& pages, std::vector<FieldInfo> fields) {
  return tableOf(pages, MakeTableRecord(pages, std::move(fields)));
}

Result<Table> ReloadTable(MemPages& pages, RecordPlace place) {
  return tableOf(pages, ReadTableRecord(pages, place));
}

}  // namespace quor::core::testing
