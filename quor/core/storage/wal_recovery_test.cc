#include "quor/core/storage/wal_recovery.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/storage/testing/fault_file.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/storage/testing/test_store.h"
#include "quor/core/storage/wal.h"
#include "quor/core/util/bytes.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;
using PageMap = std::map<uint32_t, PageBuf>;

constexpr char Path[] = "test.db";

// Pages 2..6 hold old images, durable; a log of new images for them, one of
// every size class (UseSize 20, 100, 0, 16376 and a full page), can be left on
// disk as a crashed commit would leave it.
class RecoveryTest : public ::testing::Test {
 public:  // the damage table's lambdas use the helper verbs
  void SetUp() override {
    mem_ = std::make_unique<qt::MemFileSystem>();
    const uint32_t sizes[] = {20, 100, 0, 16376, 16384};
    for (uint32_t id = 2; id <= 6; ++id) {
      old_[id] = qt::PatternPage(64, id);
      new_[id] = qt::PatternPage(sizes[id - 2], 100 + id);
    }
    qt::TestStore store(*mem_);
    ASSERT_QUOR_OK(store.Open());
    for (uint32_t id = 2; id <= 6; ++id) ASSERT_EQ(store.Allocate(), id);
    store.header().TablePage = 2;
    for (const auto& [id, image] : old_) ASSERT_QUOR_OK(store.Put(id, image));
    ASSERT_QUOR_OK(store.Commit());
    nextFree_ = store.header().NextFreePage;
  }

  // Writes and forces a log of the new images (and the header image), marked
  // committed when `committed`; writes nothing in place. Returns its pages.
  std::vector<uint32_t> LeaveLog(bool committed) {
    qt::TestStore store(*mem_);
    EXPECT_QUOR_OK(store.Open());
    WALWriter writer(store.header().BeginTxn(), store.file(), store.header());
    for (const auto& [id, image] : new_) EXPECT_QUOR_OK(writer.RecordPage(id, image));
    EXPECT_QUOR_OK(writer.RecordPage(0, marshalHeader(store.header())));
    Result<std::vector<uint32_t>> pages = writer.writeWALPages();
    EXPECT_QUOR_OK(pages);
    EXPECT_QUOR_OK(store.file().sync());
    if (committed) {
      EXPECT_QUOR_OK(writer.markCommitted(pages->front()));
      EXPECT_QUOR_OK(store.file().sync());
    }
    return *pages;
  }

  // Changes bytes of the file as a damaged disk would.
  void Poke(uint64_t offset, std::function<void(uint8_t*)> edit) {
    util::Bytes all = mem_->Contents(Path);
    edit(all.data() + offset);
    mem_->SetContents(Path, all);
  }
  void ZeroPage(uint32_t page) {
    Poke(PageOffset(page), [](uint8_t* p) { std::fill_n(p, PageSize, uint8_t{0}); });
  }
  void PokeLE32(uint32_t page, uint32_t at, uint32_t v) {
    Poke(PageOffset(page) + at, [v](uint8_t* p) { util::StoreLE32(p, v); });
  }
  void PokeHeader(std::function<void(HeaderPage&)> edit) {
    util::Bytes all = mem_->Contents(Path);
    HeaderPage h = HeaderPage::Decode(std::span<const uint8_t, 4096>(all.data(), 4096));
    edit(h);
    h.EncodeTo(std::span<uint8_t, 4096>(all.data(), 4096));
    mem_->SetContents(Path, all);
  }
  HeaderPage DiskHeader() {
    util::Bytes all = mem_->Contents(Path);
    return HeaderPage::Decode(std::span<const uint8_t, 4096>(all.data(), 4096));
  }

  // Opens (and so recovers) the file on `fs`; the store is closed again.
  Status Reopen(FileSystem& fs) {
    qt::TestStore store(fs);
    return store.Open();
  }
  bool DiskHolds(const PageMap& want) {
    qt::TestStore store(*mem_);
    return store.Open().ok() && store.DiskHolds(want);
  }

  std::unique_ptr<qt::MemFileSystem> mem_;
  PageMap old_, new_;
  uint32_t nextFree_ = 0;
};

