#include "quor/typed/query_clauses.h"

#include <cmath>
#include <limits>
#include <set>
#include <variant>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/query/conditions.h"
#include "quor/typed/convert.h"

namespace quor::typed {
namespace {

// Values and fields that can be compared with each other.
enum class ValueClass { None, Number, Bytes };

ValueClass classOfValue(const core::TaggedValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return ValueClass::None;
  if (std::holds_alternative<std::string>(value) ||
      std::holds_alternative<core::util::Bytes>(value)) {
    return ValueClass::Bytes;
  }
  return ValueClass::Number;
}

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

ConditionMaker comparisonFor(QueryOp op) {
  switch (op) {
    case QueryOp::Eq:
      return core::Eq;
    case QueryOp::Lt:
      return core::Lt;
    case QueryOp::Le:
      return core::Le;
    case QueryOp::Gt:
      return core::Gt;
    case QueryOp::Ge:
      return core::Ge;
  }
  return core::Eq;
}

bool isSignedKind(NativeKind kind) {
  switch (kind) {
    case NativeKind::Int:
    case NativeKind::Int8:
    case NativeKind::Int16:
    case NativeKind::Int32:
    case NativeKind::Int64:
    case NativeKind::Float32:  // stored as truncated signed integers
    case NativeKind::Float64:
      return true;
    default:
      return false;
  }
}

// Every integer of 64 bits, signed or not, is exact in it.
using Number = long double;
static_assert(std::numeric_limits<Number>::digits >= 64);

// The number a query value holds; nullopt for NaN and for values that are no
// numbers.
std::optional<Number> numberOf(const core::TaggedValue& value) {
  return std::visit(
      [](const auto& v) -> std::optional<Number> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_integral_v<V>) {
          return static_cast<Number>(v);
        } else if constexpr (std::is_floating_point_v<V>) {
          if (std::isnan(v)) return std::nullopt;
          return static_cast<Number>(v);
        } else {
          return std::nullopt;
        }
      },
      value);
}

// The numbers an integer column holds for a field: the column's width, signed or not.
struct NumberRange {
  Number lo;
  Number hi;
};

std::optional<NumberRange> rangeOf(const FieldDef& fd) {
  const uint16_t width = core::GetSize(fd.FieldType);
  switch (fd.FieldType) {
    case core::FieldType_1byte:
    case core::FieldType_2byte:
    case core::FieldType_4byte:
    case core::FieldType_8byte:
      break;
    default:
      return std::nullopt;
  }
  const Number span = std::ldexp(Number{1}, 8 * width);  // 2^(8 width)
  if (isSignedKind(fd.NativeKind)) return NumberRange{-span / 2, span / 2 - 1};
  return NumberRange{0, span - 1};
}

// An integer of the column's range as a value normalizeValue takes.
core::TaggedValue integerValue(Number n) {
  if (n < 0) return static_cast<int64_t>(n);
  return static_cast<uint64_t>(n);
}

// The comparison `op` `value` on an integer column of `range`, as one with an
// integer of that range that selects the same stored numbers: a fraction rounds
// the way the relation needs, and a bound outside the range becomes a comparison
// that holds for every number (Ge lo) or for none (Gt hi). NaN holds for none.
std::pair<QueryOp, core::TaggedValue> integerComparison(QueryOp op, std::optional<Number> value,
                                                        NumberRange range) {
  auto all = std::make_pair(QueryOp::Ge, integerValue(range.lo));
  auto none = std::make_pair(QueryOp::Gt, integerValue(range.hi));
  if (!value) return none;
  const Number v = *value;
  const Number up = std::ceil(v);
  const Number down = std::floor(v);
  switch (op) {
    case QueryOp::Eq:
      if (v != down || v < range.lo || v > range.hi) return none;
      return {op, integerValue(v)};
    case QueryOp::Lt:  // x < v  <=>  x < ceil(v)
      if (up > range.hi) return all;
      if (up <= range.lo) return none;
      return {op, integerValue(up)};
    case QueryOp::Le:  // x <= v  <=>  x <= floor(v)
      if (down >= range.hi) return all;
      if (down < range.lo) return none;
      return {op, integerValue(down)};
    case QueryOp::Gt:  // x > v  <=>  x > floor(v)
      if (down < range.lo) return all;
      if (down >= range.hi) return none;
      return {op, integerValue(down)};
    case QueryOp::Ge:  // x >= v  <=>  x >= ceil(v)
      if (up <= range.lo) return all;
      if (up > range.hi) return none;
      return {op, integerValue(up)};
  }
  return none;
}

Result<const FieldDef*> columnNamed(const TableCore& table, const std::string& field) {
  const FieldDef* fd = table.ColumnFor(field);
  if (fd == nullptr) {
    return Error::Wrapf(core::ErrFieldNotFound,
                        "quor: query: table %s has no field %s: ", table.Name().c_str(),
                        field.c_str());
  }
  return fd;
}

}  // namespace

Result<core::ConditionPtr> whereCondition(const TableCore& table, const std::string& field,
                                          std::string_view op, const QueryValue& value) {
  std::optional<QueryOp> parsed = ParseQueryOp(op);
  if (!parsed) {
    Result<const FieldDef*> fd = columnNamed(table, field);
    if (!fd.ok()) return fd.error();
    return Error::Format("quor: query: field %s: unknown operator \"%s\" (use =, <, <=, >, >=)",
                         field.c_str(), std::string(op).c_str());
  }
  return whereCondition(table, field, *parsed, value);
}

Result<core::ConditionPtr> whereCondition(const TableCore& table, const std::string& field,
                                          QueryOp op, const QueryValue& value) {
  Result<const FieldDef*> fd = columnNamed(table, field);
  if (!fd.ok()) return fd.error();
  const ValueClass field_class = classOfKind((*fd)->NativeKind);
  if (field_class == ValueClass::None || classOfValue(value.Value()) != field_class) {
    return Error::Wrapf(
        core::ErrValueKind,
        "quor: query: field %s (%s) cannot be compared with a value of kind %s: ", field.c_str(),
        NativeKindName((*fd)->NativeKind), core::ValueKindName(value.Value()));
  }
  if (std::optional<NumberRange> range = rangeOf(**fd)) {
    auto [integer_op, integer] = integerComparison(op, numberOf(value.Value()), *range);
    return comparisonFor(integer_op)((*fd)->ColName, normalizeValue(integer, **fd));
  }
  return comparisonFor(op)((*fd)->ColName, normalizeValue(value.Value(), **fd));
}

Result<std::string> orderColumn(const TableCore& table, const std::string& field) {
  Result<const FieldDef*> fd = columnNamed(table, field);
  if (!fd.ok()) return fd.error();
  return (*fd)->ColName;
}

core::ColumnOrder columnOrder(const TableCore& table) {
  std::set<std::string> signed_columns;
  for (const FieldDef& fd : table.Model().AllFields) {
    if (isSignedKind(fd.NativeKind)) signed_columns.insert(fd.ColName);
  }
  return core::ColumnOrder::Numeric(std::move(signed_columns));
}

}  // namespace quor::typed
