// Typed tables: a table name bound to a record type.
//
//   struct User { quor::BaseModel Base; std::string Name; int64_t Age = 0; };
//   template <> struct quor::Describe<User> { ... };   // see record_description.h
//
//   Result<quor::Table<User>> users = quor::UseTable<User>(db, "users");
//   User alice{.Name = "alice", .Age = 30};
//   QUOR_RETURN_IF_ERROR(users->Insert(alice));     // alice.Base.ID is now 1
//   Result<User> found = users->Find(1);
//   Result<int64_t> n = users->Count();
//   Result<std::vector<User>> some = users->Query().Where("Age", ">=", 18).All();
//
// The table's columns are the record's model (quor/model.h): the key column first
// ("_id", or "_ts" for a record embedding TimeSeriesModel), then the record's
// fields. The key index is "pk_" + the table name; a record whose key is 0 gets
// the next automatic key on insert: one above the largest key the table holds.
// The indexes the record type declares (quor::Index, quor::UniqueIndex) are
// created by UseTable, filled with the rows the table already has, and kept up to
// date by every insert; queries whose clauses bound an index's field read it
// instead of the whole table.
//
// A Table<T> is a cheap, copyable handle; copies share their state. It refers to a
// table of its database: use it while the database is open (after Close its calls
// fail with ErrDatabaseClosed), never after the DB is destroyed. Thread-safety:
// every call runs under the database's lock (quor/core/db.h), so a table may be
// used from several threads. Insert takes the lock before it picks a zero key's
// number and holds it until the row is stored, so two threads inserting at once
// never get the same number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor/db.h"
#include "quor/errors.h"
#include "quor/model.h"
#include "quor/query.h"
#include "quor/record_description.h"
#include "quor/schema_sync.h"
#include "quor/table_core.h"

namespace quor {

template <DescribedRecord T>
class Table {
 public:
  explicit Table(std::shared_ptr<TableCore> core) : core_(std::move(core)) {}

  // Inserts `record`. When its key is 0 the record gets the next automatic key,
  // one above the largest key the table holds (written into `record`, also when
  // the insert then fails). The key is picked under the database's lock, held
  // until the row is stored. Errors: "quor: insert: <cause>", for example
  // ErrDuplicateKey for a key the table already holds or a value a unique index
  // holds (nothing is written then), ErrNoKeyLeft when the table holds the
  // largest key there is, 2^64 - 1, ErrValueDoesNotFit or ErrValueKind for a
  // field its column cannot hold as given (see convert.h), ErrReadOnly for a
  // read-only database.
  Status Insert(T& record) { return core_->Insert(RecordRefOf(record)); }
  // The record whose key is `pk`. ErrNotFound ("字段未找到") when no row has the
  // key: IsNotFound(err) tells it from every other error, such as one naming the
  // page when a page of the table cannot be read, so a damaged file never reads
  // as a missing row.
  Result<T> Find(uint64_t pk) {
    T record{};
    QUOR_RETURN_IF_ERROR(core_->Find(pk, RecordRefOf(record)));
    return record;
  }
  // The number of rows; the engine's errors unchanged (an error, never a smaller
  // count, when a page of the table cannot be read).
  Result<int64_t> Count() { return core_->Count(); }
  // A query over every row of the table, to narrow with Where, OrderBy, Offset and
  // Limit (quor/query.h).
  TypedQuery<T> Query() const { return TypedQuery<T>(core_); }

  // The live columns of the table's active schema version, in row order.
  std::vector<std::string> SchemaColumns() const { return core_->SchemaColumns(); }
  // What UseTable changed in the stored columns and indexes to match T, what it
  // could not, and the indexes the table has that T does not declare (see
  // schema_sync.h). Empty for a table UseTable created.
  const SchemaChanges& Changes() const { return core_->Changes(); }
  // Drops the index `name`: it is no longer used or kept up to date, and its pages
  // are given back after the next commit. An index T declares is made again by
  // the next UseTable. Errors: "quor: <cause>", ErrFieldNotFound for an index the
  // table does not have, ErrNoPrimaryIndex for the key index.
  Status DropIndex(std::string_view name) { return core_->DropIndex(name); }
  // "pk_" + the table name.
  std::string pkIndexName() const { return core_->pkIndexName(); }
  const std::string& Name() const { return core_->Name(); }
  const ModelInfo& Model() const { return core_->Model(); }
  // The columns rows are written with: the active version's live columns when
  // UseTable returned.
  const ColumnSet& ActiveColumns() const { return core_->ActiveColumns(); }

 private:
  friend struct EngineAccess;  // quor/engine_access.h

  std::shared_ptr<TableCore> core_;
};

// Opens the table `name` of `db` for the record type T, creating it with T's
// columns, its key index and the indexes T declares on first use, reconciling its
// columns and indexes with T's otherwise (an index T declares and the table lacks
// is created over the table's rows; `progress`, when given, hears how such a fill
// goes). Errors: "quor: parse model: <cause>", "quor: use table <name>: ..."
// (a name over MaxTableNameSize bytes, an index that cannot be created), "quor:
// sync schema of <name>: <cause>", "quor: create table <name>: <cause>", "quor:
// create index for <name>: <cause>" (see TableCore::Use).
template <DescribedRecord T>
Result<Table<T>> UseTable(DB& db, std::string_view name, const IndexProgress& progress = nullptr) {
  Result<std::shared_ptr<TableCore>> core = TableCore::Use(db, name, DescriptionOf<T>(), progress);
  if (!core.ok()) return core.error();
  return Table<T>(std::move(*core));
}

}  // namespace quor
