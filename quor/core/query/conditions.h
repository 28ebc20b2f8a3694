// Conditions: the filters of a query. A condition names columns; when a query
// starts, it is bound to the table's columns (Bind), which gives a RowMatcher that
// answers, for the row bytes of one row, whether the row passes. Binding resolves
// each column name to its position and encodes each value once, so matching a row
// looks nothing up by name.
//
// The five comparison conditions (EqCondition, LtCondition, LeCondition,
// GtCondition, GeCondition) relate one column of the row to a value. The column is
// found by name (RowCodec::findFieldIndex) and read under the schema version the
// row names, and the comparison is made on encoded keys (index_key.h): the
// column's bytes against the value encoded for the column's type, in the order the
// query binds the condition with (column_order.h). In written order that is byte
// order, the order of the index trees, in which negative values of the signed
// types come after all non-negative ones; in numeric order a signed column
// compares as signed numbers. The planner derives its key ranges in the same
// order, so a query finds the same rows whether it is narrowed to an index range
// or filters every row.
//
// A comparison never passes a row that does not hold the column (its version lacks
// it, or the column is dropped or unknown), nor when its value is of the wrong kind
// for the column: queries reject such values up front (checkConditionValues).
//
// Conditions are immutable once built and shared through ConditionPtr; Bind and
// Match may be called from several threads at once as long as the table is not
// being changed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/query/column_order.h"
#include "quor/core/types/field_type.h"
#include "quor/core/types/field_value.h"

namespace quor::core {

class RowCodec;

// A condition bound to the columns of one table, for the rows of one query.
class RowMatcher {
 public:
  virtual ~RowMatcher() = default;
  // Whether the row passes. `row` is the row bytes (schema version byte, then the
  // fields), without the 8-byte primary-key prefix of a stored row.
  virtual bool Match(std::span<const uint8_t> row) const = 0;
};
using RowMatcherPtr = std::unique_ptr<const RowMatcher>;

class Condition {
 public:
  virtual ~Condition() = default;

  // The names of the fields the condition reads, in the order it reads them.
  virtual std::vector<std::string> Fields() const = 0;
  // The condition bound to the columns of `codec`, the row codec of the table whose
  // rows it will be asked about, comparing integer columns in `order`. Never null.
  // The matcher may refer to `codec`, which must outlive it; the condition and
  // `order` need not.
  virtual RowMatcherPtr Bind(const RowCodec& codec, const ColumnOrder& order) const = 0;
};

// A shared, immutable condition; nullptr stands for "no condition".
using ConditionPtr = std::shared_ptr<const Condition>;

// The relation of a comparison condition: the row's column to the value.
enum class Comparison { Eq, Lt, Le, Gt, Ge };

class ComparisonCondition : public Condition {
 public:
  // Field names the column, Value is of the kind the column's type carries
  // (uint8, int16, int32, uint64 or byte string, see index_key.h). Type records
  // the column's type code for the caller's information; it is never consulted.
  std::string Field;
  TaggedValue Value;
  FieldType Type = 0;

  Comparison Op() const { return op_; }
  // Whether a key comparison result `c` (-1, 0 or +1 for the row's column against
  // the value) satisfies the relation.
  bool Holds(int c) const;

  // {Field}.
  std::vector<std::string> Fields() const override;
  // Compares the row's column with the value as keys in `order` (compareKeys);
  // matches nothing when the row does not hold the column or the value does not fit
  // the column's type.
  RowMatcherPtr Bind(const RowCodec& codec, const ColumnOrder& order) const override;

 protected:
  ComparisonCondition(Comparison op, std::string field, TaggedValue value, FieldType type);

 private:
  Comparison op_;
};

// The row's column equals the value.
class EqCondition final : public ComparisonCondition {
 public:
  EqCondition(std::string field, TaggedValue value, FieldType type = 0);
};
// The row's column is less than the value.
class LtCondition final : public ComparisonCondition {
 public:
  LtCondition(std::string field, TaggedValue value, FieldType type = 0);
};
// The row's column is less than or equal to the value.
class LeCondition final : public ComparisonCondition {
 public:
  LeCondition(std::string field, TaggedValue value, FieldType type = 0);
};
// The row's column is greater than the value.
class GtCondition final : public ComparisonCondition {
 public:
  GtCondition(std::string field, TaggedValue value, FieldType type = 0);
};
// The row's column is greater than or equal to the value.
class GeCondition final : public ComparisonCondition {
 public:
  GeCondition(std::string field, TaggedValue value, FieldType type = 0);
};

// Passes when every one of Conditions passes; an empty list passes every row. A
// null entry passes every row.
class AndCondition final : public Condition {
 public:
  explicit AndCondition(std::vector<ConditionPtr> conditions);

  std::vector<ConditionPtr> Conditions;

  // The fields of the conditions, in list order (repeats kept).
  std::vector<std::string> Fields() const override;
  // Asks the conditions in list order and stops at the first that fails.
  RowMatcherPtr Bind(const RowCodec& codec, const ColumnOrder& order) const override;
};

// An AndCondition holding `conditions` in their order: nested AndConditions are not
// flattened and duplicates are kept.
ConditionPtr And(std::vector<ConditionPtr> conditions);

// Shorthands for the comparison conditions.
ConditionPtr Eq(std::string field, TaggedValue value);
ConditionPtr Lt(std::string field, TaggedValue value);
ConditionPtr Le(std::string field, TaggedValue value);
ConditionPtr Gt(std::string field, TaggedValue value);
ConditionPtr Ge(std::string field, TaggedValue value);

// Checks every comparison inside `cond` (through AndConditions) whose field is a
// live column of `codec`: its value must be of the kind the column's type carries.
// Fails with ErrValueKind, naming the field and both kinds, at the first that is
// not. Comparisons on unknown or dropped columns and other condition types are not
// checked; a null `cond` passes.
Status checkConditionValues(const ConditionPtr& cond, const RowCodec& codec);

}  // namespace quor::core
