#include "quor/core/index/btree/primary.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <unordered_map>
#include <unordered_set>

#include "quor/core/index/btree/node.h"
#include "quor/core/index/btree/scan_range.h"
#include "quor/core/index/btree/split.h"
#include "quor/core/index/btree/walk.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/index/stored_row.h"

namespace quor::core::index {

namespace {

using KeySpan = std::span<const uint8_t>;

// Key order: unsigned bytes, a proper prefix first.
int btCmp(KeySpan a, KeySpan b) { return util::CompareBytes(a, b); }

// btCmp of the key of entry i with `key`. Every node of the tree stores 8-byte keys
// (checked on load), which compare with an 8-byte key as big-endian numbers.
int btCmpAt(const btNode& n, uint32_t i, KeySpan key) {
  if (key.size() != StoredRowKeySize) return btCmp(btKey(n, i), key);
  const uint64_t stored = util::LoadBE64(n.Entries().data() + size_t{i} * PKEntryLen);
  const uint64_t sought = util::LoadBE64(key.data());
  return stored < sought ? -1 : (stored > sought ? 1 : 0);
}

using PKKey = std::array<uint8_t, StoredRowKeySize>;

// The 8 bytes an insert stores for `key`: zero-padded or cut.
PKKey btPKKey(KeySpan key) {
  PKKey k{};
  std::copy_n(key.begin(), std::min(key.size(), StoredRowKeySize), k.begin());
  return k;
}

// A leaf entry of the primary tree: the key, then the data page big-endian.
std::array<uint8_t, PKEntryLen> btPKEntry(const PKKey& key, uint32_t dataPageID) {
  std::array<uint8_t, PKEntryLen> entry;
  std::copy(key.begin(), key.end(), entry.begin());
  util::StoreBE32(entry.data() + StoredRowKeySize, dataPageID);
  return entry;
}

util::Bytes copyOf(KeySpan bytes) { return util::Bytes(bytes.begin(), bytes.end()); }

// "load failed", with the page and field at fault (or the read's error) as its cause.
Error loadFailed(const Error& why) { return Error::OfKind(ErrBTreeLoadFailed, why); }

// Index of the first entry whose key is greater than `key`, else the last entry.
uint32_t btChildIdx(const btNode& n, KeySpan key) {
  int64_t left = 0;
  int64_t right = int64_t{n.Count()} - 1;
  int64_t result = right;
  while (left <= right) {
    int64_t mid = (left + right) / 2;
    if (btCmpAt(n, static_cast<uint32_t>(mid), key) > 0) {
      result = mid;
      right = mid - 1;
    } else {
      left = mid + 1;
    }
  }
  return static_cast<uint32_t>(result);
}

btChooseChild btRoute(KeySpan key) {
  return [key](const btNode& n) { return btChildIdx(n, key); };
}

// Index of the first leaf entry whose key is not less than `key`, or Count. Leaf keys
// ascend strictly, so a binary search finds what a scan from the front would.
uint32_t btLeafPos(const btNode& n, KeySpan key) {
  uint32_t left = 0;
  uint32_t right = n.Count();
  while (left < right) {
    uint32_t mid = left + (right - left) / 2;
    if (btCmpAt(n, mid, key) < 0) {
      left = mid + 1;
    } else {
      right = mid;
    }
  }
  return left;
}

// Whether leaf entry `pos` (a btLeafPos answer) holds `key`.
bool btLeafHolds(const btNode& n, uint32_t pos, KeySpan key) {
  return pos < n.Count() && btCmpAt(n, pos, key) == 0;
}

// Index of the leaf entry whose key equals `key`.
std::optional<uint32_t> btLeafFind(const btNode& n, KeySpan key) {
  uint32_t pos = btLeafPos(n, key);
  if (btLeafHolds(n, pos, key)) return pos;
  return std::nullopt;
}

// The smallest key stored under node `nodePID`: the first key of the leaf reached
// through first entries.
Result<util::Bytes> btLeftmostKey(PageStore& handle, uint32_t nodePID) {
  Result<btNode> leaf = btDescend(handle, nodePID, PKNodeFormat, btFirstChild, nullptr);
  if (!leaf.ok()) return loadFailed(leaf.error());
  if (leaf->Count() == 0) {
    return loadFailed(Error::Format("btree node %u: empty leaf", leaf->PageID()));
  }
  return copyOf(btKey(*leaf, 0));
}

// Entry ci of the parent keeps its child (the left half) under the separator as its
// new upper bound; the right half follows it under the old upper bound.
void btPlaceSeparator(btNode& parent, uint32_t ci, KeySpan promoKey, uint32_t rightPID) {
  util::Bytes old_key = copyOf(btKey(parent, ci));
  btSetEntry(parent, ci, btMakeEntry(promoKey, btPID(parent, ci), PKEntryLen));
  btInsEntry(parent, btMakeEntry(old_key, rightPID, PKEntryLen), ci + 1);
}

Result<uint32_t> btPromote(PageStore& handle, uint32_t rootPID, std::span<const btPathEntry> path,
                           uint32_t leftPID, util::Bytes promoKey, uint32_t rightPID) {
  btPromoteOps ops{
      .format = PKNodeFormat,
      .parentLoadFailed = ErrBTreeParentLoadFailed,
      // Both entries of a new root carry the separator; the last key never routes.
      .rootLeftKey = [](uint32_t, KeySpan key) -> Result<util::Bytes> { return copyOf(key); },
      .placeInParent = btPlaceSeparator,
      .splitSeparator =
          [&handle](const btNode& right) { return btLeftmostKey(handle, btPID(right, 0)); },
  };
  return btPromoteWith(handle, rootPID, path, leftPID, std::move(promoKey), rightPID, ops);
}

Result<btNode> descendTo(PageStore& handle, uint32_t rootPID, const btChooseChild& choose) {
  return btDescend(handle, rootPID, PKNodeFormat, choose, nullptr);
}

// The leaf a walk in each direction must end at: the last leaf going forward, the
// first going backward.
btEdgeLeaf edgeLeafOf(PageStore& handle, uint32_t rootPID, bool forward) {
  return [&handle, rootPID, forward]() -> Result<uint32_t> {
    Result<btNode> leaf = descendTo(handle, rootPID, forward ? btLastChild : btFirstChild);
    if (!leaf.ok()) return leaf.error();
    return leaf->PageID();
  };
}

btEdgeLeaf lastLeafOf(PageStore& handle, uint32_t rootPID) {
  return edgeLeafOf(handle, rootPID, true);
}

}  // namespace

Result<PKInsertResult> BTreePKInsert(uint32_t rootPID, std::span<const uint8_t> key,
                                     const PKDataPageMaker& makeDataPage, PageStore& handle) {
  const PKKey k = btPKKey(key);
  if (rootPID == NoPage) {
    Result<uint32_t> dpID = makeDataPage(std::nullopt);
    if (!dpID.ok()) return dpID.error();
    Result<btNode> leaf = btNew(handle, true, PKNodeFormat);
    if (!leaf.ok()) return leaf.error();
    btInsEntry(*leaf, btPKEntry(k, *dpID), 0);
    btSave(handle, *leaf);
    return PKInsertResult{leaf->PageID(), 0, false, leaf->PageID(), btImage(*leaf)};
  }

  std::vector<btPathEntry> path;
  Result<btNode> leaf = btDescend(handle, rootPID, PKNodeFormat, btRoute(k), &path);
  if (!leaf.ok()) return loadFailed(leaf.error());
  // One search gives both answers: the key's entry, or where it goes.
  const uint32_t ip = btLeafPos(*leaf, k);
  if (btLeafHolds(*leaf, ip, k)) return PKInsertResult{rootPID, btPID(*leaf, ip), true};

  // The last leaf is the one without a successor; a key past its last entry is
  // past every key of the tree.
  const bool at_end = leaf->NextPage() == NoPage && ip == leaf->Count();
  std::optional<uint32_t> tail;
  if (at_end && ip > 0) tail = btPID(*leaf, ip - 1);
  Result<uint32_t> dpID = makeDataPage(tail);
  if (!dpID.ok()) return dpID.error();
  const std::array<uint8_t, PKEntryLen> entry = btPKEntry(k, *dpID);
  PKInsertResult done{rootPID, 0, false};
  if (leaf->HasRoom()) {
    // The last step of the insert, which cannot fail: the leaf may take the entry
    // in place.
    btInsEntryAndSave(handle, *leaf, entry, ip);
    if (at_end) {
      done.lastLeaf = leaf->PageID();
      done.lastLeafImage = btImage(*leaf);
    }
  } else {
    Result<btNode> right = btSplitLeaf(handle, *leaf, entry, ip, PKNodeFormat);
    if (!right.ok()) return right.error();
    Result<uint32_t> root =
        btPromote(handle, rootPID, path, leaf->PageID(), copyOf(btKey(*right, 0)), right->PageID());
    if (!root.ok()) return root.error();
    done.root = *root;
    // A key at the end lands in the right half, which ends the chain now.
    if (at_end) {
      done.lastLeaf = right->PageID();
      done.lastLeafImage = btImage(*right);
    }
  }
  return done;
}

std::optional<PKTailSlot> BTreePKTailSlot(uint32_t leafPID, const PageImage& leaf,
                                          std::span<const uint8_t> key) {
  // Every insert asks: the header is read once, and nothing is copied.
  if (leafPID == NoPage || leaf == nullptr || leaf->size() != PageSize) return std::nullopt;
  const IndexHead head = IndexHead::Read(*leaf);
  if (!btCheckHead(leafPID, head, PKNodeFormat).ok() || head.IsLeaf != BTreeLeafFlag ||
      head.Hdr.NextPage != NoPage || head.Count == 0 || !btHasRoom(head.Hdr.UseSize, PKEntryLen)) {
    return std::nullopt;
  }
  // The checks bound Count by the page; keys compare as big-endian numbers.
  const uint8_t* last = leaf->data() + BTreeEntriesOffset + size_t{head.Count - 1} * PKEntryLen;
  // Strictly above the last key: an equal key is a duplicate, which the walk down
  // reports.
  if (util::LoadBE64(last) >= util::LoadBE64(btPKKey(key).data())) return std::nullopt;
  return PKTailSlot{head.Count, util::LoadBE32(last + StoredRowKeySize)};
}

std::array<uint8_t, PKEntryLen> BTreePKEntry(std::span<const uint8_t> key, uint32_t dataPageID) {
  return btPKEntry(btPKKey(key), dataPageID);
}

Result<PKInsertResult> BTreePKInsert(uint32_t rootPID, std::span<const uint8_t> key, uint32_t dpID,
                                     PageStore& handle) {
  return BTreePKInsert(
      rootPID, key, [dpID](std::optional<uint32_t>) -> Result<uint32_t> { return dpID; }, handle);
}

Result<std::optional<uint32_t>> BTreePKSearch(uint32_t rootPID, std::span<const uint8_t> key,
                                              PageStore& handle) {
  if (rootPID == NoPage) return std::optional<uint32_t>();
  Result<btNode> leaf = descendTo(handle, rootPID, btRoute(key));
  if (!leaf.ok()) return Error::Wrap("primary key search: ", leaf.error());
  auto at = btLeafFind(*leaf, key);
  if (!at) return std::optional<uint32_t>();
  return std::optional<uint32_t>(btPID(*leaf, *at));
}

Result<uint32_t> BTreeFindRightmostLeaf(uint32_t rootPID, PageStore& handle) {
  if (rootPID == NoPage) return NoPage;
  Result<btNode> leaf = descendTo(handle, rootPID, btLastChild);
  if (!leaf.ok()) return Error::Wrap("rightmost leaf: ", leaf.error());
  return leaf->PageID();
}

Result<std::optional<uint64_t>> BTreePKMaxKey(uint32_t rootPID, PageStore& handle) {
  if (rootPID == NoPage) return std::optional<uint64_t>();
  Result<btNode> leaf = descendTo(handle, rootPID, btLastChild);
  if (!leaf.ok()) return Error::Wrap("largest key: ", leaf.error());
  // Only a root leaf can be empty: a split leaves entries on both sides.
  if (leaf->Count() == 0) return std::optional<uint64_t>();
  return std::optional<uint64_t>(util::LoadBE64(btKey(*leaf, leaf->Count() - 1).data()));
}

Result<std::vector<uint32_t>> GetDataPageIDs(PageStore& handle, uint32_t rootPID) {
  std::vector<uint32_t> ids;
  if (rootPID == NoPage) return ids;
  Result<btNode> first = descendTo(handle, rootPID, btFirstChild);
  if (!first.ok()) return Error::Wrap("data pages of the primary index: ", first.error());
  std::unordered_set<uint32_t> seen;
  const char* context = "data pages of the primary index: ";
  QUOR_RETURN_IF_ERROR(btWalkLeaves(
      handle, std::move(first).value(), PKNodeFormat, btDirection::Forward,
      [&](const btNode& leaf) -> Result<bool> {
        for (uint32_t i = 0; i < leaf.Count(); ++i) {
          uint32_t dp = btPID(leaf, i);
          if (dp == NoPage) {
            return Error::Wrapf(ErrCorrupt, "%sbtree leaf %u: entry %u links to page 0: ", context,
                                leaf.PageID(), i);
          }
          if (seen.insert(dp).second) ids.push_back(dp);
        }
        return true;
      },
      lastLeafOf(handle, rootPID), context));
  return ids;
}

namespace {

// Receives the data page and key of one leaf entry in range; false or an error
// ends the scan.
using PKEntryVisitor = std::function<Result<bool>(uint32_t dataPageID, KeySpan key)>;

// One range scan: its bounds, direction and what is done with each entry. The
// scan's own errors are prefixed with `context`; the visitor's come back unchanged.
class PKRangeScan {
 public:
  PKRangeScan(PageStore& handle, const KeyRange& range, const char* context, PKEntryVisitor visit)
      : handle_(handle), range_(range, btCmp), context_(context), visit_(std::move(visit)) {}

