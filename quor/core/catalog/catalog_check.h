// Checks of what the catalog reads against what its writers ever write. A table
// record, its schema and an index catalog record that fail them cannot come from
// this system: they are damage, and a table loaded from them must not be used,
// least of all changed (an index or column made again over rows that are still
// there would hide them for good).
//
// Each check holds for everything the writers produce: table creation
// (table_page.h), schema changes (quor/core/table) and index creation
// (index_meta_page.h) refuse what a check would reject, so a check never rejects
// a file this system wrote, whatever a crash left of it.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <span>

#include "quor/core/base/errors.h"
#include "quor/core/catalog/index_meta.h"
#include "quor/core/catalog/schema_bytes.h"
#include "quor/core/catalog/table_info.h"

namespace quor::core {

// Whether a name is zero-filled: no byte after its first zero byte is other than
// zero. Stored names are read up to their first zero byte, so a writer never
// stores anything behind it.
bool NameIsZeroFilled(std::span<const uint8_t> name);

// OK for a name a writer may store; ErrInvalidName, naming `what` (a table, an
// index, a column), when it is not zero-filled.
Status CheckNewName(std::span<const uint8_t> name, const char* what);

// Whether `code` is one of the index kinds (IndexTypeTime to IndexTypeBTree),
// whether or not this build has a handler for it.
bool IsIndexKind(uint8_t code);

// Checks a schema read from a table's schema blocks beyond what parsing checks
// (every field index inside the columns, the active version among the versions).
// Fails with ErrSchemaCorrupt, naming the column or version, when
//   - a column's type (its dropped mark aside) is no column type;
//   - a column name is not zero-filled, or equals (up to its first zero byte) the
//     name of an earlier column: adding a column of a taken name revives that
//     column instead;
//   - the versions are not numbered 1, 2, ... in order, or the active version is
//     not the last: each change adds the version one above the active one;
//   - a version lists a column twice;
//   - the active version does not list exactly the columns not marked dropped.
Status CheckStoredSchema(const Schema& schema);

// Checks the Flag of a table record: bit 7 (dropped) is the only bit a writer
// may set. ErrCorrupt naming the value.
Status CheckTableFlag(const TableInfo& info);

// Checks a live table's record against itself and its schema. Fails with
// ErrCorrupt, naming the field, when its Flag fails CheckTableFlag; its Name is
// not zero-filled; FieldCount is not the number of columns or ActiveFieldCount
// the number not marked dropped (both are saved with every schema change);
// FirstIndexID is 0 or differs from LastIndexID, FirstData from LastData or
// FirstHeap from LastHeap (each pair is written once, alike, at creation); or
// only one of FirstOverflow and LastOverflow is 0.
Status CheckTableRecord(const TableInfo& info, const Schema& schema);

// Checks one 60-byte index catalog record as stored (`rec` holds at least
// IndexMeta::Size bytes), deleted or live. Fails with ErrCorrupt, naming the
// field, when its Flag has a bit other than bit 7 (deleted); its IndexType is no
// index kind; FieldCnt lies outside 1 to 16; a FieldIDs entry past FieldCnt, a
// padding byte, PrevMetaID or NextMetaID is not zero; or its name is not
// zero-filled.
Status CheckIndexRecord(std::span<const uint8_t> rec);

}  // namespace quor::core
