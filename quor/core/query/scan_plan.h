// Scan planning: whether one of a table's indexes can narrow a query. The query's
// condition is turned into a key range over the first field of each live index;
// one index is chosen, and the part of the condition the range does not enforce is
// kept to be checked row by row. No plan means a full table scan.
//
// Bounds are merged in the order the query compares in (column_order.h). In
// written order a range is one run of the index's keys. In numeric order a signed
// column's range is merged on numbers (And(Ge -10, Ge 5) keeps 5) and then laid
// onto the index, whose keys hold negative numbers after the non-negative ones: a
// range that crosses zero becomes two runs, the negative numbers' keys first
// (e.g. [-10, 5]: the keys of -10 to -1, then those of 0 to 5).
//
// Choice: the first index of the primary or time kind (in catalog order) whose
// field the condition bounds wins outright, even over an earlier secondary index;
// otherwise the first bounded index of another kind wins. The size of the range
// plays no part.
//
// Planning reads the table and its catalog and changes nothing; it is as
// thread-safe as reading the table is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/catalog/index_meta.h"
#include "quor/core/index/index_handler.h"
#include "quor/core/index/key_range.h"
#include "quor/core/query/column_order.h"
#include "quor/core/query/conditions.h"
#include "quor/core/types/field_type.h"
#include "quor/core/util/bytes.h"

namespace quor::core {

class Table;

// A range of encoded keys (index_key.h) over one index field and the part of a
// condition it leaves over.
struct ConditionRange : index::KeyRange {
  ConditionPtr remaining;  // nullptr: the range enforces everything
};

// The chosen index and the runs of keys to scan in it.
struct scanPlan {
  IndexMeta meta;  // a copy of the chosen catalog record
  // The handler registered for meta.IndexType; owned by the catalog's registry.
  const index::IndexHandler* handler = nullptr;
  // Runs of the index's keys as written, in the order the query compares in: an
  // ascending scan walks them in list order, each forward; a descending one in
  // reverse list order, each backwards. One run in written order; none, one or two
  // (negative numbers first) for a signed column in numeric order. No run: no row
  // passes.
  std::vector<index::KeyRange> ranges;
  // The index holds the rows (IndexTypePrimary or IndexTypeTime); other indexes
  // hold primary keys that are resolved through the table's primary index.
  bool isPrimary = false;
  // Checked row by row; nullptr when the ranges enforce the whole condition.
  ConditionPtr remainingCond;
};

// The range that `cond` sets on the field named `fieldName` (exact bytes) of type
// code `ft`, with keys k = encodeIndexKey(Value, ft), sign-flipped (flipSign) when
// `signedKeys` is set so that byte order is numeric order:
//  - a comparison on that field: Eq [k, k], Ge [k, open), Gt (k, open),
//    Le (open, k], Lt (open, k), nothing left;
//  - an AndCondition: the tightest bound on each side from its parts (of two equal
//    keys the exclusive one), its parts without a bound left over (nothing, the one
//    part, or And of them); when no part sets a bound, no range and the whole
//    AndCondition left over;
//  - a null `cond`: no range and nothing left; anything else: no range and `cond`
//    left over.
// Lower bounds above upper bounds are not detected. Fails with encodeIndexKey's
// error when a comparison on the field holds a value of the wrong kind.
Result<ConditionRange> condToRange(const ConditionPtr& cond, std::string_view fieldName,
                                   FieldType ft, bool signedKeys = false);

// The runs of written keys that `range` (from condToRange) covers. Without
// `signedKeys`, or without bounds, the range itself as one run. With it, `range`
// holds sign-flipped keys of a signed integer column: its part below zero and its
// part from zero up, in that order, each a run of written keys with both bounds
// present (a part open at zero or at the end of the numbers is bounded by the
// key of that number), leaving out a part that holds no key.
std::vector<index::KeyRange> keyRuns(const ConditionRange& range, bool signedKeys);

// The name (full stored bytes) of the table's column at meta.FieldIDs[0], or an
// empty text when that position is outside the table's field list.
std::string fieldNameFromMeta(const Table& table, const IndexMeta& meta);
// That column's FieldType code as stored (dropped mark included), or 0 when the
// position is outside the field list.
FieldType fieldTypeFromMeta(const Table& table, const IndexMeta& meta);

// The plan for `whereCond` over `table`'s catalog (see the file comment), with
// bounds merged in `order`, or std::nullopt when there is no condition or no index
// bounds it. Indexes whose first field is unknown or dropped and index kinds
// without a registered handler (in the catalog's registry) are passed over. Fails
// with ErrValueKind, naming the field, when a comparison holds a value of the
// wrong kind for its column (checkConditionValues).
Result<std::optional<scanPlan>> buildScanPlan(const Table& table, const ConditionPtr& whereCond,
                                              const ColumnOrder& order = ColumnOrder());

}  // namespace quor::core
