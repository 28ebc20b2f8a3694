#include "quor/core/index/btree/secondary.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/index/btree/scan_range.h"
#include "quor/core/index/btree/split.h"
#include "quor/core/index/btree/walk.h"
#include "quor/core/page/layout.h"

namespace quor::core::index {

namespace {

using KeySpan = std::span<const uint8_t>;

util::Bytes copyOf(KeySpan bytes) { return util::Bytes(bytes.begin(), bytes.end()); }

btFormat sbtFormat(uint16_t entryLen) { return btFormat{IndexTypeBTree, entryLen}; }

// The key part of leaf entry i: the entry without its primary key.
KeySpan sbtLeafKey(const btNode& n, uint32_t i) {
  return btEntry(n, i).first(n.EntryLen() - SBTPKIDSize);
}

KeySpan sbtPKID(const btNode& n, uint32_t i) { return btEntry(n, i).last(SBTPKIDSize); }

// The entry to follow for `key`: the last entry from 1 on whose key is <= key, else
// entry 0, whose key never takes part (see secondary.h).
uint32_t sbtChildIdx(const btNode& n, KeySpan key) {
  uint32_t left = 1;
  uint32_t right = n.Count();
  while (left < right) {
    uint32_t mid = left + (right - left) / 2;
    if (sbtCmp(btKey(n, mid), key) <= 0) {
      left = mid + 1;
    } else {
      right = mid;
    }
  }
  return left - 1;
}

btChooseChild sbtRoute(KeySpan key) {
  return [key](const btNode& n) { return sbtChildIdx(n, key); };
}

// Index of the first leaf entry whose key is not less than `key` (`upper` false) or
// greater than `key` (`upper` true), or Count.
uint32_t sbtLeafBound(const btNode& n, KeySpan key, bool upper) {
  uint32_t left = 0;
  uint32_t right = n.Count();
  while (left < right) {
    uint32_t mid = left + (right - left) / 2;
    int c = sbtCmp(sbtLeafKey(n, mid), key);
    if (c < 0 || (upper && c == 0)) {
      left = mid + 1;
    } else {
      right = mid;
    }
  }
  return left;
}

// An entry with an equal key, if the leaf holds one.
std::optional<uint32_t> sbtLeafFind(const btNode& n, KeySpan key) {
  uint32_t pos = sbtLeafBound(n, key, false);
  if (pos < n.Count() && sbtCmp(sbtLeafKey(n, pos), key) == 0) return pos;
  return std::nullopt;
}

// The position behind the last entry with an equal key.
uint32_t sbtLeafPos(const btNode& n, KeySpan key) { return sbtLeafBound(n, key, true); }

// Loads the root without knowing the tree's entry length and returns that length:
// the root's EntryLen, which every node of the tree must share.
Result<uint16_t> sbtEntryLen(PageStore& handle, uint32_t rootPID) {
  Result<btNode> root = btLoad(handle, rootPID, sbtFormat(0));
  if (!root.ok()) return root.error();
  if (root->EntryLen() <= SBTPKIDSize) {
    return Error::Wrapf(ErrCorrupt, "sbt node %u: EntryLen %u leaves no key: ", rootPID,
                        unsigned{root->EntryLen()});
  }
  return root->EntryLen();
}

// The smallest key under node `nodePID` as an internal key: the key of the first entry
// of the leaf reached through first entries (4 zero bytes follow it in the entry).
Result<util::Bytes> sbtLeftmostKey(PageStore& handle, uint32_t nodePID, uint16_t el) {
  Result<btNode> leaf = btDescend(handle, nodePID, sbtFormat(el), btFirstChild, nullptr);
  if (!leaf.ok()) return Error::OfKind(ErrSBTParentLoadFailed, leaf.error());
  if (leaf->Count() == 0) {
    return Error::OfKind(ErrSBTParentLoadFailed,
                         Error::Format("sbt leaf %u: empty leaf", leaf->PageID()));
  }
  return copyOf(sbtLeafKey(*leaf, 0));
}

// The separator enters behind entry ci, before the first entry whose key is not
// below it, so equal separators keep the order of their children.
void sbtPlaceSeparator(btNode& parent, uint32_t ci, KeySpan promoKey, uint32_t rightPID) {
  uint32_t pos = ci + 1;
  while (pos < parent.Count() && sbtCmp(btKey(parent, pos), promoKey) < 0) ++pos;
  btInsEntry(parent, btMakeEntry(promoKey, rightPID, parent.EntryLen()), pos);
}

Result<uint32_t> sbtPromote(PageStore& handle, uint32_t rootPID, std::span<const btPathEntry> path,
                            uint32_t leftPID, util::Bytes promoKey, uint32_t rightPID,
                            uint16_t el) {
  btPromoteOps ops{
      .format = sbtFormat(el),
      .parentLoadFailed = ErrSBTParentLoadFailed,
      .rootLeftKey = [&handle, el](uint32_t left,
                                   KeySpan) { return sbtLeftmostKey(handle, left, el); },
      .placeInParent = sbtPlaceSeparator,
      .splitSeparator = [](const btNode& right) -> Result<util::Bytes> {
        return copyOf(btKey(right, 0));
      },
  };
  return btPromoteWith(handle, rootPID, path, leftPID, std::move(promoKey), rightPID, ops);
}

// The first leaf that may hold an entry equal to `start`: equal keys may run back
// across leaves from the one routing reaches, so step back while the previous leaf
// ends with a key not below the start. Each leaf is checked to link back and is
// visited once.
Result<btNode> sbtFirstLeafFor(PageStore& handle, btNode leaf, KeySpan start,
                               const btFormat& format) {
  std::unordered_set<uint32_t> seen{leaf.PageID()};
  while (leaf.PrePage() != NoPage) {
    uint32_t pre_pid = leaf.PrePage();
    if (!seen.insert(pre_pid).second) {
      return Error::Wrapf(ErrCorrupt, "sbt leaf %u: PrePage %u loops: ", leaf.PageID(), pre_pid);
    }
    Result<btNode> pre = btLoad(handle, pre_pid, format);
    if (!pre.ok()) {
      return Error::Wrapf(pre.error(), "sbt leaf %u: PrePage %u: ", leaf.PageID(), pre_pid);
    }
    if (!pre->IsLeaf() || pre->NextPage() != leaf.PageID()) {
      return Error::Wrapf(ErrCorrupt,
                          "sbt leaf %u: PrePage %u is not a leaf linking back: ", leaf.PageID(),
                          pre_pid);
    }
    if (pre->Count() == 0 || sbtCmp(sbtLeafKey(*pre, pre->Count() - 1), start) < 0) break;
    leaf = std::move(pre).value();
  }
  return leaf;
}

// One range scan: its bounds, direction and sink. The scan's own errors are
// prefixed with `context`; the sink's come back unchanged.
class SBTScan {
 public:
  SBTScan(PageStore& handle, const KeyRange& range, const char* context, const SBTEntrySink& sink)
      : handle_(handle), range_(range, sbtCmp), context_(context), sink_(sink) {}

