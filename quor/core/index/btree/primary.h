// The primary B+tree: maps a row's primary key (8 bytes big-endian) to the data page
// that holds the row. The tree is named by its root page number, kept by the caller
// (0 is the empty tree); an insert returns the root to keep. Leaves are chained both
// ways in key order. All page reads and writes go through the page handle.
//
// Internal routing: a key k goes to the child of the first entry whose key is greater
// than k, else to the child of the last entry; the last entry's key takes no part.
//
// No call takes a lock or keeps state between calls; a tree is used by one thread at
// a time. Readers treat a node that cannot be loaded or fails its checks as the end of
// their walk and report no error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "quor/core/errors.h"
#include "quor/core/page/page_handle.h"
#include "quor/core/util/bytes.h"

namespace quor::core::index {

// A node on the way down could not be loaded; nothing was written.
extern const Error ErrBTreeLoadFailed;  // "load failed"
// A parent could not be loaded while a split was carried up; the pages already saved
// stay as they are and the new node is not reachable from the root.
extern const Error ErrBTreeParentLoadFailed;  // "parent load failed"

struct PKInsertResult {
  uint32_t root = 0;              // the root to keep
  uint32_t existingDataPage = 0;  // the data page of the key already present
  bool found = false;             // the key was present; nothing was written
};

// Inserts `key` with data page `dpID`. The key is used as 8 bytes: a shorter key is
// zero-padded at the end, a longer one cut. When the key is present, returns the
// unchanged root, the data page already stored with it and found, and writes nothing.
// Otherwise inserts the entry, splitting full nodes up to a new root, and returns the
// root to keep. Errors: ErrBTreeLoadFailed or ErrBTreeParentLoadFailed (possibly
// wrapped with the page and field at fault); the caller keeps its old root.
Result<PKInsertResult> BTreePKInsert(uint32_t rootPID, std::span<const uint8_t> key, uint32_t dpID,
                                     const HandleDb& handle);

// The data page stored with `key`, compared whole with the stored 8-byte keys.
// Nothing when absent, when the tree is empty or when a node cannot be loaded.
std::optional<uint32_t> BTreePKSearch(uint32_t rootPID, std::span<const uint8_t> key,
                                      const HandleDb& handle);

// Receives one stored row (a fresh copy owned by the callee); returns true to go on.
using RowCallback = std::function<bool(util::Bytes row)>;

// Delivers the stored row of every entry whose key lies between `startKey` and
// `endKey` (an absent key leaves that end open; startInc and endInc make the bounds
// inclusive), in ascending key order, or descending when `reverse` is set. Each row
// is found in the entry's data page by its key at stored offset 9; entries whose data
// page cannot be read or does not hold the row are skipped. Ends at the end of the
// range, when the callback returns false, or at a node that cannot be loaded; always
// returns OK.
Status BTreePKRangeScan(uint32_t rootPID, const HandleDb& handle,
                        const std::optional<util::Bytes>& startKey,
                        const std::optional<util::Bytes>& endKey, bool startInc, bool endInc,
                        bool reverse, const RowCallback& callback);

// The page number of the last leaf, reached through the last entry of each internal
// node; 0 for the empty tree or when a node cannot be loaded.
uint32_t BTreeFindRightmostLeaf(uint32_t rootPID, const HandleDb& handle);

// The data page numbers of all leaf entries in leaf-chain order, each once (at the
// place of the first entry naming it). Empty for the empty tree; a node that cannot be
// loaded ends the walk and the pages gathered so far are returned.
std::vector<uint32_t> GetDataPageIDs(const HandleDb& handle, uint32_t rootPID);

}  // namespace quor::core::index
