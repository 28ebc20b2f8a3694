/*
 * Picks how many bytes of a page image go into the log.
 */
#include "quor/core/storage/wal_format.h"

#include <algorithm>

#include "quor/core/storage/header_page.h"

namespace quor::core {

uint32_t StoreLen(uint32_t pageID, std::span<const uint8_t> image) {
  uint32_t len = static_cast<uint32_t>(std::min<size_t>(image.size(), UINT32_MAX));
  if (len < PageHdrSize) return len;
  uint32_t n = UseSizeOf(image);
  if (n == 0 || n >= len) n = len;
  // The outer min keeps a short header image from being read past its end.
  if (pageID == NoPage) n = std::min(std::max(n, HeaderPage::Size), len);
  return n;
}

}  // namespace quor::core
