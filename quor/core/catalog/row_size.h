// Row sizes of a stored schema: how wide each column is in a row and how long a
// row written under a schema version is. A row is the version number (one byte)
// followed by the version's columns, each at the fixed width of its type.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "quor/core/catalog/schema_version.h"
#include "quor/core/types/field_type.h"

namespace quor::core {

// Width in a row of the column at `index` of `fields`, dropped mark masked off; 0
// for an index beyond the list.
uint16_t columnWidth(const std::vector<FieldInfo>& fields, uint8_t index);
// Length of a row written under `version`: 1 + the widths of its columns.
uint32_t rowDataSizeOf(const std::vector<FieldInfo>& fields, const SchemaVersion& version);

}  // namespace quor::core
