#include "quor/core/pooled_page_store.h"

#include <memory>
#include <utility>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/pool/buffer_pool.h"

namespace quor::core {

// Every page a structure links to has been handed out: a link at or past
// NextFreePage (or to page 0 or 1) is damage, refused here for every reader. The
// in-memory header counts the pages handed out since the last commit too.
Status PooledPageStore::checkAllocated(uint32_t pageID) const {
  if (header_.IsAllocated(pageID)) return OkStatus();
  return Error::Wrapf(ErrCorrupt, "page %u: not an allocated page (next free page %u): ", pageID,
                      header_.NextFreePage);
}

Status PooledPageStore::ReadPage(uint32_t pageID, PageSpan buf) {
  QUOR_RETURN_IF_ERROR(checkAllocated(pageID));
  return file_.ReadPage(pageID, buf);
}

Status PooledPageStore::SavePage(uint32_t pageID, ConstPageSpan image) {
  return file_.WritePage(pageID, image);
}

Result<BorrowedPage> PooledPageStore::borrow(uint32_t pageID, bool once) {
  QUOR_RETURN_IF_ERROR(checkAllocated(pageID));
  pool::BufferPool* bp = file_.Pool();
  if (bp == nullptr) {
    auto fresh = std::make_shared<util::Bytes>(PageSize);
    QUOR_RETURN_IF_ERROR(file_.ReadPage(pageID, *fresh));
    return BorrowedPage{std::move(fresh), false};
  }
  return once ? bp->BorrowOnce(pageID) : bp->Borrow(pageID);
}

void PooledPageStore::WillReadPages(std::span<const uint32_t> pageIDs) {
  if (!pageIDs.empty()) file_.WillReadPages(pageIDs);
}

Status PooledPageStore::SaveImage(uint32_t pageID, PageImage image, bool rowsChecked) {
  pool::BufferPool* bp = file_.Pool();
  // File::WritePage refuses what a read-only file or a bad page number must not
  // get; only the pooled case skips it, so it checks the same here.
  if (bp == nullptr || readOnly_ || pageID == NoPage || image->size() != PageSize) {
    return file_.WritePage(pageID, *image);
  }
  return bp->WriteImage(pageID, std::move(image), rowsChecked);
}

void PooledPageStore::MarkRowsChecked(uint32_t pageID, const PageImage& image) {
  if (pool::BufferPool* bp = file_.Pool()) bp->MarkRowsChecked(pageID, image);
}

// Only a pooled, writable file changes images in place; the caller's image is
// passed on by reference, so the pool counts the caller's one pointer.
bool PooledPageStore::ChangeInPlace(std::span<const HeldPageChange> changes) {
  pool::BufferPool* bp = file_.Pool();
  if (bp == nullptr || readOnly_) return false;
  return bp->ChangeInPlace(changes);
}

bool PooledPageStore::IsCurrentImage(uint32_t pageID, const PageImage& held) {
  const pool::BufferPool* bp = file_.Pool();
  return bp != nullptr && bp->IsCurrent(pageID, held);
}

// Allocations and releases change only the in-memory header; the file's header
// follows at the next commit, through the log. Pages handed out since then are in
// no committed page, so a crash may forget them. Writing the header at once
// instead would let a crash leave a free-list head whose link never reached the
// file.
uint32_t PooledPageStore::NewPage() {
  // Every change is refused before it allocates; this is the last guard.
  if (readOnly_) return NoPage;
  return header_.newPageWithReader(
      [this](uint32_t page, PageSpan buf) { return file_.ReadPage(page, buf); });
}

void PooledPageStore::FreePage(uint32_t pageID) {
  if (readOnly_) return;
  static_cast<void>(header_.recyclePage(
      pageID, [this](uint32_t page, ConstPageSpan buf) { return file_.WritePage(page, buf); }));
}

}  // namespace quor::core
