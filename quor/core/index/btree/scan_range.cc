#include "quor/core/index/btree/scan_range.h"

namespace quor::core::index {

btChooseChild btScanRange::FirstLeafChooser(Router route) const {
  const auto& bound = reverse_ ? end_ : start_;
  if (bound) return route(*bound);
  return reverse_ ? btChooseChild(btLastChild) : btChooseChild(btFirstChild);
}

bool btScanRange::ScanLeaf(const btNode& leaf, LeafKey keyOf,
                           const std::function<bool(uint32_t)>& deliver) const {
  const uint32_t count = leaf.Count();
  for (uint32_t step = 0; step < count; ++step) {
    const uint32_t i = reverse_ ? count - 1 - step : step;
    const KeySpan key = keyOf(leaf, i);
    if (reverse_ ? beforeStart(key) : afterEnd(key)) return false;
    if (reverse_ ? afterEnd(key) : beforeStart(key)) continue;
    if (!deliver(i)) return false;
  }
  return true;
}

bool btScanRange::beforeStart(KeySpan key) const {
  if (!start_) return false;
  const int c = order_(key, *start_);
  return c < 0 || (c == 0 && !startInclusive_);
}

bool btScanRange::afterEnd(KeySpan key) const {
  if (!end_) return false;
  const int c = order_(key, *end_);
  return c > 0 || (c == 0 && !endInclusive_);
}

}  // namespace quor::core::index
