#include "quor/core/index/primary_handler.h"

#include <algorithm>
#include <array>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/index/btree/primary.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/index/stored_row.h"

namespace quor::core::index {

Result<std::vector<uint32_t>> PrimaryHandler::GetDataPageIDs(const HandleDb& handle,
                                                             uint32_t entryPage) const {
  return index::GetDataPageIDs(handle, entryPage);
}

Result<uint32_t> PrimaryHandler::Insert(const HandleDb& handle, uint32_t& entryPage,
                                        std::span<const uint8_t> indexKey, uint64_t pkID,
                                        std::span<const uint8_t> rowData, int /*keyLen*/) const {
  // Rows of the usual sizes are put together on the stack; the page copies them.
  constexpr size_t on_stack_size = 512;
  std::array<uint8_t, on_stack_size> on_stack;
  util::Bytes on_heap;
  const size_t size = StoredRowKeySize + rowData.size();
  std::span<uint8_t> stored(on_stack.data(), size);
  if (size > on_stack_size) {
    on_heap.resize(size);
    stored = on_heap;
  }
  util::StoreBE64(stored.data(), pkID);
  std::copy(rowData.begin(), rowData.end(), stored.begin() + StoredRowKeySize);
  return insertPrebuilt(handle, entryPage, indexKey, stored);
}

Result<uint32_t> PrimaryHandler::insertPrebuilt(const HandleDb& handle, uint32_t& entryPage,
                                                std::span<const uint8_t> indexKey,
                                                std::span<const uint8_t> storeRowData) const {
  const size_t row_size = storeRowData.size() - std::min(storeRowData.size(), StoredRowKeySize);
  Status fits = index::CheckStoredRowSize(row_size);
  if (!fits.ok()) return Error::Wrap("primary index insert: ", fits.error());
  // A search finds the row again by its first field, so that field must hold the
  // key the tree stores; a row that does not would look like a damaged page.
  std::array<uint8_t, StoredRowKeySize> tree_key{};
  std::copy_n(indexKey.begin(), std::min(indexKey.size(), StoredRowKeySize), tree_key.begin());
  if (storeRowData.size() < StoredFirstFieldOffset + StoredRowKeySize ||
      !std::equal(tree_key.begin(), tree_key.end(),
                  storeRowData.begin() + StoredFirstFieldOffset)) {
    return Error::Wrap("primary index insert: the row's first field is not its key: ",
                       ErrPrimaryKeyField);
  }
  // The tree calls this only once its leaf search has missed, so a duplicate key
  // allocates and writes nothing. With packed rows a key above every key of the
  // tree joins the tree's newest data page (the page of its largest key) when the
  // row's prefix key also lies above that page's and the row fits. That page
  // takes the row only once the tree has taken the key, as the insert's last
  // step: a refused insert leaves it as it was, and as nothing can fail after the
  // append begins, the page may take the row in place in the pool.
  struct placement {
    const HandleDb& handle;
    std::span<const uint8_t> row;
    std::optional<DataPage> newest_page;  // the page that takes the row at the end
  } place{handle, storeRowData, std::nullopt};
  // The maker captures one pointer, which the tree's callback holds without
  // allocating.
  auto makeDataPage = [p = &place](std::optional<uint32_t> tail) -> Result<uint32_t> {
    if (p->handle.PackRows && tail) {
      Result<DataPage> newest = DataPage::Load(p->handle, *tail);
      if (!newest.ok()) return newest.error();
      if (newest->Count() > 0 && util::LoadBE64(p->row.data()) > newest->MaxPK() &&
          !newest->IsFull(static_cast<uint32_t>(p->row.size()))) {
        p->newest_page = std::move(*newest);
        return p->newest_page->PageID();
      }
    }
    Result<DataPage> page = DataPage::New(p->handle);
    if (!page.ok()) return page.error();
    page->AppendRow(p->row);
    page->Save();
    return page->PageID();
  };
  auto inserted = BTreePKInsert(entryPage, indexKey, makeDataPage, handle);
  if (!inserted.ok()) return inserted.error();
  if (inserted->found) return ErrDuplicateKey;
  if (place.newest_page) place.newest_page->AppendRowAndSave(storeRowData);
  entryPage = inserted->root;
  return entryPage;
}

Status PrimaryHandler::RangeScan(const HandleDb& handle, uint32_t entryPage,
                                 const std::optional<util::Bytes>& startKey,
                                 const std::optional<util::Bytes>& endKey, bool startInclusive,
                                 bool endInclusive, bool reverse,
                                 const ScanCallback& callback) const {
  return BTreePKRangeScan(entryPage, handle, startKey, endKey, startInclusive, endInclusive,
                          reverse, callback);
}

Status PrimaryHandler::RangeScanViews(const HandleDb& handle, uint32_t entryPage,
                                      const std::optional<util::Bytes>& startKey,
                                      const std::optional<util::Bytes>& endKey, bool startInclusive,
                                      bool endInclusive, bool reverse,
                                      const ScanViewCallback& callback) const {
  return BTreePKRangeScanViews(entryPage, handle, startKey, endKey, startInclusive, endInclusive,
                               reverse, callback);
}

Result<uint64_t> PrimaryHandler::CountRange(const HandleDb& handle, uint32_t entryPage,
                                            const std::optional<util::Bytes>& startKey,
                                            const std::optional<util::Bytes>& endKey,
                                            bool startInclusive, bool endInclusive,
                                            uint64_t cap) const {
  HitCounter counter(cap);
  QUOR_RETURN_IF_ERROR(BTreePKKeyScan(
      entryPage, handle, startKey, endKey, startInclusive, endInclusive, /*reverse=*/false,
      [&counter](std::span<const uint8_t>) { return counter.Add(); }));
  return counter.count();
}

Result<std::vector<util::Bytes>> PrimaryHandler::ReadDataPageRows(const HandleDb& handle,
                                                                  uint32_t dpID) const {
  Result<DataPage> page = DataPage::Load(handle, dpID);
  if (!page.ok()) return page.error();
  return page->GetAllRows();
}

Status PrimaryHandler::VisitDataPageRows(const HandleDb& handle, uint32_t dpID,
                                         const ScanViewCallback& callback) const {
  return index::VisitDataPageRows(handle, dpID, callback);
}

Result<std::optional<util::Bytes>> PrimaryHandler::Search(const HandleDb& handle,
                                                          uint32_t entryPage,
                                                          std::span<const uint8_t> indexKey,
                                                          int /*keyLen*/) const {
  using Hit = std::optional<util::Bytes>;
  // The data page finder compares 8 key bytes; a shorter key names no row.
  if (entryPage == NoPage || indexKey.size() < StoredRowKeySize) return Hit();
  Result<std::optional<uint32_t>> dpID = BTreePKSearch(entryPage, indexKey, handle);
  if (!dpID.ok()) return dpID.error();
  if (!*dpID) return Hit();
  Result<DataPage> page = DataPage::Load(handle, **dpID);
  if (!page.ok()) return Error::Wrap("primary key search: ", page.error());
  std::optional<util::Bytes> row = page->FindRowByIndexKey(indexKey, StoredFirstFieldOffset);
  if (!row) {
    // The tree leads here for this key: a page without its row is damage, not a miss.
    return Error::Wrapf(ErrCorrupt,
                        "primary key search: data page %u holds no row with key %llu: ", **dpID,
                        static_cast<unsigned long long>(util::LoadBE64(indexKey.data())));
  }
  return row;
}

}  // namespace quor::core::index
