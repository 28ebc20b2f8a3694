#include "quor/core/page/page_checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"

namespace quor::core {
namespace {

// A data page with 60 used bytes of varied content.
PageBuf DataPageImage() {
  PageBuf page{};
  PageHdr hdr;
  hdr.Type = DataIndex;
  hdr.PageID = 9;
  hdr.UseSize = 60;
  hdr.Write(page);
  for (uint32_t i = PageHdrSize; i < 60; ++i) page[i] = static_cast<uint8_t>(i * 7);
  page[100] = 0xEE;  // past UseSize: not covered
  return page;
}

// The checksum computed here with zlib directly: CRC-32 of bytes [0, UseSize)
// with bytes 1-3 zero, low 24 bits, stored little-endian in bytes 1-3.
TEST(PageChecksumTest, KnownAnswer) {
  PageBuf page = DataPageImage();
  const uint32_t expected = static_cast<uint32_t>(crc32(0L, page.data(), 60)) & 0xFFFFFF;
  ASSERT_NE(expected, 0u);
  SetPageChecksum(page, true);
  EXPECT_EQ(page[1], expected & 0xFF);
  EXPECT_EQ(page[2], (expected >> 8) & 0xFF);
  EXPECT_EQ(page[3], expected >> 16);
  EXPECT_EQ(StoredPageChecksum(page), expected);
  EXPECT_QUOR_OK(VerifyPageChecksum(9, page));
  SetPageChecksum(page, false);
  EXPECT_EQ(StoredPageChecksum(page), 0u);
}

TEST(PageChecksumTest, AChangedUsedByteIsCorruptionNamingThePage) {
  for (uint32_t at : {0u, 1u, 4u, 16u, 20u, 59u}) {
    PageBuf page = DataPageImage();
    SetPageChecksum(page, true);
    page[at] ^= 0x01;
    if (at == 0) page[at] = DataOverflowPage;  // still a kind that takes one
    Status st = VerifyPageChecksum(9, page);
    ASSERT_FALSE(st.ok()) << "byte " << at;
    EXPECT_TRUE(Is(st.error(), ErrCorrupt));
    EXPECT_NE(st.error().Message().find("page 9"), std::string::npos) << st.error().Message();
  }
  PageBuf page = DataPageImage();
  SetPageChecksum(page, true);
  page[60] ^= 0x01;  // the first byte past UseSize
  EXPECT_QUOR_OK(VerifyPageChecksum(9, page));
}

TEST(PageChecksumTest, PagesUsingOnlyTheirFront) {
  const struct {
    uint8_t type;
    uint32_t useSize;
    size_t front;
    bool want;
  } cases[] = {
      {DataIndex, 60, PageFrontSize, true},
      {DataIndex, PageFrontSize, PageFrontSize, true},
      {DataIndex, PageFrontSize + 1, PageFrontSize, false},
      {DataIndex, PageSize + 1, PageFrontSize, false},  // damaged: past the page
      {DataIndex, PageHdrSize, PageFrontSize, true},
      {DataIndex, PageHdrSize - 1, PageFrontSize, false},  // inside its own header
      {DataIndex, 0, PageFrontSize, false},                // a free page
      {DataOverflowPage, 60, PageFrontSize, true},
      {WALIndex, 60, PageFrontSize, false},  // log pages keep no UseSize of this kind
      {0, 60, PageFrontSize, false},
      {DataIndex, 60, 60, true},
      {DataIndex, 60, 59, false},
      {DataIndex, 20, PageHdrSize - 1, false},  // too short to hold the header
  };
  for (const auto& c : cases) {
    PageBuf page{};
    PageHdr hdr;
    hdr.Type = c.type;
    hdr.UseSize = c.useSize;
    hdr.Write(page);
    EXPECT_EQ(PageUsesOnly(std::span<const uint8_t>(page).first(c.front)), c.want)
        << "kind " << int{c.type} << ", UseSize " << c.useSize << ", front " << c.front;
  }
}

// Free pages and log pages take no checksum: their bytes 1-3 mean something else.
TEST(PageChecksumTest, PagesThatTakeNone) {
  PageBuf free_page{};
  util::StoreBE32(free_page.data(), 0x01020304);  // a free-list link
  EXPECT_FALSE(PageTakesChecksum(free_page));
  EXPECT_QUOR_OK(VerifyPageChecksum(5, free_page));
  const PageBuf before = free_page;
  SetPageChecksum(free_page, true);
  EXPECT_EQ(free_page, before);

  PageBuf log_page = DataPageImage();
  log_page[0] = WALIndex;
  log_page[2] = 0x55;
  EXPECT_FALSE(PageTakesChecksum(log_page));
  EXPECT_QUOR_OK(VerifyPageChecksum(5, log_page));

  PageBuf wild = DataPageImage();
  SetUseSize(wild, PageSize + 1);
  EXPECT_FALSE(PageTakesChecksum(wild));
}

}  // namespace
}  // namespace quor::core
