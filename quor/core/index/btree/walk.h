// Walks shared by the B+trees: down from the root to a leaf, and along the leaf
// chain. Both are bounded, so a loop in the file ends the walk instead of hanging.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/page/page_store.h"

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
// Returns the leaf, or an error naming the page: btLoad's when a node cannot be
// loaded, ErrCorrupt when a child link is 0 or names a node already on the way down,
// or the walk is deeper than BTreeMaxDepth.
Result<btNode> btDescend(PageStore& handle, uint32_t rootPID, const btFormat& format,
                         const btChooseChild& choose, std::vector<btPathEntry>* path);

// Choosers for the edges of a tree.
uint32_t btFirstChild(const btNode& n);
uint32_t btLastChild(const btNode& n);

enum class btDirection { Forward, Backward };

// The page number of the leaf at the end of a tree's chain in the walk's direction
// (the last leaf forward, the first backward), found when a walk needs it.
using btEdgeLeaf = std::function<Result<uint32_t>()>;

// Calls visit(leaf) for `first` and then for each leaf reached through NextPage
// (Forward) or PrePage (Backward), until visit returns false or the link is 0; each
// leaf is loaded once. Returns OK then, and visit's error unchanged when it returns
// one. A link that names a page that cannot be loaded ends the walk with that error
// (the load's failure, of kind ErrCorrupt when the page fails its checks); a leaf
// already visited, a node that is not a leaf, or a leaf whose link back (PrePage
// going forward, NextPage going backward) does not name the leaf it was reached
// from ends it with ErrCorrupt. Each error names the leaf that holds the link and
// the page it names; the leaves before it have been visited. When `edge` is given,
// a link of 0 must end the chain at the leaf `edge` names: a chain cut short
// anywhere else is ErrCorrupt, and `edge`'s error is returned. The walk's own
// errors, and edge's, are prefixed with `context`; visit's are not.
Status btWalkLeaves(PageStore& handle, btNode first, const btFormat& format, btDirection direction,
                    const std::function<Result<bool>(const btNode&)>& visit,
                    const btEdgeLeaf& edge = nullptr, std::string_view context = {});

}  // namespace quor::core::index
