// The page handle: four callbacks through which every page-based structure
// allocates, releases, saves and reads pages. The database wires them when it opens;
// no structure below the database sees the file or the buffer pool directly.
//
// The handle is a small value copied into every page-owning object. Its callbacks
// refer to the database's header and file and are valid while the database is open.
#pragma once

#include <functional>
#include <span>

#include "quor/core/base/errors.h"
#include "quor/core/base/sentinel_errors.h"
#include "quor/core/page/layout.h"
#include "quor/core/page/page_image.h"

namespace quor::core {

struct HandleDb {
  // Allocates a page ID (head of the free list, else the end of the file) and
  // records the allocation in the header. The page's content is not touched.
  // Returns 0 when no page number is left (see AllocatePage).
  std::function<uint32_t()> NewPage;
  // Puts a page at the head of the free list.
  std::function<void(uint32_t)> FreePage;
  // Stores a copy of a page image as a dirty page; the file gets it at the next commit.
  std::function<Status(uint32_t, ConstPageSpan)> SavePage;
  // Fills the buffer with the page's current image.
  std::function<Status(uint32_t, PageSpan)> ReadPage;
  // Optional, with SaveImage and MarkRowsChecked: the page's current image shared
  // without a copy (see BorrowedPage). Use the free functions below, which fall back
  // to ReadPage and SavePage when these are not set.
  std::function<Result<BorrowedPage>(uint32_t)> BorrowPage;
  // Optional: BorrowPage for a page the caller reads once, which the pool caches
  // as the first to evict (BufferPool::BorrowOnce). Use BorrowPageOnce below, which
  // falls back to BorrowPage.
  std::function<Result<BorrowedPage>(uint32_t)> BorrowPageOnce;
  // Optional: a hint that the pages (ascending IDs) are about to be read, which
  // may start reading them from the file ahead of the reads. It never fails and
  // changes nothing a read returns. Use WillReadPages below.
  std::function<void(std::span<const uint32_t>)> WillReadPages;
  // Stores the image (never null, PageSize bytes, never changed afterwards) as the
  // page's dirty image without a copy; the flag vouches for the rows it holds.
  std::function<Status(uint32_t, PageImage, bool)> SaveImage;
  // Records that the rows of `image` were checked, if it is still the page's image.
  std::function<void(uint32_t, const PageImage&)> MarkRowsChecked;
  // Optional: changes the pages' current images where they lie, all or none, when
  // the caller holds each and nobody else but the pool does
  // (BufferPool::ChangeInPlace); false when it did not. Use ChangePageInPlace or
  // ChangePagesInPlace below, which answer false when it is not set.
  std::function<bool(std::span<const HeldPageChange>)> ChangeInPlace;
  // Optional: whether an image the caller holds is the page's current image in the
  // pool (BufferPool::IsCurrent). Use HoldsCurrentImage below, which answers false
  // when it is not set.
  std::function<bool(uint32_t, const PageImage&)> IsCurrentImage;
  // The database's choice of row layout: when set, the primary index appends a row
  // with a key above every key of its tree to the table's newest data page while
  // it fits, instead of giving each row a data page of its own.
  bool PackRows = false;
};

// The page's current image: handle.BorrowPage when set (no copy), else a fresh
// image filled by handle.ReadPage (never marked as checked). The image stays valid
// and unchanged while the caller holds it.
Result<BorrowedPage> BorrowPage(const HandleDb& handle, uint32_t pageID);

// handle.BorrowPageOnce when set, else BorrowPage(handle, pageID).
Result<BorrowedPage> BorrowPageOnce(const HandleDb& handle, uint32_t pageID);

// A copy of `handle` whose BorrowPage lends pages the way BorrowPageOnce does, for
// code that loads pages through BorrowPage (DataPage::Load) but reads each of them
// once and never saves through the copy.
HandleDb ReadOnceHandle(const HandleDb& handle);

// handle.WillReadPages when set; nothing otherwise.
void WillReadPages(const HandleDb& handle, std::span<const uint32_t> pageIDs);

// Stores `image` as the page's dirty image: handle.SaveImage when set (no copy),
// else handle.SavePage (a copy). `rowsChecked` says the caller vouches for the rows.
Status SavePageImage(const HandleDb& handle, uint32_t pageID, PageImage image,
                     bool rowsChecked = false);

// Changes page `pageID`'s image `held`, which the caller holds and got from
// BorrowPage (or saved with SavePageImage), without a copy: handle.ChangeInPlace
// when set, else false. True means change(bytes) ran on the pool's image, the page
// is dirty and the caller's `held` shows the change; false means nothing ran and
// the caller changes a copy and saves it instead.
//
// The change is visible to the next reader at once, with no save to wait for: use
// it only for a change that cannot fail part-way and leaves the page whole, at a
// point of the operation after which nothing that could fail is meant to undo it
// (an operation that fails leaves its saved pages saved, and so this one). Callers
// run inside a database operation, which no other operation or commit overlaps.
// `rowsChecked` vouches for the rows of the page as the change leaves them.
bool ChangePageInPlace(const HandleDb& handle, uint32_t pageID, const PageImage& held,
                       bool rowsChecked, PageChange change);

// ChangePageInPlace for several distinct pages at once, all or none (at most four):
// true means every change ran, false that none did.
bool ChangePagesInPlace(const HandleDb& handle, std::span<const HeldPageChange> changes);

// Whether `held`, an image of page `pageID` the caller holds (from BorrowPage or a
// save of its own), is still the page's current image: handle.IsCurrentImage when
// set, else false. True means nothing has replaced the page since, so the image
// says what the page holds; false says nothing either way.
bool HoldsCurrentImage(const HandleDb& handle, uint32_t pageID, const PageImage& held);

// handle.MarkRowsChecked when set; nothing otherwise.
void MarkRowsChecked(const HandleDb& handle, uint32_t pageID, const PageImage& image);

// handle.NewPage, with running out of page numbers (page 0) as ErrNoPageLeft.
inline Result<uint32_t> AllocatePage(const HandleDb& handle) {
  uint32_t id = handle.NewPage();
  if (id == NoPage) return ErrNoPageLeft;
  return id;
}

}  // namespace quor::core