  Status Run(uint32_t rootPID) {
    if (rootPID == NoPage) return OkStatus();
    Result<btNode> leaf = descendTo(handle_, rootPID, range_.FirstLeafChooser(btRoute));
    if (!leaf.ok()) return Error::Wrap(context_, leaf.error());
    return btWalkLeaves(
        handle_, std::move(leaf).value(), PKNodeFormat, range_.Direction(),
        [this](const btNode& n) {
          return range_.ScanLeaf(n, btKey,
                                 [&](uint32_t i) { return visit_(btPID(n, i), btKey(n, i)); });
        },
        edgeLeafOf(handle_, rootPID, !range_.Reverse()), context_);
  }

 private:
  PageStore& handle_;
  btScanRange range_;
  const char* context_;
  PKEntryVisitor visit_;
};

// The rows of a row scan, taken from the data pages its entries name. A data page
// is loaded once, when the first entry naming it comes, and kept until the entry
// of its last row in scan order has been taken: with packed rows a page holds many
// rows whose keys may interleave with another page's (an out-of-order key gets a
// page of its own), so the pages of a scan in key order are not visited one after
// the other. Pages are borrowed to be read once (BorrowPageOnce), so that a long
// scan does not push the pages others use out of the pool.
class PKRowSource {
 public:
  explicit PKRowSource(PageStore& handle, bool reverse) : readOnce_(handle), reverse_(reverse) {}

