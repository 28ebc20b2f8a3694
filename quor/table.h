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
// every call runs under the database's lock (quor/db.h), so a table may be
// used from several threads. Insert takes the lock before it picks a zero key's
// number and holds it until the row is stored, so two threads inserting at once
// never get the same number.
#pragma once

#include <cstddef>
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
#include "quor/schema_changes.h"

namespace quor {

namespace typed {
class TableCore;
struct EngineAccess;
}  // namespace typed

// Longest table name whose key index name "pk_" + name fits the 24 bytes an index
// name is stored in.
inline constexpr size_t MaxTableNameSize = 21;

namespace detail {

// What Table<T> does without knowing T: the table of its database, worked on
// through record descriptions. Copies share their state.
class RecordTable {
 public:
  // Opens the table `name` of `db` for the described record type (UseTable).
  static Result<RecordTable> Use(DB& db, std::string_view name,
                                 std::shared_ptr<const RecordDescription> description,
                                 const IndexProgress& progress);

  Status Insert(RecordRef record) const;
  Status Find(uint64_t pk, RecordRef out) const;
  Result<int64_t> Count() const;
  Status DropIndex(std::string_view name) const;
  std::vector<std::string> SchemaColumns() const;
  std::string PkIndexName() const;
  const std::string& Name() const;
  const ModelInfo& Model() const;
  const SchemaChanges& Changes() const;
  const ColumnSet& ActiveColumns() const;
  // A query over every row of the table.
  RecordQuery Query() const { return RecordQuery(core_); }

 private:
  friend struct typed::EngineAccess;
  explicit RecordTable(std::shared_ptr<typed::TableCore> core) : core_(std::move(core)) {}

  std::shared_ptr<typed::TableCore> core_;  // never null
};

}  // namespace detail

template <DescribedRecord T>
Result<Table<T>> UseTable(DB& db, std::string_view name, const IndexProgress& progress = nullptr);

template <DescribedRecord T>
class Table {
 public:
  // Inserts `record`. When its key is 0 the record gets the next automatic key,
  // one above the largest key the table holds (written into `record`, also when
  // the insert then fails). The key is picked under the database's lock, held
  // until the row is stored. Errors: "quor: insert: <cause>", for example
  // ErrDuplicateKey for a key the table already holds or a value a unique index
  // holds (nothing is written then), ErrNoKeyLeft when the table holds the
  // largest key there is, 2^64 - 1, ErrValueDoesNotFit or ErrValueKind for a
  // field its column cannot hold as given (see errors.h), ErrReadOnly for a
  // read-only database.
  Status Insert(T& record) { return table_.Insert(RecordRefOf(record)); }
  // The record whose key is `pk`. ErrNotFound ("字段未找到") when no row has the
  // key: IsNotFound(err) tells it from every other error, such as one naming the
  // page when a page of the table cannot be read, so a damaged file never reads
  // as a missing row.
  Result<T> Find(uint64_t pk) {
    T record{};
    QUOR_RETURN_IF_ERROR(table_.Find(pk, RecordRefOf(record)));
    return record;
  }
  // The number of rows; the engine's errors unchanged (an error, never a smaller
  // count, when a page of the table cannot be read).
  Result<int64_t> Count() { return table_.Count(); }
  // A query over every row of the table, to narrow with Where, OrderBy, Offset and
  // Limit (quor/query.h).
  TypedQuery<T> Query() const { return TypedQuery<T>(table_.Query()); }

  // The live columns of the table's active schema version, in row order.
  std::vector<std::string> SchemaColumns() const { return table_.SchemaColumns(); }
  // What UseTable changed in the stored columns and indexes to match T, what it
  // could not, and the indexes the table has that T does not declare (see
  // schema_changes.h). Empty for a table UseTable created.
  const SchemaChanges& Changes() const { return table_.Changes(); }
  // Drops the index `name`: it is no longer used or kept up to date, and its pages
  // are given back after the next commit. An index T declares is made again by
  // the next UseTable. Errors: "quor: <cause>", ErrFieldNotFound for an index the
  // table does not have, ErrNoPrimaryIndex for the key index.
  Status DropIndex(std::string_view name) { return table_.DropIndex(name); }
  // "pk_" + the table name.
  std::string PkIndexName() const { return table_.PkIndexName(); }
  const std::string& Name() const { return table_.Name(); }
  const ModelInfo& Model() const { return table_.Model(); }
  // The columns rows are written with: the active version's live columns when
  // UseTable returned.
  const ColumnSet& ActiveColumns() const { return table_.ActiveColumns(); }

 private:
  friend Result<Table<T>> UseTable<T>(DB& db, std::string_view name, const IndexProgress& progress);
  friend struct typed::EngineAccess;

  explicit Table(detail::RecordTable table) : table_(std::move(table)) {}

  detail::RecordTable table_;
};

// Opens the table `name` of `db` for the record type T, creating it with T's
// columns, its key index and the indexes T declares on first use, reconciling its
// columns and indexes with T's otherwise (an index T declares and the table lacks
// is created over the table's rows; `progress`, when given, hears how such a fill
// goes). Errors: "quor: parse model: <cause>", "quor: use table <name>: ..."
// (a name over MaxTableNameSize bytes, an index that cannot be created), "quor:
// sync schema of <name>: <cause>", "quor: create table <name>: <cause>", "quor:
// create index for <name>: <cause>".
template <DescribedRecord T>
Result<Table<T>> UseTable(DB& db, std::string_view name, const IndexProgress& progress) {
  Result<detail::RecordTable> table =
      detail::RecordTable::Use(db, name, DescriptionOf<T>(), progress);
  if (!table.ok()) return table.error();
  return Table<T>(std::move(*table));
}

}  // namespace quor
