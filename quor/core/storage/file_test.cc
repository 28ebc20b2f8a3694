/*
 * Runs File on an in-memory file system wrapped in a fault-injecting one, so a test can compare
 * what a call returned with the bytes that really reached the file. Without a buffer pool, page
 * reads and writes go straight to the file; after InitBufferPool, WritePage leaves a dirty copy in
 * the pool until FlushBufferPool, while the Direct calls go to the file at once. The tests pin
 * down page placement, refused sizes and IDs, agreement between pool and file, read-ahead hints,
 * and the states after a failed sync, a close and a lock.
 */
#include "quor/core/storage/file.h"

#include <gtest/gtest.h>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/storage/testing/fault_file.h"
#include "quor/core/storage/testing/forwarding_file.h"
#include "quor/core/storage/testing/mem_file.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;

// One repeated byte marks a whole page, so a comparison shows both which write it came from and
// whether it is complete.
PageBuf Filled(uint8_t v) {
  PageBuf p;
  p.fill(v);
  return p;
}

class FileTest : public ::testing::Test {
 protected:
  // No pool is set up here; a test that wants one calls InitBufferPool itself.
  void SetUp() override { file_ = Open(); }

  std::unique_ptr<File> Open() {
    Result<std::unique_ptr<File>> f = File::OpenFile(faults_, "f.db");
    EXPECT_QUOR_OK(f);
    return std::move(*f);
  }
  // The bytes of the file at `offset`, `n` of them.
  util::Bytes At(uint64_t offset, size_t n) {
    util::Bytes all = mem_.Contents("f.db");
    // A range reaching past the end gives an empty result, not a shortened one, so a missing page
    // can never pass for a partly written one.
    if (offset + n > all.size()) return {};
    return util::Bytes(all.begin() + static_cast<ptrdiff_t>(offset),
                       all.begin() + static_cast<ptrdiff_t>(offset + n));
  }

  // Members are destroyed in reverse order, so the open file goes before the two file systems it
  // was opened through.
  qt::MemFileSystem mem_;
  qt::FaultFileSystem faults_{mem_};
  std::unique_ptr<File> file_;
};

TEST_F(FileTest, PagesLieBehindTheHeaderArea) {
  // Page 3 goes first and page 2 is never written, which leaves a hole. With 16384-byte pages,
  // page 1 starts at 4096, page 2 at 20480 and page 3 at 36864.
  ASSERT_QUOR_OK(file_->WritePage(3, Filled(3)));  // no pool: straight to the file
  ASSERT_QUOR_OK(file_->WritePage(1, Filled(1)));
  EXPECT_EQ(At(4096, PageSize), util::Bytes(PageSize, 1));
  EXPECT_EQ(At(4096 + 2 * PageSize, PageSize), util::Bytes(PageSize, 3));
  EXPECT_EQ(At(4096 + PageSize, PageSize), util::Bytes(PageSize, 0)) << "skipped pages read 0";
  PageBuf back;
  ASSERT_QUOR_OK(file_->ReadPage(3, back));
  EXPECT_EQ(back, Filled(3));
}

TEST_F(FileTest, RefusesPageZeroAndBuffersThatAreNotPages) {
  PageBuf page{};
  EXPECT_FALSE(file_->ReadPage(0, page).ok());
  EXPECT_FALSE(file_->WritePage(0, page).ok());
  util::Bytes big(PageSize + 1), small(100);
  EXPECT_FALSE(file_->WritePage(2, big).ok());
  EXPECT_FALSE(file_->WritePage(2, small).ok()) << "only whole pages are written";
  EXPECT_FALSE(file_->ReadPage(2, big).ok());
  // The refused writes left nothing behind, not even a partial page.
  EXPECT_EQ(mem_.Contents("f.db").size(), 0u);
}

TEST_F(FileTest, ReadsTakeWholePagesOnly) {
  ASSERT_QUOR_OK(file_->WritePage(2, Filled(2)));
  // The pass without a pool has to come first, since InitBufferPool changes file_ for the rest of
  // the test.
  for (bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "through the pool" : "from the file");
    if (pooled) file_->InitBufferPool(16);
    util::Bytes small(100);
    EXPECT_FALSE(file_->ReadPage(2, small).ok());
    EXPECT_FALSE(file_->readPageDisk(2, small).ok());
    PageBuf page{};
    ASSERT_QUOR_OK(file_->ReadPage(2, page));
    EXPECT_EQ(page, Filled(2)) << "the whole page, not a cached prefix";
  }
}