  // The row of one entry, a view that stays valid until the next call; an error
  // when the data page cannot be loaded or does not hold the entry's row.
  Result<std::span<const uint8_t>> Take(uint32_t dataPageID, KeySpan key) {
    const uint64_t k = util::LoadBE64(key.data());
    auto it = open_.find(dataPageID);
    std::optional<openPage> loaded;  // a page no earlier entry named
    if (it == open_.end()) {
      Result<DataPage> page = DataPage::Load(readOnce_, dataPageID);
      if (!page.ok()) return Error::Wrapf(page.error(), "btree leaf entry %" PRIu64 ": ", k);
      loaded.emplace(std::move(page).value());
    }
    openPage& open = loaded ? *loaded : it->second;
    std::optional<size_t> at = open.Find(key);
    if (!at) {
      return Error::Wrapf(
          ErrCorrupt, "btree leaf entry %" PRIu64 ": data page %u holds no row with this key: ", k,
          dataPageID);
    }
    const std::span<const uint8_t> row = open.rows[*at];
    open.taken[*at] = true;
    // Rows a packed page holds ascend by key, so the next entry's row most likely
    // lies beside this one.
    open.hint = reverse_ ? (*at == 0 ? open.rows.size() - 1 : *at - 1) : *at + 1;
    if (--open.left > 0) {
      if (loaded) open_.emplace(dataPageID, std::move(*loaded));
      return row;
    }
    // The page's last row: the page is kept only while the caller reads the view.
    // Moving it keeps the view's bytes where they are, in the page's shared image.
    last_.reset();
    if (loaded) {
      last_.emplace(std::move(*loaded));
    } else {
      last_.emplace(std::move(it->second));
      open_.erase(it);
    }
    return row;
  }

