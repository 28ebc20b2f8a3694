/*
 * Keeps page buffers between layouts, growing on demand and clearing only stale bytes.
 */
#include "quor/core/storage/log_page_buffers.h"

#include <algorithm>
#include <cassert>

namespace quor::core {

PageSpan LogPageBuffers::Begin(size_t i) {
  while (pages_.size() <= i) {
    pages_.push_back(buffer{std::make_unique<PageBuf>(), 0});  // made zero
  }
  return PageSpan(*pages_[i].page);
}

void LogPageBuffers::End(size_t i, uint32_t end) {
  assert(i < pages_.size() && end <= PageSize);
  buffer& b = pages_[i];
  // After a page of 16000 bytes, one ending at 60 clears bytes 60 to 15999.
  if (end < b.dirtyEnd) std::fill(b.page->begin() + end, b.page->begin() + b.dirtyEnd, uint8_t{0});
  b.dirtyEnd = end;
}

}  // namespace quor::core
