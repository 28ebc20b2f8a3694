// The node of the B+trees: one page holding the 32-byte index header and a packed
// array of fixed-length entries. The primary and the secondary tree share this
// layer; they differ in their IndexType code, their entry length and their key order.
//
// Node page (little-endian header integers):
//   0..19  common page header: Type IndexDataIndex, PageID, PrePage and NextPage (the
//          leaf chain in key order; 0 in internal nodes), UseSize = 32 + EntryLen * Count
//   20     IndexType (IndexTypePrimary or IndexTypeBTree)
//   22     EntryLen
//   24     Count
//   28     IsLeaf (1 for a leaf)
//   32     Count entries of EntryLen bytes, packed. The last 4 bytes of every internal
//          entry hold the child's page number big-endian; the bytes before them are
//          the entry's key.
// Primary tree entry: an 8-byte big-endian key, then a 4-byte big-endian page number
// (a data page in a leaf, a child node in an internal node).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "quor/core/base/errors.h"
#include "quor/core/index/stored_row.h"
#include "quor/core/page/layout.h"
#include "quor/core/page/page_store.h"
#include "quor/core/util/bytes.h"

namespace quor::core::index {

inline constexpr uint32_t BTreeEntriesOffset = IndexHeadSize;
inline constexpr uint32_t BTreeEntryRoom = PageSize - BTreeEntriesOffset;
// The page number at the end of an entry.
inline constexpr uint32_t BTreePIDSize = 4;
inline constexpr uint8_t BTreeLeafFlag = 1;
inline constexpr uint8_t BTreeInternalFlag = 0;

// Primary tree entries: a stored row's key prefix, then the page number.
inline constexpr uint32_t PKEntryLen = StoredRowKeySize + BTreePIDSize;

// The fill factor is clamped to this range before it sets the split threshold.
inline constexpr int BTreeMinFillFactor = 50;
inline constexpr int BTreeMaxFillFactor = 100;

// A walk down a tree deeper than this is taken to be a loop in the file. A tree of
// 2^32 pages whose nodes hold at least two entries is no deeper than 32 levels.
inline constexpr size_t BTreeMaxDepth = 64;

static_assert(BTreeEntriesOffset == 32);
static_assert(PKEntryLen == 12);
static_assert(BTreeEntriesOffset + PKEntryLen * 1362 <= PageSize);
static_assert(BTreeEntriesOffset + PKEntryLen * 1363 > PageSize);

// The kind of tree a node belongs to, checked when a node is loaded.
struct btFormat {
  uint8_t indexType = 0;
  // Every node of the tree has this entry length; 0 accepts any length above 4
  // (readers of the secondary tree take it from each node).
  uint16_t entryLen = 0;
};
inline constexpr btFormat PKNodeFormat{IndexTypePrimary, PKEntryLen};

// The split threshold T of fill factor `fillFactor`: clamp(fillFactor, 50, 100) *
// 16384 / 100. A node may take one more entry while UseSize + EntryLen <= T.
uint32_t btSplitThreshold(int fillFactor);

// The split threshold of the fill factor in force: BTreeFillFactor unless a
// BTreeFillFactorScope is alive. Every node split and HasRoom check uses it.
uint32_t btSplitThreshold();

// Puts `fillFactor` in force for every tree of the process while the scope lives,
// and restores the factor that was in force before when it ends; scopes nest and
// must end in reverse order of their start. Tests use it to make nodes split after
// fewer entries; the system itself never does. Reading the factor is thread-safe,
// but a scope should not start or end while another thread is inserting into a tree.
class BTreeFillFactorScope {
 public:
  explicit BTreeFillFactorScope(int fillFactor);
  ~BTreeFillFactorScope();
  BTreeFillFactorScope(const BTreeFillFactorScope&) = delete;
  BTreeFillFactorScope& operator=(const BTreeFillFactorScope&) = delete;

 private:
  int previous_;
};

// One node. A loaded node views the pool's shared image of its page (no copy); its
// first change copies the image into a buffer of its own, which btSave hands to the
// pool without another copy (after which the node views the saved image again);
// btInsEntryAndSave alone may change the pool's image in place, when nobody else
// holds it.
// Spans returned by the accessors view the node's current image and stay valid until
// the node changes, is saved after a change, or is moved from. Move-only; not
// thread-safe.
class btNode {
 public:
  btNode(btNode&&) noexcept = default;
  btNode& operator=(btNode&&) noexcept = default;
  btNode(const btNode&) = delete;
  btNode& operator=(const btNode&) = delete;
  ~btNode() = default;

  uint32_t PageID() const;
  bool IsLeaf() const;
  uint8_t IndexType() const;
  uint16_t EntryLen() const;
  uint32_t Count() const;
  uint32_t UseSize() const;
  uint32_t PrePage() const;
  uint32_t NextPage() const;
  void SetPrePage(uint32_t pid);
  void SetNextPage(uint32_t pid);

  // The Count entries, packed.
  std::span<const uint8_t> Entries() const;
  std::span<uint8_t> MutableEntries();
  // The whole page image.
  ConstPageSpan Image() const { return ConstPageSpan(data(), PageSize); }

  // True while one more entry keeps UseSize within the split threshold.
  bool HasRoom() const;

 private:
  friend Result<btNode> btNew(PageStore&, bool, const btFormat&);
  friend Result<btNode> btLoad(PageStore&, uint32_t, const btFormat&);
  friend Result<btNode> btFromImage(uint32_t, PageImage, const btFormat&);
  friend const PageImage& btImage(const btNode&);
  friend void btSetEntries(btNode&, std::span<const uint8_t>);
  friend void btInsEntry(btNode&, std::span<const uint8_t>, uint32_t);
  friend void btSave(PageStore&, btNode&);
  friend void btInsEntryAndSave(PageStore&, btNode&, std::span<const uint8_t>, uint32_t);

