/*
 * Adapts the index handler interface to the secondary B+tree functions. Insert builds a whole leaf
 * entry and hands it to the tree, Search cuts its key and turns the number found into bytes, and
 * scanRange passes straight through. Nothing is remembered between calls, so a caller must go on
 * with the root that Insert leaves in entryPage.
 */
#include "quor/core/index/btree_handler.h"

#include <algorithm>

#include "quor/core/index/btree/secondary.h"

namespace quor::core::index {

Result<std::vector<uint32_t>> BTreeHandler::GetDataPageIDs(PageStore& /*handle*/,
                                                           uint32_t /*entryPage*/) const {
  return std::vector<uint32_t>();
}

Result<uint32_t> BTreeHandler::Insert(PageStore& handle, uint32_t& entryPage,
                                      std::span<const uint8_t> indexKey, uint64_t pkID,
                                      std::span<const uint8_t> /*rowData*/, int keyLen) const {
  if (keyLen < 1) return Error::Format("secondary index insert: key length %d", keyLen);
  const auto key_len = static_cast<size_t>(keyLen);
  util::Bytes entry(key_len + SBTPKIDSize, 0);
  // The buffer starts zeroed: with keyLen 4, a 2-byte key fills bytes 0 and 1, bytes 2 and 3 stay
  // 0, and the primary key starts at byte 4.
  std::copy_n(indexKey.begin(), std::min(indexKey.size(), key_len), entry.begin());
  util::StoreBE64(entry.data() + key_len, pkID);
  Result<uint32_t> root = SBTInsert(entryPage, entry, handle);
  if (!root.ok()) return root.error();
  entryPage = *root;
  return *root;
}

Status BTreeHandler::scanRange(PageStore& handle, uint32_t entryPage, const KeyRange& range,
                               const ScanSink& sink) const {
  return SBTRangeScan(entryPage, handle, range, sink);
}

Result<std::optional<util::Bytes>> BTreeHandler::Search(PageStore& handle, uint32_t entryPage,
                                                        std::span<const uint8_t> indexKey,
                                                        int keyLen) const {
  using Hit = std::optional<util::Bytes>;
  if (entryPage == NoPage) return Hit();
  // A negative keyLen becomes 0 before the cast, which would otherwise make it huge.
  const size_t len = std::min(indexKey.size(), static_cast<size_t>(std::max(keyLen, 0)));
  Result<std::optional<uint64_t>> pk = SBTSearch(entryPage, indexKey.first(len), handle);
  if (!pk.ok()) return pk.error();
  if (!*pk) return Hit();
  return Hit(util::EncodeBE64(**pk));
}

}  // namespace quor::core::index
