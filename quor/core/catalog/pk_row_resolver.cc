/*
 * Finds stored rows by primary key, singly or in batches, through the first live primary or time
 * index of the catalog. With a primary index, a tree lookup gives the data page, loadPage lists
 * that page's rows by key and rowInPage picks one; the page stays loaded for the keys that follow.
 * A batch first finds its pages and announces them, then copies the rows into one buffer. A view
 * from Resolve points into page_ or row_, so it must not be used after the next lookup.
 */
#include "quor/core/catalog/pk_row_resolver.h"

#include <algorithm>
#include <cinttypes>
#include <numeric>

namespace quor::core {

using RowView = std::optional<std::span<const uint8_t>>;

PKRowResolver::PKRowResolver(IndexMetaPage& catalog)
    : catalog_(&catalog), readOnce_(catalog.handle()) {
  for (const IndexMeta& meta : catalog.metas()) {
    if (meta.IsDeleted()) continue;
    if (meta.IndexType != IndexTypePrimary && meta.IndexType != IndexTypeTime) continue;
    index_ = meta;
    if (meta.IndexType == IndexTypePrimary) tree_.emplace(catalog.handle(), meta.EntryPage);
    break;
  }
  // A data page a batch loads is read for its batch alone: DataPage::Load borrows
  // through readOnce_.
}

Result<RowView> PKRowResolver::Resolve(uint64_t pkID) {
  if (!index_) return RowView();
  if (tree_) return resolveInPrimary(pkID);
  // A time index finds a row by its row number in a list of its data pages,
  // which the catalog keeps between calls.
  Result<std::optional<util::Bytes>> row =
      catalog_->ResolveByPK(pkID, std::span<const FieldInfo>());
  if (!row.ok()) return row.error();
  if (!*row) return RowView();
  row_ = std::move(**row);
  return RowView(row_);
}

Result<RowView> PKRowResolver::resolveInPrimary(uint64_t pkID) {
  Result<std::optional<uint32_t>> dp = tree_->Find(pkID);
  if (!dp.ok()) return Error::Wrapf(dp.error(), "row of key %" PRIu64 ": ", pkID);
  if (!*dp) return RowView();
  if (!page_ || page_->PageID() != **dp) QUOR_RETURN_IF_ERROR(loadPage(**dp, pkID, false));
  // The tree named this page, so a key that is not on it is an error and not an absent row.
  Result<std::span<const uint8_t>> row = rowInPage(pkID);
  if (!row.ok()) return row.error();
  return RowView(*row);
}

Status PKRowResolver::loadPage(uint32_t pageID, uint64_t pkID, bool once) {
  // The spans in pageRows_ point into the page, so both are dropped together, and a failed load
  // leaves no old page behind.
  page_.reset();
  pageRows_.clear();
  Result<index::DataPage> loaded =
      index::DataPage::Load(once ? readOnce_ : catalog_->handle(), pageID);
  if (!loaded.ok()) return Error::Wrapf(loaded.error(), "row of key %" PRIu64 ": ", pkID);
  page_.emplace(std::move(loaded).value());
  // The tree is keyed by the row's key column, which the stored row holds as its
  // first field.
  bool ascending = true;
  page_->VisitRows([this, &ascending](std::span<const uint8_t> row) {
    if (row.size() < StoredFirstFieldOffset + StoredRowKeySize) return true;
    const uint64_t key = util::LoadBE64(row.data() + StoredFirstFieldOffset);
    ascending = ascending && (pageRows_.empty() || pageRows_.back().key <= key);
    pageRows_.push_back(pageRow{key, row});
    return true;
  });
  // Rows sharing a page ascend by key as they were appended; a stable sort keeps
  // the first of equal keys first, the row a walk in page order would find.
  if (!ascending) {
    std::stable_sort(pageRows_.begin(), pageRows_.end(),
                     [](const pageRow& a, const pageRow& b) { return a.key < b.key; });
  }
  return OkStatus();
}

Result<std::span<const uint8_t>> PKRowResolver::rowInPage(uint64_t pkID) const {
  // With the keys 10, 20, 20, 30, a search for 20 stops at the first 20; one for 25 stops at 30
  // and falls through.
  auto at = std::lower_bound(pageRows_.begin(), pageRows_.end(), pkID,
                             [](const pageRow& r, uint64_t key) { return r.key < key; });
  if (at != pageRows_.end() && at->key == pkID) return at->row;
  // The page's own search gives the error that names the key and the page.
  return page_->RowNamedByPrimaryKey(pkID);
}

// Works in ascending key order, so neighbouring keys can share a loaded page: for the keys 30, 10,
// 20, order_ becomes 1, 2, 0. slots_ keeps the caller's order.
Status PKRowResolver::ResolveBatch(std::span<const uint64_t> pkIDs) {
  rows_.clear();
  slots_.assign(pkIDs.size(), batchSlot{});
  order_.resize(pkIDs.size());
  std::iota(order_.begin(), order_.end(), uint32_t{0});
  auto byKey = [pkIDs](uint32_t a, uint32_t b) { return pkIDs[a] < pkIDs[b]; };
  if (!std::is_sorted(order_.begin(), order_.end(), byKey)) {
    std::stable_sort(order_.begin(), order_.end(), byKey);
  }
  Status resolved = OkStatus();
  if (tree_) resolved = findBatchPages(pkIDs);
  if (resolved.ok() && tree_) hintBatchPages();
  for (size_t n = 0; resolved.ok() && n < order_.size(); ++n) {
    const uint32_t i = order_[n];
    Result<RowView> row = batchRowAt(n, pkIDs[i]);
    if (!row.ok()) {
      resolved = row.error();
      break;
    }
    if (!*row) continue;
    // Holds an offset and not a pointer, because the insert below may move the buffer.
    slots_[i] = batchSlot{rows_.size(), (*row)->size(), true};
    rows_.insert(rows_.end(), (*row)->begin(), (*row)->end());
  }
  if (!resolved.ok()) {
    // Rows copied before the failure must not be offered as a result.
    slots_.assign(pkIDs.size(), batchSlot{});
    return resolved;
  }
  growBatch(pkIDs.size());
  return OkStatus();
}

// n counts in key order, as pagesOf_ does, not in the caller's order.
Result<RowView> PKRowResolver::batchRowAt(size_t n, uint64_t pkID) {
  if (!tree_) return Resolve(pkID);
  if (pagesOf_[n] == NoPage) return RowView();
  if (!page_ || page_->PageID() != pagesOf_[n]) {
    QUOR_RETURN_IF_ERROR(loadPage(pagesOf_[n], pkID, true));
  }
  Result<std::span<const uint8_t>> in_page = rowInPage(pkID);
  if (!in_page.ok()) return in_page.error();
  return RowView(*in_page);
}

Status PKRowResolver::findBatchPages(std::span<const uint64_t> pkIDs) {
  pagesOf_.assign(order_.size(), NoPage);
  for (size_t n = 0; n < order_.size(); ++n) {
    const uint64_t pk = pkIDs[order_[n]];
    Result<std::optional<uint32_t>> dp = tree_->Find(pk);
    if (!dp.ok()) return Error::Wrapf(dp.error(), "row of key %" PRIu64 ": ", pk);
    if (*dp) pagesOf_[n] = **dp;
  }
  return OkStatus();
}

void PKRowResolver::hintBatchPages() {
  hinted_.clear();
  for (uint32_t id : pagesOf_) {
    if (id != NoPage && (!page_ || id != page_->PageID())) hinted_.push_back(id);
  }
  // unique drops only equal neighbours, so the sort must come first: 7, 9, 7 becomes 7, 9.
  std::sort(hinted_.begin(), hinted_.end());
  hinted_.erase(std::unique(hinted_.begin(), hinted_.end()), hinted_.end());
  if (!hinted_.empty()) catalog_->handle().WillReadPages(hinted_);
}

// Doubles the batch up to MaxBatchKeys, then limits it so that rows of the average size just seen
// fit in BatchRowBytes. If 50 rows took 5000 bytes, the average is 100 and the limit BatchRowBytes
// / 100. One floor of 1 prevents a division by zero, the other an empty batch.
void PKRowResolver::growBatch(size_t keys) {
  size_t next = std::min(std::max(nextBatch_, keys) * 2, MaxBatchKeys);
  size_t found = 0;
  for (const batchSlot& s : slots_) found += s.found ? 1 : 0;
  if (found > 0 && !rows_.empty()) {
    const size_t average = std::max<size_t>(1, rows_.size() / found);
    next = std::min(next, std::max<size_t>(1, BatchRowBytes / average));
  }
  nextBatch_ = next;
}

// i is a position in the keys of the last ResolveBatch and must be below their count. The view
// ends with the next batch.
std::optional<std::span<const uint8_t>> PKRowResolver::BatchRow(size_t i) const {
  const batchSlot& s = slots_[i];
  if (!s.found) return std::nullopt;
  return std::span<const uint8_t>(rows_.data() + s.offset, s.len);
}

}  // namespace quor::core
