// Table: the in-memory object through which the rest of the system uses one table.
// It holds the table's directory record (its TableInfo and where it lies), its
// schema as a row codec (row_codec.h), its index catalog and the page store, and
// it runs the table's operations: inserting and finding rows (table_ops.cc),
// creating and dropping indexes (table_indexes.cc) and changing the schema
// (table_schema.cc).
//
// Columns are never removed: a column's position in the field list is its field
// index, and dropping a column sets the dropped mark on its type. Every schema
// change adds one version, numbered one above the active version, and makes it the
// active version; rows record the version they were written under, so older rows
// decode with the column set of their own version.
//
// Tables are built from the records the table directory loads or creates
// (table_set.h) and by tests. A table of an open database passes every public
// operation (the row operations, index creation and schema changes) through the
// database's gate (operation_gate.h): such operations may come from any thread and
// run one at a time with every other operation and commit of the database, and
// fail once the database is closed. The accessors are not guarded: call them from
// the thread that uses the table. References and pointers the table returns stay
// valid until its next schema change, except Codec(), which stays valid as long as
// the table and shows the schema after each change.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/base/operation_gate.h"
#include "quor/core/catalog/index_meta.h"
#include "quor/core/catalog/index_meta_page.h"
#include "quor/core/catalog/schema_bytes.h"
#include "quor/core/catalog/table_info.h"
#include "quor/core/catalog/table_record.h"
#include "quor/core/page/page_store.h"
#include "quor/core/table/row_codec.h"
#include "quor/core/types/field_type.h"
#include "quor/core/types/field_value.h"

namespace quor::core {

class Query;

// Rows indexed between two progress reports of an index fill.
inline constexpr uint64_t IndexFillProgressRows = 1024;

// What Table::CreateIndex is asked besides the index's name, kind and fields.
struct IndexOptions {
  // The index refuses a key it already holds (secondary kinds; a primary index
  // refuses one anyway): creation fails with ErrDuplicateKey when the existing
  // rows repeat a key, and so does every later insert of a key the index holds,
  // before anything is written. Kept in memory only (see RequireUnique).
  bool unique = false;
  // Called while the index is filled with the table's rows, with the rows read so
  // far and the table's row count: every IndexFillProgressRows rows and once at
  // the end. Not called for an empty table. Runs inside the operation, under the
  // database's lock: it must not use the database.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

class Table {
 public:
  // The table of directory record `record`, reading and saving pages through
  // `handle`, which must outlive the table. Its index catalog, whose handlers
  // `registry` picks (and which must outlive the table too), is empty until
  // Indexes().Init loads it. Requires every field index of every version to lie
  // inside the record's columns.
  Table(TableRecord record, PageStore& handle,
        const index::ComposeType& registry = index::Compose());

  // The table's directory record as the table keeps it (counters included).
  const TableInfo& Info() const { return info_; }
  uint64_t TotalRows() const { return info_.TotalRows; }
  // The columns, versions and row layouts; the row codec of the table's rows.
  const RowCodec& Codec() const { return codec_; }
  PageStore& Handle() const { return handle_; }
  // The table's index catalog, owned by the table.
  IndexMetaPage& Indexes() { return indexes_; }
  const IndexMetaPage& Indexes() const { return indexes_; }

  // A new query over this table (query.h): no condition, no ordering, no limit and
  // no offset, so it delivers every row. The query refers to the table and must not
  // outlive it.
  core::Query Query();

  // --- Row operations (table_ops.cc; the indexes' in table_indexes.cc) ---

  // The key an insert with an automatic key gets: one above the largest key of the
  // table's primary index (its last leaf's last entry: one walk down, then kept and
  // raised by every insert, so rows inserted with explicit keys are never
  // collided with), 1 for an empty index, and the row count plus one for a table
  // without a primary index. Fails with ErrNoKeyLeft when the largest key is
  // 2^64 - 1, with the tree's error when a node cannot be read, or with the gate's
  // error.
  Result<uint64_t> NextKey();

