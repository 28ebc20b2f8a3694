// TimeIndexHandler: the handler of time indexes (IndexTypeTime), the index that
// stores the rows of a time-series table. Rows are packed into data pages in
// arrival order (timedatapage/time_data_page.h); the index keeps one entry per data
// page, [begin, last] and the page number, in a chain of index entry pages
// (entry_chain.h).
//
// The index key is the row's time, its first field: 8 bytes, an unsigned
// big-endian number. Stored rows carry the table's row number (pkID) as their
// prefix: times repeat and arrive out of order, so they cannot name a row.
//
// Insert picks the chain page that covers the row's time (the last page whose
// first entry begins at or before it; in practice the last page) and, in it, the
// data page for the time; a row for a full data page starts a new one, whose entry
// goes to the last page of the chain (a new chain page when that one is full).
//
// Search finds the earliest inserted row of a time; RangeScan delivers the rows
// within the bounds in time order (rows of equal time in insertion order),
// backwards when asked, reading only the data pages whose span meets the bounds.
//
// Stateless; see index_handler.h for the conventions shared by all handlers.
#pragma once

#include "quor/core/index/entry_chain.h"
#include "quor/core/index/index_handler.h"

namespace quor::core::index {

class TimeIndexHandler final : public IndexHandler {
 public:
  // The data pages of every entry, chain page by chain page, in entry order.
  // Fails when a chain page cannot be loaded or holds no time entries.
  Result<std::vector<uint32_t>> GetDataPageIDs(PageStore& handle,
                                               uint32_t entryPage) const override;

  // Stores the row (see the file comment). Fails, with the entry page unchanged,
  // with ErrPrimaryKeyField when the key is not 8 bytes or not the row's first
  // field, ErrRowTooLarge for a row no data page holds, or the error of a chain
  // page or the chosen data page that cannot be loaded.
  Result<uint32_t> Insert(PageStore& handle, uint32_t& entryPage, std::span<const uint8_t> indexKey,
                          uint64_t pkID, std::span<const uint8_t> rowData,
                          int keyLen) const override;
  // Insert, starting from the chain page the hint names when it still ends the
  // chain and covers the row's time (see InsertHint); the hint then names the
  // chain's last page.
  Result<uint32_t> InsertWithHint(PageStore& handle, uint32_t& entryPage,
                                  std::span<const uint8_t> indexKey, uint64_t pkID,
                                  std::span<const uint8_t> rowData, int keyLen,
                                  InsertHint& hint) const override;

  // The live rows of data page `dpID` as views into the page (VisitDataPageRows of
  // the data page layer); DataPage::Load's error.
  Status VisitDataPageRows(PageStore& handle, uint32_t dpID, const ScanSink& sink) const override;

  // The earliest inserted stored row whose time equals the first 8 bytes of
  // `indexKey` (shorter keys find nothing), looked for in every data page whose
  // span covers the time. Fails when a page cannot be read.
  Result<std::optional<util::Bytes>> Search(PageStore& handle, uint32_t entryPage,
                                            std::span<const uint8_t> indexKey,
                                            int keyLen) const override;

  // The row numbers each data page of the index holds: its smallest and largest
  // stored-row prefix (a page without rows is left out). Fails when a page cannot
  // be read.
  struct PageKeys {
    uint32_t page;
    uint64_t minPK;
    uint64_t maxPK;
  };
  static Result<std::vector<PageKeys>> DataPageKeys(PageStore& handle, uint32_t entryPage);

  // The stored row whose prefix is `pkID`, or none, looked for in the pages of
  // `pages` (from DataPageKeys) whose range holds it. Fails when such a page
  // cannot be read.
  static Result<std::optional<util::Bytes>> ResolveByPK(PageStore& handle,
                                                        const std::vector<PageKeys>& pages,
                                                        uint64_t pkID);
  // The same, with the ranges read from the index first.
  static Result<std::optional<util::Bytes>> ResolveByPK(PageStore& handle, uint32_t entryPage,
                                                        uint64_t pkID);

 protected:
  // Stored rows of time within the range, in time order (see the file comment), as
  // views of the rows in the data pages; only rows held back for a later page's
  // rows are copied. Fails when a page it needs cannot be read, or a row holds no
  // time.
  Status scanRange(PageStore& handle, uint32_t entryPage, const KeyRange& range,
                   const ScanSink& sink) const override;

 private:
  static Result<uint32_t> insertRow(PageStore& handle, uint32_t& entryPage,
                                    std::span<const uint8_t> indexKey, uint64_t pkID,
                                    std::span<const uint8_t> rowData, int keyLen, InsertHint& hint);
  // Stores the row in the data page of `chosen` (none: a new data page) and, when
  // it went into a new data page, its entry into `last`, the chain's last page, or
  // a new chain page after it.
  static Result<uint32_t> placeInChain(PageStore& handle, uint32_t root, IndexEntryPage* chosen,
                                       IndexEntryPage& last, uint64_t t,
                                       std::span<const uint8_t> indexKey, uint64_t pkID,
                                       std::span<const uint8_t> rowData, InsertHint& hint);
};

}  // namespace quor::core::index
