// The page store: the one interface through which every page-based structure
// allocates, releases, saves and reads pages. The database owns its store (over the
// file and the buffer pool) and every structure below it holds a reference; no
// structure below the database sees the file or the buffer pool directly. Tests
// implement the same interface over a map of pages.
//
// Four operations are required; the others have defaults built from those four
// that copy where a pooled store shares, so a store that only reads and saves
// pages is complete. Every write passes through the store (SavePage, SaveImage,
// ChangeInPlace, FreePage), so a store may keep the image a write replaces until
// the operation or transaction that wrote it ends, and may hold a released page
// back until the next commit; the structures need not change for either.
//
// A store is not copied: structures keep a reference (or a pointer where they must
// be reassignable) and the owner keeps the store alive while they use it. Not
// thread-safe unless an implementation says so.
#pragma once

#include <cstdint>
#include <span>

#include "quor/core/base/errors.h"
#include "quor/core/base/sentinel_errors.h"
#include "quor/core/page/layout.h"
#include "quor/core/page/page_image.h"

namespace quor::core {

class PageStore {
 public:
  virtual ~PageStore() = default;

  // Allocates a page ID (head of the free list, else the end of the file) and
  // records the allocation. The page's content is not touched. Returns NoPage when
  // no page number is left (see AllocatePage).
  virtual uint32_t NewPage() = 0;
  // Gives a page back (at the head of the free list).
  virtual void FreePage(uint32_t pageID) = 0;
  // Stores a copy of a page image as a dirty page; the file gets it at the next commit.
  virtual Status SavePage(uint32_t pageID, ConstPageSpan image) = 0;
  // Fills the buffer with the page's current image.
  virtual Status ReadPage(uint32_t pageID, PageSpan buf) = 0;

  // The page's current image, shared without a copy where the store can. The
  // image stays valid and unchanged while the caller holds it. Default: a fresh
  // image filled by ReadPage, never marked as checked.
  virtual Result<BorrowedPage> BorrowPage(uint32_t pageID);
  // BorrowPage for a page the caller reads once, which a pool caches as the first
  // to evict (BufferPool::BorrowOnce). Default: BorrowPage.
  virtual Result<BorrowedPage> BorrowPageOnce(uint32_t pageID) { return BorrowPage(pageID); }
  // A hint that the pages (ascending IDs) are about to be read, which may start
  // reading them from the file ahead of the reads. It never fails and changes
  // nothing a read returns. Default: nothing.
  virtual void WillReadPages(std::span<const uint32_t> /*pageIDs*/) {}
  // Stores `image` (never null, PageSize bytes, never changed afterwards) as the
  // page's dirty image, without a copy where the store can; `rowsChecked` says the
  // caller vouches for the rows it holds. Default: SavePage (a copy).
  virtual Status SaveImage(uint32_t pageID, PageImage image, bool rowsChecked);
  // Records that the rows of `image` were checked, if it is still the page's
  // image. Default: nothing.
  virtual void MarkRowsChecked(uint32_t /*pageID*/, const PageImage& /*image*/) {}
  // Changes the pages' current images where they lie, all or none (at most four
  // distinct pages), when the caller holds each (from BorrowPage, or saved with
  // SaveImage) and nobody else but the store does (BufferPool::ChangeInPlace).
  // True means every change ran on the store's image, the pages are dirty and the
  // caller's held images show the changes; false means nothing ran and the caller
  // changes copies and saves them instead. Default: false.
  //
  // The change is visible to the next reader at once, with no save to wait for:
  // use it only for a change that cannot fail part-way and leaves the page whole,
  // at a point of the operation after which nothing that could fail is meant to
  // undo it (an operation that fails leaves its saved pages saved, and so this
  // one). Callers run inside a database operation, which no other operation or
  // commit overlaps. Each change's RowsChecked vouches for the rows of its page
  // as the change leaves them.
  virtual bool ChangeInPlace(std::span<const HeldPageChange> /*changes*/) { return false; }
  // Whether `held`, an image of page `pageID` the caller holds (from BorrowPage or
  // a save of its own), is still the page's current image: true means nothing has
  // replaced the page since, so the image says what the page holds; false says
  // nothing either way. Default: false.
  virtual bool IsCurrentImage(uint32_t /*pageID*/, const PageImage& /*held*/) { return false; }

  // ChangeInPlace for one page.
  bool ChangePageInPlace(uint32_t pageID, const PageImage& held, bool rowsChecked,
                         PageChange change);
  // NewPage, with running out of page numbers (NoPage) as ErrNoPageLeft.
  Result<uint32_t> AllocatePage();

 protected:
  // Structures never copy a store (they hold a reference); a concrete store may
  // choose to be copied.
  PageStore() = default;
  PageStore(const PageStore&) = default;
  PageStore& operator=(const PageStore&) = default;
};

// A store that passes every operation to another one, which must outlive it; the
// base of stores that change one operation of another.
class ForwardingPageStore : public PageStore {
 public:
  explicit ForwardingPageStore(PageStore& base) : base_(base) {}

  uint32_t NewPage() override { return base_.NewPage(); }
  void FreePage(uint32_t pageID) override { base_.FreePage(pageID); }
  Status SavePage(uint32_t pageID, ConstPageSpan image) override {
    return base_.SavePage(pageID, image);
  }
  Status ReadPage(uint32_t pageID, PageSpan buf) override { return base_.ReadPage(pageID, buf); }
  Result<BorrowedPage> BorrowPage(uint32_t pageID) override { return base_.BorrowPage(pageID); }
  Result<BorrowedPage> BorrowPageOnce(uint32_t pageID) override {
    return base_.BorrowPageOnce(pageID);
  }
  void WillReadPages(std::span<const uint32_t> pageIDs) override { base_.WillReadPages(pageIDs); }
  Status SaveImage(uint32_t pageID, PageImage image, bool rowsChecked) override {
    return base_.SaveImage(pageID, std::move(image), rowsChecked);
  }
  void MarkRowsChecked(uint32_t pageID, const PageImage& image) override {
    base_.MarkRowsChecked(pageID, image);
  }
  bool ChangeInPlace(std::span<const HeldPageChange> changes) override {
    return base_.ChangeInPlace(changes);
  }
  bool IsCurrentImage(uint32_t pageID, const PageImage& held) override {
    return base_.IsCurrentImage(pageID, held);
  }

 protected:
  PageStore& base() const { return base_; }

 private:
  PageStore& base_;
};

// A view of a store whose BorrowPage lends pages the way BorrowPageOnce does, for
// code that loads pages through BorrowPage (DataPage::Load) but reads each of them
// once. Everything else passes to the store, which must outlive the view. Copies
// refer to the same store.
class ReadOnceStore final : public ForwardingPageStore {
 public:
  explicit ReadOnceStore(PageStore& base) : ForwardingPageStore(base) {}

  Result<BorrowedPage> BorrowPage(uint32_t pageID) override {
    return base().BorrowPageOnce(pageID);
  }
};

}  // namespace quor::core
