// Test support: lays out a table record the way table creation does (a directory
// page with the record at offset 20 and its schema blocks behind it) in an
// in-memory page map, and reads it back as opening a database would.
#pragma once

#include <string_view>
#include <vector>

#include "quor/core/catalog/schema_bytes.h"
#include "quor/core/catalog/table_record.h"
#include "quor/core/page/testing/mem_pages.h"

namespace quor::core::testing {

// Offset of the record in its directory page.
inline constexpr uint32_t TestTableOffset = PageHdrSize;

// A column with the given type and name bytes.
FieldInfo Col(uint8_t type, std::string_view name);

// The schema block size table creation gives these columns: twice the initial
// schema bytes, at least 256.
uint16_t CreationBlockSize(const std::vector<FieldInfo>& fields);

// A new directory page holding one record, of a table named "t" with `schema` and
// blocks of `block_size` bytes; the schema is stored through writeSchema. Fails
// when it cannot be stored.
Result<TableRecord> MakeTableRecord(MemPages& pages, Schema schema, uint16_t block_size);
// The record of a new table with `fields`, as table creation makes it.
Result<TableRecord> MakeTableRecord(MemPages& pages, std::vector<FieldInfo> fields);

// The record at `place` as loaded again from its directory page: its TableInfo and
// readSchema.
Result<TableRecord> ReadTableRecord(MemPages& pages, RecordPlace place);

}  // namespace quor::core::testing
