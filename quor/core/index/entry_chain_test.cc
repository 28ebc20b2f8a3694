/*
 * Builds small chains of index entry pages in memory and checks the bytes that end up in them. The
 * first group of tests works on a plain page store: a fixture appends pages with
 * writeToNewIndexPage, and the tests then fill, damage or relink those pages before loading or
 * walking the chain. The second group works on a buffer pool, where it compares changing the
 * pool's own image with changing a copy and expects the same page bytes from both. Expected errors
 * are checked by kind or message, so that a damaged chain names the page at fault.
 */
#include "quor/core/index/entry_chain.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/pool/testing/pooled_pages.h"

namespace quor::core::index {
namespace {

using util::Bytes;

// handle_ and pages_ are the same object: the code under test goes through the PageStore
// interface, while the tests reach the raw page bytes through pages_. first_ and last_ are the
// chain's two ends, both 0 until makeChain runs.
class EntryChainTest : public ::testing::Test {
 protected:
  // A chain of `pages` pages, each holding one entry of `len` bytes filled with its
  // page position.
  void makeChain(int pages, uint16_t len = 4) {
    // On the first pass both ends are 0, so the call starts a chain and stores its page number in
    // first_; later passes link behind last_. Call this once per test: a second call would restart
    // i at 0 and move last_ back to the chain's first page.
    for (int i = 0; i < pages; ++i) {
      Bytes entry(len, static_cast<uint8_t>(i));
      ASSERT_QUOR_OK(writeToNewIndexPage(handle_, first_, entry, last_));
      // Reading the number back through the chain, rather than from the call's result, also proves
      // that the new page was really linked.
      last_ = pageAt(i);
    }
  }
  uint32_t pageAt(int i) {
    // Walks the chain from first_ on each call, so it needs an intact chain. A failed walk is
    // reported and gives 0; a position past the end gives 0 without a report.
    Result<std::vector<uint32_t>> ids = EntryChainPages(handle_, first_);
    EXPECT_QUOR_OK(ids);
    return ids.ok() && static_cast<size_t>(i) < ids->size() ? (*ids)[i] : 0;
  }
  Result<IndexEntryPage> load(uint32_t id) { return IndexEntryPage::Load(handle_, id); }

