#include "quor/core/query/conditions.h"

#include <utility>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/table/index_key.h"
#include "quor/core/table/table.h"
#include "quor/core/util/bytes.h"

namespace quor::core {

ComparisonCondition::ComparisonCondition(Comparison op, std::string field, TaggedValue value,
                                         FieldType type)
    : Field(std::move(field)), Value(std::move(value)), Type(type), op_(op) {}

bool ComparisonCondition::Holds(int c) const {
  switch (op_) {
    case Comparison::Eq:
      return c == 0;
    case Comparison::Lt:
      return c < 0;
    case Comparison::Le:
      return c <= 0;
    case Comparison::Gt:
      return c > 0;
    case Comparison::Ge:
      return c >= 0;
  }
  return false;
}

std::vector<std::string> ComparisonCondition::Fields() const { return {Field}; }

bool ComparisonCondition::Match(std::span<const uint8_t> row, const Table& table) const {
  const int index = table.findFieldIndex(Field);
  if (index < 0) return false;
  const FieldType type = table.Fields()[index].FieldType;
  if (IsHighBitSet(type)) return false;
  std::optional<util::Bytes> column = columnKeyInRow(table, row, static_cast<uint8_t>(index));
  if (!column) return false;
  Result<util::Bytes> key = encodeIndexKey(Value, type);
  if (!key.ok()) return false;
  return Holds(util::CompareBytes(*column, *key));
}

EqCondition::EqCondition(std::string field, TaggedValue value, FieldType type)
    : ComparisonCondition(Comparison::Eq, std::move(field), std::move(value), type) {}
LtCondition::LtCondition(std::string field, TaggedValue value, FieldType type)
    : ComparisonCondition(Comparison::Lt, std::move(field), std::move(value), type) {}
LeCondition::LeCondition(std::string field, TaggedValue value, FieldType type)
    : ComparisonCondition(Comparison::Le, std::move(field), std::move(value), type) {}
GtCondition::GtCondition(std::string field, TaggedValue value, FieldType type)
    : ComparisonCondition(Comparison::Gt, std::move(field), std::move(value), type) {}
GeCondition::GeCondition(std::string field, TaggedValue value, FieldType type)
    : ComparisonCondition(Comparison::Ge, std::move(field), std::move(value), type) {}

AndCondition::AndCondition(std::vector<ConditionPtr> conditions)
    : Conditions(std::move(conditions)) {}

std::vector<std::string> AndCondition::Fields() const {
  std::vector<std::string> fields;
  for (const ConditionPtr& c : Conditions) {
    if (c == nullptr) continue;
    std::vector<std::string> more = c->Fields();
    fields.insert(fields.end(), more.begin(), more.end());
  }
  return fields;
}

bool AndCondition::Match(std::span<const uint8_t> row, const Table& table) const {
  for (const ConditionPtr& c : Conditions) {
    if (c != nullptr && !c->Match(row, table)) return false;
  }
  return true;
}

ConditionPtr And(std::vector<ConditionPtr> conditions) {
  return std::make_shared<const AndCondition>(std::move(conditions));
}

ConditionPtr Eq(std::string field, TaggedValue value) {
  return std::make_shared<const EqCondition>(std::move(field), std::move(value));
}
ConditionPtr Lt(std::string field, TaggedValue value) {
  return std::make_shared<const LtCondition>(std::move(field), std::move(value));
}
ConditionPtr Le(std::string field, TaggedValue value) {
  return std::make_shared<const LeCondition>(std::move(field), std::move(value));
}
ConditionPtr Gt(std::string field, TaggedValue value) {
  return std::make_shared<const GtCondition>(std::move(field), std::move(value));
}
ConditionPtr Ge(std::string field, TaggedValue value) {
  return std::make_shared<const GeCondition>(std::move(field), std::move(value));
}

Status checkConditionValues(const ConditionPtr& cond, const Table& table) {
  if (const auto* all = dynamic_cast<const AndCondition*>(cond.get())) {
    for (const ConditionPtr& c : all->Conditions) {
      QUOR_RETURN_IF_ERROR(checkConditionValues(c, table));
    }
    return OkStatus();
  }
  const auto* cmp = dynamic_cast<const ComparisonCondition*>(cond.get());
  if (cmp == nullptr) return OkStatus();
  const int index = table.findFieldIndex(cmp->Field);
  if (index < 0) return OkStatus();
  const FieldType type = table.Fields()[index].FieldType;
  if (IsHighBitSet(type) || valueFitsType(cmp->Value, type)) return OkStatus();
  const TypeInfo* info = LookupType(type);
  return Error::Wrapf(
      ErrValueKind, "condition on field %s: %s value for a column of type %s: ", cmp->Field.c_str(),
      ValueKindName(cmp->Value), info ? std::string(info->Name).c_str() : "unknown");
}

}  // namespace quor::core