  Status Run(uint32_t rootPID) {
    if (rootPID == NoPage) return OkStatus();
    Result<uint16_t> el = sbtEntryLen(handle_, rootPID);
    if (!el.ok()) return Error::Wrap(context_, el.error());
    btFormat format = sbtFormat(*el);
    Result<btNode> leaf =
        btDescend(handle_, rootPID, format, range_.FirstLeafChooser(sbtRoute), nullptr);
    if (!leaf.ok()) return Error::Wrap(context_, leaf.error());
    // Equal keys can span leaves: a forward scan steps back to the first that may
    // hold its start key.
    if (!range_.Reverse() && range_.Start()) {
      leaf = sbtFirstLeafFor(handle_, std::move(leaf).value(), *range_.Start(), format);
      if (!leaf.ok()) return Error::Wrap(context_, leaf.error());
    }
    btEdgeLeaf edge = [this, rootPID, format]() -> Result<uint32_t> {
      Result<btNode> last = btDescend(handle_, rootPID, format,
                                      range_.Reverse() ? btFirstChild : btLastChild, nullptr);
      if (!last.ok()) return last.error();
      return last->PageID();
    };
    return btWalkLeaves(
        handle_, std::move(leaf).value(), format, range_.Direction(),
        [this](const btNode& n) {
          return range_.ScanLeaf(
              n, sbtLeafKey, [&](uint32_t i) { return sink_(sbtLeafKey(n, i), sbtPKID(n, i)); });
        },
        edge, context_);
  }

