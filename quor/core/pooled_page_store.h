// PooledPageStore: the database's page store, over its file, the file's buffer
// pool and the in-memory header. Saved pages become dirty pages in the pool and
// reach the file at the next commit; reads share the pool's images. Allocations
// and releases change only the in-memory header, which the next commit writes.
//
// The database owns it and holds the file and the header it refers to for as long
// as the store lives. Not thread-safe: the database lock guards every use.
#pragma once

#include <cstdint>
#include <span>

#include "quor/core/page/page_store.h"
#include "quor/core/storage/file.h"
#include "quor/core/storage/header_page.h"

namespace quor::core {

class PooledPageStore final : public PageStore {
 public:
  // A store over `file` and `header`, which must outlive it. A read-only store
  // hands out no page, releases none and changes no image in place; its saves
  // reach File::WritePage, which refuses them.
  PooledPageStore(File& file, HeaderPage& header, bool readOnly)
      : file_(file), header_(header), readOnly_(readOnly) {}

  uint32_t NewPage() override;
  void FreePage(uint32_t pageID) override;
  Status SavePage(uint32_t pageID, ConstPageSpan image) override;
  Status ReadPage(uint32_t pageID, PageSpan buf) override;
  Result<BorrowedPage> BorrowPage(uint32_t pageID) override { return borrow(pageID, false); }
  Result<BorrowedPage> BorrowPageOnce(uint32_t pageID) override { return borrow(pageID, true); }
  void WillReadPages(std::span<const uint32_t> pageIDs) override;
  Status SaveImage(uint32_t pageID, PageImage image, bool rowsChecked) override;
  void MarkRowsChecked(uint32_t pageID, const PageImage& image) override;
  bool ChangeInPlace(std::span<const HeldPageChange> changes) override;
  bool IsCurrentImage(uint32_t pageID, const PageImage& held) override;

 private:
  // ErrCorrupt for a page the header has not handed out.
  Status checkAllocated(uint32_t pageID) const;
  // The page's current image from the pool, `once` for a page read once
  // (BufferPool::BorrowOnce); a fresh copy from the file when it has no pool.
  Result<BorrowedPage> borrow(uint32_t pageID, bool once);

  File& file_;
  HeaderPage& header_;
  const bool readOnly_;
};

}  // namespace quor::core
