/*
 * Tests the block chain against pages held in memory. The fixture makes one directory page and
 * wraps the read and write calls, passing each write the overflow pages that the last successful
 * one returned. Its default block size of 256 leaves 250 data bytes per block, so page counts
 * follow from sizes by simple division. Tests of damaged chains store 600 bytes, break one page or
 * link directly in the store, and then expect an error. Counts of saves and reads and the next
 * free page ID show how much a call did.
 */
#include "quor/core/catalog/schema_blocks.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

using util::Bytes;

// A directory page whose first schema block begins at offset 100 (a record at 20).
class SchemaBlocksTest : public ::testing::Test {
 public:
  static constexpr uint32_t kStart = 100;

  SchemaBlocksTest() { Reset(); }

  // Starts over with fresh pages and an empty directory page.
  void Reset() {
    // Assigning keeps the object that handle_ refers to, so the reference stays valid while the
    // contents start afresh.
    pages_ = testing::MemPages();
    dir_ = handle_.NewPage();
    PageBuf page{};
    PageHdr{TableIndex, dir_, 0, 0, PageHdrSize}.Write(page);
    EXPECT_QUOR_OK(handle_.SavePage(dir_, page));
    overflow_ = {};
  }

  // n bytes, none of them zero, each telling its position.
  static Bytes Pattern(size_t n) {
    Bytes b(n);
    // Values run from 1 to 251. As that period is one longer than a block's 250 data bytes,
    // successive blocks begin with 1, 251, 250 and so on, and a block in the wrong place shows.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(1 + i % 251);
    return b;
  }

  Result<OverflowPages> Write(size_t n, uint32_t block_size = 256, uint32_t start = kStart) {
    Result<OverflowPages> r =
        writeSchemaBlocks(handle_, dir_, start, block_size, overflow_, Pattern(n));
    if (r.ok()) overflow_ = *r;
    return r;
  }
  Result<Bytes> Read(uint32_t block_size = 256, uint32_t start = kStart) {
    return readSchemaBlocks(handle_, dir_, start, block_size);
  }
  PageBuf& Page(uint32_t id) { return pages_.Page(id); }
  RtFieldOffset LinkAt(uint32_t page, uint32_t end) { return RtFieldOffset::Read(Page(page), end); }
  // The overflow pages of the chain, in chain order, following the stored links.
  std::vector<uint32_t> Chain(uint32_t block_size = 256) {
    std::vector<uint32_t> ids;
    RtFieldOffset link = LinkAt(dir_, SchemaBlockEnd(kStart, block_size));
    // The count ends the walk on a chain that loops, where a test would otherwise hang.
    while (link.PageID != 0 && ids.size() < 100) {
      ids.push_back(link.PageID);
      link = LinkAt(link.PageID, SchemaBlockEnd(OverflowBlockStart, block_size));
    }
    return ids;
  }

  testing::MemPages pages_;
  PageStore& handle_ = pages_;
  uint32_t dir_;
  OverflowPages overflow_;
};

TEST_F(SchemaBlocksTest, ExactlyFillingTheFirstBlockAndOneByteMore) {
  // Block size 256 at offset 100: data bytes [100, 350), the link at [350, 356).
  std::fill(Page(dir_).begin() + kStart, Page(dir_).begin() + kStart + 256, 0xEE);
  // The 250 bytes end at 350, so the writer needs no second block and does not read the link,
  // which holds 0xEE bytes at this point. The zeros found there afterwards can only come from the
  // write.
  ASSERT_QUOR_OK(Write(250));
  EXPECT_EQ(Bytes(Page(dir_).begin() + 100, Page(dir_).begin() + 350), Pattern(250));
  EXPECT_EQ(Bytes(Page(dir_).begin() + 350, Page(dir_).begin() + 356), Bytes(6, 0));
  EXPECT_EQ(overflow_.FirstOverflow, 0u);
  EXPECT_EQ(pages_.NextFree(), dir_ + 1) << "no overflow page for a schema that fits";

  ASSERT_QUOR_OK(Write(251));
  const uint32_t overflow = dir_ + 1;
  EXPECT_EQ(Bytes(Page(dir_).begin() + 350, Page(dir_).begin() + 356),
            (Bytes{static_cast<uint8_t>(overflow), 0, 0, 0, 20, 0}));
  PageHdr hdr = PageHdr::Read(Page(overflow));
  EXPECT_EQ(hdr.Type, DataOverflowPage);
  EXPECT_EQ(hdr.PageID, overflow);
  EXPECT_EQ(hdr.UseSize, 20u + 256u) << "UseSize covers the whole block";
  EXPECT_EQ(Page(overflow)[20], Pattern(251).back());
  EXPECT_EQ(Bytes(Page(overflow).begin() + 21, Page(overflow).begin() + 27), Bytes(6, 0));
  EXPECT_EQ(overflow_.FirstOverflow, overflow);
  EXPECT_EQ(overflow_.LastOverflow, overflow);
}

