/*
 * Chooses the child that leads to a scan's first leaf, then filters each leaf's entries by the
 * range, swapping near and far bounds when descending.
 */
#include "quor/core/index/btree/scan_range.h"

namespace quor::core::index {

btChooseChild btScanRange::FirstLeafChooser(Router route) const {
  const auto& bound = Reverse() ? range_.endKey : range_.startKey;
  if (bound) return route(*bound);
  return Reverse() ? btChooseChild(btLastChild) : btChooseChild(btFirstChild);
}

Result<bool> btScanRange::ScanLeaf(const btNode& leaf, LeafKey keyOf,
                                   const std::function<Result<bool>(uint32_t)>& deliver) {
  const bool reverse = Reverse();
  const uint32_t count = leaf.Count();
  for (uint32_t step = 0; step < count; ++step) {
    // With count 4, a reverse scan visits 3, 2, 1, 0.
    const uint32_t i = reverse ? count - 1 - step : step;
    const KeySpan key = keyOf(leaf, i);
    if (reverse ? range_.BeforeStart(key, order_) : range_.AfterEnd(key, order_)) return false;
    // Entries before the near bound are skipped without ending the scan, as later ones may
    // qualify.
    if (reverse ? range_.AfterEnd(key, order_) : range_.BeforeStart(key, order_)) continue;
    Result<bool> more = deliver(i);
    if (!more.ok() || !*more) return more;
    // The counter outlives this call, so the limit spans leaves; skipped entries don't count.
    if (!hits_.Add()) return false;
  }
  return true;
}

}  // namespace quor::core::index
