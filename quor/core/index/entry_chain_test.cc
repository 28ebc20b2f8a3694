#include "quor/core/index/entry_chain.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/page/testing/mem_pages.h"

namespace quor::core::index {
namespace {

using util::Bytes;

class EntryChainTest : public ::testing::Test {
 protected:
  // A chain of `pages` pages, each holding one entry of `len` bytes filled with its
  // page position.
  void makeChain(int pages, uint16_t len = 4) {
    for (int i = 0; i < pages; ++i) {
      Bytes entry(len, static_cast<uint8_t>(i));
      ASSERT_TRUE(writeToNewIndexPage(handle_, first_, entry, last_).ok());
      last_ = pageAt(i);
    }
  }
  uint32_t pageAt(int i) {
    Result<std::vector<uint32_t>> ids = EntryChainPages(handle_, first_);
    EXPECT_TRUE(ids.ok());
    return ids.ok() && static_cast<size_t>(i) < ids->size() ? (*ids)[i] : 0;
  }
  Result<IndexEntryPage> load(uint32_t id) { return IndexEntryPage::Load(handle_, id); }

  testing::MemPages pages_;
  HandleDb handle_ = pages_.Handle();
  uint32_t first_ = 0;
  uint32_t last_ = 0;
};

TEST_F(EntryChainTest, NewPageStartsTheChainThenLinksBehindTheLast) {
  makeChain(3);
  ASSERT_NE(first_, 0u);
  Result<std::vector<IndexEntryPage>> chain = LoadEntryChain(handle_, first_);
  ASSERT_TRUE(chain.ok()) << chain.error().Message();
  ASSERT_EQ(chain->size(), 3u);
  for (size_t i = 0; i < chain->size(); ++i) {
    const IndexEntryPage& p = (*chain)[i];
    EXPECT_EQ(p.Count(), 1u);
    EXPECT_EQ(p.EntryLen(), 4);
    EXPECT_EQ(p.Entry(0)[0], i);
    EXPECT_EQ(p.NextPage(), i + 1 < chain->size() ? (*chain)[i + 1].PageID() : 0u);
  }
  // A known image of the first page's header.
  const PageBuf& img = pages_.Page(first_);
  EXPECT_EQ(img[0], IndexDataIndex);
  EXPECT_EQ(util::LoadLE32(img.data() + PageHdr::PageIDOffset), first_);
  EXPECT_EQ(util::LoadLE32(img.data() + PageHdr::PrePageOffset), 0u);
  EXPECT_EQ(util::LoadLE32(img.data() + PageHdr::UseSizeOffset), 36u);
  EXPECT_EQ(img[IndexHead::IndexTypeOffset], 0);
  EXPECT_EQ(util::LoadLE16(img.data() + IndexHead::EntryLenOffset), 4);
  EXPECT_EQ(util::LoadLE32(img.data() + IndexHead::CountOffset), 1u);
  EXPECT_EQ(img[IndexHead::IsLeafOffset], 1);
}

TEST_F(EntryChainTest, InsertSortedGoesBeforeEqualKeysAndComparesOnlyTheKeyPart) {
  makeChain(1, 2);
  Result<IndexEntryPage> page = load(first_);
  ASSERT_TRUE(page.ok());
  // Keys 03, 05, 09 (first byte), second byte tags the arrival.
  page->Entry(0)[0] = 0x03;
  page->Entry(0)[1] = 'a';
  page->insertEntrySorted(Bytes{0x09, 'b'}, 1);
  page->insertEntrySorted(Bytes{0x05, 'c'}, 1);
  page->insertEntrySorted(Bytes{0x05, 'd'}, 1);
  ASSERT_TRUE(page->Save(handle_).ok());
  Result<IndexEntryPage> again = load(first_);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  std::string order;
  for (uint32_t i = 0; i < again->Count(); ++i) order += static_cast<char>(again->Entry(i)[1]);
  EXPECT_EQ(order, "adcb");
  EXPECT_EQ(UseSizeOf(pages_.Page(first_)), 32u + 4 * 2);
}

TEST_F(EntryChainTest, PageFillsToItsEntryAreaExactly) {
  // 16-byte entries: 1022 fit in the 16352 bytes behind the header.
  makeChain(1, 16);
  Result<IndexEntryPage> page = load(first_);
  ASSERT_TRUE(page.ok());
  uint32_t n = page->Count();
  while (page->HasRoom()) {
    Bytes e(16, 0);
    util::StoreBE32(e.data(), n++);
    page->insertEntrySorted(e, 16);
  }
  EXPECT_EQ(page->Count(), 1022u);
  ASSERT_TRUE(page->Save(handle_).ok());
  EXPECT_TRUE(load(first_).ok());
}

TEST_F(EntryChainTest, LoadRefusesEveryDamagedField) {
  struct Case {
    const char* name;
    std::function<void(PageBuf&)> damage;
    const char* field;
  };
  const Case cases[] = {
      {"type", [](PageBuf& p) { p[PageHdr::TypeOffset] = DataIndex; }, "Type"},
      {"page id", [](PageBuf& p) { util::StoreLE32(p.data() + PageHdr::PageIDOffset, 99); },
       "PageID"},
      {"pre page", [](PageBuf& p) { util::StoreLE32(p.data() + PageHdr::PrePageOffset, 7); },
       "PrePage"},
      {"leaf mark", [](PageBuf& p) { p[IndexHead::IsLeafOffset] = 0; }, "IsLeaf"},
      {"entry length 0",
       [](PageBuf& p) { util::StoreLE16(p.data() + IndexHead::EntryLenOffset, 0); }, "EntryLen"},
      {"entry length past the page",
       [](PageBuf& p) { util::StoreLE16(p.data() + IndexHead::EntryLenOffset, 16353); },
       "EntryLen"},
      {"count past the page",
       [](PageBuf& p) { util::StoreLE32(p.data() + IndexHead::CountOffset, 4089); }, "Count"},
      {"used size", [](PageBuf& p) { SetUseSize(p, 40); }, "UseSize"},
  };
  makeChain(1);
  const PageBuf good = pages_.Page(first_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pages_.Page(first_) = good;
    c.damage(pages_.Page(first_));
    Result<IndexEntryPage> page = load(first_);
    ASSERT_FALSE(page.ok());
    EXPECT_TRUE(Is(page.error(), ErrCorrupt));
    EXPECT_NE(page.error().Message().find(c.field), std::string::npos) << page.error().Message();
    EXPECT_NE(page.error().Message().find(std::to_string(first_)), std::string::npos);
  }
}

TEST_F(EntryChainTest, WalkStopsAtARevisitedPageNamingIt) {
  makeChain(3);
  const uint32_t second = pageAt(1);
  // The last page links back to the second.
  SetNextPage(pages_.Page(last_), second);
  int visits = 0;
  Status walked = WalkEntryChain(handle_, first_, [&](IndexEntryPage&) {
    ++visits;
    return true;
  });
  ASSERT_FALSE(walked.ok());
  EXPECT_TRUE(Is(walked.error(), ErrCorrupt));
  EXPECT_NE(walked.error().Message().find("page " + std::to_string(second) + " is reached twice"),
            std::string::npos)
      << walked.error().Message();
  EXPECT_EQ(visits, 3);
}

TEST_F(EntryChainTest, UnreadablePageFailsTheWalkAndALinkToIt) {
  makeChain(2);
  const uint32_t second = pageAt(1);
  pages_.FailReads(second);
  Status walked = WalkEntryChain(handle_, first_, [](IndexEntryPage&) { return true; });
  ASSERT_FALSE(walked.ok());
  EXPECT_NE(walked.error().Message().find(std::to_string(second)), std::string::npos);
  Result<uint32_t> linked = writeToNewIndexPage(handle_, first_, Bytes(4, 9), second);
  EXPECT_FALSE(linked.ok());
}

}  // namespace
}  // namespace quor::core::index
