/*
 * Checks how much of a page image is logged and which bytes a commit leaves in the log's pages.
 * The fixture allocates pages 2 to 4 of a store over an in-memory file, so each log here starts at
 * page 5. Tests put images and commit, then compare raw file bytes with pages built by hand or
 * with fields at fixed offsets; this works after the log is released, because lowering
 * NextFreePage leaves its bytes in the file. The last two tests drive a WALWriter directly.
 */
#include "quor/core/storage/wal.h"

#include <gtest/gtest.h>

#include <map>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/storage/testing/test_store.h"
#include "quor/core/storage/wal_format.h"
#include "quor/core/util/bytes.h"
#include "quor/core/util/crc.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;

TEST(StoreLen, FollowsUseSizeAndTheHeaderMinimum) {
  struct Case {
    const char* name;
    uint32_t pageID;
    uint32_t useSize;
    size_t len;
    uint32_t want;
  } cases[] = {
      {"used part", 5, 100, PageSize, 100},
      {"UseSize 0 means whole", 5, 0, PageSize, PageSize},
      {"UseSize of a full page", 5, PageSize, PageSize, PageSize},
      {"UseSize beyond the image", 5, 20000, PageSize, PageSize},
      {"one byte short of full", 5, PageSize - 1, PageSize, PageSize - 1},
      {"header image with TablePage 2", 0, 2, PageSize, 4096},
      {"header image with TablePage 5000", 0, 5000, PageSize, 5000},
      {"header image with TablePage 0", 0, 0, PageSize, PageSize},
      {"image shorter than a page header", 5, 0, 10, 10},
  };
  for (const Case& c : cases) {
    util::Bytes image(c.len, 0);
    // The size field fills bytes 16 to 19, so an image under 20 bytes cannot hold it; the 10-byte
    // case stays all zero. For page 0 the same bytes hold TablePage, which is why those cases vary
    // it through useSize.
    if (c.len >= 20) util::StoreLE32(image.data() + 16, c.useSize);
    EXPECT_EQ(StoreLen(c.pageID, image), c.want) << c.name;
  }
}

class WalWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_QUOR_OK(store_.Open());
    for (int i = 0; i < 3; ++i) store_.Allocate();  // pages 2, 3, 4
    store_.header().TablePage = 2;  // as in a database: the header image logs 4096 bytes
  }

  // The bytes of page `id` in the file, written or not.
  PageBuf RawPage(uint32_t id) {
    util::Bytes all = mem_.Contents("test.db");
    PageBuf page{};
    // The file header takes the first 4096 bytes and page 1 follows it, so page 5 starts at 4096 +
    // 4 * 16384 = 69632. `id` must be at least 1.
    size_t off = 4096 + size_t{id - 1} * PageSize;
    if (off < all.size()) {
      // The file may end inside the page; bytes past its end stay zero in the result.
      std::copy_n(all.begin() + off, std::min<size_t>(PageSize, all.size() - off), page.begin());
    }
    return page;
  }

  // Declared before store_, which is constructed over it and must be destroyed first.
  qt::MemFileSystem mem_;
  qt::TestStore store_{mem_};
};

void PutLE16(PageBuf& p, size_t off, uint16_t v) { util::StoreLE16(p.data() + off, v); }
void PutLE32(PageBuf& p, size_t off, uint32_t v) { util::StoreLE32(p.data() + off, v); }
void PutLE64(PageBuf& p, size_t off, uint64_t v) { util::StoreLE64(p.data() + off, v); }

// A log page built from the layout's bare offsets: the common header, then the
// first-page or further-page fields, then one entry.
PageBuf HandBuiltLogPage(uint32_t id, uint32_t pre, uint32_t next, bool first, uint64_t txn,
                         uint32_t total, uint32_t entryPage, ConstByteSpan logged) {
  // Whatever is not set below stays zero, so comparing whole pages also proves that nothing stray
  // lies past the logged bytes.
  PageBuf p{};
  // The first page's fields run to byte 39, a further page's to byte 26; the entry's 12 bytes
  // (page, length, checksum) come next, then the image.
  size_t start = first ? 39 : 26;
  p[0] = 7;
  PutLE32(p, 4, id);
  PutLE32(p, 8, pre);
  // UseSize counts from the start of the page: 100 logged bytes on a first page give 39 + 12 + 100
  // = 151.
  PutLE32(p, 16, static_cast<uint32_t>(start + 12 + logged.size()));
  if (first) {
    PutLE64(p, 20, txn);
    PutLE32(p, 28, total);
    p[32] = 1;  // committed by the time the test reads it
    PutLE32(p, 33, next);
    PutLE16(p, 37, 1);
  } else {
    PutLE32(p, 20, next);
    PutLE16(p, 24, 1);
  }
  PutLE32(p, start, entryPage);
  PutLE32(p, start + 4, static_cast<uint32_t>(logged.size()));
  PutLE32(p, start + 8, util::Crc32(logged));
  std::copy(logged.begin(), logged.end(), p.begin() + static_cast<ptrdiff_t>(start + 12));
  return p;
}

