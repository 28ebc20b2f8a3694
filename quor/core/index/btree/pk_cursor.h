// A cursor for looking up many keys of one primary B+tree in turn.
//
// A lookup walks down from the root to a leaf and searches the leaf; the cursor
// keeps that leaf. A later key that the kept leaf covers (it lies between the
// leaf's first and last key, both included) can only be in that leaf, so it is
// searched there alone, without a walk; any other key walks down from the root
// again, and the leaf it ends in is kept instead. Keys that ascend, like the
// primary keys a secondary index holds for one value, thus cost one walk per leaf
// rather than one per key, and the search in a leaf starts at the entry found
// last.
//
// The tree must not change while the cursor is in use: the kept leaf is the image
// it was read as. Not thread-safe; one thread uses a cursor at a time.
#pragma once

#include <cstdint>
#include <optional>

#include "quor/core/base/errors.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/page/page_store.h"

namespace quor::core::index {

class BTreePKCursor {
 public:
  // A cursor over the primary tree rooted at `rootPID` (0: the empty tree), reading
  // through `handle`, which must outlive the cursor. Reads nothing yet.
  BTreePKCursor(PageStore& handle, uint32_t rootPID);

  // The data page stored with `key` (compared as the 8-byte big-endian key the
  // tree stores), or std::nullopt when the tree does not hold it: what
  // BTreePKSearch answers for that key. Fails like BTreePKSearch when a node on a
  // walk down cannot be loaded or is damaged; the kept leaf is then dropped.
  Result<std::optional<uint32_t>> Find(uint64_t key);

 private:
  PageStore* handle_;
  uint32_t rootPID_;
  std::optional<btNode> leaf_;  // where the last walk down ended, unless it was empty
  uint64_t first_ = 0;          // the first and last key of leaf_: the keys it covers
  uint64_t last_ = 0;
  uint32_t near_ = 0;  // the entry of leaf_ found last, where the next search starts
};

}  // namespace quor::core::index
