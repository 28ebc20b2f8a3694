#include "quor/core/page/page_checksum.h"

#include <array>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/util/crc.h"

namespace quor::core {
namespace {

constexpr uint32_t ChecksumMask = (uint32_t{1} << (8 * PageHdr::ChecksumSize)) - 1;

void storeChecksum(PageSpan page, uint32_t value) {
  for (uint32_t i = 0; i < PageHdr::ChecksumSize; ++i) {
    page[PageHdr::ChecksumOffset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace

bool PageTakesChecksum(ConstPageSpan page) {
  const uint8_t type = PageTypeOf(page);
  if (type < TableIndex || type > DataOverflowPage) return false;
  const uint32_t used = UseSizeOf(page);
  return used >= PageHdrSize && used <= PageSize;
}

uint32_t ComputePageChecksum(ConstPageSpan page) {
  const uint32_t used = UseSizeOf(page);
  const std::array<uint8_t, PageHdr::ChecksumOffset + PageHdr::ChecksumSize> front = {
      page[PageHdr::TypeOffset], 0, 0, 0};
  uint32_t crc = util::Crc32(front);
  crc = util::Crc32Update(crc, page.subspan(front.size(), used - front.size()));
  const uint32_t low = crc & ChecksumMask;
  return low == 0 ? 1 : low;
}

uint32_t StoredPageChecksum(ConstPageSpan page) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < PageHdr::ChecksumSize; ++i) {
    value |= uint32_t{page[PageHdr::ChecksumOffset + i]} << (8 * i);
  }
  return value;
}

void SetPageChecksum(PageSpan page, bool enabled) {
  if (!PageTakesChecksum(page)) return;
  storeChecksum(page, enabled ? ComputePageChecksum(page) : 0);
}

Status VerifyPageChecksum(uint32_t pageID, ConstPageSpan page) {
  const uint32_t stored = StoredPageChecksum(page);
  if (stored == 0 || !PageTakesChecksum(page)) return OkStatus();
  const uint32_t computed = ComputePageChecksum(page);
  if (stored == computed) return OkStatus();
  return Error::Wrapf(ErrCorrupt,
                      "page %u: checksum %06x stored, the page's bytes give %06x: ", pageID, stored,
                      computed);
}

}  // namespace quor::core