TEST_F(SchemaBlocksTest, FurtherBlocksGoToNewOverflowPagesAndReadBack) {
  const size_t n = 250 + 3 * 250 + 10;  // the first block, three full overflow blocks and 10 bytes
  ASSERT_QUOR_OK(Write(n));
  std::vector<uint32_t> chain = Chain();
  // Beyond the first block 760 bytes remain, which take four blocks of 250.
  ASSERT_EQ(chain.size(), 4u);
  for (uint32_t id : chain) {
    EXPECT_EQ(PageTypeOf(Page(id)), DataOverflowPage);
    EXPECT_EQ(UseSizeOf(Page(id)), 276u);
  }
  EXPECT_EQ(overflow_.FirstOverflow, chain.front());
  EXPECT_EQ(overflow_.LastOverflow, chain.back());
  EXPECT_EQ(std::set<uint32_t>(chain.begin(), chain.end()).size(), chain.size());

  Result<Bytes> back = Read();
  ASSERT_QUOR_OK(back);
  // The reader returns whole blocks, 5 * 250 = 1250 bytes here, so only the first n are compared.
  ASSERT_GE(back->size(), n);
  EXPECT_EQ(Bytes(back->begin(), back->begin() + n), Pattern(n));
}

TEST_F(SchemaBlocksTest, RewritingReusesTheChainAndOnlyAppendsPages) {
  ASSERT_QUOR_OK(Write(1010));
  const std::vector<uint32_t> before = Chain();
  const uint32_t next_free = pages_.NextFree();
  // 1250 bytes fill all five blocks to the last byte, so the write walks the whole existing chain
  // and adds nothing.
  ASSERT_QUOR_OK(Write(1250)) << "still five blocks";
  EXPECT_EQ(pages_.NextFree(), next_free);
  EXPECT_EQ(Chain(), before);

  // One byte more needs a sixth block; the old pages stay in front in the same order.
  ASSERT_QUOR_OK(Write(1251));
  EXPECT_EQ(pages_.NextFree(), next_free + 1);
  std::vector<uint32_t> after = Chain();
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
  EXPECT_EQ(overflow_.FirstOverflow, before.front());
  EXPECT_EQ(overflow_.LastOverflow, after.back());
  Result<Bytes> back = Read();
  ASSERT_QUOR_OK(back);
  EXPECT_EQ(Bytes(back->begin(), back->begin() + 1251), Pattern(1251));
}

