// The engine objects beneath the typed API, for tests and tools that need the
// engine's own operations (its debug counters, a table's columns and index
// catalog, the query a typed query built). Not part of the public API: quor/quor.h
// does not include this header, and what it hands out is the engine's
// (quor/core/...), valid as long as the typed object it came from, with the
// engine's thread rules.
#pragma once

#include "quor/core/db.h"
#include "quor/core/query/query.h"
#include "quor/core/table/table.h"
#include "quor/db.h"
#include "quor/query.h"
#include "quor/record_description.h"
#include "quor/table.h"
#include "quor/typed/query_state.h"
#include "quor/typed/table_core.h"

namespace quor::typed {

struct EngineAccess {
  static core::DB& Of(DB& db) { return *db.coreDB_; }
  template <DescribedRecord T>
  static core::Table& Of(const Table<T>& table) {
    return table.table_.core_->CoreTable();
  }
  template <DescribedRecord T>
  static const core::Query& Of(const TypedQuery<T>& query) {
    return query.query_.state_->Engine;
  }
  // The typed layer's table beneath `table`, shared with it.
  template <DescribedRecord T>
  static const std::shared_ptr<TableCore>& CoreOf(const Table<T>& table) {
    return table.table_.core_;
  }
};

// The engine's database of `db`, owned by `db`.
inline core::DB& EngineOf(DB& db) { return EngineAccess::Of(db); }
// The engine's table of `table`, owned by its database.
template <DescribedRecord T>
core::Table& EngineOf(const Table<T>& table) {
  return EngineAccess::Of(table);
}
// The engine query `query` has built from its clauses so far (clauses that failed
// are not in it).
template <DescribedRecord T>
const core::Query& EngineOf(const TypedQuery<T>& query) {
  return EngineAccess::Of(query);
}

}  // namespace quor::typed
