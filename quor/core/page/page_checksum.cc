/*
 * Computes, stores and compares page checksums, with one test of kind and UseSize deciding whether
 * a page takes part. Setting and verifying both run that test before the CRC, which relies on
 * UseSize lying within the page. Bytes past UseSize do not influence the result.
 */
#include "quor/core/page/page_checksum.h"

#include <array>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/util/crc.h"

namespace quor::core {
namespace {

constexpr uint32_t ChecksumMask = (uint32_t{1} << (8 * PageHdr::ChecksumSize)) - 1;

void storeChecksum(PageSpan page, uint32_t value) {
  for (uint32_t i = 0; i < PageHdr::ChecksumSize; ++i) {
    // Lowest byte first: 0x123456 is stored as 56 34 12.
    page[PageHdr::ChecksumOffset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Whether a page with this kind byte and UseSize carries the common header.
bool carriesCommonHeader(uint8_t type, uint32_t used) {
  return type >= TableIndex && type <= DataOverflowPage && used >= PageHdrSize && used <= PageSize;
}

}  // namespace

bool PageTakesChecksum(ConstPageSpan page) {
  return carriesCommonHeader(PageTypeOf(page), UseSizeOf(page));
}

bool PageUsesOnly(std::span<const uint8_t> front) {
  // UseSize is read from the header, so a shorter span is turned away before that read.
  if (front.size() < PageHdrSize) return false;
  const uint32_t used = UseSizeOf(front);
  return carriesCommonHeader(PageTypeOf(front), used) && used <= front.size();
}

uint32_t ComputePageChecksum(ConstPageSpan page) {
  const uint32_t used = UseSizeOf(page);
  const std::array<uint8_t, PageHdr::ChecksumOffset + PageHdr::ChecksumSize> front = {
      page[PageHdr::TypeOffset], 0, 0, 0};
  uint32_t crc = util::Crc32(front);
  // Needs a UseSize of at least 4, or the unsigned subtraction wraps; SetPageChecksum and
  // VerifyPageChecksum ensure it through PageTakesChecksum. With UseSize 60 this adds bytes 4 to
  // 59.
  crc = util::Crc32Update(crc, page.subspan(front.size(), used - front.size()));
  const uint32_t low = crc & ChecksumMask;
  // A CRC of 0xAB000000 masks to 0 and so becomes 1.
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
  // When disabled, this clears an earlier checksum, which could otherwise fail verification once
  // used bytes change.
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
