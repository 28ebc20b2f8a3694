// Schema bytes: a table's column list and its schema versions as one byte
// sequence. Every item is one byte or a run of bytes, so no byte order applies:
//
//   activeVersion, N, N column entries, V, V version entries
//   column entry:  FieldType (with its dropped mark), L, the L name bytes
//   version entry: Version, K, the K field indices
//
// The sequence is stored in a chain of schema blocks (schema_blocks.h).
// All functions here are pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/catalog/schema_version.h"
#include "quor/core/types/field_type.h"
#include "quor/core/util/bytes.h"

namespace quor::core {

// A table's schema state: every column ever defined, every version, and the version
// new rows are written under.
struct Schema {
  uint8_t activeVersion = 0;
  std::vector<FieldInfo> Field;  // a column's position is its field index
  std::vector<SchemaVersion> versions;
};

// The one-byte fields of the schema bytes bound these.
inline constexpr size_t MaxFieldCount = 255;
inline constexpr size_t MaxVersionCount = 255;
inline constexpr size_t MaxFieldNameSize = 255;
inline constexpr uint8_t MaxVersionNumber = 255;
// The longest schema bytes that the limits above allow.
inline constexpr size_t MaxSchemaSize =
    2 + MaxFieldCount * (2 + MaxFieldNameSize) + 1 + MaxVersionCount * (2 + MaxFieldCount);

// The schema of a new table: version 1, active, listing every column in order.
// Requires at most 255 columns.
Schema InitialSchema(std::vector<FieldInfo> fields);

// The schema bytes of `schema`. Fails with ErrSchemaLimit, naming the item, when a
// count or a name length does not fit its byte.
Result<util::Bytes> serializeSchema(const Schema& schema);

// Parses schema bytes. Bytes behind the last version entry are ignored (the rest
// of a schema block). Fails with ErrSchemaCorrupt, naming the item, when the bytes
// end before what their counts announce (a column or version entry, or a count,
// cut short), when a version lists a field index beyond the column list, or when
// the active version is not among the versions (so empty or zero-filled bytes are
// corrupt: every stored schema has its active version).
Result<Schema> parseSchema(std::span<const uint8_t> bytes);

}  // namespace quor::core