 private:
  struct openPage {
    explicit openPage(DataPage loaded) : page(std::move(loaded)) {
      page.VisitRows([this](std::span<const uint8_t> row) {
        rows.push_back(row);
        return true;
      });
      taken.assign(rows.size(), false);
      left = rows.size();
    }

    // The first row not taken yet whose first field holds `key`, looking from the
    // hint on and wrapping around.
    std::optional<size_t> Find(KeySpan key) const {
      const size_t n = rows.size();
      for (size_t step = 0; step < n; ++step) {
        const size_t i = (hint + step) % n;
        if (taken[i] || rows[i].size() < StoredFirstFieldOffset + StoredRowKeySize) continue;
        if (std::equal(key.begin(), key.begin() + StoredRowKeySize,
                       rows[i].begin() + StoredFirstFieldOffset)) {
          return i;
        }
      }
      return std::nullopt;
    }

    // The page, unchanged while open: the row views point into its shared image,
    // which stays put when the page object moves.
    DataPage page;
    std::vector<std::span<const uint8_t>> rows;  // the page's live rows, in page order
    std::vector<bool> taken;                     // rows already delivered
    size_t left = 0;                             // rows not taken yet
    size_t hint = 0;                             // where the next search starts
  };

  ReadOnceStore readOnce_;  // the scan's store, lending data pages to be read once
  const bool reverse_;
  std::unordered_map<uint32_t, openPage> open_;
  std::optional<openPage> last_;  // the page of the row taken last, once all of its rows are
};

}  // namespace

Status BTreePKRangeScan(uint32_t rootPID, PageStore& handle, const KeyRange& range,
                        const RowSink& sink) {
  constexpr const char* context = "primary key range scan: ";
  PKRowSource rows(handle, range.Descending());
  auto deliver = [&rows, &sink](uint32_t dataPageID, KeySpan key) -> Result<bool> {
    Result<std::span<const uint8_t>> row = rows.Take(dataPageID, key);
    if (!row.ok()) return Error::Wrap(context, row.error());
    return sink(*row);
  };
  return PKRangeScan(handle, range, context, deliver).Run(rootPID);
}

Status BTreePKRangeScan(uint32_t rootPID, PageStore& handle,
                        const std::optional<util::Bytes>& startKey,
                        const std::optional<util::Bytes>& endKey, bool startInc, bool endInc,
                        bool reverse, const RowCallback& callback) {
  return BTreePKRangeScan(rootPID, handle,
                          KeyRange::Of(startKey, endKey, startInc, endInc, reverse),
                          [&callback](std::span<const uint8_t> row) {
                            return callback(util::Bytes(row.begin(), row.end()));
                          });
}

Status BTreePKKeyScan(uint32_t rootPID, PageStore& handle, const KeyRange& range,
                      const KeySink& sink) {
  return PKRangeScan(handle, range,
                     "primary key scan: ", [&sink](uint32_t, KeySpan key) { return sink(key); })
      .Run(rootPID);
}

}  // namespace quor::core::index