  // Inserts a row and returns its row number: the table's row count plus one.
  // The row is encoded under the active version (RowCodec::serializeRow) and handed
  // to every live index of the table; then the count grows by one, the directory
  // record is saved and the write callback runs. Fails, with the count unchanged
  // and the callback not called, with ErrDuplicateKey (nothing written) when an
  // index whose keys must not repeat holds the row's key, ErrNoPrimaryIndex when
  // the table has no live
  // primary or time index, ErrRowKeyMissing (no index or page touched) when the row
  // holds no key for one of them (its key column was dropped), ErrRowTooLarge when
  // the stored row would not fit a data page, ErrValueKind from the codec, the
  // first index's error (indexes updated before it keep the row), ErrReadOnly
  // when the database is read-only, or the gate's error. When the row is stored
  // but the directory record cannot be saved, the count has grown (the key is
  // taken) and that save's error is returned.
  Result<uint64_t> InsertRow(const std::vector<FieldValue>& values);
  // InsertRow for a row already encoded: `row` is row bytes under the active
  // version, as serializeRow makes them (the caller keeps them). Fails as InsertRow
  // (the codec's ErrValueKind aside), and with ErrCorrupt, naming the table, when
  // the bytes fail RowCodec::CheckRow or name another version than the active one;
  // nothing is written then.
  Result<uint64_t> InsertStoredRow(std::span<const uint8_t> row);
  // The row whose key in the live index `name` is `key`, decoded under its own
  // version. ErrFieldNotFound for an unknown index and for a missing key alike; the
  // gate's error when the database refuses; IndexMetaPage::SearchByIndex's error,
  // naming the table, when an index or data page cannot be read; ErrCorrupt,
  // naming the table, the index and the row's key, when the stored row is too
  // short for its key or fails RowCodec::CheckRow.
  Result<Row> SearchByIndex(std::string_view name, std::span<const uint8_t> key);
  // SearchByIndex without decoding: the stored row, its 8-byte key first and then
  // its row bytes, which pass RowCodec::CheckRow. The errors of SearchByIndex.
  Result<util::Bytes> SearchStoredRow(std::string_view name, std::span<const uint8_t> key);
  // Creates an index named `name` of kind `type` over the field positions
  // `fields`, holding every row the table has, and returns a copy of its catalog
  // record. The index is filled first, as a tree nothing refers to (the database
  // may commit between rows: a crash then leaves its pages allocated but unused),
  // and its catalog record is written last, so the table never has an index that
  // answers for part of its rows. A failed creation writes no record and gives
  // back the pages the fill took. Fails with the catalog's errors
  // (IndexMetaPage::newIndexRecord: ErrIndexExists, ErrIndexFieldCount, ...),
  // ErrPrimaryKeyField when a primary index does not start with the row's first
  // live column, 8 bytes wide, ErrFieldNotFound when a field position is not a
  // column or the first one is dropped, ErrDuplicateKey when `options.unique` and
  // two rows share a key, a commit's error, the fill's error (a page that cannot
  // be read, a row that holds no key for an index that stores rows), or the
  // gate's error.
  Result<IndexMeta> CreateIndex(std::string_view name, uint8_t type,
                                std::span<const uint8_t> fields, const IndexOptions& options = {});
  // Drops the live index `name`: its catalog record gets the deleted mark, and its
  // pages are given back once a commit has made that durable (at once for a table
  // outside a database). Fails, changing nothing, with ErrFieldNotFound when no
  // live index has the name, ErrNoPrimaryIndex for an index that stores the
  // table's rows (primary or time kind: they would be stored nowhere), the error
  // of a page that cannot be read or saved, or the gate's error.
  Status DropIndex(std::string_view name);
  // Makes the live secondary index `name` refuse a key it already holds, from now
  // on and as long as this table object lives (the file does not record it).
  // Fails with ErrFieldNotFound when no live index of a secondary kind has the
  // name, ErrDuplicateKey when it already holds a key twice, the error of a page
  // that cannot be read, or the gate's error.
  Status RequireUnique(std::string_view name);
  // Whether the live index `name` refuses keys it holds (CreateIndex with
  // `unique`, or RequireUnique).
  bool IsUnique(std::string_view name) const;

  // --- Schema changes (table_schema.cc) ---

  // Adds a column, or revives a dropped column whose name matches (names compared
  // up to their first zero byte), and creates a version listing the active
  // version's columns followed by it. A revived column keeps its field index and
  // stored name and takes the new type. Fails, changing nothing in memory or on
  // disk, with:
  //   ErrFieldExists        a live column has the name;
  //   ErrInvalidName        a new column's name has a zero byte before another
  //                         byte;
  //   ErrUnknownFieldType   the type is not a column type code (1 to 10 without the
  //                         dropped mark);
  //   ErrFieldWidthChanged  the revived column's new type has another width;
  //   ErrSchemaLimit        the name is over 255 bytes, the table has 255 columns,
  //                         or the active version is 255 or there are 255 versions;
  //   ErrRowTooLarge        a row of the new version would not fit a data page;
  //   any error of writeSchema (table_record.h), or the gate's error.
  Status AddField(const FieldInfo& new_field);
  // Marks the first live column whose name bytes equal `name` exactly as dropped and
  // creates a version without it. Fails, changing nothing, with ErrFieldNotFound
  // when no live column has that name, ErrSchemaLimit when the version limit is
  // reached, any error of writeSchema, or the gate's error.
  Status DropField(std::string_view name);

  // --- The database's hooks ---

  // With `on`, an insert leaves the row count in the table's directory record to
  // SaveRowCount instead of rewriting the record itself: a database that calls
  // SaveRowCount before every commit writes the record once per commit.
  void DeferRowCountSaves(bool on) { defer_counts_ = on; }
  // Saves the directory record when an insert has changed the row count since the
  // last save (a no-op otherwise); the save's error, the count staying unsaved.
  Status SaveRowCount();