TEST_F(WalWriterTest, LogOfThreePagesIsByteExact) {
  PageBuf a = qt::PatternPage(100, 1), b = qt::PatternPage(20, 2), c = qt::PatternPage(50, 3);
  ASSERT_QUOR_OK(store_.Put(2, a));
  ASSERT_QUOR_OK(store_.Put(3, b));
  ASSERT_QUOR_OK(store_.Put(4, c));
  // BeginTxn runs on a copy, so the store's own header does not advance and Commit takes the same
  // transaction number. The copy must be made before Commit, while NextFreePage is still 5, as the
  // logged header image has it.
  HeaderPage atCommit = store_.header();
  const uint64_t txn = atCommit.BeginTxn();
  PageBuf headerImage = marshalHeader(atCommit);

  ASSERT_QUOR_OK(store_.Commit());

  // The log took pages 5..8 from the end of the file and gave them back.
  EXPECT_EQ(store_.header().NextFreePage, 5u);
  // Four entries, pages 2, 3, 4 and the header, each fit one log page; 0 ends the chain in both
  // directions.
  EXPECT_EQ(RawPage(5), HandBuiltLogPage(5, 0, 6, true, txn, 4, 2, ConstByteSpan(a).first(100)));
  EXPECT_EQ(RawPage(6), HandBuiltLogPage(6, 5, 7, false, 0, 0, 3, ConstByteSpan(b).first(20)));
  EXPECT_EQ(RawPage(7), HandBuiltLogPage(7, 6, 8, false, 0, 0, 4, ConstByteSpan(c).first(50)));
  EXPECT_EQ(RawPage(8),
            HandBuiltLogPage(8, 7, 0, false, 0, 0, 0, ConstByteSpan(headerImage).first(4096)));
  // The header image carries the NextTxnID after this transaction.
  EXPECT_EQ(util::LoadLE64(RawPage(8).data() + 26 + 12 + 64), txn + 1);
}

TEST_F(WalWriterTest, ImageLargerThanItsRoomContinuesOnTheNextLogPage) {
  PageBuf full = qt::PatternPage(0, 9);  // UseSize 0: all 16384 bytes are logged
  ASSERT_QUOR_OK(store_.Put(2, full));
  ASSERT_QUOR_OK(store_.Commit());

  PageBuf first = RawPage(5), cont = RawPage(6);
  EXPECT_EQ(util::LoadLE32(first.data() + 16), PageSize) << "the first page is full";
  EXPECT_EQ(util::LoadLE32(first.data() + 28), 2u) << "TotalEntries counts entries";
  EXPECT_EQ(util::LoadLE32(first.data() + 33), 6u);
  EXPECT_EQ(util::LoadLE32(first.data() + 39 + 4), PageSize) << "StoreLen";
  EXPECT_EQ(util::LoadLE32(first.data() + 39 + 8), util::Crc32(full)) << "one CRC for it all";
  // The first page has room for 16384 - 39 - 12 = 16333 image bytes, starting at byte 51. The
  // other 51 go to the continuation, right behind its 26 bytes of fields, as it has no entry of
  // its own.
  EXPECT_TRUE(std::equal(full.begin(), full.begin() + 16333, first.begin() + 51));

  EXPECT_EQ(cont[0], 7);
  EXPECT_EQ(util::LoadLE32(cont.data() + 4), 6u);
  EXPECT_EQ(util::LoadLE32(cont.data() + 8), 5u);
  EXPECT_EQ(util::LoadLE32(cont.data() + 16), 26u + 51u) << "UseSize ends at the last byte";
  EXPECT_EQ(util::LoadLE32(cont.data() + 20), 7u) << "then the header entry's page";
  EXPECT_EQ(util::LoadLE16(cont.data() + 24), 0u) << "a continuation holds no entry";
  EXPECT_TRUE(std::equal(full.begin() + 16333, full.end(), cont.begin() + 26));
  EXPECT_EQ(util::LoadLE32(RawPage(7).data() + 26), 0u) << "the header entry comes last";
}

