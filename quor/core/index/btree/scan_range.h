// The bounds of one range scan over a tree's leaves: each side open or bounded,
// inclusive or not, walked forward or backward. The primary and secondary trees
// share it; they differ only in their key order, their routing and what a leaf
// entry delivers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "quor/core/index/btree/node.h"
#include "quor/core/index/btree/walk.h"
#include "quor/core/util/bytes.h"

namespace quor::core::index {

class btScanRange {
 public:
  using KeySpan = std::span<const uint8_t>;
  // A tree's key order: negative, zero or positive as a sorts before, with or after b.
  using KeyOrder = int (*)(KeySpan a, KeySpan b);
  // The child to follow towards `key` in a tree's internal nodes.
  using Router = btChooseChild (*)(KeySpan key);
  // The key of leaf entry i.
  using LeafKey = KeySpan (*)(const btNode& leaf, uint32_t i);

  // The bounds are referred to, not copied: they must outlive the range.
  btScanRange(const std::optional<util::Bytes>& start, bool startInclusive,
              const std::optional<util::Bytes>& end, bool endInclusive, bool reverse,
              KeyOrder order)
      : start_(start),
        end_(end),
        startInclusive_(startInclusive),
        endInclusive_(endInclusive),
        reverse_(reverse),
        order_(order) {}

  bool Reverse() const { return reverse_; }
  const std::optional<util::Bytes>& Start() const { return start_; }
  btDirection Direction() const { return reverse_ ? btDirection::Backward : btDirection::Forward; }

  // Where the walk down starts its scan: a forward scan where the start key routes,
  // a reverse one where the end key does; an open side starts at the tree's edge.
  btChooseChild FirstLeafChooser(Router route) const;

  // Calls deliver(i) for the entries of `leaf` inside the range, in scan order.
  // Returns false once the scan is over: an entry lies past the far end, or
  // deliver returned false.
  bool ScanLeaf(const btNode& leaf, LeafKey keyOf,
                const std::function<bool(uint32_t)>& deliver) const;

 private:
  bool beforeStart(KeySpan key) const;
  bool afterEnd(KeySpan key) const;

  const std::optional<util::Bytes>& start_;
  const std::optional<util::Bytes>& end_;
  bool startInclusive_;
  bool endInclusive_;
  bool reverse_;
  KeyOrder order_;
};

}  // namespace quor::core::index
