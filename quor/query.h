// Typed queries: the rows of a typed table that pass where-clauses, ordered,
// paged, and returned as records.
//
//   Result<std::vector<User>> adults =
//       users.Query().Where("Age", ">=", 18).OrderBy("Age", true).Offset(10).Limit(5).All();
//   Status shown = users.Query().Where("Age", QueryOp::Lt, 0).Each([](const User& u) {
//     std::printf("%s\n", u.Name.c_str());
//     return true;  // false: no more records
//   });
//
// A typed query is the engine's query of the table (quor/core/query/query.h) with
// clauses that name record fields: each clause is turned into the engine's
// condition or ordering as it is added, and the engine query runs the rows.
// Fields are named by the record field's name or by the column's name ("_id" for
// the key). Operators are QueryOp values or their texts "=", "<", "<=", ">" and
// ">="; an unknown operator written as a literal text does not compile, one held in
// a std::string is reported when the query runs. All clauses must hold. Values are
// ordinary C++ values (QueryValue): integers, bool, float, double, text and byte
// strings.
//
// A number is taken only for a numeric or bool field and a text or byte string
// only for a text or byte-sequence field. A number compares with a field's stored
// number as the number it is: a value beyond the field's range holds for every
// record or for none (Where("Level", "<", 300) on an int8 field holds for all), a
// fraction rounds the way the relation needs (Where("Age", ">=", 2.5) is
// Age >= 3; "=" holds for none). Texts and byte strings are cut or zero-filled to
// the column's width as records are stored (quor/convert.h), so a clause "=" with
// a record's own field value finds that record. A clause that cannot be turned
// into the engine's is not added; the query keeps its error and returns it from
// All, Count and Each without running.
//
// Comparisons and ordering are numeric: a field of a signed kind (signed integers,
// and floats, which are stored as truncated signed integers) compares as a signed
// number, bool and unsigned fields as unsigned numbers, texts and byte sequences
// byte by byte. This holds for the where-clauses, for ordering, and for the index
// a clause is answered from: its keys hold negative numbers after the others, so
// a range that crosses zero is read as two runs of keys, the negative one first
// (column_order.h, scan_plan.h). Stored bytes are not changed for it.
//
// A clause on an indexed field is answered from the index (the rest of the clauses
// checked record by record); ordered by that field alone, the records come in index
// order without being sorted, and a limit stops reading early. Count counts index
// entries when the index answers every clause. Without ordering the records come
// in key order, or in the order of the index a clause is answered from.
//
// A query keeps its table alive but not the database: run it while the database
// is open. Not thread-safe; the engine runs it under the database's lock.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quor/core/query/column_order.h"
#include "quor/core/query/conditions.h"
#include "quor/core/query/query.h"
#include "quor/errors.h"
#include "quor/native_kind.h"
#include "quor/record_description.h"
#include "quor/table_core.h"

namespace quor {

// A value a where-clause compares with, as the application writes it. Integers
// keep their width and signedness; bool becomes 1 or 0 (as bool fields are stored).
class QueryValue {
 public:
  QueryValue(bool b) : value(static_cast<uint8_t>(b ? 1 : 0)) {}  // NOLINT implicit
  template <class I>
  requires detail::kIsPlainInteger<I> QueryValue(I v)  // NOLINT implicit
      : value(std::in_place_type<typename CarrierOf<I>::type>,
              static_cast<typename CarrierOf<I>::type>(v)) {}
  QueryValue(float f) : value(f) {}                           // NOLINT implicit
  QueryValue(double d) : value(d) {}                          // NOLINT implicit
  QueryValue(const char* text) : value(std::string(text)) {}  // NOLINT implicit
  QueryValue(std::string text) : value(std::move(text)) {}    // NOLINT implicit
  QueryValue(Bytes bytes) : value(std::move(bytes)) {}        // NOLINT implicit

  const TaggedValue& Value() const { return value; }

 private:
  TaggedValue value;
};

// The relation of a where-clause: the record's field to the value.
enum class QueryOp { Eq, Lt, Le, Gt, Ge };

// The operator of `text` ("=", "<", "<=", ">", ">="), or nullopt.
constexpr std::optional<QueryOp> ParseQueryOp(std::string_view text) {
  if (text == "=") return QueryOp::Eq;
  if (text == "<") return QueryOp::Lt;
  if (text == "<=") return QueryOp::Le;
  if (text == ">") return QueryOp::Gt;
  if (text == ">=") return QueryOp::Ge;
  return std::nullopt;
}

namespace detail {
// Not constexpr: reaching it while a literal operator text is checked stops the
// compilation, naming the rule.
void QueryOperatorMustBeOneOfEqLtLeGtGe();
}  // namespace detail

// An operator as Where takes it: a QueryOp, or a literal text checked when the
// program is compiled.
class QueryOperator {
 public:
  QueryOperator(QueryOp op) : op_(op) {}                          // NOLINT implicit
  consteval QueryOperator(const char* text) : op_(QueryOp::Eq) {  // NOLINT implicit
    std::optional<QueryOp> op = ParseQueryOp(text);
    if (!op) detail::QueryOperatorMustBeOneOfEqLtLeGtGe();
    op_ = *op;
  }
  QueryOp op() const { return op_; }

