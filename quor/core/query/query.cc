#include "quor/core/query/query.h"

#include <algorithm>
#include <cinttypes>
#include <span>
#include <utility>
#include <variant>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/catalog/pk_row_resolver.h"
#include "quor/core/index/index_handler.h"
#include "quor/core/index/stored_row.h"
#include "quor/core/table/row_value.h"
#include "quor/core/table/table.h"
#include "quor/core/table/value_compare.h"

namespace quor::core {

core::Query Table::Query() { return core::Query(*this); }

Query::Query(Table& table) : table_(&table) {}

Query& Query::Where(ConditionPtr cond) {
  whereCond_ = std::move(cond);
  return *this;
}

Query& Query::OrderBy(std::string field, bool descending) {
  orderBys_.push_back(SortField{std::move(field), descending});
  return *this;
}

Query& Query::Limit(int64_t n) {
  limit_ = n;
  return *this;
}

Query& Query::Offset(int64_t n) {
  offset_ = n;
  return *this;
}

Query& Query::CompareAs(ColumnOrder order) {
  order_ = std::move(order);
  return *this;
}

Result<std::optional<scanPlan>> Query::buildScanPlan() const {
  Result<std::optional<scanPlan>> plan = core::buildScanPlan(*table_, whereCond_, order_);
  if (!plan.ok() || *plan || orderBys_.size() != 1) return plan;
  // Ordered by the time of a time-series table: its time index delivers the rows
  // in that order (backwards for a descending order), so "the latest n" reads only
  // the newest data pages.
  const IndexMetaPage& catalog = table_->Indexes();
  for (const IndexMeta& meta : catalog.metas()) {
    if (meta.IsDeleted() || !IndexTypeStoresRows(meta.IndexType)) continue;
    const index::IndexHandler* handler = catalog.registry().GetHandler(meta.IndexType);
    if (meta.IndexType != IndexTypeTime || handler == nullptr ||
        fieldNameFromMeta(*table_, meta) != orderBys_.front().Field) {
      break;
    }
    scanPlan whole;
    whole.meta = meta;
    whole.handler = handler;
    whole.ranges.push_back(index::KeyRange::All());
    whole.isPrimary = true;
    whole.remainingCond = whereCond_;
    plan->emplace(std::move(whole));
    break;
  }
  return plan;
}

Status Query::scan(const RowCallback& callback) { return scanStoredRows(decodingSink(callback)); }

RowMatcherPtr Query::bindRest(const std::optional<scanPlan>& plan) const {
  const ConditionPtr& rest = plan ? plan->remainingCond : whereCond_;
  return rest ? rest->Bind(table_->Codec(), order_) : nullptr;
}

Status Query::scanStoredRows(const StoredRowSink& sink) {
  auto operation = table_->BeginOperation();
  if (!operation.ok()) return operation.error();
  Result<std::optional<scanPlan>> plan = buildScanPlan();
  if (!plan.ok()) return plan.error();
  // The part of the condition checked row by row, its columns resolved once here.
  const RowMatcherPtr matcher = bindRest(*plan);
  return needsSort(*plan) ? scanSortedRowBytes(*plan, matcher.get(), sink)
                          : scanRowBytes(*plan, matcher.get(), sink);
}

Result<std::vector<Row>> Query::Rows() {
  std::vector<Row> rows;
  QUOR_RETURN_IF_ERROR(scan([&rows](Row row) {
    rows.push_back(std::move(row));
    return true;
  }));
  return rows;
}

Result<int64_t> Query::Count() {
  auto operation = table_->BeginOperation();
  if (!operation.ok()) return operation.error();
  Result<std::optional<scanPlan>> plan = buildScanPlan();
  if (!plan.ok()) return plan.error();
  if (*plan && countsEntries(**plan)) return countEntries(**plan);
  // The rows are checked but not decoded: ordering changes no count.
  const RowMatcherPtr matcher = bindRest(*plan);
  int64_t count = 0;
  QUOR_RETURN_IF_ERROR(scanRowBytes(*plan, matcher.get(), [&count](std::span<const uint8_t>) {
    ++count;
    return true;
  }));
  return count;
}

bool Query::countsEntries(const scanPlan& plan) const {
  if (plan.remainingCond) return false;
  if (plan.isPrimary) return true;
  // An entry made before its row was stored may name a row that never was (the
  // row's insert failed at the primary index, after this one); a scan skips such
  // an entry, a count of entries would not. Entries of an index behind the
  // primary one in the catalog are made only once the row is stored.
  for (const IndexMeta& meta : table_->Indexes().metas()) {
    if (meta.IsDeleted()) continue;
    if (IndexTypeStoresRows(meta.IndexType)) return true;
    if (meta.Name() == plan.meta.Name()) return false;
  }
  return false;
}

Result<int64_t> Query::countEntries(const scanPlan& plan) const {
  const uint64_t skip = offset_ > 0 ? static_cast<uint64_t>(offset_) : 0;
  // Entries past offset + limit change nothing: counting stops there.
  const uint64_t enough = limit_ > 0 ? skip + static_cast<uint64_t>(limit_) : 0;
  uint64_t entries = 0;
  for (index::KeyRange run : plan.ranges) {
    run.limit = enough == 0 ? 0 : enough - entries;
    Result<uint64_t> n = plan.handler->CountRange(table_->Handle(), plan.meta.EntryPage, run);
    if (!n.ok()) return Error::Wrapf(n.error(), "index %s: ", plan.meta.Name().c_str());
    entries += *n;
    if (enough != 0 && entries >= enough) break;
  }
  uint64_t count = entries > skip ? entries - skip : 0;
  if (limit_ > 0) count = std::min(count, static_cast<uint64_t>(limit_));
  return static_cast<int64_t>(count);
}

bool Query::indexOrders(const scanPlan& plan) const {
  return orderBys_.size() == 1 && orderBys_.front().Field == fieldNameFromMeta(*table_, plan.meta);
}

bool Query::needsSort(const std::optional<scanPlan>& plan) const {
  if (orderBys_.empty()) return false;
  return !(plan && indexOrders(*plan));
}

Status Query::scanRowBytes(const std::optional<scanPlan>& plan, const RowMatcher* matcher,
                           const StoredRowSink& sink) {
  const int64_t skip = std::max<int64_t>(offset_, 0);
  int64_t seen = 0;
  return executeScan(
      [&](std::span<const uint8_t> row) -> Result<bool> {
        ++seen;
        if (seen <= skip) return true;
        Result<bool> more = sink(row);
        if (!more.ok() || !*more) return more;
        return limit_ <= 0 || seen - skip < limit_;
      },
      plan, matcher);
}

StoredRowSink Query::decodingSink(const RowCallback& callback) const {
  return [this, &callback](std::span<const uint8_t> row) -> Result<bool> {
    Result<Row> decoded = table_->Codec().deserializeRow(row);
    if (!decoded.ok()) return decoded.error();
    return callback(std::move(*decoded));
  };
}

Status Query::scanSortedRowBytes(const std::optional<scanPlan>& plan, const RowMatcher* matcher,
                                 const StoredRowSink& sink) {
  std::vector<util::Bytes> rows;
  QUOR_RETURN_IF_ERROR(executeScan(
      [&rows](std::span<const uint8_t> row) -> Result<bool> {
        rows.emplace_back(row.begin(), row.end());
        return true;
      },
      plan, matcher));
  // Each row's sort values are decoded once, as deserializeRow decodes them: a
  // dropped column, or one the row's version lacks, gives none.
  const std::vector<SortKey> keys = sortKeys();
  const RowCodec& codec = table_->Codec();
  std::vector<TaggedValue> values(rows.size() * keys.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t k = 0; k < keys.size(); ++k) {
      const auto column = static_cast<uint8_t>(keys[k].column);
      const FieldType type = codec.Columns()[column].FieldType;
      if (IsHighBitSet(type)) continue;
      if (std::optional<std::span<const uint8_t>> bytes = codec.ColumnBytes(rows[r], column)) {
        values[r * keys.size() + k] =
            readFieldValue(*bytes, type, static_cast<uint16_t>(bytes->size()));
      }
    }
  }
  const std::vector<size_t> order =
      sortedOrder(keys, rows.size(), [&](size_t row, size_t key) -> const TaggedValue* {
        const TaggedValue& v = values[row * keys.size() + key];
        return std::holds_alternative<std::monostate>(v) ? nullptr : &v;
      });
  const auto [first, last] = pageOf(rows.size());
  for (size_t i = first; i < last; ++i) {
    Result<bool> more = sink(rows[order[i]]);
    if (!more.ok()) return more.error();
    if (!*more) break;
  }
  return OkStatus();
}