TEST_F(RecoveryTest, ReplaysACommittedLogWithImagesOfEverySize) {
  std::vector<uint32_t> log = LeaveLog(/*committed=*/true);
  EXPECT_EQ(log.size(), 5u + 3u + 1u) << "images of UseSize 0, 16376 and 16384 take two pages";
  ASSERT_EQ(DiskHeader().FirstWALPage, log.front());

  ASSERT_QUOR_OK(Reopen(*mem_));
  EXPECT_TRUE(DiskHolds(new_));
  HeaderPage h = DiskHeader();
  EXPECT_EQ(h.FirstWALPage, NoPage);
  EXPECT_EQ(h.LastWALPage, NoPage);
  EXPECT_EQ(h.NextFreePage, nextFree_) << "the log's run is given back";
  EXPECT_EQ(h.NextTxnID, 2u) << "the logged transaction stays used";
}

// A log that is not replayed is dropped, and its run is given back whole however
// much of it reached the disk.
TEST_F(RecoveryTest, DroppedLogGivesItsRunBack) {
  using Damage = std::function<void(RecoveryTest&, const std::vector<uint32_t>& log)>;
  struct Case {
    const char* name;
    bool committed;
    Damage damage;
  } cases[] = {
      {"not committed", false, [](RecoveryTest&, const std::vector<uint32_t>&) {}},
      {"not committed, its last pages never written", false,
       [](RecoveryTest& t, const std::vector<uint32_t>& log) {
         for (size_t i = 3; i < log.size(); ++i) t.ZeroPage(log[i]);
       }},
      {"first page not a log page", false,
       [](RecoveryTest& t, const std::vector<uint32_t>& log) { t.ZeroPage(log[0]); }},
      {"first page of another transaction", true,
       [](RecoveryTest& t, const std::vector<uint32_t>&) {
         // The header was written by a later transaction than the one on the
         // log's first page: that page is left over from an older log.
         t.PokeHeader([](HeaderPage& h) { ++h.NextTxnID; });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::vector<uint32_t> log = LeaveLog(c.committed);
    c.damage(*this, log);
    ASSERT_EQ(DiskHeader().NextFreePage, log.back() + 1);
    ASSERT_QUOR_OK(Reopen(*mem_));
    EXPECT_TRUE(DiskHolds(old_));
    HeaderPage h = DiskHeader();
    EXPECT_EQ(h.FirstWALPage, NoPage);
    EXPECT_EQ(h.NextFreePage, nextFree_) << "the log's run is given back";
    EXPECT_EQ(h.FreePageCount, 0u);
  }
}

// A free list that loops fails the open instead of handing a page out twice; the
// allocator alone would, for it reads one link at a time.
TEST_F(RecoveryTest, LoopingFreeListFailsTheOpen) {
  uint32_t a = 0, b = 0;
  {
    qt::TestStore store(*mem_);
    ASSERT_QUOR_OK(store.Open());
    a = store.Allocate();
    b = store.Allocate();
    PageBuf link{};
    util::StoreBE32(link.data(), b);
    ASSERT_QUOR_OK(store.Put(a, link));
    util::StoreBE32(link.data(), a);
    ASSERT_QUOR_OK(store.Put(b, link));
    ASSERT_QUOR_OK(store.Commit());
  }
  for (uint32_t count : {2u, 3u}) {
    SCOPED_TRACE(::testing::Message() << "count " << count);
    PokeHeader([&](HeaderPage& h) {
      h.FreePageStart = a;
      h.FreePageCount = count;
    });
    qt::TestStore store(*mem_);
    Status st = store.Open();
    if (count == 2) {
      ASSERT_QUOR_OK(st) << "the allocator never follows the link back";
      EXPECT_EQ(store.Allocate(), a);
      EXPECT_EQ(store.Allocate(), b);
      EXPECT_EQ(store.Allocate(), b + 1);
      continue;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(Is(st.error(), ErrCorrupt)) << st.error().Message();
    EXPECT_NE(st.error().Message().find(util::Format("returns to page %u", a)), std::string::npos)
        << st.error().Message();
  }
}

TEST_F(RecoveryTest, CorruptCommittedLogFailsTheOpenAndChangesNothing) {
  // Log pages: L = first (entry page 2), L+1 (page 3), L+2 (page 4, UseSize 0)
  // and its continuation L+3, then pages 5, 6 (+ continuation) and the header.
  struct Case {
    const char* name;
    std::function<void(RecoveryTest&, uint32_t)> damage;
  } cases[] = {
      {"checksum",
       [](RecoveryTest& t, uint32_t l) {
         t.Poke(PageOffset(l + 1) + 26 + 12 + 30, [](uint8_t* p) { *p ^= 1; });
       }},
      {"checksum of a continued image",
       [](RecoveryTest& t, uint32_t l) {
         t.Poke(PageOffset(l + 3) + 26 + 10, [](uint8_t* p) { *p ^= 0x80; });
       }},
      {"chain loops back", [](RecoveryTest& t, uint32_t l) { t.PokeLE32(l + 1, 20, l); }},
      {"chain ends early", [](RecoveryTest& t, uint32_t l) { t.PokeLE32(l + 1, 20, 0); }},
      {"chain leaves the file", [](RecoveryTest& t, uint32_t l) { t.PokeLE32(l + 1, 20, 999999); }},
      {"TotalEntries", [](RecoveryTest& t, uint32_t l) { t.PokeLE32(l, 28, 1000000); }},
      {"StoreLen", [](RecoveryTest& t, uint32_t l) { t.PokeLE32(l + 1, 26 + 4, 20000); }},
      {"entry for a page outside the file",
       [](RecoveryTest& t, uint32_t l) { t.PokeLE32(l + 1, 26, 999999); }},
      {"UseSize", [](RecoveryTest& t, uint32_t l) { t.PokeLE32(l + 1, 16, PageSize + 1); }},
      {"EntryCount 0 on an entry page",
       [](RecoveryTest& t, uint32_t l) {
         t.Poke(PageOffset(l + 1) + 24, [](uint8_t* p) { *p = 0; });
       }},
      {"continuation with an entry",
       [](RecoveryTest& t, uint32_t l) {
         t.Poke(PageOffset(l + 3) + 24, [](uint8_t* p) { *p = 1; });
       }},
      {"page kind",
       [](RecoveryTest& t, uint32_t l) {
         t.Poke(PageOffset(l + 2), [](uint8_t* p) { *p = DataIndex; });
       }},
      {"LastWALPage",
       [](RecoveryTest& t, uint32_t l) {
         t.PokeHeader([l](HeaderPage& h) { h.LastWALPage = l + 1; });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    uint32_t first = LeaveLog(/*committed=*/true).front();
    c.damage(*this, first);
    util::Bytes before = mem_->Contents(Path);

    Status st = Reopen(*mem_);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(Is(st.error(), ErrCorrupt)) << st.error().Message();
    EXPECT_EQ(mem_->Contents(Path), before) << "nothing replayed, the log left in place";
  }
}

TEST_F(RecoveryTest, FirstLogPagePastTheEndOfTheFileMeansNoLog) {
  // The first page past the end of the file (which holds the first commit's log
  // pages beyond NextFreePage).
  uint32_t end = static_cast<uint32_t>((mem_->Contents(Path).size() - 4096) / PageSize) + 1;
  ASSERT_GT(end, nextFree_);
  PokeHeader([end](HeaderPage& h) {
    h.NextFreePage = end + 2;
    h.FirstWALPage = end;
    h.LastWALPage = end + 1;
  });
  ASSERT_QUOR_OK(Reopen(*mem_));
  EXPECT_TRUE(DiskHolds(old_));
  EXPECT_EQ(DiskHeader().FirstWALPage, NoPage);
  // Nothing lives in a run past the end, nor below it where only the first
  // commit's released log pages lie.
  EXPECT_EQ(DiskHeader().NextFreePage, nextFree_);
}

// While a log is pending the header on disk is the one the last commit left, with
// the log's bounds; what the commit changes in the header (here the table count)
// is in the log's header image. Replay puts the image in place; a drop leaves the
// last commit's header and gives back the pages the commit handed out below its
// log, which never reached the disk.
TEST_F(RecoveryTest, ReplayTakesTheLoggedHeaderAndADropKeepsTheLastCommitsOne) {
  for (bool committed : {true, false}) {
    SCOPED_TRACE(committed ? "replayed" : "dropped");
    SetUp();
    PageMap want = new_;
    HeaderPage settled;
    {
      qt::TestStore store(*mem_);
      ASSERT_QUOR_OK(store.Open());
      settled = store.header();
      HeaderPage& h = store.header();
      ++h.TableCount;
      // Two pages handed out in memory only, as a database's page store does.
      auto read = [&store](uint32_t id, PageSpan buf) { return store.file().ReadPage(id, buf); };
      for (int i = 0; i < 2; ++i) want[h.newPageWithReader(read)] = qt::PatternPage(50, 7 + i);
      WALWriter writer(h.BeginTxn(), store.file(), h);
      for (const auto& [id, image] : want) ASSERT_QUOR_OK(writer.RecordPage(id, image));
      ASSERT_QUOR_OK(writer.RecordPage(0, marshalHeader(h)));
      Result<std::vector<uint32_t>> pages = writer.writeWALPages();
      ASSERT_QUOR_OK(pages);
      ASSERT_QUOR_OK(store.file().sync());
      if (committed) {
        ASSERT_QUOR_OK(writer.markCommitted(pages->front()));
        ASSERT_QUOR_OK(store.file().sync());
      }
      HeaderPage naming = DiskHeader();
      EXPECT_EQ(naming.TableCount, settled.TableCount) << "the header naming the log";
      EXPECT_EQ(naming.FirstWALPage, pages->front());
      EXPECT_EQ(naming.NextFreePage, pages->back() + 1);
      EXPECT_EQ(naming.NextTxnID, settled.NextTxnID + 1);
    }
    ASSERT_QUOR_OK(Reopen(*mem_));
    HeaderPage h = DiskHeader();
    EXPECT_EQ(h.FirstWALPage, NoPage);
    EXPECT_EQ(h.NextTxnID, settled.NextTxnID + 1) << "the transaction stays used";
    if (committed) {
      EXPECT_TRUE(DiskHolds(want));
      EXPECT_EQ(h.TableCount, settled.TableCount + 1);
      EXPECT_EQ(h.NextFreePage, nextFree_ + 2);
    } else {
      EXPECT_TRUE(DiskHolds(old_));
      EXPECT_EQ(h.TableCount, settled.TableCount);
      EXPECT_EQ(h.NextFreePage, nextFree_) << "the pages handed out are given back";
    }
  }
}

TEST_F(RecoveryTest, ReadErrorOfTheLogFailsTheOpenAndKeepsTheLog) {
  LeaveLog(/*committed=*/true);
  qt::FaultFileSystem faults(*mem_);
  faults.FailAt(1, qt::FileOp::Read, qt::FaultKind::IO, false);  // read 0 is the header
  Status st = Reopen(faults);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(DiskHeader().FirstWALPage, NoPage);
  ASSERT_QUOR_OK(Reopen(*mem_));
  EXPECT_TRUE(DiskHolds(new_));
}

TEST_F(RecoveryTest, LogBelowLaterPagesGoesOntoTheFreeList) {
  std::vector<uint32_t> log = LeaveLog(/*committed=*/true);
  // Pages were allocated after the log (as after a failed commit), so its run
  // cannot be given back by lowering NextFreePage.
  PokeHeader([](HeaderPage& h) { h.NextFreePage += 3; });
  const uint32_t nextFree = DiskHeader().NextFreePage;

  ASSERT_QUOR_OK(Reopen(*mem_));
  EXPECT_TRUE(DiskHolds(new_));
  HeaderPage h = DiskHeader();
  EXPECT_EQ(h.NextFreePage, nextFree);
  EXPECT_EQ(h.FreePageCount, log.size());
  EXPECT_EQ(h.FreePageStart, log.back()) << "the last log page ends on top";
  qt::TestStore store(*mem_);
  ASSERT_QUOR_OK(store.Open());
  for (size_t i = log.size(); i-- > 0;) {
    Result<PageBuf> page = store.ReadDisk(log[i]);
    ASSERT_QUOR_OK(page);
    PageBuf want{};
    util::StoreBE32(want.data(), i == 0 ? NoPage : log[i - 1]);
    EXPECT_EQ(*page, want) << "free page " << log[i];
    EXPECT_EQ(store.Allocate(), log[i]) << "allocation pops the stack";
  }
}

// The walk of a free list: its pages must be free pages and as many as counted.
::testing::AssertionResult FreeListIsSound(qt::TestStore& store) {
  const HeaderPage& h = store.header();
  std::set<uint32_t> seen;
  for (uint32_t id = h.FreePageStart; id != NoPage;) {
    if (!h.IsAllocated(id) || !seen.insert(id).second) {
      return ::testing::AssertionFailure() << "free list reaches page " << id;
    }
    Result<PageBuf> page = store.ReadDisk(id);
    if (!page.ok() || std::any_of(page->begin() + 4, page->end(), [](uint8_t b) { return b; })) {
      return ::testing::AssertionFailure() << "page " << id << " on the free list is not free";
    }
    id = util::LoadBE32(page->data());
  }
  if (seen.size() != h.FreePageCount) {
    return ::testing::AssertionFailure()
           << seen.size() << " free pages, " << h.FreePageCount << " counted";
  }
  return ::testing::AssertionSuccess();
}

// Recovery itself is cut short at each of its operations, the unforced writes
// dropped, kept or torn; the next open must still give the whole commit, with a
// sound free list, whether the log is released by lowering NextFreePage or page
// by page onto the free list.
TEST_F(RecoveryTest, CrashDuringRecoveryAtEveryOperation) {
  for (bool tailRun : {true, false}) {
    SetUp();
    LeaveLog(/*committed=*/true);
    if (!tailRun) PokeHeader([](HeaderPage& h) { h.NextFreePage += 3; });
    const util::Bytes crashed = mem_->Contents(Path);
    qt::FaultFileSystem count(*mem_);
    ASSERT_QUOR_OK(Reopen(count));
    const uint64_t ops = count.Ops();
    for (uint64_t n = 0; n < ops; ++n) {
      for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(::testing::Message() << "tail run " << tailRun << ", crash at " << n
                                          << ", mode " << mode << " (seed " << n << ")");
        mem_->SetContents(Path, crashed);
        qt::FaultFileSystem faults(*mem_);
        faults.CrashAt(n, /*tear=*/true);
        EXPECT_FALSE(Reopen(faults).ok());
        auto policy = mode == 0   ? qt::DropUnforced()
                      : mode == 1 ? qt::KeepUnforced()
                                  : qt::RandomUnforced(n);
        mem_->Crash(*policy);
        qt::TestStore store(*mem_);
        ASSERT_QUOR_OK(store.Open());
        EXPECT_TRUE(store.DiskHolds(new_));
        EXPECT_EQ(store.header().FirstWALPage, NoPage);
        EXPECT_TRUE(FreeListIsSound(store));
      }
    }
  }
}

TEST_F(RecoveryTest, IOErrorDuringRecoveryFailsTheOpenAndALaterOpenRecovers) {
  LeaveLog(/*committed=*/true);
  const util::Bytes crashed = mem_->Contents(Path);
  qt::FaultFileSystem count(*mem_);
  ASSERT_QUOR_OK(Reopen(count));
  const uint64_t ops = count.Ops();
  for (uint64_t n = 0; n < ops; ++n) {
    SCOPED_TRACE(::testing::Message() << "error at operation " << n);
    mem_->SetContents(Path, crashed);
    qt::FaultFileSystem faults(*mem_);
    faults.FailAt(n, std::nullopt, qt::FaultKind::IO, false);
    EXPECT_FALSE(Reopen(faults).ok());
    mem_->Crash();
    EXPECT_TRUE(DiskHolds(new_));
    EXPECT_EQ(DiskHeader().FirstWALPage, NoPage);
  }
}

}  // namespace
}  // namespace quor::core
