#include "quor/core/index/btree/pk_cursor.h"

#include <algorithm>

#include "quor/core/index/btree/walk.h"
#include "quor/core/util/bytes.h"

namespace quor::core::index {
namespace {

uint64_t keyAt(const btNode& n, uint32_t i) { return util::LoadBE64(btEntry(n, i).data()); }

// The entry to follow towards `key` in an internal node: the first whose key is
// greater than key, else the last one (whose key never routes).
uint32_t childTowards(const btNode& n, uint64_t key) {
  uint32_t left = 0;
  uint32_t right = n.Count() - 1;  // a loaded internal node has entries
  while (left < right) {
    const uint32_t mid = left + (right - left) / 2;
    if (keyAt(n, mid) > key) {
      right = mid;
    } else {
      left = mid + 1;
    }
  }
  return left;
}

// The first entry of `leaf` whose key is not less than `key` (Count when there is
// none), searched outward from entry `near`: leaf keys ascend strictly, and keys
// looked up in turn mostly lie a few entries apart, so the search reads the part
// of the leaf around them instead of halving the whole leaf.
uint32_t lowerBoundNear(const btNode& leaf, uint64_t key, uint32_t near) {
  const uint32_t count = leaf.Count();
  uint32_t lo = 0;
  uint32_t hi = count;  // the answer lies in [lo, hi]
  uint32_t step = 1;
  if (near < count && keyAt(leaf, near) < key) {
    lo = near + 1;
    while (true) {
      const uint32_t probe = lo + step - 1;
      if (probe >= count) break;
      if (keyAt(leaf, probe) >= key) {
        hi = probe;
        break;
      }
      lo = probe + 1;
      step *= 2;
    }
  } else {
    hi = std::min(near, count);
    while (hi >= step) {
      const uint32_t probe = hi - step;
      if (keyAt(leaf, probe) < key) {
        lo = probe + 1;
        break;
      }
      hi = probe;
      step *= 2;
    }
  }
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (keyAt(leaf, mid) < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

BTreePKCursor::BTreePKCursor(PageStore& handle, uint32_t rootPID)
    : handle_(&handle), rootPID_(rootPID) {}

Result<std::optional<uint32_t>> BTreePKCursor::Find(uint64_t key) {
  if (rootPID_ == NoPage) return std::optional<uint32_t>();
  if (!leaf_ || key < first_ || key > last_) {
    leaf_.reset();
    Result<btNode> leaf = btDescend(
        *handle_, rootPID_, PKNodeFormat, [key](const btNode& n) { return childTowards(n, key); },
        nullptr);
    if (!leaf.ok()) return Error::Wrap("primary key search: ", leaf.error());
    // Only a root leaf can be empty: it holds no key and covers none.
    if (leaf->Count() == 0) return std::optional<uint32_t>();
    first_ = keyAt(*leaf, 0);
    last_ = keyAt(*leaf, leaf->Count() - 1);
    near_ = 0;
    leaf_.emplace(std::move(leaf).value());
  }
  const uint32_t at = lowerBoundNear(*leaf_, key, near_);
  if (at >= leaf_->Count() || keyAt(*leaf_, at) != key) return std::optional<uint32_t>();
  near_ = at;
  return std::optional<uint32_t>(btPID(*leaf_, at));
}

}  // namespace quor::core::index
