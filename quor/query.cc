/*
 * Turns the clauses of a typed query, which name record fields, into the engine's conditions and
 * column names. Both entry points first resolve the field through columnNamed. whereCondition then
 * picks the engine function for the operator, checks that field and value are of the same class,
 * and builds the condition from the column's name and the normalized value.
 */
#include "quor/query.h"

#include <variant>

#include "quor/convert.h"
#include "quor/core/base/sentinel_errors.h"
#include "quor/core/query/conditions.h"

namespace quor {
namespace {

// Values and fields that can be compared with each other.
enum class ValueClass { None, Number, Bytes };

ValueClass classOfValue(const core::TaggedValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return ValueClass::None;
  if (std::holds_alternative<std::string>(value) ||
      std::holds_alternative<core::util::Bytes>(value)) {
    return ValueClass::Bytes;
  }
  // The remaining alternatives are numbers, including a bool, which QueryValue carries as a
  // uint8_t of 1 or 0.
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

// Returns null for an unknown operator text, so the caller must check before calling the result.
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

}  // namespace

namespace detail {

Result<core::ConditionPtr> whereCondition(const TableCore& table, const std::string& field,
                                          const std::string& op, const QueryValue& value) {
  Result<const FieldDef*> fd = columnNamed(table, field);
  if (!fd.ok()) return fd.error();
  ConditionMaker make = comparisonFor(op);
  if (make == nullptr) {
    return Error::Format("quor: query: field %s: unknown operator \"%s\" (use =, <, <=, >, >=)",
                         field.c_str(), op.c_str());
  }
  const ValueClass field_class = classOfKind((*fd)->NativeKind);
  // None is refused on its own because an empty value is also None and would otherwise match. For
  // example, an Int64 field is Number and the text "18" is Bytes, so the pair fails with
  // ErrValueKind.
  if (field_class == ValueClass::None || classOfValue(value.Value()) != field_class) {
    return Error::Wrapf(
        core::ErrValueKind,
        "quor: query: field %s (%s) cannot be compared with a value of kind %s: ", field.c_str(),
        NativeKindName((*fd)->NativeKind), core::ValueKindName(value.Value()));
  }
  return make((*fd)->ColName, normalizeValue(value.Value(), **fd));
}

Result<std::string> orderColumn(const TableCore& table, const std::string& field) {
  Result<const FieldDef*> fd = columnNamed(table, field);
  if (!fd.ok()) return fd.error();
  return (*fd)->ColName;
}

}  // namespace detail
}  // namespace quor