TEST_F(SchemaBlocksTest, ReaderReportsPagesItCannotRead) {
  struct Case {
    const char* name;
    std::function<void(SchemaBlocksTest&, const std::vector<uint32_t>& chain)> break_pages;
    // A plain function pointer will do, as these lambdas capture nothing; break_pages needs
    // std::function because one case captures `end`.
    uint32_t (*failing)(SchemaBlocksTest&, const std::vector<uint32_t>& chain);
  };
  const uint32_t end = SchemaBlockEnd(OverflowBlockStart, 256);
  const Case cases[] = {
      {"directory page unreadable",
       [](SchemaBlocksTest& t, const std::vector<uint32_t>&) { t.pages_.FailReads(t.dir_); },
       [](SchemaBlocksTest& t, const std::vector<uint32_t>&) { return t.dir_; }},
      {"last overflow page unreadable",
       [](SchemaBlocksTest& t, const std::vector<uint32_t>& c) { t.pages_.FailReads(c[1]); },
       [](SchemaBlocksTest&, const std::vector<uint32_t>& c) { return c[1]; }},
      {"link to a page never written",
       [end](SchemaBlocksTest& t, const std::vector<uint32_t>& c) {
         RtFieldOffset{999, 20}.Write(t.Page(c[0]), end);
       },
       [](SchemaBlocksTest&, const std::vector<uint32_t>&) { return 999u; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ASSERT_QUOR_OK(Write(600));  // the first block and two overflow blocks
    std::vector<uint32_t> chain = Chain();
    ASSERT_EQ(chain.size(), 2u);
    c.break_pages(*this, chain);
    Result<Bytes> r = Read();
    ASSERT_FALSE(r.ok()) << "no schema is made of part of its bytes";
    EXPECT_FALSE(Is(r.error(), ErrSchemaCorrupt)) << "the read error itself";
    // The prefix added by loadBlockPage puts a colon after the page number, so this text has to
    // come from the wrapped read error.
    EXPECT_NE(
        r.error().Message().find(util::Format("page %u cannot be read", c.failing(*this, chain))),
        std::string::npos)
        << r.error().Message();
  }
}

struct CorruptChainCase {
  const char* name;
  // Changes the stored chain of 600 bytes (overflow pages a, b).
  std::function<void(SchemaBlocksTest&, uint32_t a, uint32_t b)> corrupt;
};

TEST_F(SchemaBlocksTest, ReaderReportsCorruptChains) {
  const uint32_t end = SchemaBlockEnd(OverflowBlockStart, 256);
  const CorruptChainCase cases[] = {
      {"block links to its own page",
       [end](SchemaBlocksTest& t, uint32_t, uint32_t b) {
         // The walk has already entered b when it reads this link, so the visited set refuses it
         // before a page is loaded.
         RtFieldOffset{b, 20}.Write(t.Page(b), end);
       }},
      {"block links back to an earlier overflow page",
       [end](SchemaBlocksTest& t, uint32_t a, uint32_t b) {
         RtFieldOffset{a, 20}.Write(t.Page(b), end);
       }},
      {"block links back to the directory page",
       [end](SchemaBlocksTest& t, uint32_t, uint32_t b) {
         // The reader takes other offsets than 20, so it is the page, not the offset, that gets
         // this link refused.
         RtFieldOffset{t.dir_, kStart}.Write(t.Page(b), end);
       }},
      {"block links to a page of another kind",
       [](SchemaBlocksTest& t, uint32_t, uint32_t b) {
         // Link and data stay intact, so the case is about the type check in loadOverflowPage.
         t.Page(b)[PageHdr::TypeOffset] = DataIndex;
       }},
      {"block links to a zero-filled page",
       [](SchemaBlocksTest& t, uint32_t a, uint32_t) { t.Page(a).fill(0); }},
      {"block begins beyond its page",
       [](SchemaBlocksTest& t, uint32_t a, uint32_t) {
         // 16384 is the page size and the first start out of range. The page itself loads and has
         // the right type, so the refusal comes from checkBlockStart on the next round.
         RtFieldOffset{a, 16384}.Write(t.Page(t.dir_), SchemaBlockEnd(kStart, 256));
       }},
  };
  for (const CorruptChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ASSERT_QUOR_OK(Write(600));
    std::vector<uint32_t> chain = Chain();
    ASSERT_EQ(chain.size(), 2u);
    c.corrupt(*this, chain[0], chain[1]);
    Result<Bytes> r = Read();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), ErrSchemaCorrupt)) << r.error().Message();
  }
}

TEST_F(SchemaBlocksTest, BlockSizeOutOfRangeIsCorruption) {
  // 0 and 5 are smaller than the six link bytes, 255 lies one below the fixture's default size,
  // and 16385 is one more than a page.
  for (uint32_t size : {0u, 5u, 255u, 16385u, 65535u}) {
    Result<Bytes> r = Read(size);
    ASSERT_FALSE(r.ok()) << size;
    EXPECT_TRUE(Is(r.error(), ErrSchemaCorrupt)) << r.error().Message();
    Result<OverflowPages> w = Write(10, size);
    ASSERT_FALSE(w.ok()) << size;
    EXPECT_TRUE(Is(w.error(), ErrSchemaCorrupt)) << w.error().Message();
  }
}

TEST_F(SchemaBlocksTest, ReaderWalkIsBoundedByTheLargestSchema) {
  // A chain of distinct pages far longer than any schema needs.
  const uint32_t end = SchemaBlockEnd(OverflowBlockStart, 256);
  const uint32_t pages = 700;
  uint32_t first = pages_.NextFree();
  // Page IDs are handed out in sequence, so each page can link to id + 1 before that page exists;
  // the last one gets 0.
  for (uint32_t i = 0; i < pages; ++i) {
    uint32_t id = handle_.NewPage();
    PageBuf page{};
    PageHdr{DataOverflowPage, id, 0, 0, PageHdrSize + 256}.Write(page);
    RtFieldOffset{i + 1 < pages ? id + 1 : 0, 20}.Write(page, end);
    ASSERT_QUOR_OK(handle_.SavePage(id, page));
  }
  RtFieldOffset{first, 20}.Write(Page(dir_), SchemaBlockEnd(kStart, 256));
  const int reads_before = pages_.reads();
  Result<Bytes> r = Read();
  ASSERT_QUOR_OK(r);
  EXPECT_GE(r->size(), MaxSchemaSize);
  // Blocks are added whole until the limit is reached, so the excess stays below the 250 bytes of
  // one block.
  EXPECT_LT(r->size(), MaxSchemaSize + 250);
  // Reading the whole chain would take 700 overflow pages and 175000 bytes; the bound allows the
  // blocks that hold MaxSchemaSize, rounded up, and at least one more.
  EXPECT_LE(pages_.reads() - reads_before, static_cast<int>(MaxSchemaSize / 250 + 2));
}