  explicit btNode(std::shared_ptr<util::Bytes> own) : own_(std::move(own)) {}
  explicit btNode(PageImage shared) : shared_(std::move(shared)) {}
  const uint8_t* data() const { return own_ ? own_->data() : shared_->data(); }
  // The image for a change: the node's own buffer, made from the shared image first.
  std::span<uint8_t, PageSize> page();
  void setCount(uint32_t count);

  // The image while the node has unsaved changes (PageSize bytes, held by nobody
  // else), else null.
  std::shared_ptr<util::Bytes> own_;
  // The shared image the node was loaded from or last saved as; while own_ holds
  // changes it is only kept alive for views taken before them.
  PageImage shared_;
};

// A new node in memory: a page number from handle.NewPage and a zeroed image with
// Type IndexDataIndex, that PageID, UseSize 32, the format's IndexType and EntryLen
// (format.entryLen must not be 0), Count 0 and IsLeaf. Nothing is written until btSave.
// ErrNoPageLeft when no page number is left.
Result<btNode> btNew(PageStore& handle, bool isLeaf, const btFormat& format);

// Borrows node `pid`'s image (BorrowPage) and checks it against the page before anything
// uses it: pid is not 0, the read succeeds, Type is IndexDataIndex, the stored PageID is
// pid, IndexType and EntryLen match `format`, the entries fit the page, UseSize is
// 32 + EntryLen * Count, IsLeaf is 0 or 1, and an internal node has at least one entry,
// room for the one an insert adds before it splits, and no PrePage or NextPage link.
// A failed read is returned naming the page (its error the cause); any other failure
// is ErrCorrupt naming the page and the field.
Result<btNode> btLoad(PageStore& handle, uint32_t pid, const btFormat& format);

// The checks btLoad makes of a node image's header (`head`, read from page `pid`):
// OK, or ErrCorrupt naming the page and the field.
Status btCheckHead(uint32_t pid, const IndexHead& head, const btFormat& format);

// Whether a node of `useSize` bytes whose entries take `entryLen` bytes has room
// for one more within the split threshold (btNode::HasRoom).
inline bool btHasRoom(uint32_t useSize, uint32_t entryLen) {
  return useSize + entryLen <= btSplitThreshold();
}

// The node of page `pid` from an image of it the caller holds (one that btLoad lent
// or btSave saved earlier), checked as btLoad checks a borrowed image; nothing is
// borrowed, and the node shares `image`. ErrCorrupt naming the page and the field
// when the image fails a check.
Result<btNode> btFromImage(uint32_t pid, PageImage image, const btFormat& format);

// The shared image the node views: the one it was loaded from or last saved as.
// Requires that the node has no unsaved change.
const PageImage& btImage(const btNode& n);

// Hands the node's image to the pool under its PageID (PageStore::SaveImage), moving the
// node's changed buffer in without a copy. Failures of the save are not reported.
void btSave(PageStore& handle, btNode& n);

// Entry i (EntryLen bytes). Requires i < Count.
std::span<const uint8_t> btEntry(const btNode& n, uint32_t i);
// Entry i without its last 4 bytes.
std::span<const uint8_t> btKey(const btNode& n, uint32_t i);
// The big-endian page number in the last 4 bytes of entry i.
uint32_t btPID(const btNode& n, uint32_t i);
void btSetPID(btNode& n, uint32_t i, uint32_t pid);
// Overwrites entry i with `entry` (EntryLen bytes). Requires i < Count.
void btSetEntry(btNode& n, uint32_t i, std::span<const uint8_t> entry);

// Moves entries pos..Count-1 up one place, copies `entry` (EntryLen bytes) into place
// pos, and adds 1 to Count and EntryLen to UseSize. Requires pos <= Count and room in
// the page for one more entry (a leaf has it when HasRoom(); a loaded internal node
// always has it).
void btInsEntry(btNode& n, std::span<const uint8_t> entry, uint32_t pos);

// btInsEntry followed by btSave, without copying the page when it can: a loaded node
// with no unsaved change whose image nobody but the pool and the node holds takes
// the entry in place in the pool (ChangePageInPlace), and the node views the changed
// image; otherwise the entry goes into the node's own copy, which is saved. Either
// way the page is whole in the pool when it returns, and nothing in between can
// fail. Requires what btInsEntry requires, and that `entry` does not view the
// node's image.
void btInsEntryAndSave(PageStore& handle, btNode& n, std::span<const uint8_t> entry, uint32_t pos);

// The change btInsEntryAndSave makes to a node's image in place, for a caller that
// changes the node together with other pages (PageStore::ChangeInPlace): moves entries
// pos..Count-1 up one place, copies `entry` into place pos and counts it in Count
// and UseSize. Requires what btInsEntry requires of the node the image holds.
// Views `entry`, which must outlive it.
struct btEntryInsertion {
  std::span<const uint8_t> entry;
  uint32_t pos = 0;
  void operator()(PageSpan image) const;
};

// Replaces the node's entries with `entries` (a whole number of entries that fits the
// page) and sets Count and UseSize to match.
void btSetEntries(btNode& n, std::span<const uint8_t> entries);

// An entry of `entryLen` bytes: `key` cut or zero-padded to entryLen - 4 bytes, then
// `pid` big-endian.
util::Bytes btMakeEntry(std::span<const uint8_t> key, uint32_t pid, uint16_t entryLen);

}  // namespace quor::core::index
