// Index entry pages and their chain, shared by the time and the composite index.
//
// An index's entry page (its catalog record's EntryPage) is the first page of a
// singly linked chain of index entry pages (layout in page/layout.h,
// IndexEntryPageLayout). Pages are added only at the end. Each page keeps its own
// fixed-length entries in key order; the chain as a whole is not ordered.
//
// Every page is checked when it is loaded: its type, its own number, the unused
// PrePage link, the leaf mark, the entry length and the count against the page
// and the used size. A walk that comes back to a page it has visited is damage:
// ErrCorrupt naming the page, so no walk runs for ever on a damaged file.
//
// Stateless functions; an IndexEntryPage is a view of one page owned by its holder and
// used by one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/page/layout.h"
#include "quor/core/page/page_image.h"
#include "quor/core/page/page_store.h"
#include "quor/core/util/bytes.h"

namespace quor::core::index {

// One checked index entry page. A loaded page reads the pool's shared image without
// a copy; its first change (a mutable accessor, insertEntrySorted, Save) copies the
// image into a buffer of its own, which Save hands to the pool without another
// copy. Count, NextPage and UseSize reach the image only through Save. Views taken
// from the const accessors stay valid while the page lives, even across a later
// change; views from the mutable ones stay valid until the next Save.
// SetEntryAndSave and InsertEntrySortedAndSave alone may change the pool's image in
// place, when nobody else holds it; views of the image then show the change.
class IndexEntryPage {
 public:
  // Reads page `pageID` and checks it (see the file comment). Every error names
  // the page: the read's error kept as the cause, or ErrCorrupt naming the field.
  static Result<IndexEntryPage> Load(PageStore& handle, uint32_t pageID);

  uint32_t PageID() const { return pageID_; }
  uint32_t NextPage() const { return next_; }
  uint16_t EntryLen() const { return entryLen_; }
  uint32_t Count() const { return count_; }
  // Whether one more entry of this page's length fits.
  bool HasRoom() const;

  // The Count() x EntryLen() bytes of the entries; with room, the entry area up to
  // the page end. The mutable ones make the page's own copy first.
  std::span<uint8_t> Entries();
  std::span<const uint8_t> Entries() const;
  std::span<uint8_t> EntryArea();
  // Entry i (i < Count()), as a view into the image, valid while the page lives.
  std::span<uint8_t> Entry(uint32_t i);
  std::span<const uint8_t> Entry(uint32_t i) const;

  // Inserts `entry` (its first EntryLen() bytes, zero-padded when shorter) before
  // the first entry whose first `cmpLen` bytes are not less than the new one's,
  // compared as unsigned bytes: equal keys keep the newest first. Requires
  // HasRoom() and cmpLen <= EntryLen().
  void insertEntrySorted(std::span<const uint8_t> entry, uint32_t cmpLen);

  // Writes the count, used size and next page into the image and hands it to the
  // pool (PageStore::SaveImage, no copy when the page holds changes of its own).
  Status Save(PageStore& handle);
  // Writes `entry` (EntryLen() bytes) over entry i (i < Count()) and saves the page,
  // without copying it when it can: a page with no unsaved change whose image
  // nobody but the pool and this page holds takes the entry in place in the pool
  // (ChangePageInPlace), and the page views the changed image; otherwise the
  // page's own copy takes it and is saved. The in-place change cannot fail and
  // leaves the page whole; only the copy's save can fail, with its error. Use it
  // where a Save would end the change and nothing after it may undo it.
  Status SetEntryAndSave(PageStore& handle, uint32_t i, std::span<const uint8_t> entry);
  // insertEntrySorted followed by Save, in place when it can like SetEntryAndSave
  // (the entry, the count and the used size in one step). Requires what
  // insertEntrySorted requires, and that `entry` does not view this page's image.
  Status InsertEntrySortedAndSave(PageStore& handle, std::span<const uint8_t> entry,
                                  uint32_t cmpLen);

  // Links the page to `next` (NextPage) in the image; Save writes it.
  void SetNext(uint32_t next) { next_ = next; }
  // SetNext followed by Save, in place when it can like SetEntryAndSave: linking a
  // new page after the chain's last one then copies no page.
  Status SetNextAndSave(PageStore& handle, uint32_t next);

 private:
  IndexEntryPage(uint32_t pageID, PageImage image);

  const uint8_t* data() const { return own_ ? own_->data() : image_->data(); }
  // The image for a change: the page's own buffer, made from the shared image first.
  uint8_t* mutableData();
  // Runs `change` on the pool's image in place when the page has no unsaved change
  // and nobody else holds the image; false when it did not run.
  bool changeInPlace(PageStore& handle, PageChange change);

  uint32_t pageID_ = 0;
  uint32_t next_ = 0;
  uint16_t entryLen_ = 0;
  uint32_t count_ = 0;
  // The shared image the page was loaded from or last saved as (PageSize bytes).
  PageImage image_;
  // The image while the page has unsaved changes, held by nobody else; else null.
  std::shared_ptr<util::Bytes> own_;
};

// Starts a new index entry page holding `entry` alone (EntryLen = entry.size(),
// which must lie in 1..16352), saves it and returns its number. When `entryPage` is
// 0 the new page starts the chain and is stored there; otherwise it is linked
// after `lastIdxPageID`, which must be the chain's last page (loaded, checked and
// saved again). Fails with ErrNoPageLeft, the error of that last page, or a save
// error; on failure `entryPage` is untouched.
Result<uint32_t> writeToNewIndexPage(PageStore& handle, uint32_t& entryPage,
                                     std::span<const uint8_t> entry, uint32_t lastIdxPageID);
// writeToNewIndexPage after `last`, the chain's last page as the caller holds it
// (its NextPage must be 0; it is not read again). The link is made with
// SetNextAndSave. Fails with ErrCorrupt naming `last` when it is linked already,
// ErrNoPageLeft, or a save error; nothing is allocated before `last` is checked.
Result<uint32_t> linkNewIndexPage(PageStore& handle, IndexEntryPage& last,
                                  std::span<const uint8_t> entry);

// Calls visit(page) for each page of the chain from `first` (0: none) until visit
// returns false or an error, which is returned unchanged. Fails with a page's load
// error, or with ErrCorrupt naming a page the walk reaches a second time.
Status WalkEntryChain(PageStore& handle, uint32_t first,
                      const std::function<Result<bool>(IndexEntryPage&)>& visit);

// Every page of the chain, loaded, in chain order; fails like WalkEntryChain.
Result<std::vector<IndexEntryPage>> LoadEntryChain(PageStore& handle, uint32_t first);

// The page numbers of the chain, in chain order; fails like WalkEntryChain.
Result<std::vector<uint32_t>> EntryChainPages(PageStore& handle, uint32_t first);

}  // namespace quor::core::index
