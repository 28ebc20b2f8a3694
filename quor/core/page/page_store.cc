/*
 * Default page operations built on the store's virtual ReadPage, SavePage, NewPage and
 * ChangeInPlace, so overriding those also changes what these do.
 */
#include "quor/core/page/page_store.h"

#include <memory>
#include <utility>

namespace quor::core {

Result<BorrowedPage> PageStore::BorrowPage(uint32_t pageID) {
  auto fresh = std::make_shared<util::Bytes>(PageSize);
  // A failed read returns here, and the new buffer is freed with it.
  QUOR_RETURN_IF_ERROR(ReadPage(pageID, PageSpan(fresh->data(), PageSize)));
  return BorrowedPage{std::move(fresh), false};
}

Status PageStore::SaveImage(uint32_t pageID, PageImage image, bool /*rowsChecked*/) {
  return SavePage(pageID, ConstPageSpan(image->data(), PageSize));
}

bool PageStore::ChangePageInPlace(uint32_t pageID, const PageImage& held, bool rowsChecked,
                                  PageChange change) {
  const HeldPageChange one{pageID, &held, rowsChecked, change};
  // A store that leaves ChangeInPlace at its default answers false here.
  return ChangeInPlace(std::span<const HeldPageChange>(&one, 1));
}

Result<uint32_t> PageStore::AllocatePage() {
  uint32_t id = NewPage();
  if (id == NoPage) return ErrNoPageLeft;
  return id;
}

}  // namespace quor::core
