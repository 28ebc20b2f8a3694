#include "quor/core/check/check_tree.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "quor/core/index/btree/node.h"
#include "quor/core/util/format.h"

namespace quor::core::check {
namespace {

using index::btNode;
using index::BTreeLeafFlag;
using index::BTreeMaxDepth;
using index::BTreePIDSize;
using Key = std::span<const uint8_t>;
using Bound = std::optional<util::Bytes>;

// Bytes behind the key of a secondary leaf entry: the primary key ID.
constexpr uint32_t PKIDSize = 8;

// Walks one tree from its root: every node once, keys checked against the range
// the parent routes to each node, leaves collected in key order for the chain.
//
// Key order. Primary tree: a key goes to the child of the first entry whose key
// is greater, else to the last entry's child; so entry i's key bounds child i from
// above and child i + 1 from below, the last key takes no part, and leaf keys
// ascend strictly. Secondary tree: a key goes to the child of the last entry whose
// key is less than or equal to it, else to the first child; so entry i's key
// bounds child i from below (but for entry 0, whose key is never lowered and may
// lie above keys of the first child) and equal keys may run across leaves.
class TreeCheck {
 public:
  TreeCheck(CheckContext& ctx, const std::string& structure, bool primary)
      : ctx_(ctx), structure_(structure), primary_(primary), owner_(ctx.NewOwner(structure)) {}

  void Run(uint32_t root, uint32_t from) {
    visit(root, from, 0, std::nullopt, std::nullopt);
    checkChain();
  }

  // Primary tree: the keys of the leaf entries naming each data page, and the
  // first leaf naming it.
  std::map<uint32_t, std::pair<std::vector<uint64_t>, uint32_t>> data_pages;
  // Secondary tree: each leaf entry's primary key ID and its leaf.
  std::vector<std::pair<uint64_t, uint32_t>> pk_ids;

 private:
  struct Leaf {
    uint32_t id;
    uint32_t pre;
    uint32_t next;
  };

  void problem(uint32_t page, std::string message) {
    ctx_.Problem(page, structure_, std::move(message));
  }

  std::string show(Key key) const {
    if (primary_ && key.size() == StoredRowKeySize) {
      return util::Format("%" PRIu64, util::LoadBE64(key.data()));
    }
    std::string out = "0x";
    for (size_t i = 0; i < key.size() && i < 16; ++i) out += util::Format("%02x", key[i]);
    if (key.size() > 16) out += "...";
    return out;
  }

  std::string showRange(const Bound& lo, const Bound& hi) const {
    return util::Format("%s%s, %s%s", lo ? "[" : "(", lo ? show(*lo).c_str() : "-inf",
                        hi ? show(*hi).c_str() : "+inf", hi && !primary_ ? "]" : ")");
  }

  static int cmp(Key a, Key b) {
    int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0 || a.size() == b.size()) return c;
    return a.size() < b.size() ? -1 : 1;
  }

  bool inRange(Key key, const Bound& lo, const Bound& hi) const {
    if (lo && cmp(key, *lo) < 0) return false;
    if (hi && (primary_ ? cmp(key, *hi) >= 0 : cmp(key, *hi) > 0)) return false;
    return true;
  }

  // The key part of entry i: 8 bytes in a primary tree; in a secondary tree the
  // index key, E - 8 bytes in leaves and internal nodes alike.
  Key key(const btNode& n, uint32_t i) const {
    return index::btEntry(n, i).first(primary_ ? n.EntryLen() - BTreePIDSize
                                               : n.EntryLen() - PKIDSize);
  }

  void visit(uint32_t pid, uint32_t from, size_t depth, const Bound& lo, const Bound& hi) {
    if (depth > BTreeMaxDepth) {
      problem(from, util::Format("the tree is deeper than %zu levels below page %u", BTreeMaxDepth,
                                 from));
      return;
    }
    if (ctx_.ClaimPage(pid, owner_, from) != Claim::New) return;
    const index::btFormat format =
        primary_ ? index::PKNodeFormat : index::btFormat{IndexTypeBTree, 0};
    Result<btNode> node = index::btLoad(ctx_.Handle(), pid, format);
    if (!node.ok()) {
      problem(pid, node.error().Message());
      return;
    }
    if (!primary_) {
      if (!entry_len_) entry_len_ = node->EntryLen();
      if (node->EntryLen() != *entry_len_ || *entry_len_ <= PKIDSize) {
        problem(pid, util::Format("EntryLen %u, the root's is %u (at least 9)", node->EntryLen(),
                                  *entry_len_));
        return;
      }
    }
    const uint8_t is_leaf = node->Image()[IndexHead::IsLeafOffset];
    if (is_leaf != BTreeLeafFlag && is_leaf != index::BTreeInternalFlag) {
      problem(pid, util::Format("IsLeaf %u is neither 0 nor 1", is_leaf));
    }
    if (node->IsLeaf()) {
      leaf(*node, depth, lo, hi);
    } else {
      internal(*node, depth, lo, hi);
    }
  }

