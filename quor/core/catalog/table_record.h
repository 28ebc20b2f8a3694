// TableRecord: one table's entry in the table directory, as the directory loads or
// creates it: the 80-byte TableInfo, the schema its schema blocks hold, and where
// the record lies. The directory hands records out by value; the table built from
// one (quor/core/table) keeps the live state and stores its changes back through
// writeSchema and saveTableInfo.
//
// The functions here read and save pages through the given handle and keep no
// state; they are as thread-safe as the handle.
#pragma once

#include <cstdint>

#include "quor/core/base/errors.h"
#include "quor/core/catalog/schema_bytes.h"
#include "quor/core/catalog/table_info.h"
#include "quor/core/page/page_store.h"

namespace quor::core {

// Where a table's record lies: its directory page and the record's offset there.
// The first schema block follows the record directly.
struct RecordPlace {
  uint32_t PageID = 0;
  uint32_t Offset = 0;
};

struct TableRecord {
  TableInfo Info;
  Schema TableSchema;  // columns and versions; every field index lies inside the columns
  RecordPlace Place;
};

// Stores the schema bytes of `schema` in the blocks of the record at `place`
// (schema_blocks.h) and, on success, records the overflow pages now in use in
// `info` (saveTableInfo stores them). Fails with ErrSchemaLimit when a count or a
// name does not fit its byte, or with writeSchemaBlocks's error; on failure nothing
// is written and `info` is unchanged.
Status writeSchema(PageStore& handle, RecordPlace place, const Schema& schema, TableInfo& info);

// Writes FieldCount, ActiveFieldCount, TotalRows, FirstOverflow and LastOverflow
// of `info` to the record at `place`; every other byte keeps its value. Fails,
// naming the page, when the directory page cannot be read, the record does not
// fit it, or the page cannot be saved.
Status saveTableInfo(PageStore& handle, RecordPlace place, const TableInfo& info);

}  // namespace quor::core
