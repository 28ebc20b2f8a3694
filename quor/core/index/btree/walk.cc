#include "quor/core/index/btree/walk.h"

#include <algorithm>
#include <cassert>
#include <unordered_set>

namespace quor::core::index {

Result<btNode> btDescend(const HandleDb& handle, uint32_t rootPID, const btFormat& format,
                         const btChooseChild& choose, std::vector<btPathEntry>* path) {
  std::vector<uint32_t> passed;  // internal nodes on the way down
  uint32_t pid = rootPID;
  while (true) {
    if (passed.size() >= BTreeMaxDepth) {
      return Error::Format("btree node %u: tree deeper than %zu levels", pid, BTreeMaxDepth);
    }
    Result<btNode> node = btLoad(handle, pid, format);
    if (!node.ok() || node->IsLeaf()) return node;
    uint32_t ci = choose(*node);
    assert(ci < node->Count());
    uint32_t child = btPID(*node, ci);
    passed.push_back(pid);
    if (std::find(passed.begin(), passed.end(), child) != passed.end()) {
      return Error::Format("btree node %u: child %u of entry %u leads back up", pid, child, ci);
    }
    if (path != nullptr) path->push_back(btPathEntry{pid, ci});
    pid = child;
  }
}

uint32_t btFirstChild(const btNode&) { return 0; }
uint32_t btLastChild(const btNode& n) { return n.Count() - 1; }

Status btWalkLeaves(const HandleDb& handle, btNode first, const btFormat& format,
                    btDirection direction, const std::function<bool(const btNode&)>& visit) {
  std::unordered_set<uint32_t> visited;
  btNode leaf = std::move(first);
  while (true) {
    visited.insert(leaf.PageID());
    if (!visit(leaf)) return OkStatus();
    const bool forward = direction == btDirection::Forward;
    const uint32_t next = forward ? leaf.NextPage() : leaf.PrePage();
    if (next == NoPage) return OkStatus();
    const char* link = forward ? "NextPage" : "PrePage";
    if (visited.count(next) != 0) {
      return Error::Format("btree leaf %u: %s %u returns to a leaf already walked", leaf.PageID(),
                           link, next);
    }
    Result<btNode> loaded = btLoad(handle, next, format);
    if (!loaded.ok()) {
      return Error::Wrapf(loaded.error(), "btree leaf %u: %s %u: ", leaf.PageID(), link, next);
    }
    if (!loaded->IsLeaf()) {
      return Error::Format("btree leaf %u: %s %u is not a leaf", leaf.PageID(), link, next);
    }
    leaf = std::move(loaded).value();
  }
}

}  // namespace quor::core::index
