// Walks shared by the B+trees: down from the root to a leaf, and along the leaf
// chain. Both are bounded, so a loop in the file ends the walk instead of hanging.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/page/page_handle.h"

namespace quor::core::index {

// One internal node passed on the way down and the index of the entry followed in it.
struct btPathEntry {
  uint32_t nodePID = 0;
  uint32_t childIdx = 0;
};

// Picks the entry to follow in an internal node; must return an index below Count.
using btChooseChild = std::function<uint32_t(const btNode&)>;

// Descends from `rootPID` to a leaf, following in each internal node the entry that
// `choose` picks. When `path` is not null, each internal node passed is appended to it
// (root first). Every node is loaded once with btLoad against `format`.
// Returns the leaf, or an error naming the page when a node cannot be loaded, a child
// link names a node already on the way down, or the walk is deeper than BTreeMaxDepth.
Result<btNode> btDescend(const HandleDb& handle, uint32_t rootPID, const btFormat& format,
                         const btChooseChild& choose, std::vector<btPathEntry>* path);

// Choosers for the edges of a tree.
uint32_t btFirstChild(const btNode& n);
uint32_t btLastChild(const btNode& n);

enum class btDirection { Forward, Backward };

// Calls visit(leaf) for `first` and then for each leaf reached through NextPage
// (Forward) or PrePage (Backward), until visit returns false or the link is 0; each
// leaf is loaded once. Returns OK then. A link that names a page that cannot be
// loaded, a node that is not a leaf or a leaf already visited ends the walk with an
// error naming the leaf that holds the link and the page it names (a load failure
// stays the cause); the leaves before it have been visited.
Status btWalkLeaves(const HandleDb& handle, btNode first, const btFormat& format,
                    btDirection direction, const std::function<bool(const btNode&)>& visit);

}  // namespace quor::core::index