  testing::MemPages pages_;
  PageStore& handle_ = pages_;
  uint32_t first_ = 0;
  uint32_t last_ = 0;
};

TEST_F(EntryChainTest, NewPageStartsTheChainThenLinksBehindTheLast) {
  makeChain(3);
  ASSERT_NE(first_, 0u);
  Result<std::vector<IndexEntryPage>> chain = LoadEntryChain(handle_, first_);
  ASSERT_QUOR_OK(chain);
  ASSERT_EQ(chain->size(), 3u);
  for (size_t i = 0; i < chain->size(); ++i) {
    const IndexEntryPage& p = (*chain)[i];
    EXPECT_EQ(p.Count(), 1u);
    EXPECT_EQ(p.EntryLen(), 4);
    EXPECT_EQ(p.Entry(0)[0], i);
    // Each page must name its successor. With three pages, i = 2 has none, so its link must be 0.
    EXPECT_EQ(p.NextPage(), i + 1 < chain->size() ? (*chain)[i + 1].PageID() : 0u);
  }
  // A known image of the first page's header.
  const PageBuf& img = pages_.Page(first_);
  EXPECT_EQ(img[0], IndexDataIndex);
  EXPECT_EQ(util::LoadLE32(img.data() + PageHdr::PageIDOffset), first_);
  EXPECT_EQ(util::LoadLE32(img.data() + PageHdr::PrePageOffset), 0u);
  // 32 header bytes plus one entry of 4 bytes.
  EXPECT_EQ(util::LoadLE32(img.data() + PageHdr::UseSizeOffset), 36u);
  EXPECT_EQ(img[IndexHead::IndexTypeOffset], 0);
  EXPECT_EQ(util::LoadLE16(img.data() + IndexHead::EntryLenOffset), 4);
  EXPECT_EQ(util::LoadLE32(img.data() + IndexHead::CountOffset), 1u);
  EXPECT_EQ(img[IndexHead::IsLeafOffset], 1);
}

TEST_F(EntryChainTest, InsertSortedGoesBeforeEqualKeysAndComparesOnlyTheKeyPart) {
  makeChain(1, 2);
  Result<IndexEntryPage> page = load(first_);
  ASSERT_QUOR_OK(page);
  // Keys 03, 05, 09 (first byte), second byte tags the arrival.
  page->Entry(0)[0] = 0x03;
  page->Entry(0)[1] = 'a';
  // The tags in page order go from "a" to "ab", then "acb", then "adcb", because the second 05
  // lands in front of the first. A comparison of both bytes would put 'c' before 'd' and give
  // "acdb".
  page->insertEntrySorted(Bytes{0x09, 'b'}, 1);
  page->insertEntrySorted(Bytes{0x05, 'c'}, 1);
  page->insertEntrySorted(Bytes{0x05, 'd'}, 1);
  ASSERT_QUOR_OK(page->Save(handle_));
  Result<IndexEntryPage> again = load(first_);
  // A second load reads the order from the stored page, not from the object that made the changes.
  ASSERT_QUOR_OK(again);
  std::string order;
  for (uint32_t i = 0; i < again->Count(); ++i) order += static_cast<char>(again->Entry(i)[1]);
  EXPECT_EQ(order, "adcb");
  EXPECT_EQ(UseSizeOf(pages_.Page(first_)), 32u + 4 * 2);
}

TEST_F(EntryChainTest, PageFillsToItsEntryAreaExactly) {
  // 16-byte entries: 1022 fit in the 16352 bytes behind the header.
  makeChain(1, 16);
  Result<IndexEntryPage> page = load(first_);
  ASSERT_QUOR_OK(page);
  // The entry already present is all zero bytes, so numbering goes on from 1. Big-endian numbers
  // sort as bytes in numeric order, which puts each new entry at the end; numbers 1 to 1021 bring
  // the count to 1022.
  uint32_t n = page->Count();
  while (page->HasRoom()) {
    Bytes e(16, 0);
    util::StoreBE32(e.data(), n++);
    page->insertEntrySorted(e, 16);
  }
  EXPECT_EQ(page->Count(), 1022u);
  ASSERT_QUOR_OK(page->Save(handle_));
  // A page without a single spare byte must still pass the checks made on loading.
  EXPECT_QUOR_OK(load(first_));
}

TEST_F(EntryChainTest, LoadRefusesEveryDamagedField) {
  // damage changes one field in the stored bytes, and field is the name the error message must
  // contain.
  struct Case {
    const char* name;
    std::function<void(PageBuf&)> damage;
    const char* field;
  };
  // The size cases sit just past their limits. The entry area has 16352 bytes, so a length of
  // 16353 is one too many; at 4 bytes an entry it holds 4088, so a count of 4089 is the first that
  // cannot fit. A used size of 40 would suit two entries, but the page holds one and needs 36.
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
    // Putting the good bytes back first means that each case has just its own damage, so the field
    // named in the error can be pinned down.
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
  // Taken before the loop is closed, since pageAt itself walks the chain.
  const uint32_t second = pageAt(1);
  // The last page links back to the second.
  SetNextPage(pages_.Page(last_), second);
  // The walk goes first, second, third and then meets the second again. The repeat must be refused
  // before the callback runs, which leaves three visits, not four.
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
  // The number must be fetched while the page can still be read.
  const uint32_t second = pageAt(1);
  pages_.FailReads(second);
  Status walked = WalkEntryChain(handle_, first_, [](IndexEntryPage&) { return true; });
  ASSERT_FALSE(walked.ok());
  EXPECT_NE(walked.error().Message().find(std::to_string(second)), std::string::npos);
  // Linking behind this page means changing its next-page field, so the failed read must surface
  // here too.
  Result<uint32_t> linked = writeToNewIndexPage(handle_, first_, Bytes(4, 9), second);
  EXPECT_FALSE(linked.ok());
}

// A chain page in a buffer pool holding entries of 4 bytes whose first 2 are the key.
uint32_t pooledPage(PageStore& handle) {
  uint32_t first = 0;
  // The key 20 00 leaves space for smaller and larger keys on either side. NoPage says there is no
  // page to link behind, so this entry starts a chain of its own.
  const Result<uint32_t> id = writeToNewIndexPage(handle, first, Bytes{0x20, 0, 'a', 0}, NoPage);
  EXPECT_QUOR_OK(id);
  return id.ok() ? *id : 0;
}

// SetEntryAndSave and InsertEntrySortedAndSave change the pool's image in place when
// nobody but the pool holds it, and a copy otherwise; the page ends the same either
// way, whole (count and used size), and a holder of the old image keeps seeing it.
TEST(PooledEntryPageTest, ChangesInPlaceOnlyWhenNobodyElseHoldsTheImage) {
  // The four changes are three inserts and one rewrite, all made through the same writer.
  struct Case {
    const char* name;
    bool reader_holds;
    bool handle_in_place;
    int in_place_changes;  // of the four changes
  };
  const Case cases[] = {
      {"nobody else holds the image", false, true, 4},
      // The first change goes to a copy; the saved copy is the writer's alone.
      {"a reader holds the image", true, true, 3},
      {"the handle changes nothing in place", false, false, 0},
  };
  std::optional<Bytes> first_result;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PooledPages pages;
    PageStore& handle = pages;
    const uint32_t id = pooledPage(handle);
    // Set after the page is made, so the setup is the same in each case.
    pages.SetInPlace(c.handle_in_place);
    PageImage reader;
    // Keeping this image makes the test a second holder, which forces the writer's first change
    // into a copy.
    if (c.reader_holds) reader = pages.Current(id);
    // A copy of the bytes, not of the image handle, so it does not count as a holder.
    const Bytes before = *pages.Current(id);

    Result<IndexEntryPage> writer = IndexEntryPage::Load(handle, id);
    ASSERT_QUOR_OK(writer);
    // Before, behind and between the keys present; then entry 1 rewritten.
    ASSERT_QUOR_OK(writer->InsertEntrySortedAndSave(handle, Bytes{0x10, 0, 'b', 0}, 2));
    // One byte shorter than the entry length; the expected entries below show the missing last
    // byte filled with zero.
    ASSERT_QUOR_OK(writer->InsertEntrySortedAndSave(handle, Bytes{0x30, 0, 'c'}, 2));
    // Equal to a key already present, so it goes in front of it and becomes entry 1, the one
    // rewritten next. The rewrite keeps the key 20 00, so the page stays sorted.
    ASSERT_QUOR_OK(writer->InsertEntrySortedAndSave(handle, Bytes{0x20, 0, 'd', 0}, 2));
    ASSERT_QUOR_OK(writer->SetEntryAndSave(handle, 1, Bytes{0x20, 0, 'e', 1}));
    EXPECT_EQ(pages.inPlaceChanges(), c.in_place_changes);
    if (reader) {
      EXPECT_EQ(*reader, before) << "the reader's bytes stay as they were";
    }
    EXPECT_EQ(writer->Count(), 4u);

    const Bytes result = *pages.Current(id);
    // Four entries of 4 bytes make the 16 bytes compared here.
    EXPECT_EQ(
        Bytes(std::as_const(*writer).Entries().begin(), std::as_const(*writer).Entries().end()),
        Bytes(result.begin() + IndexEntryPageLayout::EntriesOffset,
              result.begin() + IndexEntryPageLayout::EntriesOffset + 16))
        << "the writer views what the pool holds";
    Result<IndexEntryPage> loaded = IndexEntryPage::Load(handle, id);
    ASSERT_QUOR_OK(loaded);
    const std::vector<Bytes> want = {
        {0x10, 0, 'b', 0}, {0x20, 0, 'e', 1}, {0x20, 0, 'a', 0}, {0x30, 0, 'c', 0}};
    ASSERT_EQ(loaded->Count(), want.size());
    for (uint32_t i = 0; i < want.size(); ++i) {
      const std::span<const uint8_t> e = std::as_const(*loaded).Entry(i);
      EXPECT_EQ(Bytes(e.begin(), e.end()), want[i]) << "entry " << i;
    }
    EXPECT_EQ(PageHdr::Read(result).UseSize, IndexEntryPageLayout::EntriesOffset + 4 * 4);
    // Whole pages are compared, header and page number included. That works because each case
    // starts with its own pool and makes the same calls in the same order.
    if (first_result) {
      EXPECT_EQ(result, *first_result) << "the same page either way";
    } else {
      first_result = result;
    }
  }
}

// Linking a new page after the chain's last page, as its holder keeps it: the
// link changes the last page's pool image in place when nobody else holds it and
// goes to a copy otherwise, with the same pages either way; a holder of the old
// image keeps its bytes.
TEST(PooledEntryPageTest, LinkingANewPageChangesTheLastPageInPlaceWhenItCan) {
  struct Case {
    const char* name;
    bool reader_holds;
    bool handle_in_place;
    // Linking changes one existing page once, so a reader's hold brings this down to 0; there is
    // no later change to the writer's own copy.
    int in_place_changes;
  };
  const Case cases[] = {
      {"nobody else holds the image", false, true, 1},
      {"a reader holds the image", true, true, 0},
      {"the handle changes nothing in place", false, false, 0},
  };
  std::optional<std::pair<Bytes, Bytes>> first_result;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PooledPages pages;
    PageStore& handle = pages;
    const uint32_t id = pooledPage(handle);
    pages.SetInPlace(c.handle_in_place);
    PageImage reader;
    if (c.reader_holds) reader = pages.Current(id);
    const Bytes before = *pages.Current(id);

    Result<IndexEntryPage> last = IndexEntryPage::Load(handle, id);
    ASSERT_QUOR_OK(last);
    Result<uint32_t> linked = linkNewIndexPage(handle, *last, Bytes{0x30, 0, 'z', 0});
    ASSERT_QUOR_OK(linked);
    EXPECT_EQ(pages.inPlaceChanges(), c.in_place_changes);
    // The caller's loaded page must show the link as well, or its holder would still take it for
    // the chain's last page.
    EXPECT_EQ(last->NextPage(), *linked);
    if (reader) {
      EXPECT_EQ(*reader, before) << "the reader's bytes stay as they were";
    }
    Result<std::vector<uint32_t>> chain = EntryChainPages(handle, id);
    ASSERT_QUOR_OK(chain);
    EXPECT_EQ(*chain, (std::vector<uint32_t>{id, *linked}));
    const std::pair<Bytes, Bytes> result{*pages.Current(id), *pages.Current(*linked)};
    // The expected page is the old one with four bytes replaced. Count and used size stay, because
    // the new entry lives on the new page.
    Bytes want_first = before;
    util::StoreLE32(want_first.data() + PageHdr::NextPageOffset, *linked);
    EXPECT_EQ(result.first, want_first) << "only the link changed";
    if (first_result) {
      EXPECT_EQ(result, *first_result) << "the same pages either way";
    } else {
      first_result = result;
    }
  }
}