std::pair<size_t, size_t> Query::pageOf(size_t count) const {
  const uint64_t skip = offset_ > 0 ? static_cast<uint64_t>(offset_) : 0;
  if (count <= skip) return {count, count};
  const size_t first = static_cast<size_t>(skip);
  size_t last = count;
  if (limit_ > 0 && static_cast<uint64_t>(last - first) > static_cast<uint64_t>(limit_)) {
    last = first + static_cast<size_t>(limit_);
  }
  return {first, last};
}

Status Query::executeScan(const StoredRowSink& sink, const std::optional<scanPlan>& plan,
                          const RowMatcher* matcher) {
  return plan ? indexScan(*plan, matcher, sink) : fullTableScan(matcher, sink);
}

Status Query::indexScan(const scanPlan& plan, const RowMatcher* matcher,
                        const StoredRowSink& sink) {
  const index::Direction direction = indexOrders(plan) && orderBys_.front().Descending
                                         ? index::Direction::Descending
                                         : index::Direction::Ascending;
  bool stopped = false;  // the sink asked for no more rows
  auto deliver = [&](std::span<const uint8_t> stored) -> Result<bool> {
    Result<std::optional<std::span<const uint8_t>>> row = passingRow(stored, matcher);
    if (!row.ok()) return Error::Wrapf(row.error(), "index %s: ", plan.meta.Name().c_str());
    if (!*row) return true;
    Result<bool> more = sink(**row);
    stopped = more.ok() && !*more;
    return more;
  };
  index::ScanSink onHit = deliver;
  // The hits' primary keys are resolved in batches (PKRowResolver::ResolveBatch),
  // which look the keys up in ascending order and deliver the rows in hit order.
  std::optional<PKRowResolver> rows;
  std::vector<uint64_t> batch;
  auto resolveBatch = [&]() -> Result<bool> {
    QUOR_RETURN_IF_ERROR(rows->ResolveBatch(batch));
    for (size_t i = 0; i < batch.size(); ++i) {
      // An entry whose row is gone: an insert that failed at a later index left it.
      std::optional<std::span<const uint8_t>> stored = rows->BatchRow(i);
      if (!stored) continue;
      Result<bool> more = deliver(*stored);
      if (!more.ok() || !*more) return more;
    }
    batch.clear();
    return true;
  };
  if (!plan.isPrimary) {
    rows.emplace(table_->Indexes());
    onHit = [&](std::span<const uint8_t> hit) -> Result<bool> {
      if (hit.size() < StoredRowKeySize) {
        return Error::Wrapf(ErrCorrupt, "index %s: an entry of %zu bytes holds no primary key: ",
                            plan.meta.Name().c_str(), hit.size());
      }
      batch.push_back(util::LoadBE64(hit.data()));
      if (batch.size() < rows->NextBatchSize()) return true;
      return resolveBatch();
    };
  }
  const size_t runs = plan.ranges.size();
  const bool reverse = direction == index::Direction::Descending;
  for (size_t i = 0; i < runs; ++i) {
    index::KeyRange run = plan.ranges[reverse ? runs - 1 - i : i];
    run.direction = direction;
    // The rows of an index that holds them come as views, checked and decoded
    // before the next one: the handler copies none it can lend.
    QUOR_RETURN_IF_ERROR(
        plan.handler->RangeScan(table_->Handle(), plan.meta.EntryPage, run, onHit));
    if (!stopped && !batch.empty()) {
      Result<bool> more = resolveBatch();
      if (!more.ok()) return more.error();
    }
    if (stopped) break;
  }
  return OkStatus();
}

