// HeapPage: the in-memory image of one page that holds schema blocks (a heap page
// or a schema overflow page), with the page store used to read and save it. The
// image is the common 20-byte page header followed by 16364 bytes of data, stored
// on disk byte for byte.
//
// A HeapPage owns its image. Spans returned by Get stay valid while the HeapPage
// lives and is not moved from. Not thread-safe; one caller at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "quor/core/base/errors.h"
#include "quor/core/page/layout.h"
#include "quor/core/page/page_store.h"

namespace quor::core {

class HeapPage {
 public:
  HeapPage(PageStore& handle, uint32_t page_id, std::unique_ptr<PageBuf> image);

  // The page image itself, writable.
  PageSpan Get() { return PageSpan(*image_); }
  ConstPageSpan Get() const { return ConstPageSpan(*image_); }
  uint32_t PageID() const { return pageID_; }
  // Hands the image to the store.s SavePage under the page's number.
  Status Save() const;

 private:
  PageStore* handle_;  // the store the page was read from or made in; outlives the page
  uint32_t pageID_;
  std::unique_ptr<PageBuf> image_;  // never null
};

// Takes a page number from handle.NewPage and builds an image with the given page
// type, that PageID and UseSize 20, all else zero. Writes nothing. ErrNoPageLeft
// when no page number is left.
Result<HeapPage> NewHeapPage(PageStore& handle, uint8_t page_type);

// Reads page `page_id` through handle.ReadPage; returns the read error when it fails.
Result<HeapPage> LoadHeapPage(PageStore& handle, uint32_t page_id);

}  // namespace quor::core
