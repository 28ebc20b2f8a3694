/*
 * Builds, checks, changes and saves the one-page nodes of the B+trees. A node starts in btNew with
 * a buffer of its own, or in btLoad or btFromImage, which pass the header through checkNode and
 * then view a shared image. The first change made on such a node goes through page(), which copies
 * the image into own_; the accessors read own_ while it is set, so unsaved changes show in this
 * node alone. btSave moves the buffer back to shared_ and hands it to the page store. The
 * accessors check nothing themselves and rely on checkNode having run.
 */
#include "quor/core/index/btree/node.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/page/page_buffers.h"

namespace quor::core::index {

namespace {

// The fill factor in force; only BTreeFillFactorScope changes it. Atomic so that a
// tree insert on another thread never races with a test's scope.
std::atomic<int> fillFactorInForce{BTreeFillFactor};

}  // namespace

// The clamp comes before the cast to unsigned, so -5 becomes 50 instead of a huge number.
// Multiplying before dividing rounds once, downwards: 51 gives 835584 / 100 = 8355.
uint32_t btSplitThreshold(int fillFactor) {
  int factor = std::clamp(fillFactor, BTreeMinFillFactor, BTreeMaxFillFactor);
  return static_cast<uint32_t>(factor) * PageSize / 100;
}

uint32_t btSplitThreshold() {
  return btSplitThreshold(fillFactorInForce.load(std::memory_order_relaxed));
}

// Stores the factor as given; btSplitThreshold clamps it at each read. The exchange fetches the
// old factor in the same step, which is what lets nested scopes restore each other.
BTreeFillFactorScope::BTreeFillFactorScope(int fillFactor)
    : previous_(fillFactorInForce.exchange(fillFactor, std::memory_order_relaxed)) {}

BTreeFillFactorScope::~BTreeFillFactorScope() {
  fillFactorInForce.store(previous_, std::memory_order_relaxed);
}

uint32_t btNode::PageID() const { return util::LoadLE32(data() + PageHdr::PageIDOffset); }
bool btNode::IsLeaf() const { return data()[IndexHead::IsLeafOffset] == BTreeLeafFlag; }
uint8_t btNode::IndexType() const { return data()[IndexHead::IndexTypeOffset]; }
uint16_t btNode::EntryLen() const { return util::LoadLE16(data() + IndexHead::EntryLenOffset); }
uint32_t btNode::Count() const { return util::LoadLE32(data() + IndexHead::CountOffset); }
uint32_t btNode::UseSize() const { return UseSizeOf(Image()); }
uint32_t btNode::PrePage() const { return PrePageOf(Image()); }
uint32_t btNode::NextPage() const { return NextPageOf(Image()); }
void btNode::SetPrePage(uint32_t pid) { core::SetPrePage(page(), pid); }
void btNode::SetNextPage(uint32_t pid) { core::SetNextPage(page(), pid); }

// Calling this makes the node count as changed, even if nothing is written through the span: own_
// is set from here until btSave, and btImage may not be called in between.
std::span<uint8_t, PageSize> btNode::page() {
  if (!own_) {
    // The shared image may be held by the pool and other readers: change a copy.
    // The shared one is kept until the save, so spans a caller took of it before
    // this change (an entry handed back in, say) stay valid.
    own_ = NewPageBuffer();
    std::copy(shared_->begin(), shared_->end(), own_->begin());
  }
  return std::span<uint8_t, PageSize>(own_->data(), PageSize);
}

std::span<const uint8_t> btNode::Entries() const {
  return Image().subspan(BTreeEntriesOffset, size_t{Count()} * EntryLen());
}

std::span<uint8_t> btNode::MutableEntries() {
  return std::span<uint8_t>(page()).subspan(BTreeEntriesOffset, size_t{Count()} * EntryLen());
}

bool btNode::HasRoom() const { return btHasRoom(UseSize(), EntryLen()); }

// Count and UseSize are written together because checkNode refuses a page where they disagree.
// EntryLen must already be in the image: 3 entries of 12 bytes give 32 + 36 = 68.
void btNode::setCount(uint32_t count) {
  std::span<uint8_t, PageSize> image = page();
  util::StoreLE32(image.data() + IndexHead::CountOffset, count);
  SetUseSize(image, BTreeEntriesOffset + count * EntryLen());
}

Result<btNode> btNew(PageStore& handle, bool isLeaf, const btFormat& format) {
  // A format with entryLen 0 only serves for loading; a new node needs a real length with at least
  // one key byte.
  assert(format.entryLen > BTreePIDSize);
  Result<uint32_t> pid = handle.AllocatePage();
  if (!pid.ok()) return pid.error();
  std::shared_ptr<util::Bytes> buf = NewZeroedPageBuffer();
  IndexHead head;
  head.Hdr.Type = IndexDataIndex;
  head.Hdr.PageID = *pid;
  head.Hdr.UseSize = BTreeEntriesOffset;
  head.IndexType = format.indexType;
  head.EntryLen = format.entryLen;
  head.IsLeaf = isLeaf ? BTreeLeafFlag : BTreeInternalFlag;
  head.Write(*buf);
  // The buffer becomes own_, so a new node counts as changed and has no shared image until its
  // first btSave.
  return btNode(std::move(buf));
}

namespace {

// Checks a node image read from page `pid`; an error names the page and the field.
Status checkNode(uint32_t pid, const IndexHead& head, const btFormat& format) {
  if (head.Hdr.Type != IndexDataIndex) {
    return Error::Wrapf(ErrCorrupt, "btree node %u: Type %u is not a node: ", pid, head.Hdr.Type);
  }
  if (head.Hdr.PageID != pid) {
    return Error::Wrapf(ErrCorrupt, "btree node %u: PageID field holds %u: ", pid, head.Hdr.PageID);
  }
  if (head.IndexType != format.indexType) {
    return Error::Wrapf(ErrCorrupt, "btree node %u: IndexType %u, expected %u: ", pid,
                        head.IndexType, format.indexType);
  }
  // With entryLen 0 the page's own length is accepted from 5 bytes (one key byte and the page
  // number) up to 16352, the room behind the header.
  bool len_ok = format.entryLen == 0
                    ? head.EntryLen > BTreePIDSize && head.EntryLen <= BTreeEntryRoom
                    : head.EntryLen == format.entryLen;
  if (!len_ok) {
    return Error::Wrapf(ErrCorrupt, "btree node %u: bad EntryLen %u: ", pid, head.EntryLen);
  }
  // Computed in 64 bits because Count is whatever the page holds: in 32 bits, 0xFFFFFFFF entries
  // of 12 bytes would wrap to 20 and seem to fit.
  uint64_t used = BTreeEntriesOffset + uint64_t{head.Count} * head.EntryLen;
  if (used > PageSize) {
    return Error::Wrapf(ErrCorrupt, "btree node %u: Count %u does not fit the page: ", pid,
                        head.Count);
  }
  if (head.Hdr.UseSize != used) {
    // The cast loses nothing, since used is at most PageSize by now.
    return Error::Wrapf(ErrCorrupt, "btree node %u: UseSize %u, entries end at %u: ", pid,
                        head.Hdr.UseSize, static_cast<uint32_t>(used));
  }
  if (head.IsLeaf != BTreeLeafFlag && head.IsLeaf != BTreeInternalFlag) {
    return Error::Wrapf(ErrCorrupt, "btree node %u: IsLeaf %u is neither 0 nor 1: ", pid,
                        head.IsLeaf);
  }
  // A leaf may be empty, completely full and linked to neighbours; the remaining rules are for
  // internal nodes.
  if (head.IsLeaf == BTreeLeafFlag) return OkStatus();
  if (head.Count == 0) {
    return Error::Wrapf(ErrCorrupt, "btree node %u: internal node without entries: ", pid);
  }
  // With 12-byte entries a Count of 1361 passes (16364 + 12 = 16376) and 1362 fails (16376 + 12 =
  // 16388).
  if (used + head.EntryLen > PageSize) {
    // An insert adds one entry to a parent before it splits; a node we wrote always
    // has room for it.
    return Error::Wrapf(ErrCorrupt, "btree node %u: internal Count %u leaves no room: ", pid,
                        head.Count);
  }
  if (head.Hdr.PrePage != NoPage || head.Hdr.NextPage != NoPage) {
    return Error::Wrapf(ErrCorrupt,
                        "btree node %u: internal node linked (PrePage %u, NextPage %u): ", pid,
                        head.Hdr.PrePage, head.Hdr.NextPage);
  }
  return OkStatus();
}

}  // namespace

Result<btNode> btLoad(PageStore& handle, uint32_t pid, const btFormat& format) {
  if (pid == NoPage) return Error::Wrapf(ErrCorrupt, "btree node 0: no such page: ");
  Result<BorrowedPage> read = handle.BorrowPage(pid);
  // The read's own error stays the cause, so Is(err, ErrCorrupt) holds here only if the store
  // itself reported corruption.
  if (!read.ok()) return Error::Wrapf(read.error(), "btree node %u: ", pid);
  // Must precede the header read and the construction of the node, whose accessors take the image
  // to be PageSize bytes long.
  if (read->Image->size() != PageSize) {
    return Error::Wrapf(ErrCorrupt, "btree node %u: image of %zu bytes: ", pid,
                        read->Image->size());
  }
  QUOR_RETURN_IF_ERROR(checkNode(pid, IndexHead::Read(*read->Image), format));
  return btNode(std::move(read->Image));
}

Status btCheckHead(uint32_t pid, const IndexHead& head, const btFormat& format) {
  return checkNode(pid, head, format);
}

Result<btNode> btFromImage(uint32_t pid, PageImage image, const btFormat& format) {
  // A null image is reported as one of 0 bytes.
  if (image == nullptr || image->size() != PageSize) {
    return Error::Wrapf(ErrCorrupt, "btree node %u: image of %zu bytes: ", pid,
                        image == nullptr ? size_t{0} : image->size());
  }
  QUOR_RETURN_IF_ERROR(checkNode(pid, IndexHead::Read(*image), format));
  return btNode(std::move(image));
}

// The reference is to the node's own field, which a later btSave may replace; copy the pointer to
// keep hold of this image.
const PageImage& btImage(const btNode& n) {
  assert(n.own_ == nullptr);
  return n.shared_;
}

void btSave(PageStore& handle, btNode& n) {
  // The move leaves own_ null, so PageID() below reads from shared_, and the node's next change
  // makes a new copy instead of writing into the image handed over. An unchanged node saves its
  // shared image again.
  if (n.own_) n.shared_ = std::move(n.own_);  // no copy: the buffer becomes the shared image
  static_cast<void>(handle.SaveImage(n.PageID(), n.shared_, /*rowsChecked=*/false));
}

std::span<const uint8_t> btEntry(const btNode& n, uint32_t i) {
  assert(i < n.Count());
  return n.Entries().subspan(size_t{i} * n.EntryLen(), n.EntryLen());
}

std::span<const uint8_t> btKey(const btNode& n, uint32_t i) {
  return btEntry(n, i).first(n.EntryLen() - BTreePIDSize);
}

uint32_t btPID(const btNode& n, uint32_t i) {
  return util::LoadBE32(btEntry(n, i).last(BTreePIDSize).data());
}

void btSetPID(btNode& n, uint32_t i, uint32_t pid) {
  assert(i < n.Count());
  // For i = 1 and 12-byte entries, end is 24 and the page number goes to bytes 20..23 of the
  // entries.
  size_t end = (size_t{i} + 1) * n.EntryLen();
  util::StoreBE32(n.MutableEntries().data() + end - BTreePIDSize, pid);
}

void btSetEntry(btNode& n, uint32_t i, std::span<const uint8_t> entry) {
  assert(i < n.Count() && entry.size() == n.EntryLen());
  std::copy(entry.begin(), entry.end(), n.MutableEntries().begin() + size_t{i} * n.EntryLen());
}

namespace {

// Puts `entry` at place `pos` of the node image, moving the entries from there up
// one place, and counts it in Count and UseSize.
void insertEntry(PageSpan image, std::span<const uint8_t> entry, uint32_t pos) {
  const uint32_t count = util::LoadLE32(image.data() + IndexHead::CountOffset);
  const size_t len = util::LoadLE16(image.data() + IndexHead::EntryLenOffset);
  uint8_t* base = image.data() + BTreeEntriesOffset;
  // Source and target overlap, hence memmove. Inserting at 1 among two 12-byte entries moves bytes
  // 12..23 to 24..35; with pos == count nothing moves.
  std::memmove(base + (pos + 1) * len, base + pos * len, (count - pos) * len);
  // The entry is read only after the move, so it must not view the part of this image that has
  // just shifted.
  std::copy(entry.begin(), entry.end(), base + pos * len);
  util::StoreLE32(image.data() + IndexHead::CountOffset, count + 1);
  SetUseSize(image, static_cast<uint32_t>(BTreeEntriesOffset + (count + 1) * len));
}

}  // namespace

void btEntryInsertion::operator()(PageSpan image) const { insertEntry(image, entry, pos); }

void btInsEntry(btNode& n, std::span<const uint8_t> entry, uint32_t pos) {
  assert(pos <= n.Count() && entry.size() == n.EntryLen());
  // The limit is the page, not the split threshold: an internal node takes its extra entry first
  // and is split afterwards.
  assert(n.UseSize() + n.EntryLen() <= PageSize);
  insertEntry(n.page(), entry, pos);
}

void btInsEntryAndSave(PageStore& handle, btNode& n, std::span<const uint8_t> entry, uint32_t pos) {
  assert(pos <= n.Count() && entry.size() == n.EntryLen());
  assert(n.UseSize() + n.EntryLen() <= PageSize);
  // Nodes carry no rows: the pool's "rows checked" mark means nothing for them.
  if (!n.own_ && handle.ChangePageInPlace(n.PageID(), n.shared_, /*rowsChecked=*/false,
                                          btEntryInsertion{entry, pos})) {
    return;
  }
  // Reached when the node already had unsaved changes or the change in place was refused. A
  // refusal has to leave the image untouched, or the entry would go in twice.
  btInsEntry(n, entry, pos);
  btSave(handle, n);
}

void btSetEntries(btNode& n, std::span<const uint8_t> entries) {
  assert(entries.size() % n.EntryLen() == 0 && entries.size() <= BTreeEntryRoom);
  std::copy(entries.begin(), entries.end(), n.page().begin() + BTreeEntriesOffset);
  // An empty span gives Count 0 and UseSize 32. Bytes behind the new end keep their old contents;
  // only Count tells where the entries stop.
  n.setCount(static_cast<uint32_t>(entries.size() / n.EntryLen()));
}

util::Bytes btMakeEntry(std::span<const uint8_t> key, uint32_t pid, uint16_t entryLen) {
  assert(entryLen > BTreePIDSize);
  // Zero-filled from the start, so a short key needs no padding step.
  util::Bytes entry(entryLen, 0);
  size_t key_len = std::min<size_t>(key.size(), entryLen - BTreePIDSize);
  std::copy_n(key.begin(), key_len, entry.begin());
  util::StoreBE32(entry.data() + entryLen - BTreePIDSize, pid);
  return entry;
}

}  // namespace quor::core::index
