/*
 * Creates or loads a page image and saves it on request; a HeapPage owns its image but only points
 * at the store, which must outlive it.
 */
#include "quor/core/catalog/heap_page.h"

#include <utility>

namespace quor::core {

HeapPage::HeapPage(PageStore& handle, uint32_t page_id, std::unique_ptr<PageBuf> image)
    : handle_(&handle), pageID_(page_id), image_(std::move(image)) {}

Status HeapPage::Save() const { return handle_->SavePage(pageID_, Get()); }

Result<HeapPage> NewHeapPage(PageStore& handle, uint8_t page_type) {
  Result<uint32_t> page_id = handle.AllocatePage();
  if (!page_id.ok()) return page_id.error();
  // The new image is not saved here; the caller has to call Save.
  return HeapPage(handle, *page_id, NewPageImage(page_type, *page_id, PageHdrSize));
}

Result<HeapPage> LoadHeapPage(PageStore& handle, uint32_t page_id) {
  auto image = std::make_unique<PageBuf>();
  image->fill(0);
  QUOR_RETURN_IF_ERROR(handle.ReadPage(page_id, PageSpan(*image)));
  return HeapPage(handle, page_id, std::move(image));
}

}  // namespace quor::core