TEST_F(FileTest, ReadPastTheEndFailsAndCachesNothing) {
  file_->InitBufferPool(16);
  // The file now ends at 4096 + 2 * 16384 = 36864, exactly where page 3 would start, so the read
  // below finds no byte of it.
  ASSERT_QUOR_OK(file_->WritePageDirect(2, Filled(2)));
  PageBuf page;
  Status st = file_->ReadPage(3, page);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(Is(st.error(), ErrReadPastEnd)) << st.error().Message();
  // Zero covers both calls: the direct write put no copy of page 2 in the pool, and the failed
  // read left no entry for page 3.
  EXPECT_EQ(file_->Pool()->Len(), 0u);
}

TEST_F(FileTest, DirectWritesKeepCleanPoolCopiesCoherent) {
  file_->InitBufferPool(16);
  ASSERT_QUOR_OK(file_->WritePageDirect(2, Filled(1)));
  ASSERT_QUOR_OK(file_->WritePageDirect(3, Filled(1)));
  PageBuf page;
  ASSERT_QUOR_OK(file_->ReadPage(2, page));        // a clean copy
  // From here page 3 is 7 in the pool but still 1 in the file.
  ASSERT_QUOR_OK(file_->WritePage(3, Filled(7)));  // a dirty copy

  ASSERT_QUOR_OK(file_->WritePageDirect(2, Filled(2)));
  PageBuf five = Filled(5), six = Filled(6);
  const ConstByteSpan run[] = {five, six};
  // The run starts at page 2, so five lands on page 2 and six on page 3. The clean copy of page 2
  // must not hide the new bytes, whereas the file's page 3 becomes 6 beneath the dirty 7.
  ASSERT_QUOR_OK(file_->WriteRunDirect(2, run));
  ASSERT_QUOR_OK(file_->ReadPage(2, page));
  EXPECT_EQ(page, Filled(5));
  ASSERT_QUOR_OK(file_->ReadPage(3, page));
  EXPECT_EQ(page, Filled(7)) << "the dirty copy is newer and stays";
  EXPECT_EQ(At(4096 + 2 * PageSize, PageSize), util::Bytes(PageSize, 6));
}

// A file that records the read-ahead hints it is given.
class HintedFile final : public qt::ForwardingFile {
 public:
  HintedFile(std::unique_ptr<OsFile> inner, std::vector<std::vector<ByteRange>>& hints)
      : ForwardingFile(std::move(inner)), hints_(hints) {}
  void WillRead(std::span<const ByteRange> ranges) override {
    // The ranges are copied because a span only borrows them for the length of the call.
    hints_.emplace_back(ranges.begin(), ranges.end());
  }

 private:
  std::vector<std::vector<ByteRange>>& hints_;
};

// The hint names the pages the pool does not hold, runs of consecutive pages as
// one range, and reads give the same bytes whatever was hinted.
TEST_F(FileTest, ReadAheadHintsNameThePagesThePoolLacks) {
  // file_ has no pool, so these pages are in the file before the second File opens it.
  for (uint32_t id = 1; id <= 8; ++id) {
    ASSERT_QUOR_OK(file_->WritePage(id, Filled(static_cast<uint8_t>(id))));
  }
  Result<std::unique_ptr<OsFile>> os = faults_.Open("f.db");
  ASSERT_QUOR_OK(os);
  std::vector<std::vector<ByteRange>> hints;
  // hints is declared before f because the wrapped file keeps a reference to it until f is
  // destroyed.
  File f(std::make_unique<HintedFile>(std::move(*os), hints));
  f.InitBufferPool(16);
  PageBuf page;
  ASSERT_QUOR_OK(f.ReadPage(3, page));  // now in the pool

  const uint32_t pages[] = {2, 3, 4, 5, 7};
  f.WillReadPages(pages);
  ASSERT_EQ(hints.size(), 1u);
  // Page 3 is cached and splits the request: page 2 alone, pages 4 and 5 merged into 32768 bytes
  // from offset 53248, then page 7 alone.
  const std::vector<std::pair<uint64_t, uint64_t>> want = {
      {PageOffset(2), PageSize}, {PageOffset(4), 2 * PageSize}, {PageOffset(7), PageSize}};
  std::vector<std::pair<uint64_t, uint64_t>> got;
  for (const ByteRange& r : hints[0]) got.emplace_back(r.Offset, r.Len);
  EXPECT_EQ(got, want);

  const uint32_t cached[] = {3};
  f.WillReadPages(cached);
  EXPECT_EQ(hints.size(), 1u) << "nothing to hint: no call";
  for (uint32_t id : pages) {
    ASSERT_QUOR_OK(f.ReadPage(id, page));
    EXPECT_EQ(page, Filled(static_cast<uint8_t>(id)));
  }
}