struct WriteFailureCase {
  const char* name;
  std::function<void(SchemaBlocksTest&, const std::vector<uint32_t>& chain)> break_pages;
  const Error* sentinel;  // nullptr: the read error itself
};

TEST_F(SchemaBlocksTest, FailedWritesChangeNothing) {
  const uint32_t end = SchemaBlockEnd(OverflowBlockStart, 256);
  const WriteFailureCase cases[] = {
      {"directory page unreadable",
       [](SchemaBlocksTest& t, const std::vector<uint32_t>&) { t.pages_.FailReads(t.dir_); },
       nullptr},
      {"overflow page unreadable",
       [](SchemaBlocksTest& t, const std::vector<uint32_t>& c) { t.pages_.FailReads(c[1]); },
       nullptr},
      {"chain loops",
       [end](SchemaBlocksTest& t, const std::vector<uint32_t>& c) {
         RtFieldOffset{c[0], 20}.Write(t.Page(c[1]), end);
       },
       &ErrSchemaCorrupt},
      {"chain links to a page of another kind",
       [](SchemaBlocksTest& t, const std::vector<uint32_t>& c) {
         t.Page(c[1])[PageHdr::TypeOffset] = HeapIndex;
       },
       &ErrSchemaCorrupt},
      {"chain links to another offset",
       [end](SchemaBlocksTest& t, const std::vector<uint32_t>& c) {
         // The reader would follow a link to offset 40, but the writer reuses only blocks at 20.
         RtFieldOffset{c[1], 40}.Write(t.Page(c[0]), end);
       },
       &ErrSchemaCorrupt},
  };
  for (const WriteFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ASSERT_QUOR_OK(Write(600));
    std::vector<uint32_t> chain = Chain();
    ASSERT_EQ(chain.size(), 2u);
    c.break_pages(*this, chain);
    const OverflowPages ends = overflow_;
    const int saves = pages_.saves();
    const uint32_t next_free = pages_.NextFree();
    // The present blocks hold 750 bytes, so 900 makes the writer follow the chain to its last
    // link. A rewrite of 600 would stop at c[1] without reading its link and miss the loop.
    Result<OverflowPages> r = Write(900);  // needs a third overflow page
    ASSERT_FALSE(r.ok());
    if (c.sentinel) {
      EXPECT_TRUE(Is(r.error(), *c.sentinel)) << r.error().Message();
    }
    EXPECT_EQ(pages_.saves(), saves) << "nothing saved";
    EXPECT_EQ(pages_.NextFree(), next_free) << "nothing allocated";
    EXPECT_EQ(overflow_.FirstOverflow, ends.FirstOverflow);
    EXPECT_EQ(overflow_.LastOverflow, ends.LastOverflow);
  }
}

TEST_F(SchemaBlocksTest, RefusesBytesThatBlocksCannotBeLinkedToHold) {
  // With blocks of 16368 bytes the first block (offset 100) ends at 16378 and can
  // link; an overflow block ends at 16382, leaving no room for a link.
  const uint32_t big = 16368;
  const size_t fits = (16378 - kStart) + (16382 - 20);
  ASSERT_QUOR_OK(Write(fits, big));
  Result<Bytes> back = Read(big);
  ASSERT_QUOR_OK(back);
  // Both blocks are full, 16278 + 16362 = 32640 bytes, so the result has no unused tail and equals
  // the whole pattern.
  EXPECT_EQ(*back, Pattern(fits));

  const int saves = pages_.saves();
  const uint32_t next_free = pages_.NextFree();
  // One byte is left over, and the last block ends at 16382 with no room for a link, so
  // extendChain refuses before it allocates a page.
  Result<OverflowPages> r = Write(fits + 1, big);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrSchemaLimit)) << r.error().Message();
  EXPECT_EQ(pages_.saves(), saves);
  EXPECT_EQ(pages_.NextFree(), next_free);
}

}  // namespace
}  // namespace quor::core
