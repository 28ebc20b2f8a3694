/*
 * Reads, edits and extends a singly linked chain of pages that hold fixed-length entries. A page
 * view comes from a checked load, keeps its count and next link beside the image, and works on the
 * shared image until a change needs a private copy. Changes then reach the store either through a
 * full save of that copy or through an in-place edit of the shared image, and the cached fields
 * must agree with the header afterwards. Growing the chain saves the new page first and links it
 * after the old last page second. The walk loads one page at a time, and the two collecting
 * functions at the end are built on it.
 */
#include "quor/core/index/entry_chain.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <utility>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/page/page_buffers.h"
#include "quor/core/util/bytes.h"

namespace quor::core::index {
namespace {

constexpr uint32_t EntriesOffset = IndexEntryPageLayout::EntriesOffset;

// Wraps ErrCorrupt, so callers can test for damage with Is while the message still names the page,
// the field and the value found.
Error corrupt(uint32_t pageID, const char* field, unsigned long long value) {
  return Error::Wrapf(ErrCorrupt, "index entry page %u: %s %llu: ", pageID, field, value);
}

// Inserts `entry` (zero-padded to `e` bytes) among the `n` entries of `e` bytes at
// `base`, before the first whose first `cmpLen` bytes are not less than its own.
void insertSorted(uint8_t* base, uint32_t n, size_t e, std::span<const uint8_t> entry,
                  uint32_t cmpLen) {
  // An entry longer than `e` is cut to `e` bytes here, and a shorter one ends in zeros, which take
  // part in the comparison when `cmpLen` reaches them.
  util::Bytes fresh(e, 0);
  std::copy_n(entry.begin(), std::min<size_t>(entry.size(), e), fresh.begin());
  // The first position whose key is not less than the new key.
  uint32_t lo = 0;
  // With keys 10, 20, 20, 30 and a new 20, mid goes 2, 1, 0 and the search ends at lo = 1, ahead
  // of both equal keys.
  uint32_t hi = n;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (std::memcmp(base + size_t{mid} * e, fresh.data(), cmpLen) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // The regions overlap, so this must be memmove. The caller guarantees space for entry n + 1;
  // when lo equals n nothing moves and the entry is appended.
  std::memmove(base + (size_t{lo} + 1) * e, base + size_t{lo} * e, size_t{n - lo} * e);
  std::memcpy(base + size_t{lo} * e, fresh.data(), e);
}

// The header fields Save writes: count, used size and next page.
void writeHead(std::span<uint8_t> page, uint32_t count, uint16_t entryLen, uint32_t next) {
  util::StoreLE32(page.data() + IndexHead::CountOffset, count);
  // Load accepts a page only if UseSize equals exactly this sum, so the count and the used size
  // have to change together.
  SetUseSize(page, EntriesOffset + count * entryLen);
  SetNextPage(page, next);
}

}  // namespace

// Checks nothing itself: Load has already validated the header these fields are copied from.
IndexEntryPage::IndexEntryPage(uint32_t pageID, PageImage image)
    : pageID_(pageID), image_(std::move(image)) {
  const IndexHead head = IndexHead::Read(*image_);
  next_ = head.Hdr.NextPage;
  entryLen_ = head.EntryLen;
  count_ = head.Count;
}

Result<IndexEntryPage> IndexEntryPage::Load(PageStore& handle, uint32_t pageID) {
  if (pageID == NoPage) return corrupt(pageID, "page number", 0);
  Result<BorrowedPage> borrowed = handle.BorrowPage(pageID);
  if (!borrowed.ok()) return Error::Wrapf(borrowed.error(), "index entry page %u: ", pageID);
  const PageImage& image = borrowed->Image;
  if (image == nullptr || image->size() != PageSize) {
    return corrupt(pageID, "image size", image == nullptr ? 0 : image->size());
  }
  const IndexHead head = IndexHead::Read(*image);
  if (head.Hdr.Type != IndexDataIndex) return corrupt(pageID, "Type", head.Hdr.Type);
  if (head.Hdr.PageID != pageID) return corrupt(pageID, "PageID", head.Hdr.PageID);
  if (head.Hdr.PrePage != NoPage) return corrupt(pageID, "PrePage", head.Hdr.PrePage);
  if (head.IsLeaf != IndexEntryPageLayout::IsLeafValue) {
    return corrupt(pageID, "IsLeaf", head.IsLeaf);
  }
  // A zero length must be refused before the count check below divides by it.
  if (head.EntryLen == 0 || head.EntryLen > IndexEntryPageLayout::EntryArea) {
    return corrupt(pageID, "EntryLen", head.EntryLen);
  }
  // With 100-byte entries and an area of 16352 bytes, 163 entries pass and 164 are refused. This
  // bound also keeps the multiplication below from wrapping; a count of 0 is valid.
  if (head.Count > IndexEntryPageLayout::EntryArea / head.EntryLen) {
    return corrupt(pageID, "Count", head.Count);
  }
  const uint32_t used = EntriesOffset + head.Count * head.EntryLen;
  if (head.Hdr.UseSize != used) return corrupt(pageID, "UseSize", head.Hdr.UseSize);
  return IndexEntryPage(pageID, std::move(borrowed->Image));
}

// Copies at most once between saves: later calls return the same buffer, and data() reads from it
// as soon as it exists.
uint8_t* IndexEntryPage::mutableData() {
  // The shared image may be held by the pool and other readers: change a copy.
  if (!own_) {
    own_ = NewPageBuffer();
    std::copy(image_->begin(), image_->end(), own_->begin());
  }
  return own_->data();
}

// The product is taken in 64 bits so that it cannot wrap. With 100-byte entries, a page holding
// 162 has room for one more and a page holding 163 has none.
bool IndexEntryPage::HasRoom() const {
  return EntriesOffset + static_cast<uint64_t>(entryLen_) * (count_ + 1) <= PageSize;
}

std::span<uint8_t> IndexEntryPage::Entries() {
  return std::span<uint8_t>(mutableData() + EntriesOffset, static_cast<size_t>(count_) * entryLen_);
}

std::span<const uint8_t> IndexEntryPage::Entries() const {
  return std::span<const uint8_t>(data() + EntriesOffset, static_cast<size_t>(count_) * entryLen_);
}

// Writing past the last entry here does not raise count_, and Save derives both the stored count
// and the used size from count_.
std::span<uint8_t> IndexEntryPage::EntryArea() {
  return std::span<uint8_t>(mutableData() + EntriesOffset, IndexEntryPageLayout::EntryArea);
}

std::span<uint8_t> IndexEntryPage::Entry(uint32_t i) {
  return std::span<uint8_t>(mutableData() + EntriesOffset + size_t{i} * entryLen_, entryLen_);
}

std::span<const uint8_t> IndexEntryPage::Entry(uint32_t i) const {
  return std::span<const uint8_t>(data() + EntriesOffset + size_t{i} * entryLen_, entryLen_);
}

// Only the cached count grows here; the header in the image keeps the old one until Save writes
// it.
void IndexEntryPage::insertEntrySorted(std::span<const uint8_t> entry, uint32_t cmpLen) {
  insertSorted(mutableData() + EntriesOffset, count_, entryLen_, entry, cmpLen);
  ++count_;
}

Status IndexEntryPage::Save(PageStore& handle) {
  writeHead(std::span<uint8_t>(mutableData(), PageSize), count_, entryLen_, next_);
  // The move leaves own_ null, so the next change starts from a fresh copy instead of writing into
  // a buffer now shared with the pool.
  image_ = std::move(own_);  // no copy: the buffer becomes the shared image
  return handle.SaveImage(pageID_, image_, /*rowsChecked=*/false);
}

// SetNext alters next_ without making a copy, so a pending link shows up only as a difference from
// the header. Without that comparison, an in-place edit could leave the link unsaved.
bool IndexEntryPage::changeInPlace(PageStore& handle, PageChange change) {
  // A page with changes of its own saves them through its copy; only a page that
  // still shows its pool image whole may change that image.
  if (own_ || IndexHead::Read(*image_).Hdr.NextPage != next_) return false;
  // Entry pages carry no rows: the pool's "rows checked" mark means nothing for them.
  return handle.ChangePageInPlace(pageID_, image_, /*rowsChecked=*/false, change);
}

// The entry is overwritten where it stands and nothing is re-sorted, so a caller that changes key
// bytes must keep the page's order itself.
Status IndexEntryPage::SetEntryAndSave(PageStore& handle, uint32_t i,
                                       std::span<const uint8_t> entry) {
  assert(i < count_ && entry.size() == entryLen_);
  const size_t at = EntriesOffset + size_t{i} * entryLen_;
  if (changeInPlace(handle, [&](PageSpan image) {
        std::copy(entry.begin(), entry.end(), image.data() + at);
      })) {
    return OkStatus();
  }
  std::copy(entry.begin(), entry.end(), mutableData() + at);
  return Save(handle);
}

Status IndexEntryPage::InsertEntrySortedAndSave(PageStore& handle, std::span<const uint8_t> entry,
                                                uint32_t cmpLen) {
  assert(HasRoom() && cmpLen <= entryLen_);
  // count_ itself must stay unchanged until the in-place path succeeds, because the fallback
  // shifts count_ entries and then raises it on its own.
  const uint32_t count = count_ + 1;
  // The whole insert in one step: the pool never holds the entry without the count
  // and used size that take it in.
  if (changeInPlace(handle, [&](PageSpan image) {
        insertSorted(image.data() + EntriesOffset, count_, entryLen_, entry, cmpLen);
        writeHead(image, count, entryLen_, next_);
      })) {
    count_ = count;
    return OkStatus();
  }
  insertEntrySorted(entry, cmpLen);
  return Save(handle);
}

Status IndexEntryPage::SetNextAndSave(PageStore& handle, uint32_t next) {
  // next_ is assigned after this call on purpose: changeInPlace compares it with the header, and
  // setting it earlier would look like an unsaved change and force the copying path.
  const bool done = changeInPlace(handle, [&](PageSpan image) { SetNextPage(image, next); });
  next_ = next;
  return done ? OkStatus() : Save(handle);
}

namespace {

// The upper bound also makes the later narrowing of the size to 16 bits lossless, and an empty
// entry would give a length that Load refuses.
Status checkNewEntry(std::span<const uint8_t> entry) {
  if (entry.empty() || entry.size() > IndexEntryPageLayout::EntryArea) {
    return Error::Format("index entry of %zu bytes does not fit an index entry page", entry.size());
  }
  return OkStatus();
}

// Allocates and saves a page holding `entry` alone; its number.
Result<uint32_t> saveNewIndexPage(PageStore& handle, std::span<const uint8_t> entry) {
  Result<uint32_t> id = handle.AllocatePage();
  if (!id.ok()) return id.error();
  std::shared_ptr<util::Bytes> buf = NewZeroedPageBuffer();
  IndexHead head;
  head.Hdr.Type = IndexDataIndex;
  head.Hdr.PageID = *id;
  // Must match what Load recomputes for a count of 1: a 100-byte entry gives EntryLen 100 and
  // UseSize EntriesOffset + 100.
  head.Hdr.UseSize = EntriesOffset + static_cast<uint32_t>(entry.size());
  head.EntryLen = static_cast<uint16_t>(entry.size());
  head.Count = 1;
  head.IsLeaf = IndexEntryPageLayout::IsLeafValue;
  head.Write(*buf);
  std::copy(entry.begin(), entry.end(), buf->begin() + EntriesOffset);
  // The buffer becomes the page's image as it is: nobody else holds it.
  QUOR_RETURN_IF_ERROR(handle.SaveImage(*id, std::move(buf), /*rowsChecked=*/false));
  return *id;
}

}  // namespace

// An empty chain ignores `lastIdxPageID`. The entry is checked first, so an unusable one fails
// before any page is read or allocated.
Result<uint32_t> writeToNewIndexPage(PageStore& handle, uint32_t& entryPage,
                                     std::span<const uint8_t> entry, uint32_t lastIdxPageID) {
  QUOR_RETURN_IF_ERROR(checkNewEntry(entry));
  if (entryPage == NoPage) {
    Result<uint32_t> id = saveNewIndexPage(handle, entry);
    if (id.ok()) entryPage = *id;
    return id;
  }
  Result<IndexEntryPage> last = IndexEntryPage::Load(handle, lastIdxPageID);
  if (!last.ok()) return last.error();
  return linkNewIndexPage(handle, *last, entry);
}

Result<uint32_t> linkNewIndexPage(PageStore& handle, IndexEntryPage& last,
                                  std::span<const uint8_t> entry) {
  QUOR_RETURN_IF_ERROR(checkNewEntry(entry));
  // The last page is checked before anything is allocated.
  if (last.NextPage() != NoPage) {
    return corrupt(last.PageID(), "NextPage of the chain's last page", last.NextPage());
  }
  // The new page is saved before `last` points to it, so a failure up to here leaves the chain
  // ending where it did.
  Result<uint32_t> id = saveNewIndexPage(handle, entry);
  if (!id.ok()) return id.error();
  QUOR_RETURN_IF_ERROR(last.SetNextAndSave(handle, *id));
  return *id;
}

Status WalkEntryChain(PageStore& handle, uint32_t first,
                      const std::function<Result<bool>(IndexEntryPage&)>& visit) {
  std::unordered_set<uint32_t> seen;
  for (uint32_t pid = first; pid != NoPage;) {
    // Tested before the page is loaded or visited again. For a chain 5, 7, 5 the visitor sees 5
    // and 7, then the walk fails naming page 5.
    if (!seen.insert(pid).second) {
      return Error::Wrapf(ErrCorrupt,
                          "index entry chain from page %u: page %u is reached twice: ", first, pid);
    }
    Result<IndexEntryPage> page = IndexEntryPage::Load(handle, pid);
    if (!page.ok()) return page.error();
    Result<bool> more = visit(*page);
    if (!more.ok()) return more.error();
    if (!*more) return OkStatus();
    // Read after the visit, so a link the visitor changed is followed. It also works when the
    // visitor moved the page away, as LoadEntryChain does, because moving an integer member leaves
    // its value in place.
    pid = page->NextPage();
  }
  return OkStatus();
}

// Each returned page keeps hold of its image, so the whole chain stays in memory while the vector
// lives. On an error the pages gathered so far are dropped.
Result<std::vector<IndexEntryPage>> LoadEntryChain(PageStore& handle, uint32_t first) {
  std::vector<IndexEntryPage> pages;
  QUOR_RETURN_IF_ERROR(WalkEntryChain(handle, first, [&pages](IndexEntryPage& page) {
    pages.push_back(std::move(page));
    return true;
  }));
  return pages;
}

// Loads and checks each page even though just its number is kept, since the next link is found in
// the page itself.
Result<std::vector<uint32_t>> EntryChainPages(PageStore& handle, uint32_t first) {
  std::vector<uint32_t> ids;
  QUOR_RETURN_IF_ERROR(WalkEntryChain(handle, first, [&ids](IndexEntryPage& page) {
    ids.push_back(page.PageID());
    return true;
  }));
  return ids;
}

}  // namespace quor::core::index
