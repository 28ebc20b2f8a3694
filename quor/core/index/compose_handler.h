// ComposeChainHandler: the handler of composite indexes (IndexTypeCompose). A
// composite index maps a key (the indexed column's bytes) to the primary keys of
// the rows that hold it, like a secondary index, but keeps its entries in a chain
// of index entry pages (entry_chain.h) instead of a tree: a new entry goes into the
// first page with room (in practice the last), in key order within that page
// (composepage/compose_entry_page.h). Keys compare on every byte.
//
// A range scan merges the pages' sorted runs, so hits come in key order (backwards
// when asked) although the chain as a whole is not ordered; entries of equal keys
// come page by page in chain order.
//
// Stateless; see index_handler.h for the conventions shared by all handlers.
#pragma once

#include "quor/core/index/index_handler.h"

namespace quor::core::index {

class ComposeChainHandler final : public IndexHandler {
 public:
  // Composite indexes hold no rows: an empty list.
  Result<std::vector<uint32_t>> GetDataPageIDs(PageStore& handle,
                                               uint32_t entryPage) const override;

  // Adds the entry (the first keyLen bytes of the key, zero-padded, and pkID).
  // Fails, with the entry page unchanged, for a key length outside 1..16344, a
  // chain page that cannot be loaded or holds entries of another length
  // (ErrCorrupt), or ErrNoPageLeft.
  Result<uint32_t> Insert(PageStore& handle, uint32_t& entryPage, std::span<const uint8_t> indexKey,
                          uint64_t pkID, std::span<const uint8_t> rowData,
                          int keyLen) const override;

  // The number of entries within the range, from the pages' entry arrays.
  Result<uint64_t> CountRange(PageStore& handle, uint32_t entryPage,
                              const KeyRange& range) const override;

  // The primary key of an entry whose key equals `indexKey`, from the first page
  // of the chain that has one. Fails when a chain page cannot be loaded.
  Result<std::optional<util::Bytes>> Search(PageStore& handle, uint32_t entryPage,
                                            std::span<const uint8_t> indexKey,
                                            int keyLen) const override;

 protected:
  // The 8-byte primary keys of the entries within the range, in key order.
  Status scanRange(PageStore& handle, uint32_t entryPage, const KeyRange& range,
                   const ScanSink& sink) const override;
};

}  // namespace quor::core::index
