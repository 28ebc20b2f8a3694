// Test support: lays out a table the way table creation does (a directory page
// with the table's record at offset 20 and its schema blocks behind it) in an
// in-memory page map, and reloads it from the pages as opening a database would.
#pragma once

#include <string_view>
#include <vector>

#include "quor/core/catalog/schema_bytes.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/table/table.h"

namespace quor::core::testing {

// Offset of the table's record in its directory page.
inline constexpr uint32_t TestTableOffset = PageHdrSize;

// A column with the given type and name bytes.
FieldInfo Col(uint8_t type, std::string_view name);

// The schema block size table creation gives these columns: twice the initial
// schema bytes, at least 256.
uint16_t CreationBlockSize(const std::vector<FieldInfo>& fields);

// A new directory page holding one table with `schema` and blocks of `block_size`
// bytes; the schema is stored through the table's own writeSchema. Fails when it
// cannot be stored.
Result<Table> MakeTable(MemPages& pages, Schema schema, uint16_t block_size);
// A new table with `fields`, as table creation makes it.
Result<Table> MakeTable(MemPages& pages, std::vector<FieldInfo> fields);

// The table as loaded again from its directory page: its record and readSchema.
Result<Table> ReloadTable(MemPages& pages, const Table& table);

}  // namespace quor::core::testing
