// The primary B+tree: maps a row's primary key (8 bytes big-endian) to the data page
// that holds the row. The tree is named by its root page number, kept by the caller
// (0 is the empty tree); an insert returns the root to keep. Leaves are chained both
// ways in key order. All page reads and writes go through the page store.
//
// Internal routing: a key k goes to the child of the first entry whose key is greater
// than k, else to the child of the last entry; the last entry's key takes no part.
//
// No call takes a lock or keeps state between calls; a tree is used by one thread at
// a time. Readers never answer from part of the tree: a node or data page that cannot
// be read or fails its checks makes them return an error naming the page, with the
// read's or check's failure as its cause.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/base/sentinel_errors.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/index/key_range.h"
#include "quor/core/page/page_store.h"
#include "quor/core/util/bytes.h"

namespace quor::core::index {

struct PKInsertResult {
  uint32_t root = 0;              // the root to keep
  uint32_t existingDataPage = 0;  // the data page of the key already present
  bool found = false;             // the key was present; nothing was written
  // When the key went past every key of the tree, to the end of its last leaf:
  // that leaf (the new right half when it split) and the image the insert left it
  // with, shared with the pool, for a caller that appends its next key there
  // without a walk down (BTreePKTailSlot). Otherwise 0 and null.
  uint32_t lastLeaf = 0;
  PageImage lastLeafImage = nullptr;
};

// Where the tree's last leaf takes a key past every key of the tree.
struct PKTailSlot {
  uint32_t pos = 0;           // the leaf's entry count: the new entry's place
  uint32_t tailDataPage = 0;  // the data page of its last entry, the tree's largest key
};

// Judges, on `leaf`, an image of page `leafPID` that the caller holds and takes to
// be the tree's last leaf as it now is (PKInsertResult::lastLeafImage, still the
// page's current image), whether BTreePKInsert would put `key` at the end of that
// leaf without a split: the image is a sound leaf of the primary tree (btFromImage)
// without a successor, its entries (at least one) are all below the key, and it
// has room for one more. Then that insert would call its data page maker with
// `tailDataPage` and store BTreePKEntry(key, page) at `pos` of the leaf
// (btEntryInsertion), which is all it would change in the tree. std::nullopt
// otherwise. Reads only the image.
std::optional<PKTailSlot> BTreePKTailSlot(uint32_t leafPID, const PageImage& leaf,
                                          std::span<const uint8_t> key);

// The leaf entry an insert stores: `key` used as 8 bytes as BTreePKInsert uses it,
// then the data page.
std::array<uint8_t, PKEntryLen> BTreePKEntry(std::span<const uint8_t> key, uint32_t dataPageID);

// Makes (or picks) the data page of a key the tree does not hold yet and returns
// its number. An insert calls it once, after the leaf search has missed and before
// it saves any node; an error ends the insert with no node written. `tailDataPage`
// is the data page of the tree's largest key when the new key is greater than every
// key of the tree (it lands at the end of the last leaf), else std::nullopt.
using PKDataPageMaker = std::function<Result<uint32_t>(std::optional<uint32_t> tailDataPage)>;

// Inserts `key` with the data page `makeDataPage` makes, in one walk down the tree.
// The key is used as 8 bytes: a shorter key is zero-padded at the end, a longer one
// cut. When the key is present, returns the unchanged root, the data page already
// stored with it and found, without calling `makeDataPage` and writing nothing.
// Otherwise inserts the entry (the leaf saved first, then split pages and parents),
// splitting full nodes up to a new root, and returns the root to keep. Errors:
// ErrBTreeLoadFailed or ErrBTreeParentLoadFailed (of that kind, with the load's
// failure as cause), the error of `makeDataPage`, or a failed page allocation; the
// caller keeps its old root.
Result<PKInsertResult> BTreePKInsert(uint32_t rootPID, std::span<const uint8_t> key,
                                     const PKDataPageMaker& makeDataPage, PageStore& handle);

// The same for a data page that already exists: `dpID` is stored with the key.
Result<PKInsertResult> BTreePKInsert(uint32_t rootPID, std::span<const uint8_t> key, uint32_t dpID,
                                     PageStore& handle);

// The data page stored with `key`, compared whole with the stored 8-byte keys;
// std::nullopt when the key is absent or the tree is empty. An error when a node on
// the way down cannot be loaded.
Result<std::optional<uint32_t>> BTreePKSearch(uint32_t rootPID, std::span<const uint8_t> key,
                                              PageStore& handle);

// Receives one stored row as a view into its data page's image, valid only during
// the call; returns whether to go on, or an error that ends the scan.
using RowSink = std::function<Result<bool>(std::span<const uint8_t> row)>;

// Delivers the stored row of every entry whose key lies in `range` (see
// key_range.h; keys compare with btCmp), in ascending key order, or descending, at
// most range.limit of them. Each row is found in the entry's data page by its key
// at the stored row's first field (StoredFirstFieldOffset); each data page is read
// once (BorrowPageOnce), so a scan keeps its place in the pool only for pages
// already there. Returns OK at the end of the range, at the limit or when the sink
// returns false, and the sink's error unchanged. Fails, after delivering the rows
// before it, at a node that cannot be loaded, a broken leaf chain (see
// btWalkLeaves; a chain that ends before the tree's last leaf, or first leaf going
// backward, among them), a data page that cannot be loaded (DataPage::Load), or
// with ErrCorrupt naming the key and the page at a data page that holds no row
// with its entry's key.
Status BTreePKRangeScan(uint32_t rootPID, PageStore& handle, const KeyRange& range,
                        const RowSink& sink);

// Receives one stored row (a fresh copy owned by the callee); returns true to go on.
using RowCallback = std::function<bool(util::Bytes row)>;

// The range scan above with its bounds spelled out and a copy of each row: an
// absent key leaves that end open, startInc and endInc make the bounds inclusive,
// `reverse` walks the range descending.
Status BTreePKRangeScan(uint32_t rootPID, PageStore& handle,
                        const std::optional<util::Bytes>& startKey,
                        const std::optional<util::Bytes>& endKey, bool startInc, bool endInc,
                        bool reverse, const RowCallback& callback);

// Receives the 8-byte key of one leaf entry, valid only during the call; returns
// whether to go on, or an error that ends the scan.
using KeySink = std::function<Result<bool>(std::span<const uint8_t> key)>;

// Like BTreePKRangeScan, but hands each entry's key to `sink` without reading its
// data page. Fails at a node that cannot be loaded or a broken leaf chain.
Status BTreePKKeyScan(uint32_t rootPID, PageStore& handle, const KeyRange& range,
                      const KeySink& sink);

// The page number of the last leaf, reached through the last entry of each internal
// node; 0 for the empty tree. An error when a node cannot be loaded.
Result<uint32_t> BTreeFindRightmostLeaf(uint32_t rootPID, PageStore& handle);

// The largest key the tree holds (the last entry of the last leaf, read as an
// unsigned 64-bit big-endian number), or std::nullopt for the empty tree. One walk
// down the last entries. An error when a node cannot be loaded.
Result<std::optional<uint64_t>> BTreePKMaxKey(uint32_t rootPID, PageStore& handle);

// The data page numbers of all leaf entries in leaf-chain order, each once (at the
// place of the first entry naming it). Empty for the empty tree. An error, and no
// list, when a node cannot be loaded or the leaf chain is broken (see btWalkLeaves:
// it must run from the first leaf to the last); ErrCorrupt for an entry naming
// page 0.
Result<std::vector<uint32_t>> GetDataPageIDs(PageStore& handle, uint32_t rootPID);

}  // namespace quor::core::index
