/*
 * Collects the clauses of a typed query and runs them on the core engine. A where or order clause
 * is first converted to the engine's terms; one that converts reaches Engine, while one that fails
 * leaves Engine unchanged and at most records its error. The clause methods return nothing, and
 * Count and Each do not look at the recorded errors, so ClausesOk has to be asked before a run.
 */
#include "quor/typed/query_state.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quor/query.h"
#include "quor/typed/query_clauses.h"

namespace quor {
namespace typed {

QueryState::QueryState(std::shared_ptr<TableCore> table)
    : Source(std::move(table)), Engine(Source->CoreTable()) {
  // Makes columns of signed fields compare as signed numbers, so that -1 comes before 0.
  Engine.CompareAs(columnOrder(*Source));
}

}  // namespace typed

namespace detail {
namespace {

void addCondition(typed::QueryState& state, Result<core::ConditionPtr> condition) {
  if (!condition.ok()) {
    if (!state.WhereError) state.WhereError = condition.error();
    return;
  }
  state.Conditions.push_back(std::move(*condition));
  // The engine gets the whole conjunction again with each clause: A alone, then And(A, B), then
  // And(A, B, C).
  state.Engine.Where(state.Conditions.size() == 1 ? state.Conditions.front()
                                                  : core::And(state.Conditions));
}

}  // namespace

// Reached only while a literal operator text is checked at compile time, which it
// stops; a program never calls it.
void QueryOperatorMustBeOneOfEqLtLeGtGe() {}

Status RowFiller::Fill(RecordRef out) const { return table_->FillRecord(row_, out); }

RecordQuery::RecordQuery(std::shared_ptr<typed::TableCore> table)
    : state_(std::make_unique<typed::QueryState>(std::move(table))) {}
// The copy has its own clauses and errors but shares the table through Source.
RecordQuery::RecordQuery(const RecordQuery& other)
    : state_(std::make_unique<typed::QueryState>(*other.state_)) {}
RecordQuery& RecordQuery::operator=(const RecordQuery& other) {
  if (this != &other) state_ = std::make_unique<typed::QueryState>(*other.state_);
  return *this;
}
// A moved-from query has no state_, so it may only be assigned to or destroyed.
RecordQuery::RecordQuery(RecordQuery&&) noexcept = default;
RecordQuery& RecordQuery::operator=(RecordQuery&&) noexcept = default;
RecordQuery::~RecordQuery() = default;

void RecordQuery::Where(const std::string& field, QueryOp op, const QueryValue& value) {
  addCondition(*state_, typed::whereCondition(*state_->Source, field, op, value));
}

void RecordQuery::Where(const std::string& field, std::string_view op, const QueryValue& value) {
  addCondition(*state_, typed::whereCondition(*state_->Source, field, op, value));
}

void RecordQuery::OrderBy(const std::string& field, bool descending) {
  Result<std::string> column = typed::orderColumn(*state_->Source, field);
  if (!column.ok()) {
    if (!state_->OrderError) state_->OrderError = column.error();
    return;
  }
  state_->Engine.OrderBy(std::move(*column), descending);
}

void RecordQuery::Limit(int64_t n) { state_->Engine.Limit(n); }

void RecordQuery::Offset(int64_t n) { state_->Engine.Offset(n); }

// A where error is reported ahead of an order error, even if the order clause was given first.
Status RecordQuery::ClausesOk() const {
  if (state_->WhereError) return *state_->WhereError;
  if (state_->OrderError) return *state_->OrderError;
  return OkStatus();
}

Result<int64_t> RecordQuery::Count() const {
  // Runs on a copy, which leaves the clauses in state_ as they were for the next run.
  core::Query query = state_->Engine;
  return query.Count();
}

Status RecordQuery::Each(const std::function<Result<bool>(const RowFiller&)>& row) const {
  core::Query query = state_->Engine;
  const typed::TableCore& table = *state_->Source;
  // An error of `row` ends the scan and comes back unchanged.
  return query.scanStoredRows(
      [&](std::span<const uint8_t> bytes) -> Result<bool> { return row(RowFiller(table, bytes)); });
}

}  // namespace detail
}  // namespace quor
