/*
 * Finds a leaf from the root with a caller's choice of child, and steps from leaf to leaf along
 * the chain. Both walks load nodes through btLoad, check each link before relying on it and write
 * nothing. A leaf returned by the descent can start the chain walk, and a descent along a tree's
 * edge can supply the page where that walk must end.
 */
#include "quor/core/index/btree/walk.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <unordered_set>

#include "quor/core/base/sentinel_errors.h"

namespace quor::core::index {

Result<btNode> btDescend(PageStore& handle, uint32_t rootPID, const btFormat& format,
                         const btChooseChild& choose, std::vector<btPathEntry>* path) {
  // The internal nodes on the way down; the walk is bounded, so they fit in place.
  std::array<uint32_t, BTreeMaxDepth> passed;
  size_t depth = 0;
  uint32_t pid = rootPID;
  while (true) {
    // Tested before the load and before passed is written, so the array cannot overflow. A leaf
    // may be at most the BTreeMaxDepth-th node loaded.
    if (depth >= BTreeMaxDepth) {
      return Error::Wrapf(ErrCorrupt, "btree node %u: tree deeper than %zu levels: ", pid,
                          BTreeMaxDepth);
    }
    Result<btNode> node = btLoad(handle, pid, format);
    if (!node.ok() || node->IsLeaf()) return node;
    uint32_t ci = choose(*node);
    assert(ci < node->Count());
    uint32_t child = btPID(*node, ci);
    if (child == NoPage) {
      return Error::Wrapf(ErrCorrupt, "btree node %u: entry %u links to page 0: ", pid, ci);
    }
    // The node is recorded before the search so that a child naming its own parent is caught too.
    // With 7 and 9 passed, a link from 9 to 7 or to 9 fails. Slots from depth on are unset and
    // stay out of the search.
    passed[depth++] = pid;
    if (std::find(passed.begin(), passed.begin() + depth, child) != passed.begin() + depth) {
      return Error::Wrapf(ErrCorrupt, "btree node %u: child %u of entry %u leads back up: ", pid,
                          child, ci);
    }
    // Added only once the link has passed its checks; the last element is the leaf's parent, where
    // carrying up a split begins.
    if (path != nullptr) path->push_back(btPathEntry{pid, ci});
    pid = child;
  }
}

uint32_t btFirstChild(const btNode&) { return 0; }
// Needs a Count of at least 1, since 0 - 1 would wrap around.
uint32_t btLastChild(const btNode& n) { return n.Count() - 1; }

Status btWalkLeaves(PageStore& handle, btNode first, const btFormat& format, btDirection direction,
                    const std::function<Result<bool>(const btNode&)>& visit, const btEdgeLeaf& edge,
                    std::string_view context) {
  const bool forward = direction == btDirection::Forward;
  const char* link = forward ? "NextPage" : "PrePage";
  const char* back_link = forward ? "PrePage" : "NextPage";
  auto fail = [context](const Error& err) {
    return context.empty() ? err : Error::Wrap(context, err);
  };
  std::unordered_set<uint32_t> visited;
  btNode leaf = std::move(first);
  while (true) {
    visited.insert(leaf.PageID());
    Result<bool> more = visit(leaf);
    if (!more.ok()) return more.error();
    // Stopping here leaves the next link unread, so damage further along does not fail a scan that
    // already has what it needs.
    if (!*more) return OkStatus();
    const uint32_t next = forward ? leaf.NextPage() : leaf.PrePage();
    if (next == NoPage) {
      if (!edge) return OkStatus();
      // A link of 0 anywhere but at the tree's edge would cut the leaves behind it
      // off every walk.
      Result<uint32_t> last = edge();
      // Asked only when a link of 0 is reached, so a walk that stops early never pays for finding
      // the edge.
      if (!last.ok()) return fail(last.error());
      if (*last == leaf.PageID()) return OkStatus();
      return fail(Error::Wrapf(ErrCorrupt, "btree leaf %u: %s 0 ends the chain before leaf %u: ",
                               leaf.PageID(), link, *last));
    }
    // Checked before loading: in a chain 4, 5, 4 the walk ends at leaf 5 without loading 4 again.
    if (visited.count(next) != 0) {
      return fail(Error::Wrapf(
          ErrCorrupt, "btree leaf %u: %s %u returns to a leaf already walked: ", leaf.PageID(),
          link, next));
    }
    Result<btNode> loaded = btLoad(handle, next, format);
    if (!loaded.ok()) {
      return fail(
          Error::Wrapf(loaded.error(), "btree leaf %u: %s %u: ", leaf.PageID(), link, next));
    }
    if (!loaded->IsLeaf()) {
      return fail(Error::Wrapf(ErrCorrupt, "btree leaf %u: %s %u is not a leaf: ", leaf.PageID(),
                               link, next));
    }
    // Both links of a pair of neighbours agree; a link into another part of the
    // chain, or into another tree, does not come back.
    const uint32_t back = forward ? loaded->PrePage() : loaded->NextPage();
    // Going forward from leaf 12 to 20, the PrePage of 20 must be 12.
    if (back != leaf.PageID()) {
      return fail(Error::Wrapf(ErrCorrupt, "btree leaf %u: %s %u, whose %s is %u: ", leaf.PageID(),
                               link, next, back_link, back));
    }
    // Replaced only after every check, so visit sees no leaf whose link failed.
    leaf = std::move(loaded).value();
  }
}

}  // namespace quor::core::index
