// TableCore: the part of a typed table that does not depend on the record type.
// It binds a table name to a record model and works on records through their
// descriptions (RecordRef); Table<T> (quor/table.h) is a thin typed face over it.
//
// Opening (Use) creates the table with the model's columns and its key index
// "pk_" + name on first use, or reconciles the stored columns with the model
// (syncSchema) on later uses and reports what it changed and what it could not.
// Rows are written with the columns of the table's active schema version, each
// value converted to the column's stored type.
//
// A TableCore refers to a table of its database: it works while the database is
// open and must not be used once the database is destroyed. Its own state is
// fixed when Use returns; a schema change made later through another handle is
// not seen. Thread-safety: the engine's (quor/core/db.h); the table's operations
// run under the database's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor/convert.h"
#include "quor/core/catalog/index_meta.h"
#include "quor/core/page/layout.h"
#include "quor/core/types/field_value.h"
#include "quor/core/util/bytes.h"
#include "quor/errors.h"
#include "quor/model.h"
#include "quor/record_description.h"
#include "quor/schema_sync.h"

namespace quor {

namespace core {
class Table;
}  // namespace core

class DB;
class RecordCodec;

// Longest table name whose key index name "pk_" + name fits the 24 bytes an index
// name is stored in.
inline constexpr size_t MaxTableNameSize = core::IndexMeta::IndexNameSize - 3;

// The name of the key index of the table `table`: "pk_" + its name.
std::string pkIndexNameOf(std::string_view table);
// The key of a row in its table's key index: 8 bytes, big-endian.
core::util::Bytes encodePKKey(uint64_t pk);
// The kind of the key index of a model: IndexTypeTime for a time series, else
// IndexTypePrimary.
core::IndexType GetIndexType(const ModelInfo& model);

class TableCore {
 public:
  // Opens the table `name` of `db` for the described record type:
  //   1. parses the model ("quor: parse model: <cause>");
  //   2. refuses a name with a zero byte ("quor: use table: table name ...",
  //      wrapping ErrInvalidName) or over MaxTableNameSize bytes ("quor: use table
  //      <name>: ...", wrapping ErrTableNameTooLong);
  //   3. when the table exists, reconciles its columns with the model
  //      ("quor: sync schema of <name>: <cause>" for an error that is not a
  //      refusal, see schema_sync.h); an existing key index is not touched, a
  //      missing one is created when the table holds no rows and no other index
  //      that stores rows, and is otherwise damage ("quor: use table <name>: ...",
  //      wrapping ErrCorrupt);
  //   4. otherwise creates it with the model's columns ("quor: create table <name>:
  //      <cause>") and its key index pkIndexName() of kind GetIndexType() over the
  //      key column ("quor: create index for <name>: <cause>"), unless another
  //      table holds that key index: its stored name was damaged ("quor: use table
  //      <name>: ...", wrapping ErrCorrupt);
  //   5. reconciles the table's indexes with the ones the model declares
  //      (syncIndexes, reporting fills to `progress` when given; "quor: use table
  //      <name>: <cause>" for an error that is not a refusal). A declared index
  //      named like the key index is refused before anything is changed
  //      ("quor: use table <name>: ...", wrapping ErrIndexExists).
  // Damage the database found when it opened fails the open itself, so nothing
  // here creates or drops over a table that did not load.
  // The database must outlive the result.
  static Result<std::shared_ptr<TableCore>> Use(
      DB& db, std::string_view name, std::shared_ptr<const RecordDescription> description,
      const IndexProgress& progress = nullptr);
  ~TableCore();

  // Inserts `record` (of the model's record type). A key of 0 is replaced by the
  // next automatic key (core::Table::NextKey: one above the largest key the table
  // holds), also in the record when the key lives there (the record keeps that
  // key even when the insert then fails). Errors: "quor: insert: <cause>", among
  // them ErrDuplicateKey for a key the table or a unique index holds, and
  // ErrNoKeyLeft when the table holds the largest key there is.
  Status Insert(RecordRef record);
  // Drops the index `name` of the table (core::Table::DropIndex). Errors:
  // "quor: <cause>".
  Status DropIndex(std::string_view name);
  // Fills `out` (a zero record of the model's type) with the row whose key is
  // `pk`. ErrNotFound ("字段未找到", IsNotFound) when no row has the key;
  // ErrNoPrimaryIndex when the table has no key index; otherwise the engine's
  // errors unchanged (an error naming the page when one cannot be read).
  Status Find(uint64_t pk, RecordRef out);
  // The number of rows; the engine's errors unchanged (an error, never a smaller
  // count, when a page of the table cannot be read).
  Result<int64_t> Count();

  // Writes the values of a decoded row into `out` (fieldValuesToStruct).
  Status fillRecord(const core::Row& row, RecordRef out) const;
  // Writes the values of row bytes of the table into `out`, as fillRecord does
  // with the decoded row: through the record codec while the table's schema is
  // the one Use saw, else by decoding the row. `row` must pass
  // RowCodec::CheckRow. Thread-safe (const).
  Status fillRecord(std::span<const uint8_t> row, RecordRef out) const;
  // The column a query names by record field name (the model's Name, first) or by
  // column name (ColName), with the table's stored type; nullptr when the model has
  // neither.
  const FieldDef* columnFor(std::string_view field) const;

  // "pk_" + the table name.
  std::string pkIndexName() const { return pkIndexNameOf(name); }
  // The live columns of the active schema version, in row order, as the table
  // holds them now.
  std::vector<std::string> SchemaColumns() const;

  const std::string& Name() const { return name; }
  // The model of the record type, as parsed.
  const ModelInfo& Model() const { return model; }
  // What opening the table changed in its columns and indexes, and what it could
  // not.
  const SchemaChanges& Changes() const { return changes; }
  // The columns rows are written with (fixed when Use returns).
  const ColumnSet& ActiveColumns() const { return activeColumns; }
  core::Table& CoreTable() const { return *coreTable; }

 private:
  TableCore(core::Table& table, ModelInfo model, std::string name, SchemaChanges changes);

  // Sets activeColumns to the names of the active version's live columns.
  void refreshActiveColumns();

  // The record codec for `record`, or nullptr when it does not apply (the table's
  // schema changed since Use, or `record` is of another description).
  const RecordCodec* codecFor(ConstRecordRef record) const;

  // Fails once a transaction that was open when Use ran has been rolled back: the
  // table, or the columns this handle writes, may no longer exist.
  Status usable() const;

  core::Table* coreTable;
  // The marks of the transactions open when Use ran (core::DB::TransactionMarks).
  std::vector<std::shared_ptr<const std::atomic<bool>>> openedIn;
  ModelInfo model;
  std::string name;
  ColumnSet activeColumns;
  // The model with the table's stored column types: what values are converted to.
  ModelInfo rowModel;
  SchemaChanges changes;
  // Records to and from row bytes, for the schema Use saw.
  std::unique_ptr<RecordCodec> recordCodec;
  // The row bytes of the record being inserted; used under the table's operation.
  core::util::Bytes rowBuffer;
};

}  // namespace quor
