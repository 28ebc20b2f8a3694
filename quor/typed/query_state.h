// The state of a typed query (quor/query.h): the engine's query of the table and
// the clauses given so far, in the engine's terms.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "quor/core/query/conditions.h"
#include "quor/core/query/query.h"
#include "quor/errors.h"
#include "quor/typed/table_core.h"

namespace quor::typed {

struct QueryState {
  explicit QueryState(std::shared_ptr<TableCore> table);

  std::shared_ptr<TableCore> Source;           // the table queried; never null
  core::Query Engine;                          // the clauses added so far, in the engine's terms
  std::vector<core::ConditionPtr> Conditions;  // the where-clauses, in order
  std::optional<Error> WhereError;             // the first where-clause that failed
  std::optional<Error> OrderError;             // the first order clause that failed
};

}  // namespace quor::typed