// A page that is linked already is not the chain's last: refused before anything
// is allocated.
TEST(PooledEntryPageTest, LinkingAfterAPageWithANextPageIsRefused) {
  testing::PooledPages pages;
  PageStore& handle = pages;
  uint32_t first = pooledPage(handle);
  // Gives the first page a successor, so it can no longer be linked behind.
  ASSERT_QUOR_OK(writeToNewIndexPage(handle, first, Bytes{0x21, 0, 'b', 0}, first));
  Result<IndexEntryPage> linked = IndexEntryPage::Load(handle, first);
  ASSERT_QUOR_OK(linked);
  // Passes calls on to the real store and counts page allocations on the way. A refusal that came
  // after an allocation would leave a page no chain reaches.
  struct CountingStore final : ForwardingPageStore {
    using ForwardingPageStore::ForwardingPageStore;
    uint32_t NewPage() override {
      ++allocations;
      return base().NewPage();
    }
    uint32_t allocations = 0;
  } counting(handle);
  Result<uint32_t> refused = linkNewIndexPage(counting, *linked, Bytes{0x22, 0, 'c', 0});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), ErrCorrupt)) << refused.error().Message();
  EXPECT_EQ(counting.allocations, 0u);
}

// A page with a change not yet saved (an entry, or the link to a next page) takes
// the next change in its copy and saves both; the pool's image never holds one
// without the other.
TEST(PooledEntryPageTest, APageWithUnsavedChangesSavesThemWithItsCopy) {
  // unsaved changes the loaded page object without saving it; count and next are what the pool
  // must hold after the following save.
  struct Case {
    const char* name;
    std::function<void(IndexEntryPage&)> unsaved;
    uint32_t count;
    uint32_t next;
  };
  // One entry is there at the start. The first case adds an unsaved one and then a saved one,
  // giving 3; the second adds just the saved one, giving 2, and keeps the link 77, which is
  // checked as a number and not followed.
  const Case cases[] = {
      {"an entry",
       [](IndexEntryPage& p) {
         p.insertEntrySorted(Bytes{0x40, 0, 'x', 0}, 2);
       },
       3, 0},
      {"the next page", [](IndexEntryPage& p) { p.SetNext(77); }, 2, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PooledPages pages;
    PageStore& handle = pages;
    const uint32_t id = pooledPage(handle);
    Result<IndexEntryPage> writer = IndexEntryPage::Load(handle, id);
    ASSERT_QUOR_OK(writer);
    c.unsaved(*writer);
    ASSERT_QUOR_OK(writer->InsertEntrySortedAndSave(handle, Bytes{0x10, 0, 'b', 0}, 2));
    // Nobody else holds the image, yet changing it in place would store the new entry without the
    // earlier unsaved change.
    EXPECT_EQ(pages.inPlaceChanges(), 0);
    const Bytes result = *pages.Current(id);
    EXPECT_EQ(util::LoadLE32(result.data() + IndexHead::CountOffset), c.count);
    EXPECT_EQ(util::LoadLE32(result.data() + PageHdr::NextPageOffset), c.next);
    // 32 + 3 * 4 = 44 for the first case and 32 + 2 * 4 = 40 for the second.
    EXPECT_EQ(PageHdr::Read(result).UseSize, IndexEntryPageLayout::EntriesOffset + c.count * 4);
  }
}

}  // namespace
}  // namespace quor::core::index
