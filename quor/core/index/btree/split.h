// Splits shared by the B+trees: a full leaf splits in two and is linked into the
// leaf chain; the split is then carried up through the parents, splitting them as
// needed, up to a new root. The trees differ only in how a separator enters a
// parent and which key is carried up; they supply those steps in btPromoteOps.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "quor/core/base/errors.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/index/btree/walk.h"
#include "quor/core/page/page_store.h"
#include "quor/core/util/bytes.h"

namespace quor::core::index {

// Splits `leaf` (Count c) while inserting `entry` at position `pos` (<= c): of the
// c + 1 entries in order, the leaf keeps the first (c + 1) / 2 and a new leaf R takes
// the rest. R is linked into the chain right after the leaf. Saves the leaf, then R,
// then the leaf that follows R with its PrePage set to R. Returns R; with nothing
// changed, ErrNoPageLeft, or the error of a following leaf that cannot be loaded as
// a leaf of `format` linking back to `leaf` (ErrCorrupt when it fails its checks).
Result<btNode> btSplitLeaf(PageStore& handle, btNode& leaf, std::span<const uint8_t> entry,
                           uint32_t pos, const btFormat& format);

// The tree-specific steps of carrying a split upwards.
struct btPromoteOps {
  btFormat format;
  // The kind of the error returned when a parent on the path cannot be loaded
  // (the load's failure is its cause).
  Error parentLoadFailed;
  // The key to pair with the left child in a new root whose right child is entered
  // under `promoKey`.
  std::function<Result<util::Bytes>(uint32_t leftPID, std::span<const uint8_t> promoKey)>
      rootLeftKey;
  // Enters (promoKey, rightPID) into `parent`, whose entry childIdx led to the node
  // that split (and now names its left half). The parent has room for one entry.
  std::function<void(btNode& parent, uint32_t childIdx, std::span<const uint8_t> promoKey,
                     uint32_t rightPID)>
      placeInParent;
  // The separator carried up after a parent split off `right`.
  std::function<Result<util::Bytes>(const btNode& right)> splitSeparator;
};

// Places the separator `promoKey` between `leftPID` and `rightPID` into the parent
// named by the last element of `path`, splitting parents upwards as needed: a parent
// of c entries that is left without room for another keeps entries 0..c/2-1, and a
// new internal node N takes the rest (saved in that order). An empty path makes a new
// root of two entries. Returns the root to keep (`rootPID` unless a new root was
// made), or an error of kind ops.parentLoadFailed when a parent cannot be loaded,
// ErrNoPageLeft when a new node gets no page, or the error of a failed rootLeftKey
// or splitSeparator. Pages saved before an error stay saved.
Result<uint32_t> btPromoteWith(PageStore& handle, uint32_t rootPID,
                               std::span<const btPathEntry> path, uint32_t leftPID,
                               util::Bytes promoKey, uint32_t rightPID, const btPromoteOps& ops);

}  // namespace quor::core::index
