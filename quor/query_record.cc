/*
 * Where-clauses and order clauses are stored unchecked as they are added, and a query is assembled
 * from them only when it runs. Build resolves each named field to its column, checks that operator
 * and value suit it, converts the value and hands the result to the engine's query. Rows and Count
 * each call Build afresh, so both report the same clause errors and the record can be run again or
 * extended between runs.
 */
#include "quor/query_record.h"

#include <variant>

#include "quor/convert.h"
#include "quor/core/base/sentinel_errors.h"
#include "quor/core/query/conditions.h"

namespace quor {
namespace {

// Values and fields that can be compared with each other.
enum class ValueClass { None, Number, Bytes };

// Whatever is neither empty nor a string or byte string counts as a number, including a bool,
// which QueryValue has already turned into 1 or 0.
ValueClass classOfValue(const core::TaggedValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return ValueClass::None;
  if (std::holds_alternative<std::string>(value) ||
      std::holds_alternative<core::util::Bytes>(value)) {
    return ValueClass::Bytes;
  }
  return ValueClass::Number;
}

// Kinds that cannot be compared must be listed here: one that is not listed falls to the default
// and is treated as numeric.
ValueClass classOfKind(NativeKind kind) {
  switch (kind) {
    case NativeKind::Text:
    case NativeKind::Bytes:
      return ValueClass::Bytes;
    case NativeKind::Record:
    case NativeKind::Other:
      return ValueClass::None;
    default:
      return ValueClass::Number;
  }
}

using ConditionMaker = core::ConditionPtr (*)(std::string, core::TaggedValue);

// The match is exact, so "==" or " =" gives null, which the caller must test before calling
// through the pointer.
ConditionMaker comparisonFor(const std::string& op) {
  if (op == "=") return core::Eq;
  if (op == "<") return core::Lt;
  if (op == "<=") return core::Le;
  if (op == ">") return core::Gt;
  if (op == ">=") return core::Ge;
  return nullptr;
}

Result<const FieldDef*> columnNamed(const TableCore& table, const std::string& field) {
  const FieldDef* fd = table.columnFor(field);
  if (fd == nullptr) {
    return Error::Wrapf(core::ErrFieldNotFound,
                        "quor: query: table %s has no field %s: ", table.Name().c_str(),
                        field.c_str());
  }
  return fd;
}

Result<core::ConditionPtr> conditionOf(const WhereClause& clause, const TableCore& table) {
  Result<const FieldDef*> fd = columnNamed(table, clause.Field);
  if (!fd.ok()) return fd.error();
  ConditionMaker make = comparisonFor(clause.Op);
  if (make == nullptr) {
    return Error::Format("quor: query: field %s: unknown operator \"%s\" (use =, <, <=, >, >=)",
                         clause.Field.c_str(), clause.Op.c_str());
  }
  const ValueClass field_class = classOfKind((*fd)->NativeKind);
  // The None test comes first because an empty value and a record field are both None and would
  // otherwise pass as a matching pair.
  if (field_class == ValueClass::None || classOfValue(clause.Value) != field_class) {
    return Error::Wrapf(core::ErrValueKind,
                        "quor: query: field %s (%s) cannot be compared with a value of kind %s: ",
                        clause.Field.c_str(), NativeKindName((*fd)->NativeKind),
                        core::ValueKindName(clause.Value));
  }
  return make((*fd)->ColName, normalizeValue(clause.Value, **fd));
}

}  // namespace

QueryRecord& QueryRecord::Where(std::string field, std::string op, QueryValue value) {
  // Value() returns a const reference, so the value is copied into the clause, while the two
  // strings are moved.
  wheres_.push_back({std::move(field), std::move(op), value.Value()});
  return *this;
}

QueryRecord& QueryRecord::OrderBy(std::string field, bool descending) {
  orders_.push_back({std::move(field), descending});
  return *this;
}

// A later call replaces the earlier limit, whereas Where and OrderBy accumulate.
QueryRecord& QueryRecord::Limit(int64_t n) {
  limit_ = n;
  return *this;
}

QueryRecord& QueryRecord::Offset(int64_t n) {
  offset_ = n;
  return *this;
}

Result<core::Query> QueryRecord::Build() const {
  std::vector<core::ConditionPtr> conditions;
  // The first bad clause ends the build, and where-clauses are reported before order clauses.
  for (const WhereClause& clause : wheres_) {
    Result<core::ConditionPtr> condition = conditionOf(clause, *table_);
    if (!condition.ok()) return condition.error();
    conditions.push_back(*condition);
  }
  core::Query query = table_->CoreTable().Query();
  // A single condition is passed without an And around it; with none, Where is not called and no
  // row is filtered out.
  if (conditions.size() == 1) query.Where(conditions.front());
  if (conditions.size() > 1) query.Where(core::And(std::move(conditions)));
  for (const OrderClause& order : orders_) {
    Result<const FieldDef*> fd = columnNamed(*table_, order.Field);
    if (!fd.ok()) return fd.error();
    query.OrderBy((*fd)->ColName, order.Desc);
  }
  query.Limit(limit_).Offset(offset_);
  return query;
}

Result<std::vector<core::Row>> QueryRecord::Rows() const {
  Result<core::Query> query = Build();
  if (!query.ok()) return query.error();
  return query->Rows();
}

// Order clauses are resolved here too, so an unknown order field fails the count.
Result<int64_t> QueryRecord::Count() const {
  Result<core::Query> query = Build();
  if (!query.ok()) return query.error();
  return query->Count();
}

}  // namespace quor