 private:
  PageStore& handle_;
  btScanRange range_;
  const char* context_;
  const SBTEntrySink& sink_;
};

}  // namespace

int sbtCmp(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

Result<uint32_t> SBTInsert(uint32_t rootPID, std::span<const uint8_t> entry, PageStore& handle) {
  if (entry.size() <= SBTPKIDSize || entry.size() > BTreeEntryRoom / 2) {
    return Error::Format("sbt insert: entry of %zu bytes", entry.size());
  }
  const auto el = static_cast<uint16_t>(entry.size());
  const btFormat format = sbtFormat(el);
  KeySpan key = entry.first(el - SBTPKIDSize);
  if (rootPID == NoPage) {
    Result<btNode> leaf = btNew(handle, true, format);
    if (!leaf.ok()) return leaf.error();
    btInsEntry(*leaf, entry, 0);
    btSave(handle, *leaf);
    return leaf->PageID();
  }

  std::vector<btPathEntry> path;
  Result<btNode> leaf = btDescend(handle, rootPID, format, sbtRoute(key), &path);
  if (!leaf.ok()) return Error::OfKind(ErrSBTLoadFailed, leaf.error());
  uint32_t ip = sbtLeafPos(*leaf, key);
  if (leaf->HasRoom()) {
    // The last step of the insert, which cannot fail: the leaf may take the entry
    // in place.
    btInsEntryAndSave(handle, *leaf, entry, ip);
    return rootPID;
  }
  Result<btNode> right = btSplitLeaf(handle, *leaf, entry, ip, format);
  if (!right.ok()) return right.error();
  return sbtPromote(handle, rootPID, path, leaf->PageID(), copyOf(sbtLeafKey(*right, 0)),
                    right->PageID(), el);
}

Result<std::optional<uint64_t>> SBTSearch(uint32_t rootPID, std::span<const uint8_t> key,
                                          PageStore& handle) {
  if (rootPID == NoPage) return std::optional<uint64_t>();
  Result<uint16_t> el = sbtEntryLen(handle, rootPID);
  if (!el.ok()) return Error::Wrap("sbt search: ", el.error());
  Result<btNode> leaf = btDescend(handle, rootPID, sbtFormat(*el), sbtRoute(key), nullptr);
  if (!leaf.ok()) return Error::Wrap("sbt search: ", leaf.error());
  auto at = sbtLeafFind(*leaf, key);
  if (!at) return std::optional<uint64_t>();
  return std::optional<uint64_t>(util::LoadBE64(sbtPKID(*leaf, *at).data()));
}

Status SBTRangeScan(uint32_t rootPID, PageStore& handle, const KeyRange& range,
                    const SBTSink& sink) {
  const SBTEntrySink entries = [&sink](std::span<const uint8_t>, std::span<const uint8_t> pkID) {
    return sink(pkID);
  };
  return SBTScan(handle, range, "sbt range scan: ", entries).Run(rootPID);
}

Status SBTRangeScan(uint32_t rootPID, PageStore& handle, const std::optional<util::Bytes>& startKey,
                    const std::optional<util::Bytes>& endKey, bool startInc, bool endInc,
                    bool reverse, const SBTCallback& callback) {
  return SBTRangeScan(rootPID, handle, KeyRange::Of(startKey, endKey, startInc, endInc, reverse),
                      SBTSink(callback));
}

Status SBTScanEntries(uint32_t rootPID, PageStore& handle, const SBTEntrySink& sink) {
  return SBTScan(handle, KeyRange::All(), "sbt entry scan: ", sink).Run(rootPID);
}

Result<std::vector<uint32_t>> SBTPages(uint32_t rootPID, PageStore& handle) {
  std::vector<uint32_t> pages;
  if (rootPID == NoPage) return pages;
  Result<uint16_t> el = sbtEntryLen(handle, rootPID);
  if (!el.ok()) return Error::Wrap("sbt pages: ", el.error());
  const btFormat format = sbtFormat(*el);
  std::unordered_set<uint32_t> seen{rootPID};
  pages.push_back(rootPID);
  // Breadth first: `pages` is also the queue of nodes still to read.
  for (size_t next = 0; next < pages.size(); ++next) {
    Result<btNode> n = btLoad(handle, pages[next], format);
    if (!n.ok()) return Error::Wrap("sbt pages: ", n.error());
    if (n->IsLeaf()) continue;
    for (uint32_t i = 0; i < n->Count(); ++i) {
      const uint32_t child = btPID(*n, i);
      if (child == NoPage || !seen.insert(child).second) {
        return Error::Wrapf(ErrCorrupt, "sbt pages: node %u: entry %u names page %u: ", n->PageID(),
                            i, child);
      }
      pages.push_back(child);
    }
  }
  return pages;
}

}  // namespace quor::core::index