  void leaf(const btNode& n, size_t depth, const Bound& lo, const Bound& hi) {
    const uint32_t pid = n.PageID();
    if (!leaf_depth_) leaf_depth_ = depth;
    if (depth != *leaf_depth_) {
      problem(pid, util::Format("leaf at depth %zu, the first leaf is at depth %zu", depth,
                                *leaf_depth_));
    }
    if (n.Count() == 0 && depth > 0) problem(pid, "a leaf without entries");
    bool order_reported = false;
    bool range_reported = false;
    for (uint32_t i = 0; i < n.Count(); ++i) {
      Key k = key(n, i);
      if (last_key_ && !order_reported) {
        int c = cmp(*last_key_, k);
        if (primary_ ? c >= 0 : c > 0) {
          problem(pid, util::Format("entry %u: key %s is not above the previous key %s%s", i,
                                    show(k).c_str(), show(*last_key_).c_str(),
                                    i == 0 ? " (of the previous leaf)" : ""));
          order_reported = true;
        }
      }
      if (!range_reported && !inRange(k, lo, hi)) {
        problem(pid, util::Format("entry %u: key %s lies outside %s, the range the parent "
                                  "routes to this leaf",
                                  i, show(k).c_str(), showRange(lo, hi).c_str()));
        range_reported = true;
      }
      last_key_ = util::Bytes(k.begin(), k.end());
      std::span<const uint8_t> entry = index::btEntry(n, i);
      if (primary_) {
        auto& [keys, first_leaf] = data_pages[index::btPID(n, i)];
        if (keys.empty()) first_leaf = pid;
        keys.push_back(util::LoadBE64(k.data()));
      } else {
        pk_ids.emplace_back(util::LoadBE64(entry.data() + entry.size() - PKIDSize), pid);
      }
    }
    leaves_.push_back(Leaf{pid, n.PrePage(), n.NextPage()});
  }

  void internal(const btNode& n, size_t depth, const Bound& lo, const Bound& hi) {
    const uint32_t pid = n.PageID();
    const uint32_t count = n.Count();
    if (n.PrePage() != NoPage || n.NextPage() != NoPage) {
      problem(pid, util::Format("internal node with PrePage %u and NextPage %u, not 0", n.PrePage(),
                                n.NextPage()));
    }
    if (count < 2) problem(pid, util::Format("internal node with %u entry", count));
    const bool separators_ok = separators(n, lo, hi);
    for (uint32_t i = 0; i < count; ++i) {
      Bound child_lo = lo;
      Bound child_hi = hi;
      if (separators_ok) childRange(n, i, child_lo, child_hi);
      visit(index::btPID(n, i), pid, depth + 1, child_lo, child_hi);
    }
  }

