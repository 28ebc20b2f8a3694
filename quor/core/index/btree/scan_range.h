// One range scan over a tree's leaves: a KeyRange read in the tree's own key
// order. The primary and secondary trees share it; they differ only in their key
// order, their routing and what a leaf entry delivers.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "quor/core/base/errors.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/index/btree/walk.h"
#include "quor/core/index/key_range.h"

namespace quor::core::index {

class btScanRange {
 public:
  using KeySpan = std::span<const uint8_t>;
  // The child to follow towards `key` in a tree's internal nodes.
  using Router = btChooseChild (*)(KeySpan key);
  // The key of leaf entry i.
  using LeafKey = KeySpan (*)(const btNode& leaf, uint32_t i);

  // The range is referred to, not copied: it must outlive the scan.
  btScanRange(const KeyRange& range, KeyRange::KeyOrder order)
      : range_(range), order_(order), hits_(range.limit) {}

  bool Reverse() const { return range_.Descending(); }
  const std::optional<util::Bytes>& Start() const { return range_.startKey; }
  btDirection Direction() const { return Reverse() ? btDirection::Backward : btDirection::Forward; }

  // Where the walk down starts its scan: a forward scan where the start key routes,
  // a reverse one where the end key does; an open side starts at the tree's edge.
  btChooseChild FirstLeafChooser(Router route) const;

  // Calls deliver(i) for the entries of `leaf` inside the range, in scan order.
  // Returns false once the scan is over: an entry lies past the far end, deliver
  // returned false, or the range's limit is reached; deliver's error, unchanged.
  Result<bool> ScanLeaf(const btNode& leaf, LeafKey keyOf,
                        const std::function<Result<bool>(uint32_t)>& deliver);

 private:
  const KeyRange& range_;
  KeyRange::KeyOrder order_;
  HitCounter hits_;
};

}  // namespace quor::core::index