TEST_F(WalWriterTest, LogLaidOutAfterALargerOneIsByteExact) {
  // The first commit fills the log buffers with whole images and a continuation;
  // the second lays smaller pages out in the same buffers, which must read as if
  // they had been fresh: nothing of the first log past each page's UseSize.
  ASSERT_QUOR_OK(store_.Put(2, qt::PatternPage(0, 7)));
  // This image still fits one further page, 26 + 12 + 16000 = 16038 bytes, while the two whole
  // images take two each. With the header entry the first log fills pages 5 to 10.
  ASSERT_QUOR_OK(store_.Put(3, qt::PatternPage(16000, 8)));
  ASSERT_QUOR_OK(store_.Put(4, qt::PatternPage(0, 9)));
  ASSERT_QUOR_OK(store_.Commit());

  PageBuf a = qt::PatternPage(100, 1), b = qt::PatternPage(20, 2);
  ASSERT_QUOR_OK(store_.Put(3, a));
  ASSERT_QUOR_OK(store_.Put(4, b));
  HeaderPage atCommit = store_.header();
  const uint64_t txn = atCommit.BeginTxn();
  PageBuf headerImage = marshalHeader(atCommit);
  ASSERT_QUOR_OK(store_.Commit());

  // The log starts at page 5 again because the first one was given back. Page 2 was not put again,
  // so the total is 3 entries: pages 3, 4 and the header.
  EXPECT_EQ(RawPage(5), HandBuiltLogPage(5, 0, 6, true, txn, 3, 3, ConstByteSpan(a).first(100)));
  EXPECT_EQ(RawPage(6), HandBuiltLogPage(6, 5, 7, false, 0, 0, 4, ConstByteSpan(b).first(20)));
  EXPECT_EQ(RawPage(7),
            HandBuiltLogPage(7, 6, 0, false, 0, 0, 0, ConstByteSpan(headerImage).first(4096)));
}

TEST_F(WalWriterTest, RecordPageKeepsOnePlacePerPage) {
  WALWriter writer(store_.header().BeginTxn(), store_.file(), store_.header());
  PageBuf first = qt::PatternPage(30, 1), other = qt::PatternPage(30, 2),
          second = qt::PatternPage(40, 3);
  ASSERT_QUOR_OK(writer.RecordPage(2, first));
  ASSERT_QUOR_OK(writer.RecordPage(3, other));
  ASSERT_QUOR_OK(writer.RecordPage(2, second));
  EXPECT_EQ(writer.EntryCount(), 2u);
  EXPECT_FALSE(writer.RecordPage(4, util::Bytes(100, 0)).ok()) << "not a page image";

  Result<std::vector<uint32_t>> pages = writer.writeWALPages();
  ASSERT_QUOR_OK(pages);
  // Two small images take one log page each. A third page would mean that the repeated page 2 or
  // the refused image had left an entry; no header image is recorded here.
  EXPECT_EQ(*pages, (std::vector<uint32_t>{5, 6}));
  PageBuf log = RawPage(5);
  EXPECT_EQ(util::LoadLE32(log.data() + 39), 2u) << "page 2 stays first";
  EXPECT_EQ(util::LoadLE32(log.data() + 39 + 4), 40u) << "with its later image";
  EXPECT_EQ(store_.header().FirstWALPage, 5u);
  EXPECT_EQ(store_.header().LastWALPage, 6u);
}

TEST_F(WalWriterTest, CommitWithoutEntriesDoesNothing) {
  const HeaderPage before = store_.header();
  util::Bytes file = mem_.Contents("test.db");
  // The transaction number is arbitrary: with nothing recorded, Commit must leave both the header
  // and the file as they were.
  WALWriter writer(7, store_.file(), store_.header());
  ASSERT_QUOR_OK(writer.Commit());
  EXPECT_EQ(store_.header(), before);
  EXPECT_EQ(mem_.Contents("test.db"), file);
}

}  // namespace
}  // namespace quor::core