  // Whether the keys that route in `n` ascend and lie inside its own range;
  // reports the first that does not.
  bool separators(const btNode& n, const Bound& lo, const Bound& hi) {
    const uint32_t pid = n.PageID();
    const uint32_t count = n.Count();
    // Primary: entries 0 .. n-2 route; secondary: entries 1 .. n-1.
    const uint32_t first = primary_ ? 0 : 1;
    const uint32_t end = primary_ ? (count > 0 ? count - 1 : 0) : count;
    for (uint32_t i = 0; i < count && !primary_; ++i) {
      std::span<const uint8_t> entry = index::btEntry(n, i);
      const uint8_t* pad = entry.data() + entry.size() - PKIDSize;
      if (pad[0] != 0 || pad[1] != 0 || pad[2] != 0 || pad[3] != 0) {
        problem(pid, util::Format("entry %u: the 4 bytes behind its key are not zero", i));
        break;
      }
    }
    for (uint32_t i = first; i < end; ++i) {
      Key k = key(n, i);
      if (i > first) {
        int c = cmp(key(n, i - 1), k);
        if (primary_ ? c >= 0 : c > 0) {
          problem(pid, util::Format("entry %u: separator %s is not above entry %u's %s", i,
                                    show(k).c_str(), i - 1, show(key(n, i - 1)).c_str()));
          return false;
        }
      }
      // A primary separator is the smallest key of the next child, so it lies
      // strictly inside the node's range; a secondary one may equal its ends.
      bool outside =
          primary_ ? (lo && cmp(k, *lo) <= 0) || (hi && cmp(k, *hi) >= 0) : !inRange(k, lo, hi);
      if (outside) {
        problem(pid, util::Format("entry %u: separator %s lies outside %s, the range the "
                                  "parent routes to this node",
                                  i, show(k).c_str(), showRange(lo, hi).c_str()));
        return false;
      }
    }
    return true;
  }

  void childRange(const btNode& n, uint32_t i, Bound& lo, Bound& hi) const {
    const uint32_t count = n.Count();
    auto bytes = [](Key k) { return util::Bytes(k.begin(), k.end()); };
    if (primary_) {
      if (i > 0) lo = bytes(key(n, i - 1));
      if (i + 1 < count) hi = bytes(key(n, i));
    } else {
      if (i > 0) lo = bytes(key(n, i));
      if (i + 1 < count) hi = bytes(key(n, i + 1));
    }
  }

  // The leaves in key order must be chained both ways, from a first leaf with
  // PrePage 0 to a last with NextPage 0.
  void checkChain() {
    for (size_t i = 0; i < leaves_.size(); ++i) {
      const Leaf& leaf = leaves_[i];
      const uint32_t want_pre = i == 0 ? NoPage : leaves_[i - 1].id;
      const uint32_t want_next = i + 1 == leaves_.size() ? NoPage : leaves_[i + 1].id;
      if (leaf.pre != want_pre) {
        problem(leaf.id, util::Format("leaf chain: PrePage %u, but the previous leaf in key order "
                                      "is %u",
                                      leaf.pre, want_pre));
      }
      if (leaf.next != want_next) {
        problem(leaf.id, util::Format("leaf chain: NextPage %u, but the next leaf in key order "
                                      "is %u",
                                      leaf.next, want_next));
      }
    }
  }

  CheckContext& ctx_;
  const std::string& structure_;
  const bool primary_;
  const OwnerID owner_;
  std::optional<uint16_t> entry_len_;
  std::optional<size_t> leaf_depth_;
  std::optional<util::Bytes> last_key_;
  std::vector<Leaf> leaves_;
};

}  // namespace

RowTally CheckPrimaryIndex(CheckContext& ctx, const std::string& structure, uint32_t root,
                           uint32_t from, const RowSchema& table) {
  TreeCheck tree(ctx, structure, true);
  tree.Run(root, from);
  RowTally tally;
  const std::string data_structure = structure + ": data page";
  const OwnerID data_owner = ctx.NewOwner(data_structure);
  for (const auto& [page, named] : tree.data_pages) {
    const auto& [keys, leaf] = named;
    if (ctx.ClaimPage(page, data_owner, leaf, true) != Claim::New) continue;
    CheckDataPage(ctx, data_structure, page, keys, table, tally);
  }
  CheckRowNumbersUnique(ctx, data_structure, tally);
  std::sort(tally.keys.begin(), tally.keys.end());
  return tally;
}

void CheckSecondaryIndex(CheckContext& ctx, const std::string& structure, uint32_t root,
                         uint32_t from, const RowTally* rows) {
  TreeCheck tree(ctx, structure, false);
  tree.Run(root, from);
  if (rows == nullptr) return;
  // Entries name a row by its key field (what the primary tree is keyed by), which
  // need not be its row number.
  for (const auto& [pk, leaf] : tree.pk_ids) {
    if (std::binary_search(rows->keys.begin(), rows->keys.end(), pk)) continue;
    ctx.Problem(leaf, structure,
                util::Format("an entry names primary key ID %" PRIu64 ", which no row has", pk));
  }
}

}  // namespace quor::core::check
