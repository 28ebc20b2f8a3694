// BTreeHandler: the handler of secondary indexes (IndexTypeBTree and IndexTypeStr).
// A secondary index keeps, in a secondary B+tree whose root is the index's entry
// page, one leaf entry per row: the indexed field's bytes cut or zero-padded to the
// index's key length, then the row's primary key. It never holds rows; a caller that
// needs the row resolves the primary key through the index catalog.
//
// Stateless; see index_handler.h for the conventions shared by all handlers.
#pragma once

#include "quor/core/index/index_handler.h"

namespace quor::core::index {

class BTreeHandler final : public IndexHandler {
 public:
  // Always empty: the index holds no rows.
  Result<std::vector<uint32_t>> GetDataPageIDs(PageStore& handle,
                                               uint32_t entryPage) const override;
  // Inserts the entry (indexKey cut or zero-padded to keyLen bytes, then pkID
  // big-endian) behind the entries of an equal key. `rowData` is not used. The tree's
  // error is returned unchanged, with `entryPage` untouched; keyLen must be at least 1.
  Result<uint32_t> Insert(PageStore& handle, uint32_t& entryPage, std::span<const uint8_t> indexKey,
                          uint64_t pkID, std::span<const uint8_t> rowData,
                          int keyLen) const override;
  // The primary key (8 bytes big-endian) of one entry whose key equals the first
  // keyLen bytes of `indexKey`; not found for entry page 0, without reading a page.
  // Fails when a tree node cannot be loaded.
  Result<std::optional<util::Bytes>> Search(PageStore& handle, uint32_t entryPage,
                                            std::span<const uint8_t> indexKey,
                                            int keyLen) const override;

 protected:
  // Delegates to the secondary tree's range scan; the sink gets 8-byte big-endian
  // primary keys, every one of the range, equal keys included.
  Status scanRange(PageStore& handle, uint32_t entryPage, const KeyRange& range,
                   const ScanSink& sink) const override;
};

}  // namespace quor::core::index
