#include "quor/core/index/primary_handler.h"

#include <algorithm>

#include "quor/core/index/btree/primary.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/sentinel_errors.h"

namespace quor::core::index {
namespace {

// The key as the tree stores it: the first 8 bytes, zero-padded.
util::Bytes treeKey(std::span<const uint8_t> indexKey) {
  util::Bytes key(StoredKeySize, 0);
  std::copy_n(indexKey.begin(), std::min(indexKey.size(), key.size()), key.begin());
  return key;
}

}  // namespace

std::vector<uint32_t> PrimaryHandler::GetDataPageIDs(const HandleDb& handle,
                                                     uint32_t entryPage) const {
  return index::GetDataPageIDs(handle, entryPage);
}

Result<uint32_t> PrimaryHandler::Insert(const HandleDb& handle, uint32_t& entryPage,
                                        std::span<const uint8_t> indexKey, uint64_t pkID,
                                        std::span<const uint8_t> rowData, int /*keyLen*/) const {
  util::Bytes stored = util::EncodeBE64(pkID);
  stored.insert(stored.end(), rowData.begin(), rowData.end());
  return insertPrebuilt(handle, entryPage, indexKey, stored);
}

Result<uint32_t> PrimaryHandler::insertPrebuilt(const HandleDb& handle, uint32_t& entryPage,
                                                std::span<const uint8_t> indexKey,
                                                std::span<const uint8_t> storeRowData) const {
  // Both refusals come before the data page is allocated, so a refused row leaves
  // no page behind.
  if (storeRowData.size() > MaxStoredRowSize) {
    return Error::Wrapf(ErrRowTooLarge,
                        "primary index insert: stored row of %zu bytes: ", storeRowData.size());
  }
  const uint32_t root = entryPage;
  const util::Bytes key = treeKey(indexKey);
  if (root != NoPage && BTreePKSearch(root, key, handle).has_value()) return ErrDuplicateKey;

  DataPage page = DataPage::New(handle);
  page.AppendRow(storeRowData);
  page.Save();

  auto inserted = BTreePKInsert(root, key, page.PageID(), handle);
  if (!inserted.ok()) return inserted.error();
  if (inserted->found) {
    // Only a tree that changed since the look-up gets here; the new page would be
    // unreachable, so give it back.
    handle.FreePage(page.PageID());
    return ErrDuplicateKey;
  }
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

std::vector<util::Bytes> PrimaryHandler::ReadDataPageRows(const HandleDb& handle,
                                                          uint32_t dpID) const {
  auto page = DataPage::Load(handle, dpID);
  if (!page.ok()) return {};
  return page->GetAllRows();
}

std::optional<util::Bytes> PrimaryHandler::Search(const HandleDb& handle, uint32_t entryPage,
                                                  std::span<const uint8_t> indexKey,
                                                  int /*keyLen*/) const {
  // The data page finder compares 8 key bytes; a shorter key names no row.
  if (entryPage == NoPage || indexKey.size() < StoredKeySize) return std::nullopt;
  std::optional<uint32_t> dpID = BTreePKSearch(entryPage, indexKey, handle);
  if (!dpID) return std::nullopt;
  auto page = DataPage::Load(handle, *dpID);
  if (!page.ok()) return std::nullopt;
  return page->FindRowByIndexKey(indexKey, StoredFirstFieldOffset);
}

}  // namespace quor::core::index
