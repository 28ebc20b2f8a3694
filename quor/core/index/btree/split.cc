#include "quor/core/index/btree/split.h"

#include <cassert>
#include <optional>

#include "quor/core/base/sentinel_errors.h"

namespace quor::core::index {

namespace {

// The leaf's c entries with `entry` placed at `pos`: c + 1 entries in order.
util::Bytes entriesWith(const btNode& leaf, std::span<const uint8_t> entry, uint32_t pos) {
  auto old = leaf.Entries();
  size_t cut = size_t{pos} * leaf.EntryLen();
  util::Bytes all;
  all.reserve(old.size() + entry.size());
  all.insert(all.end(), old.begin(), old.begin() + static_cast<ptrdiff_t>(cut));
  all.insert(all.end(), entry.begin(), entry.end());
  all.insert(all.end(), old.begin() + static_cast<ptrdiff_t>(cut), old.end());
  return all;
}

// Loads the leaf after `leaf` in the chain, if there is one, to be relinked.
Result<std::optional<btNode>> loadNextLeaf(PageStore& handle, const btNode& leaf,
                                           const btFormat& format) {
  if (leaf.NextPage() == NoPage) return std::optional<btNode>();
  Result<btNode> next = btLoad(handle, leaf.NextPage(), format);
  if (!next.ok()) {
    return Error::Wrapf(next.error(), "btree leaf %u: NextPage %u: ", leaf.PageID(),
                        leaf.NextPage());
  }
  if (!next->IsLeaf() || next->PrePage() != leaf.PageID()) {
    return Error::Wrapf(ErrCorrupt,
                        "btree leaf %u: NextPage %u is not a leaf linking back: ", leaf.PageID(),
                        leaf.NextPage());
  }
  return std::optional<btNode>(std::move(next).value());
}

// A new root over two children.
Result<uint32_t> newRoot(PageStore& handle, const btFormat& format,
                         std::span<const uint8_t> leftKey, uint32_t leftPID,
                         std::span<const uint8_t> rightKey, uint32_t rightPID) {
  Result<btNode> root = btNew(handle, false, format);
  if (!root.ok()) return root.error();
  btInsEntry(*root, btMakeEntry(leftKey, leftPID, format.entryLen), 0);
  btInsEntry(*root, btMakeEntry(rightKey, rightPID, format.entryLen), 1);
  btSave(handle, *root);
  return root->PageID();
}

// Splits a full internal node: it keeps entries 0..c/2-1 and the returned new node takes
// the rest. Saves the node, then the new one.
Result<btNode> splitInternal(PageStore& handle, btNode& node, const btFormat& format) {
  Result<btNode> right = btNew(handle, false, format);
  if (!right.ok()) return right.error();
  util::Bytes all(node.Entries().begin(), node.Entries().end());
  size_t cut = size_t{node.Count() / 2} * node.EntryLen();
  btSetEntries(*right, std::span<const uint8_t>(all).subspan(cut));
  btSetEntries(node, std::span<const uint8_t>(all).first(cut));
  btSave(handle, node);
  btSave(handle, *right);
  return right;
}

// Loads the parent named by `at`; it must be an internal node whose entry at.childIdx
// exists. Otherwise an error of kind `kind` whose cause says why.
Result<btNode> loadParent(PageStore& handle, const btPathEntry& at, const btFormat& format,
                          const Error& kind) {
  Result<btNode> parent = btLoad(handle, at.nodePID, format);
  if (!parent.ok()) return Error::OfKind(kind, parent.error());
  if (parent->IsLeaf() || at.childIdx >= parent->Count()) {
    return Error::OfKind(kind, Error::Format("btree node %u: no internal node with entry %u",
                                             at.nodePID, at.childIdx));
  }
  return parent;
}

}  // namespace

Result<btNode> btSplitLeaf(PageStore& handle, btNode& leaf, std::span<const uint8_t> entry,
                           uint32_t pos, const btFormat& format) {
  assert(entry.size() == leaf.EntryLen() && leaf.EntryLen() == format.entryLen);
  assert(pos <= leaf.Count());
  // The leaf after this one takes the new leaf as its PrePage; it is checked before
  // anything is changed, so a damaged neighbour fails the split with nothing saved.
  Result<std::optional<btNode>> next = loadNextLeaf(handle, leaf, format);
  if (!next.ok()) return next.error();
  Result<btNode> right = btNew(handle, true, format);
  if (!right.ok()) return right.error();
  util::Bytes all = entriesWith(leaf, entry, pos);
  size_t cut = size_t{(leaf.Count() + 1) / 2} * leaf.EntryLen();

  btSetEntries(*right, std::span<const uint8_t>(all).subspan(cut));
  btSetEntries(leaf, std::span<const uint8_t>(all).first(cut));
  right->SetNextPage(leaf.NextPage());
  right->SetPrePage(leaf.PageID());
  leaf.SetNextPage(right->PageID());

  btSave(handle, leaf);
  btSave(handle, *right);
  if (*next) {
    (*next)->SetPrePage(right->PageID());
    btSave(handle, **next);
  }
  return right;
}

Result<uint32_t> btPromoteWith(PageStore& handle, uint32_t rootPID,
                               std::span<const btPathEntry> path, uint32_t leftPID,
                               util::Bytes promoKey, uint32_t rightPID, const btPromoteOps& ops) {
  while (!path.empty()) {
    const btPathEntry& at = path.back();
    Result<btNode> parent = loadParent(handle, at, ops.format, ops.parentLoadFailed);
    if (!parent.ok()) return parent.error();
    ops.placeInParent(*parent, at.childIdx, promoKey, rightPID);
    if (parent->HasRoom()) {
      btSave(handle, *parent);
      return rootPID;
    }
    Result<btNode> right = splitInternal(handle, *parent, ops.format);
    if (!right.ok()) return right.error();
    Result<util::Bytes> separator = ops.splitSeparator(*right);
    if (!separator.ok()) return separator.error();
    path = path.first(path.size() - 1);
    leftPID = parent->PageID();
    promoKey = std::move(separator).value();
    rightPID = right->PageID();
  }
  Result<util::Bytes> left_key = ops.rootLeftKey(leftPID, promoKey);
  if (!left_key.ok()) return left_key.error();
  return newRoot(handle, ops.format, *left_key, leftPID, promoKey, rightPID);
}

}  // namespace quor::core::index
