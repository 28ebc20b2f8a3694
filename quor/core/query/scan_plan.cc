#include "quor/core/query/scan_plan.h"

#include <utility>
#include <vector>

#include "quor/core/page/layout.h"
#include "quor/core/table/index_key.h"
#include "quor/core/table/table.h"

namespace quor::core {
namespace {

// No range at all, and `cond` left over.
KeyRange unbounded(ConditionPtr cond) {
  KeyRange range;
  range.remaining = std::move(cond);
  return range;
}

// Whether lower bound `s` (inclusive or not) narrows the range more than `current`.
bool tighterLower(const util::Bytes& s, bool inclusive, const std::optional<util::Bytes>& current) {
  if (!current) return true;
  const int c = util::CompareBytes(s, *current);
  return inclusive ? c > 0 : c >= 0;
}

// Whether upper bound `e` (inclusive or not) narrows the range more than `current`.
bool tighterUpper(const util::Bytes& e, bool inclusive, const std::optional<util::Bytes>& current) {
  if (!current) return true;
  const int c = util::CompareBytes(e, *current);
  return inclusive ? c < 0 : c <= 0;
}

Result<KeyRange> comparisonToRange(const ComparisonCondition& cmp, FieldType ft) {
  Result<util::Bytes> key = encodeIndexKey(cmp.Value, ft);
  if (!key.ok()) return Error::Wrapf(key.error(), "condition on field %s: ", cmp.Field.c_str());
  KeyRange range;
  switch (cmp.Op()) {
    case Comparison::Eq:
      range.startKey = *key;
      range.endKey = std::move(*key);
      range.startInclusive = true;
      range.endInclusive = true;
      break;
    case Comparison::Ge:
      range.startKey = std::move(*key);
      range.startInclusive = true;
      break;
    case Comparison::Gt:
      range.startKey = std::move(*key);
      break;
    case Comparison::Le:
      range.endKey = std::move(*key);
      range.endInclusive = true;
      break;
    case Comparison::Lt:
      range.endKey = std::move(*key);
      break;
  }
  return range;
}

Result<KeyRange> andToRange(const AndCondition& all, const ConditionPtr& self,
                            std::string_view fieldName, FieldType ft) {
  KeyRange out;
  out.startInclusive = true;
  out.endInclusive = true;
  std::vector<ConditionPtr> left;
  for (const ConditionPtr& part : all.Conditions) {
    Result<KeyRange> range = condToRange(part, fieldName, ft);
    if (!range.ok()) return range.error();
    if (!range->startKey && !range->endKey) {
      left.push_back(part);
      continue;
    }
    if (range->startKey && tighterLower(*range->startKey, range->startInclusive, out.startKey)) {
      out.startKey = std::move(range->startKey);
      out.startInclusive = range->startInclusive;
    }
    if (range->endKey && tighterUpper(*range->endKey, range->endInclusive, out.endKey)) {
      out.endKey = std::move(range->endKey);
      out.endInclusive = range->endInclusive;
    }
    if (range->remaining) left.push_back(std::move(range->remaining));
  }
  if (!out.startKey && !out.endKey) return unbounded(self);
  if (left.size() == 1) {
    out.remaining = std::move(left.front());
  } else if (!left.empty()) {
    out.remaining = And(std::move(left));
  }
  return out;
}

}  // namespace

Result<KeyRange> condToRange(const ConditionPtr& cond, std::string_view fieldName, FieldType ft) {
  if (cond == nullptr) return KeyRange{};
  if (const auto* all = dynamic_cast<const AndCondition*>(cond.get())) {
    return andToRange(*all, cond, fieldName, ft);
  }
  const auto* cmp = dynamic_cast<const ComparisonCondition*>(cond.get());
  if (cmp == nullptr || cmp->Field != fieldName) return unbounded(cond);
  return comparisonToRange(*cmp, ft);
}

std::string fieldNameFromMeta(const Table& table, const IndexMeta& meta) {
  const std::vector<FieldInfo>& fields = table.Codec().Columns();
  if (meta.FieldIDs[0] >= fields.size()) return {};
  const util::Bytes& name = fields[meta.FieldIDs[0]].FieldName;
  return std::string(name.begin(), name.end());
}

FieldType fieldTypeFromMeta(const Table& table, const IndexMeta& meta) {
  const std::vector<FieldInfo>& fields = table.Codec().Columns();
  return meta.FieldIDs[0] < fields.size() ? fields[meta.FieldIDs[0]].FieldType : 0;
}

Result<std::optional<scanPlan>> buildScanPlan(const Table& table, const ConditionPtr& whereCond) {
  std::optional<scanPlan> kept;
  if (whereCond == nullptr) return kept;
  QUOR_RETURN_IF_ERROR(checkConditionValues(whereCond, table.Codec()));
  for (const IndexMeta& meta : table.Indexes().metas()) {
    if (meta.IsDeleted()) continue;
    const std::string name = fieldNameFromMeta(table, meta);
    const FieldType ft = fieldTypeFromMeta(table, meta);
    // Rows no longer show a dropped column, so no condition on it holds: its
    // index cannot stand in for the condition.
    if (name.empty() || IsHighBitSet(ft)) continue;
    Result<KeyRange> range = condToRange(whereCond, name, ft);
    if (!range.ok()) return range.error();
    if (!range->startKey && !range->endKey) continue;
    const index::IndexHandler* handler = table.Indexes().registry().GetHandler(meta.IndexType);
    if (handler == nullptr) continue;
    const bool isPrimary = IndexTypeStoresRows(meta.IndexType);
    if (!isPrimary && kept) continue;
    kept.emplace();
    kept->meta = meta;
    kept->handler = handler;
    kept->startKey = std::move(range->startKey);
    kept->endKey = std::move(range->endKey);
    kept->startInclusive = range->startInclusive;
    kept->endInclusive = range->endInclusive;
    kept->isPrimary = isPrimary;
    kept->remainingCond = std::move(range->remaining);
    // The first index that holds the rows wins outright; among the others the
    // first one in catalog order is kept.
    if (isPrimary) return kept;
  }
  return kept;
}

}  // namespace quor::core
