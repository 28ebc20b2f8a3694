/*
 * Lets callers use a page handle without testing which optional callbacks are set. Loads and saves
 * fall back to ReadPage and SavePage, at the price of a copy; hints and row marks are dropped, and
 * requests for in-place changes or image comparisons answer false.
 */
#include "quor/core/page/page_handle.h"

namespace quor::core {

Result<BorrowedPage> BorrowPage(const HandleDb& handle, uint32_t pageID) {
  if (handle.BorrowPage) return handle.BorrowPage(pageID);
  auto fresh = std::make_shared<util::Bytes>(PageSize);
  QUOR_RETURN_IF_ERROR(handle.ReadPage(pageID, PageSpan(fresh->data(), PageSize)));
  return BorrowedPage{std::move(fresh), false};
}

Result<BorrowedPage> BorrowPageOnce(const HandleDb& handle, uint32_t pageID) {
  if (handle.BorrowPageOnce) return handle.BorrowPageOnce(pageID);
  return BorrowPage(handle, pageID);
}

HandleDb ReadOnceHandle(const HandleDb& handle) {
  HandleDb once = handle;
  // Without a read-once callback the copy keeps the BorrowPage it came with, so loads through it
  // work either way.
  if (once.BorrowPageOnce) once.BorrowPage = once.BorrowPageOnce;
  return once;
}

void WillReadPages(const HandleDb& handle, std::span<const uint32_t> pageIDs) {
  if (handle.WillReadPages && !pageIDs.empty()) handle.WillReadPages(pageIDs);
}

Status SavePageImage(const HandleDb& handle, uint32_t pageID, PageImage image, bool rowsChecked) {
  if (handle.SaveImage) return handle.SaveImage(pageID, std::move(image), rowsChecked);
  // The caller's word on the rows is lost here, since SavePage has no parameter for it.
  return handle.SavePage(pageID, ConstPageSpan(image->data(), PageSize));
}

bool ChangePageInPlace(const HandleDb& handle, uint32_t pageID, const PageImage& held,
                       bool rowsChecked, PageChange change) {
  // `one` and the pointer to `held` are good only during this call, so the callback must not keep
  // the span.
  const HeldPageChange one{pageID, &held, rowsChecked, change};
  return ChangePagesInPlace(handle, std::span<const HeldPageChange>(&one, 1));
}

bool ChangePagesInPlace(const HandleDb& handle, std::span<const HeldPageChange> changes) {
  return handle.ChangeInPlace && handle.ChangeInPlace(changes);
}

bool HoldsCurrentImage(const HandleDb& handle, uint32_t pageID, const PageImage& held) {
  return handle.IsCurrentImage && handle.IsCurrentImage(pageID, held);
}

void MarkRowsChecked(const HandleDb& handle, uint32_t pageID, const PageImage& image) {
  if (handle.MarkRowsChecked) handle.MarkRowsChecked(pageID, image);
}

}  // namespace quor::core
