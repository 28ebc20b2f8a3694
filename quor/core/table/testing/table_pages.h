// Test support: tables on an in-memory page map, laid out as table creation lays
// them out (catalog/testing/table_records.h), with an empty index catalog.
#pragma once

#include <vector>

#include "quor/core/catalog/schema_bytes.h"
#include "quor/core/catalog/table_record.h"
#include "quor/core/catalog/testing/table_records.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/table/table.h"

namespace quor::core::testing {

// The table of MakeTableRecord(pages, schema, block_size).
Result<Table> MakeTable(MemPages& pages, Schema schema, uint16_t block_size);
// The table of a new record with `fields`, as table creation makes it.
Result<Table> MakeTable(MemPages& pages, std::vector<FieldInfo> fields);
// The table whose record lies at `place`, as loaded again from its pages.
Result<Table> ReloadTable(MemPages& pages, RecordPlace place);

}  // namespace quor::core::testing