Status Query::fullTableScan(const RowMatcher* matcher, const StoredRowSink& sink) {
  const IndexMetaPage& catalog = table_->Indexes();
  const std::vector<IndexMeta>& metas = catalog.metas();
  auto primary = std::find_if(metas.begin(), metas.end(), [](const IndexMeta& m) {
    return !m.IsDeleted() && IndexTypeStoresRows(m.IndexType);
  });
  const index::IndexHandler* handler =
      primary == metas.end() ? nullptr : catalog.registry().GetHandler(primary->IndexType);
  if (handler == nullptr) {
    // Rows are stored only through such an index: without one the table is empty,
    // unless it counts rows, which then lie where the scan cannot reach them.
    if (table_->TotalRows() == 0) return OkStatus();
    return Error::Wrapf(ErrCorrupt,
                        "table %s counts %" PRIu64
                        " rows but has no primary or time index to read them from: ",
                        BytesToString(table_->Info().Name).c_str(), table_->TotalRows());
  }
  if (primary->IndexType == IndexTypePrimary) {
    // Leaf order is key order; a data page may hold rows whose keys interleave
    // with another page's, so a walk over the pages would not be.
    return handler->RangeScan(table_->Handle(), primary->EntryPage, index::KeyRange::All(),
                              [&](std::span<const uint8_t> stored) -> Result<bool> {
                                Result<std::optional<std::span<const uint8_t>>> row =
                                    passingRow(stored, matcher);
                                if (!row.ok()) return row.error();
                                if (!*row) return true;
                                return sink(**row);
                              });
  }
  Result<std::vector<uint32_t>> dataPages =
      handler->GetDataPageIDs(table_->Handle(), primary->EntryPage);
  if (!dataPages.ok()) return dataPages.error();
  // Each data page is read once: a long scan does not push the pages others use
  // out of the pool.
  ReadOnceStore read_once(table_->Handle());
  bool stopped = false;  // the sink asked for no more rows
  for (uint32_t dp : *dataPages) {
    QUOR_RETURN_IF_ERROR(handler->VisitDataPageRows(
        read_once, dp, [&](std::span<const uint8_t> stored) -> Result<bool> {
          Result<std::optional<std::span<const uint8_t>>> row = passingRow(stored, matcher);
          if (!row.ok()) return Error::Wrapf(row.error(), "data page %u: ", dp);
          if (!*row) return true;
          Result<bool> more = sink(**row);
          stopped = more.ok() && !*more;
          return more;
        }));
    if (stopped) break;
  }
  return OkStatus();
}