TEST_F(FileTest, RunOfPagesIsOneWrite) {
  PageBuf a = Filled(1), b = Filled(2), c = Filled(3);
  const ConstByteSpan run[] = {a, b, c};
  ASSERT_QUOR_OK(file_->WriteRunDirect(4, run));
  // Counted before the refused calls below, so the one write is that of the three-page run.
  EXPECT_EQ(faults_.Ops(qt::FileOp::Write), 1u);
  EXPECT_EQ(At(4096 + 3 * PageSize, PageSize), util::Bytes(PageSize, 1));
  EXPECT_EQ(At(4096 + 5 * PageSize, PageSize), util::Bytes(PageSize, 3));
  // The first buffer is a whole page, but one short buffer is enough to have the run refused.
  const ConstByteSpan bad[] = {a, ConstByteSpan(b).first(100)};
  EXPECT_FALSE(file_->WriteRunDirect(4, bad).ok());
  // Three pages from 0xFFFFFFFF would need IDs beyond 32 bits; wrapped around, they would be 0 and
  // 1.
  EXPECT_FALSE(file_->WriteRunDirect(0xFFFFFFFF, run).ok()) << "the run leaves page IDs";
}

TEST_F(FileTest, HeaderRoundTripsAndAShortFileHasNone) {
  EXPECT_FALSE(file_->ReadHeader().ok());
  HeaderPage h = *newHeader("quor");
  h.NextTxnID = 42;
  ASSERT_QUOR_OK(file_->WriteHeader(h));
  Result<HeaderPage> back = file_->ReadHeader();
  ASSERT_QUOR_OK(back);
  // Equality compares the encoded images, so this covers every stored field and not just
  // NextTxnID.
  EXPECT_EQ(*back, h);
  EXPECT_EQ(*file_->Size(), 4096u);
}

TEST_F(FileTest, FailedForceRefusesLaterWritesButNotReads) {
  ASSERT_QUOR_OK(file_->WritePageDirect(2, Filled(1)));
  // Makes the sync below fail, which File must remember from then on.
  faults_.FailAt(0, qt::FileOp::Sync, qt::FaultKind::IO, false);
  EXPECT_FALSE(file_->sync().ok());
  ASSERT_TRUE(file_->Failure().has_value());
  // The list is evaluated in order, so all three calls have run before the first check.
  // ErrFileFailed shows that the refusal comes from the remembered failure.
  for (Status st : {file_->sync(), file_->WritePageDirect(2, Filled(2)),
                    file_->WriteHeader(*newHeader("quor"))}) {
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(Is(st.error(), ErrFileFailed)) << st.error().Message();
  }
  PageBuf page;
  EXPECT_QUOR_OK(file_->ReadPage(2, page));
  // Still 1: the refused write of 2 did not reach the file.
  EXPECT_EQ(page, Filled(1));
}

TEST_F(FileTest, DirtyPagesReachTheFileOnlyWhenWrittenOut) {
  file_->InitBufferPool(16);
  ASSERT_QUOR_OK(file_->WritePage(2, Filled(4)));
  EXPECT_EQ(mem_.Contents("f.db").size(), 0u);
  ASSERT_QUOR_OK(file_->FlushBufferPool());
  EXPECT_EQ(At(4096 + PageSize, PageSize), util::Bytes(PageSize, 4));
  EXPECT_EQ(file_->Pool()->DirtyLen(), 0u);

  ASSERT_QUOR_OK(file_->WritePage(3, Filled(5)));
  ASSERT_QUOR_OK(file_->Close());
  // Page 3 would start at 36864, where the file ends after page 2, hence the empty result. Callers
  // must flush before closing to keep dirty pages.
  EXPECT_EQ(At(4096 + 2 * PageSize, PageSize), util::Bytes()) << "close writes no dirty page";
  EXPECT_EQ(file_->Pool()->Len(), 0u) << "close lets go of every cached page";
  PageBuf page;
  EXPECT_FALSE(file_->readPageDisk(2, page).ok()) << "a closed file refuses calls";
}

TEST_F(FileTest, LockExcludesASecondOpening) {
  ASSERT_QUOR_OK(file_->Lock());
  // A second File on the same path: opening succeeds, and only Lock is refused until the holder
  // closes.
  std::unique_ptr<File> other = Open();
  Status st = other->Lock();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(Is(st.error(), ErrFileLocked));
  ASSERT_QUOR_OK(file_->Close());
  EXPECT_QUOR_OK(other->Lock());
}

}  // namespace
}  // namespace quor::core