 private:
  QueryOp op_;
};

// An operator text held at run time.
template <class S>
concept OperatorText = std::same_as<S, std::string> || std::same_as<S, std::string_view> ||
    std::same_as<S, const char*> || std::same_as<S, char*>;

namespace detail {

// The engine's condition for the where-clause `field` `op` `value` on `table`.
// Fails with
//   "quor: query: table <t> has no field <f>: 字段未找到" (wrapping
//       ErrFieldNotFound) for a field the record type lacks;
//   "quor: query: field <f> (<field kind>) cannot be compared with a value of
//       kind <value kind>: ..." (wrapping ErrValueKind) for a value the field
//       cannot be compared with.
// A number beyond the field's range, or with a fraction, becomes a comparison
// with an integer of the field's range that holds for the same records (see the
// file comment).
Result<core::ConditionPtr> whereCondition(const TableCore& table, const std::string& field,
                                          QueryOp op, const QueryValue& value);
// The same with an operator text; an unknown one fails with
//   "quor: query: field <f>: unknown operator "<op>" (use =, <, <=, >, >=)".
Result<core::ConditionPtr> whereCondition(const TableCore& table, const std::string& field,
                                          std::string_view op, const QueryValue& value);
// The column that `field` names on `table`, to order by; the first error of
// whereCondition for a field the record type lacks.
Result<std::string> orderColumn(const TableCore& table, const std::string& field);
// The order the table's columns compare in: numeric, with the columns of the
// model's signed fields (signed integers and floats) signed.
core::ColumnOrder columnOrder(const TableCore& table);

}  // namespace detail

// The query of a Table<T>, returning records of T. Copies are independent queries.
template <DescribedRecord T>
class TypedQuery {
 public:
  // A query over every row of `table`.
  explicit TypedQuery(std::shared_ptr<TableCore> table)
      : table_(std::move(table)), query_(table_->CoreTable()) {
    query_.CompareAs(detail::columnOrder(*table_));
  }

  // Adds a where-clause; all clauses must hold. Its error (detail::whereCondition)
  // is reported when the query runs.
  TypedQuery& Where(std::string field, QueryOperator op, QueryValue value) {
    return addCondition(detail::whereCondition(*table_, field, op.op(), value));
  }
  // The same with an operator text known only at run time.
  template <OperatorText S>
  TypedQuery& Where(std::string field, const S& op, QueryValue value) {
    return addCondition(detail::whereCondition(*table_, field, std::string_view(op), value));
  }
  // Adds an order clause; earlier clauses are more significant. A field the record
  // type lacks is reported when the query runs.
  TypedQuery& OrderBy(std::string field, bool descending = false) {
    Result<std::string> column = detail::orderColumn(*table_, field);
    if (!column.ok()) {
      if (!orderError_) orderError_ = column.error();
      return *this;
    }
    query_.OrderBy(std::move(*column), descending);
    return *this;
  }
  // At most `n` rows; 0 or less: no limit.
  TypedQuery& Limit(int64_t n) {
    query_.Limit(n);
    return *this;
  }
  // Skips the first `n` rows; 0 or less: none.
  TypedQuery& Offset(int64_t n) {
    query_.Offset(n);
    return *this;
  }

  // The records the query delivers, in order. Fails with the error of the first
  // failed where-clause, else of the first failed order clause, without running;
  // otherwise with the engine's errors (quor/core/query/query.h).
  Result<std::vector<T>> All() const {
    QUOR_RETURN_IF_ERROR(clausesOk());
    std::vector<T> records;
    QUOR_RETURN_IF_ERROR(fillEach([&](T&& record) {
      records.push_back(std::move(record));
      return true;
    }));
    return records;
  }
  // The number of records All would return; All's errors.
  Result<int64_t> Count() const {
    QUOR_RETURN_IF_ERROR(clausesOk());
    core::Query query = query_;
    return query.Count();
  }
  // Hands the records All would return to `callback` one by one, in order, without
  // collecting them, until it returns false. All's errors, and the error of
  // filling a record, which ends the run; a callback that stops is success. The
  // callback runs on the calling thread under the database's lock, while the scan
  // is under way: it may read the database but must not insert into the table.
  template <class F>
  requires std::is_invocable_r_v<bool, F&, T&&> Status Each(F&& callback)
  const {
    QUOR_RETURN_IF_ERROR(clausesOk());
    return fillEach(callback);
  }

 private:
  friend struct EngineAccess;  // quor/engine_access.h

  // Runs the query, filling a record from each row's bytes and handing it to
  // `callback` until it returns false. A record that cannot be filled ends the
  // run with its error, as it stands.
  template <class F>
  Status fillEach(F&& callback) const {
    core::Query query = query_;
    return query.scanStoredRows([&](std::span<const uint8_t> row) -> Result<bool> {
      T record{};
      QUOR_RETURN_IF_ERROR(table_->fillRecord(row, RecordRefOf(record)));
      return static_cast<bool>(callback(std::move(record)));
    });
  }

  TypedQuery& addCondition(Result<core::ConditionPtr> condition) {
    if (!condition.ok()) {
      if (!whereError_) whereError_ = condition.error();
      return *this;
    }
    conditions_.push_back(std::move(*condition));
    query_.Where(conditions_.size() == 1 ? conditions_.front() : core::And(conditions_));
    return *this;
  }

  Status clausesOk() const {
    if (whereError_) return *whereError_;
    if (orderError_) return *orderError_;
    return OkStatus();
  }

  std::shared_ptr<TableCore> table_;
  core::Query query_;                           // the clauses added so far, in the engine's terms
  std::vector<core::ConditionPtr> conditions_;  // the where-clauses, in order
  std::optional<Error> whereError_;             // the first where-clause that failed
  std::optional<Error> orderError_;             // the first order clause that failed
};

}  // namespace quor
