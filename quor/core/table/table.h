// Table: the in-memory object through which the rest of the system uses one table.
// It holds the table's directory record, its columns and schema versions, and the
// page handle, and it owns the schema changes (table_schema.cc) and the row codec
// (table_row.cc).
//
// Columns are never removed: a column's position in the field list is its field
// index, and dropping a column sets the dropped mark on its type. Every schema
// change adds one version, numbered one above the active version, and makes it the
// active version; rows record the version they were written under, so older rows
// decode with the column set of their own version.
//
// Tables are made by the table directory (when it loads or creates a table) and by
// tests. A table of an open database passes every public operation (the row
// operations, index creation and schema changes) through the database's gate
// (operation_gate.h): such operations may come from any thread and run one at a
// time with every other operation and commit of the database, and fail once the
// database is closed. The accessors and the codec are not guarded: call them from
// the thread that uses the table. References and pointers the table returns stay
// valid until its next schema change.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/base/operation_gate.h"
#include "quor/core/catalog/index_meta.h"
#include "quor/core/catalog/index_meta_page.h"
#include "quor/core/catalog/schema_bytes.h"
#include "quor/core/catalog/schema_version.h"
#include "quor/core/catalog/table_info.h"
#include "quor/core/page/page_handle.h"
#include "quor/core/types/field_type.h"
#include "quor/core/types/field_value.h"
#include "quor/core/util/bytes.h"

namespace quor::core {

class Query;

class Table {
 public:
  // A table whose record `info` lies at `table_start_offset` of the directory page
  // `table_page_id`, with the columns and versions of `schema` (as readSchema gives
  // them or as table creation makes them). Requires every field index of every
  // version to lie inside schema.Field.
  Table(TableInfo info, Schema schema, HandleDb handle, uint32_t table_page_id,
        uint32_t table_start_offset);

  const TableInfo& Info() const { return info; }
  const std::vector<FieldInfo>& Fields() const { return Field; }
  const HandleDb& Handle() const { return handle; }
  uint32_t TablePageID() const { return tablePageID; }
  uint32_t TableStartOffset() const { return tableStartOffset; }
  uint8_t ActiveVersion() const { return activeVersion; }
  const std::vector<SchemaVersion>& Versions() const { return versions; }
  uint64_t TotalRows() const { return info.TotalRows; }
  // The table's index catalog, owned by the table.
  IndexMetaPage& Indexes() { return indexMeta; }
  const IndexMetaPage& Indexes() const { return indexMeta; }

  // A new query over this table (query.h): no condition, no ordering, no limit and
  // no offset, so it delivers every row. The query refers to the table and must not
  // outlive it.
  core::Query Query();

  // --- Row operations (table_ops.cc) ---

  // Inserts a row and returns its key number: the table's row count plus one.
  // The row is encoded under the active version (serializeRow) and handed to every
  // live index of the table; then the count grows by one, the directory record is
  // saved and the write callback runs. Fails, with the count unchanged and the
  // callback not called, with ErrNoPrimaryIndex when the table has no live primary
  // or time index, ErrRowKeyMissing (no index or page touched) when the row holds
  // no key for one of them (its key column was dropped), ErrRowTooLarge when the
  // stored row would not fit a data page, ErrValueKind from the codec, the first
  // index's error (indexes updated before it keep the row), or the gate's error.
  Result<uint64_t> InsertRow(const std::vector<FieldValue>& values);
  // The row whose key in the live index `name` is `key`, decoded under its own
  // version. ErrFieldNotFound for an unknown index and for a missing key alike; the
  // gate's error when the database refuses; IndexMetaPage::SearchByIndex's error,
  // naming the table, when an index or data page cannot be read.
  Result<Row> SearchByIndex(std::string_view name, std::span<const uint8_t> key);
  // Adds an empty index named `name` of kind `type` over the field positions
  // `fields` (IndexMetaPage::CreateIndex, whose errors it returns) and returns a
  // copy of its catalog record; the gate's error when the database refuses. A
  // primary index must start with the row's first live column, 8 bytes wide
  // (ErrPrimaryKeyField).
  Result<IndexMeta> CreateIndex(std::string_view name, uint8_t type,
                                std::span<const uint8_t> fields);
  // Replaces the callback run after every successful insert (empty: none).
  void SetOnWrite(std::function<void()> fn) { onWrite = std::move(fn); }
  bool HasOnWrite() const { return static_cast<bool>(onWrite); }
  // Makes every public operation pass through `gate` (nullptr: none). The gate
  // must outlive the table. Set by the database before the table is handed out.
  void SetGate(OperationGate* gate) { gate_ = gate; }
  OperationGate* Gate() const { return gate_; }
  // Holds the table's gate for one operation: what every public operation of the
  // table (and of code that works on it, such as queries) begins with.
  Result<OperationScope> BeginOperation() const { return OperationScope::Enter(gate_); }

  // Refuses a primary index whose first field is not the 8-byte first live column.
  Status checkPrimaryKeyFields(uint8_t type, std::span<const uint8_t> fields) const;