  // Replaces the callback run after every successful insert (empty: none).
  void SetOnWrite(std::function<void()> fn) { on_write_ = std::move(fn); }
  bool HasOnWrite() const { return static_cast<bool>(on_write_); }
  // Makes every public operation pass through `gate` (nullptr: none). The gate
  // must outlive the table. Set by the database before the table is handed out.
  void SetGate(OperationGate* gate) { gate_ = gate; }
  OperationGate* Gate() const { return gate_; }
  // Holds the table's gate for one operation: what every public operation of the
  // table (and of code that works on it, such as queries) begins with. Fails for a
  // detached table (see Detach).
  Result<OperationScope> BeginOperation() const {
    if (detached_) return detachedError();
    return OperationScope::Enter(gate_);
  }
  // The same for an operation that changes the table: a read-only database
  // refuses it (ErrReadOnly) before anything is touched. Every write operation
  // passes its result to the scope (OperationScope::Done), so that the gate undoes
  // a failed one whole.
  Result<OperationScope> BeginWrite() const {
    if (detached_) return detachedError();
    return OperationScope::EnterWrite(gate_);
  }

  // --- Undo (the database's frames, see quor/core/db.h) ---

  // What an undo restores that the pages do not hold: the row count an insert has
  // not saved yet (DeferRowCountSaves).
  struct SavedCounts {
    uint64_t TotalRows = 0;
    bool Unsaved = false;
  };
  SavedCounts SaveCounts() const { return {info_.TotalRows, counts_unsaved_}; }
  // After the pages were put back: takes the directory record `record` (read
  // again from them) and `counts`, reloads the index catalog and drops every cache
  // and hint (the largest key, the catalog's insert hints). The error of a catalog
  // that cannot be loaded.
  Status Reload(TableRecord record, SavedCounts counts);
  // The table was created by changes that were undone: every operation fails from
  // now on, with an error that says so.
  void Detach() { detached_ = true; }
  bool Detached() const { return detached_; }
  // Where the table's directory record lies.
  const RecordPlace& Place() const { return place_; }

 private:
  // Stores checked row bytes of the active version (the second half of an insert,
  // after the gate and the row-storing index are checked).
  Result<uint64_t> storeRow(std::span<const uint8_t> row);
  // Refuses a primary index whose first field is not the 8-byte first live column.
  Status checkPrimaryKeyFields(uint8_t type, std::span<const uint8_t> fields) const;
  // Refuses field positions outside the columns and a dropped first field.
  Status checkIndexFields(std::span<const uint8_t> fields) const;
  // Fills the index of record `m` (not yet in the catalog) with every row of the
  // table, through `handle`, setting m.EntryPage to its root.
  // `taken` lists the pages the fill has taken; after each commit the fill lets
  // happen between rows, `durable` becomes its length.
  Status fillIndex(IndexMeta& m, PageStore& handle, const IndexOptions& options,
                   const std::vector<uint32_t>& taken, size_t& durable);
  // CreateIndex and DropIndex inside their operation.
  Result<IndexMeta> createIndex(std::string_view name, uint8_t type,
                                std::span<const uint8_t> fields, const IndexOptions& options);
  Status dropIndex(std::string_view name);
  // ErrDuplicateKey when the secondary index `m` holds a key twice.
  Status checkNoRepeatedKey(const IndexMeta& m) const;
  // ErrDuplicateKey when an index whose keys must not repeat holds the key that
  // row `row` gives it.
  Status checkUniqueKeys(std::span<const uint8_t> row) const;
  // The key `row` gives the table's primary index, if it has one.
  std::optional<uint64_t> primaryKeyOf(std::span<const uint8_t> row) const;
  // Gives `pages` back: after the next commit through the gate, else at once.
  void releasePages(const std::vector<uint32_t>& pages);
  // Completes a change: adds to `next` the version numbered one above the active
  // one, listing `indices`, checks the version limit and the row size, stores the
  // schema and, once it is stored, makes `next` and `next_info` the table's state
  // and saves the counters. A failed store changes nothing.
  Status commitSchemaChange(Schema next, std::vector<uint8_t> indices, TableInfo next_info);

  TableInfo info_;
  RowCodec codec_;
  PageStore& handle_;
  IndexMetaPage indexes_;
  RecordPlace place_;            // where the directory record lies
  bool defer_counts_ = false;    // see DeferRowCountSaves
  bool counts_unsaved_ = false;  // an insert changed the count since the last save
  // Called after every successful insert; empty when none is installed.
  std::function<void()> on_write_;
  // The database's gate; null for a table outside a database.
  OperationGate* gate_ = nullptr;
  // The names of the live indexes that refuse a key they hold.
  std::set<std::string, std::less<>> unique_;
  // Set by Detach.
  bool detached_ = false;
  Error detachedError() const;
  // The largest key of the primary index, once NextKey has looked it up
  // (std::nullopt inside: the index is empty); raised by every insert.
  std::optional<std::optional<uint64_t>> maxKey_;
};

}  // namespace quor::core
