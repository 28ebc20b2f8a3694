// The operation sets behind every index kind.
//
// IndexHandler maintains and reads one kind of index; the index catalog picks the
// handler by the IndexType code of each index record (see registry.h). Handlers hold
// nothing but options fixed when they are made (the primary handler's row layout):
// everything lives in pages reached through the page store, so one shared
// instance serves every table and may be called from any thread that owns
// the table it works on.
//
// Conventions every handler follows:
//  - Entry page: the index's root or first page, 0 while the index is empty. Insert
//    takes it by reference, may change it, and also returns its value after the
//    insert; the caller writes a changed value back into the catalog record.
//  - Index key: the bytes of the indexed field exactly as the row stores them.
//  - Primary key (pkID): the row's 64-bit number; 8 bytes big-endian whenever it is
//    written into a page or handed between parts.
//  - Stored row: the 8-byte big-endian primary key, then the row bytes (whose first
//    byte is the schema version); see stored_row.h for StoredRowKeySize and
//    StoredFirstFieldOffset.
//  - Search and RangeScan yield stored rows for the indexes that hold rows (time and
//    primary), and 8-byte big-endian primary keys for the others.
//  - GetDataPageIDs and ReadDataPageRows (VisitDataPageRows) are meaningful only
//    for the indexes that hold rows; the others answer them with an empty list.
//  - A range scan takes its bounds, direction and limit as one KeyRange
//    (key_range.h): an absent bound leaves that side open; a present bound of zero
//    length takes part in comparisons like any other key.
//  - Scan sinks return Result<bool>: false stops the scan (not an error), and an
//    error stops it and comes back from the scan unchanged.
//  - Reads never answer from part of an index: a page that cannot be read or fails
//    its checks makes the call fail with an error naming the page (the read's or
//    check's failure stays reachable as its cause). A miss is not an error: Search
//    answers std::nullopt only when the key is simply absent.
//
// Deleting and updating rows are not part of this system, so the operations
// Delete and Update of IndexHandler and IDateEntry, and every IEntry operation but
// DataEntry, are deliberately left out: nothing would call them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/index/key_range.h"
#include "quor/core/index/stored_row.h"
#include "quor/core/page/page_store.h"
#include "quor/core/util/bytes.h"

namespace quor::core::index {

// Receives one hit of a range scan (a fresh copy the callee owns); returns true to
// continue and false to stop. Stopping is not an error.
using ScanCallback = std::function<bool(util::Bytes)>;

// What an index's inserts remember from one call to the next, kept by the open
// table (the handlers are shared by every table). It is only a hint: a handler that
// uses it checks it against the pages first and falls back to its full search when
// they disagree; a handler that cannot vouch for it after a call drops it. Its
// holder drops it whenever the index may have changed behind the handler's back
// (the index dropped or made again, the catalog loaded again).
//
// A handler may also hold the images of the pages its last insert changed, so that
// the next insert neither borrows them again nor walks down to them. A held image
// serves only while it is still the page's current image, which the pool checks
// under its lock before the image is trusted or changed (PageStore::IsCurrentImage,
// PageStore::ChangeInPlace); nothing else is taken on trust. While held, an image counts
// as a holder: anything else that would change those pages in place changes a copy
// instead, so a handler drops its hint before it changes them any other way.
struct InsertHint {
  // The index's entry page the hint was taken for; 0: no hint.
  uint32_t entryPage = 0;
  // The last page of the index's chain of entry pages, as the last insert left it
  // (the primary index: the last leaf of its tree).
  uint32_t lastChainPage = 0;
  // The image of lastChainPage that insert left, when the handler holds it.
  PageImage lastChainImage = nullptr;
  // The data page that insert put its row into, and the image it left, when the
  // handler holds it (the primary index with packed rows).
  uint32_t dataPage = 0;
  PageImage dataImage = nullptr;

  void Drop() { *this = InsertHint{}; }
};

class IndexHandler {
 public:
  virtual ~IndexHandler() = default;

  // The data page numbers of the index, in the index's order; empty for indexes
  // that do not hold rows and for an empty index. Fails, with no list, when a page
  // of the index cannot be read.
  virtual Result<std::vector<uint32_t>> GetDataPageIDs(PageStore& handle,
                                                       uint32_t entryPage) const = 0;

  // Adds one row to the index. `rowData` is the row without the primary-key prefix;
  // `keyLen` equals indexKey.size() in every call the system makes (the handlers
  // whose entries have a fixed key width cut or zero-pad the key to it; the primary
  // handler, whose keys always have 8 bytes, ignores it). On success
  // stores the entry page after the insert through `entryPage` and returns it; on
  // failure leaves `entryPage` untouched.
  virtual Result<uint32_t> Insert(PageStore& handle, uint32_t& entryPage,
                                  std::span<const uint8_t> indexKey, uint64_t pkID,
                                  std::span<const uint8_t> rowData, int keyLen) const = 0;

