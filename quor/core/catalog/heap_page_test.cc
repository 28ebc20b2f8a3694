/*
 * Takes a page image from creation through change, save and reload against an in-memory store, and
 * checks that creation and loading hand back a store's failure as an error. Each test builds its
 * own store, so no page numbers or contents carry over between them.
 */
#include "quor/core/catalog/heap_page.h"

#include <gtest/gtest.h>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/page/testing/faulty_stores.h"
#include "quor/core/page/testing/mem_pages.h"

namespace quor::core {
namespace {

TEST(HeapPage, NewPageHasOnlyItsHeaderAndIsNotWritten) {
  testing::MemPages pages;
  HeapPage page = NewHeapPage(pages, DataOverflowPage).value();
  EXPECT_EQ(page.PageID(), 2u);
  EXPECT_FALSE(pages.Has(2)) << "nothing is written until Save";
  PageHdr hdr = PageHdr::Read(page.Get());
  EXPECT_EQ(hdr.Type, DataOverflowPage);
  EXPECT_EQ(hdr.PageID, 2u);
  EXPECT_EQ(hdr.UseSize, PageHdrSize);
  EXPECT_EQ(hdr.PrePage, 0u);
  EXPECT_EQ(hdr.NextPage, 0u);
  EXPECT_TRUE(std::all_of(page.Get().begin() + PageHdrSize, page.Get().end(),
                          [](uint8_t b) { return b == 0; }));
}

TEST(HeapPage, NoPageLeftIsAnError) {
  testing::MemPages pages;
  testing::NoPageLeftStore exhausted(pages);
  Result<HeapPage> page = NewHeapPage(exhausted, DataOverflowPage);
  ASSERT_FALSE(page.ok());
  EXPECT_TRUE(Is(page.error(), ErrNoPageLeft)) << page.error().Message();
}

TEST(HeapPage, SavedChangesLoadBack) {
  testing::MemPages pages;
  HeapPage page = NewHeapPage(pages, HeapIndex).value();
  // The change is made in the last byte of the image, so the comparison after loading fails if
  // saving or loading stops short of the page's end.
  page.Get()[PageSize - 1] = 0x5A;
  ASSERT_QUOR_OK(page.Save());
  Result<HeapPage> loaded = LoadHeapPage(pages, page.PageID());
  ASSERT_QUOR_OK(loaded);
  EXPECT_EQ(loaded->PageID(), page.PageID());
  EXPECT_TRUE(std::equal(loaded->Get().begin(), loaded->Get().end(), page.Get().begin()));
}

TEST(HeapPage, LoadReturnsTheReadError) {
  testing::MemPages pages;
  // Nothing was saved under 9 in this new store; the exact match shows that LoadHeapPage adds no
  // text to the store's message.
  Result<HeapPage> missing = LoadHeapPage(pages, 9);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "page 9 cannot be read");
}

}  // namespace
}  // namespace quor::core
