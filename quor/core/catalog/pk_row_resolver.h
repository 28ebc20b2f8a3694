// PKRowResolver: fetches the stored rows of many primary keys in turn for one
// query, the way IndexMetaPage::ResolveByPK fetches one. A secondary index hands
// out primary keys, and those of one value ascend; resolving them one by one from
// scratch would walk the primary tree down from its root for every key and load
// the data page again for every row on it. Through a primary index the resolver
// keeps the leaf of its last walk (index::BTreePKCursor) and the data page of the
// last row, and hands rows out as views into that page instead of copies.
//
// ResolveBatch takes many keys at once, in any order (the hits of a range over
// several values, or of a descending scan, do not ascend): it looks them up in
// ascending key order, so that keys sharing a leaf or a data page share its walk
// and its load whatever order they came in; it tells the file which data pages are
// about to be read before reading them (a hint only); and it loads each data page
// as a page read once, which the buffer pool evicts before the pages other reads
// keep using. The rows are then handed out in the order the keys were given.
//
// Every check of ResolveByPK still applies: a node or data page that cannot be
// loaded or fails its checks, and a data page that does not hold the row its
// entry names, give the same errors, naming the key and the page.
//
// The table must not change while a resolver is in use (a query holds its
// operation for that long). Not thread-safe; used by one query at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/catalog/index_meta_page.h"
#include "quor/core/index/btree/pk_cursor.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/util/bytes.h"

namespace quor::core {

class PKRowResolver {
 public:
  // A resolver through the index ResolveByPK uses: the first live index of the
  // primary or time kind in `catalog`, which must outlive the resolver. Reads
  // nothing yet.
  explicit PKRowResolver(IndexMetaPage& catalog);

  // The stored row with primary key `pkID`, as ResolveByPK finds it and with its
  // errors, as a view valid until the next call of Resolve or ResolveBatch or the
  // end of the resolver; std::nullopt when no row has the key or the table has no
  // such index. Keys in ascending order cost the least.
  Result<std::optional<std::span<const uint8_t>>> Resolve(uint64_t pkID);

  // Resolves the rows of all of `pkIDs` (any order, repeats allowed), which
  // BatchRow then hands out. Fails with the error Resolve gives for the first key,
  // in ascending key order, whose row cannot be fetched; BatchRow then has no rows.
  Status ResolveBatch(std::span<const uint64_t> pkIDs);
  // The row of the i-th key of the last successful ResolveBatch, as Resolve would
  // give it; the view is valid until the next call of Resolve or ResolveBatch or the
  // end of the resolver. Requires i below the number of keys of that batch.
  std::optional<std::span<const uint8_t>> BatchRow(size_t i) const;

  // How many keys the next ResolveBatch should take: one at first, so that a query
  // that stops after its first row reads only that row's page, then twice as many
  // each batch, up to MaxBatchKeys and as many rows as the last batch's average
  // row size fits in BatchRowBytes.
  size_t NextBatchSize() const { return nextBatch_; }

  static constexpr size_t MaxBatchKeys = 4096;
  static constexpr size_t BatchRowBytes = size_t{4} << 20;

 private:
  // One row of a data page, for finding rows by key without a walk per key.
  struct pageRow {
    uint64_t key;  // the row's first field, which the primary tree is keyed by
    std::span<const uint8_t> row;
  };
  // Where a batch's row lies in rows_, or nothing.
  struct batchSlot {
    size_t offset = 0;
    size_t len = 0;
    bool found = false;
  };

  Result<std::optional<std::span<const uint8_t>>> resolveInPrimary(uint64_t pkID);
  // The row named `pkID` in page_, which the primary tree names for it: a search
  // in pageRows_ (made when the page was loaded), and RowNamedByPrimaryKey's answer
  // when that finds nothing.
  Result<std::span<const uint8_t>> rowInPage(uint64_t pkID) const;
  // The row of the n-th key in order_, `pkID`, for ResolveBatch: through Resolve
  // without a primary tree, else in the data page findBatchPages named for it.
  Result<std::optional<std::span<const uint8_t>>> batchRowAt(size_t n, uint64_t pkID);
  // Loads data page `pageID` as page_ (as a page read once when `once`) and lists
  // its rows in pageRows_; `pkID` names the key in errors.
  Status loadPage(uint32_t pageID, uint64_t pkID, bool once);
  // The data pages of the batch's keys in order_ (NoPage for a key the tree does
  // not hold), into pagesOf_.
  Status findBatchPages(std::span<const uint64_t> pkIDs);
  // Asks the file to read ahead the batch's distinct data pages.
  void hintBatchPages();
  void growBatch(size_t keys);

  IndexMetaPage* catalog_;
  std::optional<IndexMeta> index_;            // the index rows are fetched from
  std::optional<index::BTreePKCursor> tree_;  // when that is a primary index
  ReadOnceStore readOnce_;                    // the catalog's store, borrowing pages once
  std::optional<index::DataPage> page_;       // the data page of the last row
  std::vector<pageRow> pageRows_;             // page_'s live rows, ascending by key
  util::Bytes row_;                           // the last row fetched through a time index
  // The last batch: its keys' positions in ascending key order, their data pages
  // in that order, the page IDs to hint, its rows back to back, and where each
  // key's row lies.
  std::vector<uint32_t> order_;
  std::vector<uint32_t> pagesOf_;
  std::vector<uint32_t> hinted_;
  util::Bytes rows_;
  std::vector<batchSlot> slots_;
  size_t nextBatch_ = 1;
};

}  // namespace quor::core
