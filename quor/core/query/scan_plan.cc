#include "quor/core/query/scan_plan.h"

#include <utility>
#include <vector>

#include "quor/core/page/layout.h"
#include "quor/core/table/index_key.h"
#include "quor/core/table/table.h"

namespace quor::core {
namespace {

// No range at all, and `cond` left over.
ConditionRange unbounded(ConditionPtr cond) {
  ConditionRange range;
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

Result<ConditionRange> comparisonToRange(const ComparisonCondition& cmp, FieldType ft,
                                         bool signedKeys) {
  Result<util::Bytes> key = encodeIndexKey(cmp.Value, ft);
  if (!key.ok()) return Error::Wrapf(key.error(), "condition on field %s: ", cmp.Field.c_str());
  if (signedKeys) *key = flipSign(std::move(*key));
  ConditionRange range;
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

Result<ConditionRange> andToRange(const AndCondition& all, const ConditionPtr& self,
                                  std::string_view fieldName, FieldType ft, bool signedKeys) {
  ConditionRange out;
  out.startInclusive = true;
  out.endInclusive = true;
  std::vector<ConditionPtr> left;
  for (const ConditionPtr& part : all.Conditions) {
    Result<ConditionRange> range = condToRange(part, fieldName, ft, signedKeys);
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

Result<ConditionRange> condToRange(const ConditionPtr& cond, std::string_view fieldName,
                                   FieldType ft, bool signedKeys) {
  if (cond == nullptr) return ConditionRange{};
  if (const auto* all = dynamic_cast<const AndCondition*>(cond.get())) {
    return andToRange(*all, cond, fieldName, ft, signedKeys);
  }
  const auto* cmp = dynamic_cast<const ComparisonCondition*>(cond.get());
  if (cmp == nullptr || cmp->Field != fieldName) return unbounded(cond);
  return comparisonToRange(*cmp, ft, signedKeys);
}

std::vector<index::KeyRange> keyRuns(const ConditionRange& range, bool signedKeys) {
  const index::KeyRange& bounds = range;
  if (!signedKeys || (!bounds.startKey && !bounds.endKey)) return {bounds};
  // Sign-flipped keys of negative numbers begin below 80, those of the others at
  // 80 or above. Written back, each part is a run of its own half of the written
  // keys: negative numbers from 80 00.. (the smallest) to FF FF.. (-1), the others
  // from 00 00.. (0) to 7F FF.. (the largest).
  auto negative = [](const util::Bytes& flipped) { return !flipped.empty() && flipped[0] < 0x80; };
  const size_t width = bounds.startKey ? bounds.startKey->size() : bounds.endKey->size();
  auto edge = [width](uint8_t first, uint8_t rest) {
    util::Bytes key(width, rest);
    key[0] = first;
    return key;
  };
  const bool fromNegative = !bounds.startKey || negative(*bounds.startKey);
  const bool toNegative = bounds.endKey && negative(*bounds.endKey);
  std::vector<index::KeyRange> runs;
  if (fromNegative) {
    index::KeyRange run = index::KeyRange::Of(edge(0x80, 0x00), edge(0xFF, 0xFF), true, true);
    if (bounds.startKey) {
      run.startKey = flipSign(*bounds.startKey);
      run.startInclusive = bounds.startInclusive;
    }
    if (toNegative) {
      run.endKey = flipSign(*bounds.endKey);
      run.endInclusive = bounds.endInclusive;
    }
    runs.push_back(std::move(run));
  }
  if (!toNegative) {
    index::KeyRange run = index::KeyRange::Of(edge(0x00, 0x00), edge(0x7F, 0xFF), true, true);
    if (!fromNegative) {
      run.startKey = flipSign(*bounds.startKey);
      run.startInclusive = bounds.startInclusive;
    }
    if (bounds.endKey) {
      run.endKey = flipSign(*bounds.endKey);
      run.endInclusive = bounds.endInclusive;
    }
    runs.push_back(std::move(run));
  }
  // A run whose bounds leave no key between them (contradictory bounds, or a bound
  // that stops at zero from the other side) is left out.
  std::erase_if(runs, [](const index::KeyRange& run) { return run.Empty(); });
  return runs;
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

Result<std::optional<scanPlan>> buildScanPlan(const Table& table, const ConditionPtr& whereCond,
                                              const ColumnOrder& order) {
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
    const bool signedKeys = order.signedKeys(table.Codec().Columns()[meta.FieldIDs[0]]);
    Result<ConditionRange> range = condToRange(whereCond, name, ft, signedKeys);
    if (!range.ok()) return range.error();
    if (!range->startKey && !range->endKey) continue;
    const index::IndexHandler* handler = table.Indexes().registry().GetHandler(meta.IndexType);
    if (handler == nullptr) continue;
    const bool isPrimary = IndexTypeStoresRows(meta.IndexType);
    if (!isPrimary && kept) continue;
    kept.emplace();
    kept->meta = meta;
    kept->handler = handler;
    kept->ranges = keyRuns(*range, signedKeys);
    kept->isPrimary = isPrimary;
    kept->remainingCond = std::move(range->remaining);
    // The first index that holds the rows wins outright; among the others the
    // first one in catalog order is kept.
    if (isPrimary) return kept;
  }
  return kept;
}

}  // namespace quor::core