  // Insert, helped by `hint` (see InsertHint) when the handler keeps one. Same
  // results and errors as Insert; the hint is updated on success and dropped on
  // failure. The default ignores the hint (dropping it) and calls Insert.
  virtual Result<uint32_t> InsertWithHint(PageStore& handle, uint32_t& entryPage,
                                          std::span<const uint8_t> indexKey, uint64_t pkID,
                                          std::span<const uint8_t> rowData, int keyLen,
                                          InsertHint& hint) const {
    hint.Drop();
    return Insert(handle, entryPage, indexKey, pkID, rowData, keyLen);
  }

  // Hands each hit within `range` to `sink`, as a view valid only during the call,
  // in the index's own order (walked backwards when the range is descending), at
  // most range.limit of them. OK at the end of the range, at the limit or when the
  // sink returns false; the sink's error unchanged; an error, after the hits before
  // it, when a page the scan needs cannot be read.
  Status RangeScan(PageStore& handle, uint32_t entryPage, const KeyRange& range,
                   const ScanSink& sink) const;

  // The range scan with its bounds spelled out and a copy of each hit: an absent
  // bound leaves that end open, `reverse` walks backwards.
  Status RangeScan(PageStore& handle, uint32_t entryPage,
                   const std::optional<util::Bytes>& startKey,
                   const std::optional<util::Bytes>& endKey, bool startInclusive, bool endInclusive,
                   bool reverse, const ScanCallback& callback) const;

  // The number of hits RangeScan would deliver for `range`, without reading the rows
  // behind them; counting stops at range.limit (0: no limit); the direction plays no
  // part. Fails like RangeScan. The default counts RangeScan's hits, which holds no
  // row for the indexes that hold primary keys; the indexes that hold rows override
  // it to count their entries without reading data pages.
  virtual Result<uint64_t> CountRange(PageStore& handle, uint32_t entryPage,
                                      const KeyRange& range) const;

  // Hands the live stored rows of data page `dpID` to `sink` in page order, as views
  // valid only during the call, until it returns false or an error (returned
  // unchanged). The indexes that hold no rows deliver nothing (the default). Fails
  // when the page cannot be read or is not a data page.
  virtual Status VisitDataPageRows(PageStore& handle, uint32_t dpID, const ScanSink& sink) const;

  // Copies of the rows VisitDataPageRows delivers; its errors.
  Result<std::vector<util::Bytes>> ReadDataPageRows(PageStore& handle, uint32_t dpID) const;

  // The hit for `indexKey` (see the conventions above), or std::nullopt when the
  // index does not hold the key; not found when `entryPage` is 0. Fails when a page
  // on the way to the hit cannot be read.
  virtual Result<std::optional<util::Bytes>> Search(PageStore& handle, uint32_t entryPage,
                                                    std::span<const uint8_t> indexKey,
                                                    int keyLen) const = 0;

 protected:
  // RangeScan's walk, which each kind of index provides. It may leave the range's
  // limit to RangeScan, which stops the sink there.
  virtual Status scanRange(PageStore& handle, uint32_t entryPage, const KeyRange& range,
                           const ScanSink& sink) const = 0;
};

// The row-side work inside one index entry page's entry array, done for the
// handlers that keep chains of index entry pages. `indexEntries` is the entry area
// of one page (the bytes from offset 32), `entryLen` its fixed entry length and
// `count` the number of entries in it. Implementations may keep per-request state,
// hence the non-const operations.
class IDateEntry {
 public:
  virtual ~IDateEntry() = default;

  // Makes a data page holding the row (stored under primary key `pkID`) and
  // returns its number.
  virtual Result<uint32_t> CreateDataPage(PageStore& handle, std::span<const uint8_t> key,
                                          uint64_t pkID, std::span<const uint8_t> rowData) = 0;

  // Adds (key, pkID, rowData) among the `count` entries of `indexEntries`, which has
  // room for one more entry behind them.
  virtual Status Insert(PageStore& handle, std::span<uint8_t> indexEntries, int entryLen, int count,
                        std::span<const uint8_t> key, uint64_t pkID,
                        std::span<const uint8_t> rowData) = 0;

  // The hit for `key` among the entries of `indexEntries`, or std::nullopt when no
  // entry holds it. Fails when a page the hit is read from cannot be read.
  virtual Result<std::optional<util::Bytes>> Search(PageStore& handle,
                                                    std::span<const uint8_t> indexEntries,
                                                    int entryLen, std::span<const uint8_t> key) = 0;
};

// An index-entry object. It serves only as the factory of the data-entry object of
// its index kind.
class IEntry {
 public:
  virtual ~IEntry() = default;

  // The data-entry object: a shared instance or a fresh one, as the kind requires.
  virtual std::shared_ptr<IDateEntry> DataEntry() const = 0;
};

}  // namespace quor::core::index
