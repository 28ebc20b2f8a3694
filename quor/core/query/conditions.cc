/*
 * Turns conditions into matchers that test raw row bytes. Bind does the work that depends on the
 * table, finding the column, encoding the value and choosing signed or unsigned comparison, and a
 * matcher then only fetches column bytes and compares keys. Whatever cannot be bound becomes a
 * matcher that refuses every row, because Bind has no way to return an error. checkConditionValues
 * is the separate step that reports a value of the wrong kind, so it has to run before binding if
 * the caller is to see an error and not an empty result.
 */
#include "quor/core/query/conditions.h"

#include <utility>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/table/index_key.h"
#include "quor/core/table/row_codec.h"
#include "quor/core/util/bytes.h"

namespace quor::core {
namespace {

// Whether a key comparison result `c` satisfies relation `op`.
bool holds(Comparison op, int c) {
  switch (op) {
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
  // Reached only for a value outside the enumerators; such a relation holds for nothing.
  return false;
}

// What a condition on a column the rows do not hold, or with a value the column
// cannot hold, is bound to.
class NoRow final : public RowMatcher {
 public:
  bool Match(std::span<const uint8_t>) const override { return false; }
};

// A comparison bound to a column: its position, and the value as a key of the
// column's type.
class ComparisonMatcher final : public RowMatcher {
 public:
  // The key is owned but the codec is only referenced, so a matcher may outlive its condition but
  // not the table's codec.
  ComparisonMatcher(Comparison op, const RowCodec& codec, uint8_t field, util::Bytes key,
                    bool signedKeys)
      : op_(op), codec_(codec), field_(field), key_(std::move(key)), signed_(signedKeys) {}

  bool Match(std::span<const uint8_t> row) const override {
    // The presence test comes first, so a row without the column fails under every relation, Ge
    // and Le included. For age -1 (FF FF FF FF) against 30 (00 00 00 1E), compareKeys gives 1 in
    // written order, so Gt passes; with signed_ set it gives -1 and Lt passes.
    std::optional<std::span<const uint8_t>> column = codec_.ColumnBytes(row, field_);
    return column && holds(op_, compareKeys(*column, key_, signed_));
  }

 private:
  Comparison op_;
  const RowCodec& codec_;
  uint8_t field_;
  util::Bytes key_;
  bool signed_;  // the column holds signed numbers compared as such
};

// The conjunction of its parts, which it owns. With no parts the loop never runs and every row
// passes. A nested AndCondition becomes a nested AllMatcher.
class AllMatcher final : public RowMatcher {
 public:
  explicit AllMatcher(std::vector<RowMatcherPtr> parts) : parts_(std::move(parts)) {}

  bool Match(std::span<const uint8_t> row) const override {
    for (const RowMatcherPtr& part : parts_) {
      // Later parts are not asked once one fails, so a cheap or selective condition is best placed
      // first in the list.
      if (!part->Match(row)) return false;
    }
    return true;
  }

 private:
  std::vector<RowMatcherPtr> parts_;
};

}  // namespace

ComparisonCondition::ComparisonCondition(Comparison op, std::string field, TaggedValue value,
                                         FieldType type)
    : Field(std::move(field)), Value(std::move(value)), Type(type), op_(op) {}

bool ComparisonCondition::Holds(int c) const { return holds(op_, c); }

std::vector<std::string> ComparisonCondition::Fields() const { return {Field}; }

RowMatcherPtr ComparisonCondition::Bind(const RowCodec& codec, const ColumnOrder& order) const {
  const int index = codec.findFieldIndex(Field);
  // This test must precede the use of index below, since a negative one marks an unknown name.
  if (index < 0) return std::make_unique<NoRow>();
  const FieldType type = codec.Columns()[index].FieldType;
  // A dropped column can still be found by name, with the high bit set in its type, so it needs
  // its own test.
  if (IsHighBitSet(type)) return std::make_unique<NoRow>();
  // The value is encoded for the column's type as the codec has it, not for the condition's Type
  // member. A value of the wrong kind fails here, so an int32 column never meets an 8-byte key.
  Result<util::Bytes> key = encodeIndexKey(Value, type);
  if (!key.ok()) return std::make_unique<NoRow>();
  return std::make_unique<ComparisonMatcher>(op_, codec, static_cast<uint8_t>(index),
                                             std::move(*key),
                                             order.signedKeys(codec.Columns()[index]));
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
    // Null entries are legal in the list and must be skipped before the call. Nested conditions
    // add their names at their own place in the list.
    if (c == nullptr) continue;
    std::vector<std::string> more = c->Fields();
    fields.insert(fields.end(), more.begin(), more.end());
  }
  return fields;
}

RowMatcherPtr AndCondition::Bind(const RowCodec& codec, const ColumnOrder& order) const {
  std::vector<RowMatcherPtr> parts;
  for (const ConditionPtr& c : Conditions) {
    // Leaving nulls out here lets AllMatcher call each part without a check. A list of nothing but
    // nulls becomes an empty one, which passes every row.
    if (c != nullptr) parts.push_back(c->Bind(codec, order));
  }
  return std::make_unique<AllMatcher>(std::move(parts));
}

ConditionPtr And(std::vector<ConditionPtr> conditions) {
  return std::make_shared<const AndCondition>(std::move(conditions));
}

// The shorthands leave Type at its default of 0, which changes nothing because Bind takes the type
// from the codec.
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

Status checkConditionValues(const ConditionPtr& cond, const RowCodec& codec) {
  // For a null cond both casts in this function give nullptr, so it falls through to OkStatus
  // without a test of its own.
  if (const auto* all = dynamic_cast<const AndCondition*>(cond.get())) {
    for (const ConditionPtr& c : all->Conditions) {
      QUOR_RETURN_IF_ERROR(checkConditionValues(c, codec));
    }
    return OkStatus();
  }
  const auto* cmp = dynamic_cast<const ComparisonCondition*>(cond.get());
  if (cmp == nullptr) return OkStatus();
  const int index = codec.findFieldIndex(cmp->Field);
  if (index < 0) return OkStatus();
  const FieldType type = codec.Columns()[index].FieldType;
  // Unknown and dropped columns are let through because Bind gives them a matcher that refuses
  // every row; only a live column has a type to hold the value against.
  if (IsHighBitSet(type) || valueFitsType(cmp->Value, type)) return OkStatus();
  // The lookup may find nothing for a type code, so the message falls back to "unknown". The
  // temporary string with the name lives until the end of the full return expression, which keeps
  // its c_str() valid during the call.
  const TypeInfo* info = LookupType(type);
  return Error::Wrapf(
      ErrValueKind, "condition on field %s: %s value for a column of type %s: ", cmp->Field.c_str(),
      ValueKindName(cmp->Value), info ? std::string(info->Name).c_str() : "unknown");
}

}  // namespace quor::core