Result<std::optional<std::span<const uint8_t>>> Query::passingRow(std::span<const uint8_t> stored,
                                                                  const RowMatcher* matcher) const {
  using Passing = std::optional<std::span<const uint8_t>>;
  if (stored.size() < StoredRowKeySize) {
    return Error::Wrapf(ErrCorrupt, "a stored row of %zu bytes holds no key: ", stored.size());
  }
  std::span<const uint8_t> row = stored.subspan(StoredRowKeySize);
  // Checked before the condition: a damaged row must not pass for one that fails it.
  Status sound = table_->Codec().CheckRow(row);
  if (!sound.ok()) {
    return Error::Wrapf(sound.error(), "row of key %" PRIu64 ": ", util::LoadBE64(stored.data()));
  }
  if (matcher != nullptr && !matcher->Match(row)) return Passing();
  return Passing(row);
}

std::vector<Query::SortKey> Query::sortKeys() const {
  std::vector<SortKey> keys;
  const std::vector<FieldInfo>& columns = table_->Codec().Columns();
  for (const SortField& s : orderBys_) {
    const int index = table_->Codec().findFieldIndex(s.Field);
    if (index < 0) continue;
    keys.push_back(SortKey{&s, index, order_.signedKeys(columns[static_cast<size_t>(index)])});
  }
  return keys;
}

std::vector<size_t> Query::sortedOrder(const std::vector<SortKey>& keys, size_t count,
                                       const SortValue& value) const {
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  if (keys.empty()) return order;
  const bool numeric = order_.numeric();
  std::stable_sort(order.begin(), order.end(), [&](size_t i, size_t j) {
    for (size_t k = 0; k < keys.size(); ++k) {
      const TaggedValue* a = value(i, k);
      const TaggedValue* b = value(j, k);
      if (a == nullptr || b == nullptr) continue;
      const int c = numeric ? compareNumbers(*a, *b, keys[k].asSigned) : compareFieldValues(*a, *b);
      if (c != 0) return keys[k].field->Descending ? c > 0 : c < 0;
    }
    return false;
  });
  return order;
}

}  // namespace quor::core