  // --- Schema changes (table_schema.cc) ---

  // Adds a column, or revives a dropped column whose name matches (names compared
  // up to their first zero byte), and creates a version listing the active
  // version's columns followed by it. A revived column keeps its field index and
  // stored name and takes the new type. Fails, changing nothing in memory or on
  // disk, with:
  //   ErrFieldExists        a live column has the name;
  //   ErrUnknownFieldType   the type is not a column type code (1 to 10 without the
  //                         dropped mark);
  //   ErrFieldWidthChanged  the revived column's new type has another width;
  //   ErrSchemaLimit        the name is over 255 bytes, the table has 255 columns,
  //                         or the active version is 255 or there are 255 versions;
  //   ErrRowTooLarge        a row of the new version would not fit a data page;
  //   any error of writeSchema, or the gate's error.
  Status AddField(const FieldInfo& new_field);
  // Marks the first live column whose name bytes equal `name` exactly as dropped and
  // creates a version without it. Fails, changing nothing, with ErrFieldNotFound
  // when no live column has that name, ErrSchemaLimit when the version limit is
  // reached, any error of writeSchema, or the gate's error.
  Status DropField(std::string_view name);

  // The schema bytes of the current columns and versions; ErrSchemaLimit when a
  // count or a name does not fit its byte.
  Result<util::Bytes> serializeSchema() const;
  // Stores the schema bytes in the table's blocks (schema_blocks.h) and records
  // the overflow pages in memory (saveTableInfo stores them). On failure nothing
  // is written and nothing changes.
  Status writeSchema();
  // Writes FieldCount, ActiveFieldCount, TotalRows, FirstOverflow and
  // LastOverflow of the in-memory record back to the directory page; every other
  // byte keeps its value. A page that cannot be read is left as it is, and a failed
  // save is not reported.
  void saveTableInfo();

  // --- Schema queries (table.cc) ---

  // The first version numbered `version`, or nullptr.
  const SchemaVersion* getVersion(uint8_t version) const;
  // The first column, dropped or not, whose name up to its first zero byte equals
  // `name` up to its first zero byte.
  std::optional<FieldInfo> findFieldByName(std::span<const uint8_t> name) const;
  // Names (full bytes) of the active version's live columns in row order; empty
  // when the active version is missing.
  std::vector<std::string> GetActiveFieldNames() const;
  // Position of the first column, dropped ones included, whose name bytes equal
  // `name` exactly; -1 when there is none.
  int findFieldIndex(std::span<const uint8_t> name) const;
  int findFieldIndex(std::string_view name) const;

  // --- Row codec (table_row.cc) ---

  // Length of a row under the active version: 1 + the widths of its columns; 1
  // when the active version is missing.
  uint32_t calcRowDataSize() const;
  // The row bytes of `values` under the active version: the version number, then
  // each column of the version at its width. A column takes the first entry whose
  // name finds it (findFieldIndex); a column without an entry stays zero; entries
  // for other or unknown columns are passed over. Fails with ErrValueKind, naming
  // the column, when an entry's value is not of the kind the column's type takes.
  Result<util::Bytes> serializeRow(const std::vector<FieldValue>& values) const;
  // Decodes row bytes under the version they record, with each column's current
  // type: one entry per live column that lies entirely inside the row, in the
  // version's order. Empty for an empty row or an unknown version.
  Row deserializeRow(std::span<const uint8_t> row) const;

 private:
  // Completes a change: adds to `next` the version numbered one above the active
  // one, listing `indices`, checks the version limit and the row size, makes `next`
  // and `next_info` the table's state, writes it and stores the counters. On a
  // failed write the previous state comes back.
  Status commitSchemaChange(Schema next, std::vector<uint8_t> indices, TableInfo next_info);
  // Swaps the table's schema state with `schema`.
  void swapSchema(Schema& schema);
  // Position of the column findFieldByName finds, or -1.
  int findFieldPosByName(std::span<const uint8_t> name) const;
  // Field indices of the active version (empty when it is missing).
  std::vector<uint8_t> activeIndices() const;

  TableInfo info;
  std::vector<FieldInfo> Field;
  HandleDb handle;
  IndexMetaPage indexMeta;
  uint32_t tablePageID;
  uint32_t tableStartOffset;
  uint8_t activeVersion;
  std::vector<SchemaVersion> versions;
  // Called after every successful insert; empty when none is installed.
  std::function<void()> onWrite;
  // The database's gate; null for a table outside a database.
  OperationGate* gate_ = nullptr;
};

// Width in a row of the column at `index` of `fields`, dropped mark masked off; 0
// for an index beyond the list.
uint16_t columnWidth(const std::vector<FieldInfo>& fields, uint8_t index);
// Length of a row written under `version`: 1 + the widths of its columns.
uint32_t rowDataSizeOf(const std::vector<FieldInfo>& fields, const SchemaVersion& version);

}  // namespace quor::core
