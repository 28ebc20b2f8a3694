// Typed queries: the rows of a typed table that pass where-clauses, ordered,
// paged, and returned as records.
//
//   Result<std::vector<User>> adults =
//       users.Query().Where("Age", ">=", 18).OrderBy("Age", true).Offset(10).Limit(5).All();
//
// A query record holds its table, where-clauses (field, operator, value), order
// clauses (field, descending), a limit and an offset. Fields are named by the
// record field's name or by the column's name ("_id" for the key). Operators are
// "=", "<", "<=", ">" and ">="; all clauses must hold. Values are ordinary C++
// values (QueryValue): integers, bool, float, double, text and byte strings.
//
// When the query runs, each value is converted to the kind of its column's stored
// type by the rules records are stored with (quor/convert.h: integers cut to the
// column's width, floats truncated toward zero, texts cut or zero-filled), so a
// clause "=" with a record's own field value finds that record. A number is taken
// only for a numeric or bool field and a text or byte string only for a text or
// byte-sequence field; any other pairing fails the query, naming the field.
//
// Comparisons and ordering follow the engine (quor/core/query.h): comparisons are
// made in the byte order of the encoded column, in which negative values of the
// signed types come after the non-negative ones; ordering compares signed columns
// numerically. Without ordering the rows come in key order (or the order of the
// index a clause is answered from).
//
// A query keeps its table alive but not the database: run it while the database
// is open. Not thread-safe; the engine runs it under the database's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/query/query.h"
#include "quor/core/types/field_value.h"
#include "quor/core/util/bytes.h"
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
  QueryValue(float f) : value(f) {}                                 // NOLINT implicit
  QueryValue(double d) : value(d) {}                                // NOLINT implicit
  QueryValue(const char* text) : value(std::string(text)) {}        // NOLINT implicit
  QueryValue(std::string text) : value(std::move(text)) {}          // NOLINT implicit
  QueryValue(core::util::Bytes bytes) : value(std::move(bytes)) {}  // NOLINT implicit

  const core::TaggedValue& Value() const { return value; }

 private:
  core::TaggedValue value;
};

// One where-clause: the field Field relates by Op to Value.
struct WhereClause {
  std::string Field;
  std::string Op;
  core::TaggedValue Value;
};

// One order clause: rows ordered by Field, descending when Desc is set.
struct OrderClause {
  std::string Field;
  bool Desc = false;
};

// A query of a typed table, independent of the record type: it collects the
// clauses and runs them as an engine query returning rows.
class QueryRecord {
 public:
  explicit QueryRecord(std::shared_ptr<TableCore> table) : table_(std::move(table)) {}

  // Adds a where-clause; errors in it are reported when the query runs.
  QueryRecord& Where(std::string field, std::string op, QueryValue value);
  // Adds an order clause; earlier clauses are more significant.
  QueryRecord& OrderBy(std::string field, bool descending = false);
  // At most `n` rows; 0 or less: no limit.
  QueryRecord& Limit(int64_t n);
  // Skips the first `n` rows; 0 or less: none.
  QueryRecord& Offset(int64_t n);

  const std::vector<WhereClause>& Wheres() const { return wheres_; }
  const std::vector<OrderClause>& Orders() const { return orders_; }
  int64_t limit() const { return limit_; }
  int64_t offset() const { return offset_; }
  const TableCore& table() const { return *table_; }

  // The engine query the clauses describe. Fails with
  //   "quor: query: table <t> has no field <f>: 字段未找到" (wrapping
  //       ErrFieldNotFound) for a field the record type lacks;
  //   "quor: query: field <f>: unknown operator "<op>" (use =, <, <=, >, >=)";
  //   "quor: query: field <f> (<field kind>) cannot be compared with a value of
  //       kind <value kind>: ..."
  //       (wrapping ErrValueKind) for a value the field cannot be compared with.
  Result<core::Query> Build() const;
  // The rows the query delivers, in order; Build's errors, then the engine's.
  Result<std::vector<core::Row>> Rows() const;
  // The number of rows the query delivers (offset and limit applied).
  Result<int64_t> Count() const;

 private:
  std::shared_ptr<TableCore> table_;
  std::vector<WhereClause> wheres_;
  std::vector<OrderClause> orders_;
  int64_t limit_ = 0;
  int64_t offset_ = 0;
};

// The query of a Table<T>, returning records of T.
template <DescribedRecord T>
class TypedQuery {
 public:
  explicit TypedQuery(std::shared_ptr<TableCore> table) : record_(std::move(table)) {}

  TypedQuery& Where(std::string field, std::string op, QueryValue value) {
    record_.Where(std::move(field), std::move(op), std::move(value));
    return *this;
  }
  TypedQuery& OrderBy(std::string field, bool descending = false) {
    record_.OrderBy(std::move(field), descending);
    return *this;
  }
  TypedQuery& Limit(int64_t n) {
    record_.Limit(n);
    return *this;
  }
  TypedQuery& Offset(int64_t n) {
    record_.Offset(n);
    return *this;
  }

  // The records the query delivers, in order; the errors of QueryRecord::Rows.
  Result<std::vector<T>> All() const {
    Result<std::vector<core::Row>> rows = record_.Rows();
    if (!rows.ok()) return rows.error();
    std::vector<T> records(rows->size());
    for (size_t i = 0; i < records.size(); ++i) {
      QUOR_RETURN_IF_ERROR(record_.table().fillRecord((*rows)[i], RecordRefOf(records[i])));
    }
    return records;
  }
  // The number of records All would return.
  Result<int64_t> Count() const { return record_.Count(); }

  const QueryRecord& Record() const { return record_; }

 private:
  QueryRecord record_;
};

}  // namespace quor
