// Pages the pool lends once (BorrowOnce) while it has no room left are read through
// their first part alone when they use no byte past it; such an image is never
// cached, so that whole-page reads and writers only ever find pages read whole.
// While the pool has room, a page read once is read whole and cached.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/storage/file.h"
#include "quor/core/storage/testing/forwarding_file.h"
#include "quor/core/storage/testing/mem_file.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;

constexpr const char* Path = "f.db";

// A file that records the length of every read it is asked for.
class ReadLogFile final : public qt::ForwardingFile {
 public:
  ReadLogFile(std::unique_ptr<OsFile> inner, std::vector<size_t>& reads)
      : ForwardingFile(std::move(inner)), reads_(reads) {}
  Status ReadAt(uint64_t offset, std::span<uint8_t> buf) override {
    reads_.push_back(buf.size());
    return ForwardingFile::ReadAt(offset, buf);
  }

 private:
  std::vector<size_t>& reads_;
};

// A page of kind `type` using `useSize` bytes, with bytes the page does not use
// set all over the rest, as a file may hold them.
PageBuf PageUsing(uint32_t id, uint32_t useSize, uint8_t type = DataIndex) {
  PageBuf page;
  page.fill(0x77);
  PageHdr hdr;
  hdr.Type = type;
  hdr.PageID = id;
  hdr.UseSize = useSize;
  hdr.Write(page);
  return page;
}

bool ZeroFrom(const util::Bytes& image, size_t from) {
  return std::all_of(image.begin() + static_cast<ptrdiff_t>(from), image.end(),
                     [](uint8_t b) { return b == 0; });
}

class FileUsedReadTest : public ::testing::Test {
 protected:
  // Stores `pages` (IDs from 1) in the file and opens it with a pool.
  void Store(const std::vector<PageBuf>& pages) {
    util::Bytes bytes(PageSize4K, 0);
    for (const PageBuf& p : pages) bytes.insert(bytes.end(), p.begin(), p.end());
    mem_.SetContents(Path, std::move(bytes));
    Result<std::unique_ptr<OsFile>> os = mem_.Open(Path);
    ASSERT_QUOR_OK(os);
    file_ = std::make_unique<File>(std::make_unique<ReadLogFile>(std::move(*os), reads_));
    file_->InitBufferPool(16);
  }
  pool::BufferPool& pool() { return *file_->Pool(); }
  // A budget that every further page would exceed: a page read once then comes
  // through its first part alone where it can.
  void LeaveNoRoom() { pool().SetCacheBudget(0); }
  // The page's image in the file.
  util::Bytes Disk(uint32_t id) {
    const util::Bytes all = mem_.Contents(Path);
    const auto at = all.begin() + static_cast<ptrdiff_t>(PageOffset(id));
    return util::Bytes(at, at + PageSize);
  }
  // Lends the page once; returns its image.
  util::Bytes Once(uint32_t id) {
    Result<BorrowedPage> page = pool().BorrowOnce(id);
    EXPECT_QUOR_OK(page);
    return page.ok() ? *page->Image : util::Bytes();
  }

  qt::MemFileSystem mem_;
  std::vector<size_t> reads_;
  std::unique_ptr<File> file_;
};

TEST_F(FileUsedReadTest, APageUsingItsFirstPartIsReadThereAndNeverCached) {
  Store({PageUsing(1, 300)});
  LeaveNoRoom();
  const util::Bytes once = Once(1);
  EXPECT_EQ(reads_, std::vector<size_t>{PageFrontSize});
  EXPECT_TRUE(std::equal(once.begin(), once.begin() + PageFrontSize, Disk(1).begin()));
  ASSERT_EQ(once.size(), PageSize);
  EXPECT_TRUE(ZeroFrom(once, PageFrontSize));
  EXPECT_FALSE(pool().Cached(1));
  EXPECT_EQ(pool().Len(), 0u);

  reads_.clear();
  static_cast<void>(Once(1));
  EXPECT_EQ(reads_, std::vector<size_t>{PageFrontSize}) << "nothing cached: read again";

  pool().SetCacheBudget(pool::DefaultCacheBudget);
  reads_.clear();
  Result<BorrowedPage> whole = pool().Borrow(1);
  ASSERT_QUOR_OK(whole);
  EXPECT_EQ(reads_, std::vector<size_t>{PageSize}) << "a Borrow reads the page whole";
  EXPECT_EQ(*whole->Image, Disk(1));
  EXPECT_TRUE(pool().Cached(1));
  Result<BorrowedPage> hit = pool().BorrowOnce(1);
  ASSERT_QUOR_OK(hit);
  EXPECT_EQ(hit->Image, whole->Image) << "once cached whole, the page is lent from the pool";
  EXPECT_EQ(reads_.size(), 1u);
}

// While the pool has room every page read once is read whole, in one read, and
// cached, so that a small table's pages serve the next query from the pool.
TEST_F(FileUsedReadTest, WithRoomAPageReadOnceIsReadWholeAndCached) {
  Store({PageUsing(1, 300)});
  EXPECT_EQ(Once(1), Disk(1));
  EXPECT_EQ(reads_, std::vector<size_t>{PageSize});
  EXPECT_TRUE(pool().Cached(1));
  reads_.clear();
  EXPECT_EQ(Once(1), Disk(1));
  EXPECT_TRUE(reads_.empty()) << "found cached";
}

// Pages using more than the first part, and pages without the common header (free
// pages, log pages), are read whole also when the pool has no room; a page read
// once is then the first to go again.
TEST_F(FileUsedReadTest, OtherPagesAreReadWhole) {
  struct {
    const char* name;
    PageBuf page;
  } cases[] = {
      {"a packed data page", PageUsing(1, PageFrontSize + 1)},
      {"a full page", PageUsing(2, PageSize)},
      {"a free page", PageUsing(3, 0, 0)},
      {"a log page", PageUsing(4, 300, WALIndex)},
  };
  std::vector<PageBuf> pages;
  for (const auto& c : cases) pages.push_back(c.page);
  Store(pages);
  LeaveNoRoom();
  for (uint32_t id = 1; id <= pages.size(); ++id) {
    SCOPED_TRACE(cases[id - 1].name);
    reads_.clear();
    EXPECT_EQ(Once(id), Disk(id));
    ASSERT_FALSE(reads_.empty());
    EXPECT_EQ(reads_[0], PageFrontSize) << "the first part first";
    size_t read = 0;
    for (size_t n : reads_) read += n;
    EXPECT_EQ(read, PageSize) << "then the rest";
    EXPECT_FALSE(pool().Cached(id)) << "a full pool evicts a page read once first";
  }
}

// A writer never sees an image read through its first part: reads for it go to
// the file whole, and once it wrote the page every lend gives its whole image.
TEST_F(FileUsedReadTest, AWriteAfterALendOnceKeepsTheWholePage) {
  Store({PageUsing(1, 300)});
  LeaveNoRoom();
  ASSERT_QUOR_OK(pool().BorrowOnce(1));
  PageBuf page;
  ASSERT_QUOR_OK(file_->ReadPage(1, page));
  EXPECT_EQ(util::Bytes(page.begin(), page.end()), Disk(1)) << "the bytes past the first part";

  page[PageSize - 1] = 0x42;
  page[200] = 0x43;
  ASSERT_QUOR_OK(file_->WritePage(1, page));
  reads_.clear();
  EXPECT_EQ(Once(1), util::Bytes(page.begin(), page.end()));
  EXPECT_TRUE(reads_.empty()) << "the dirty image is lent, not the file's first part";
  ASSERT_QUOR_OK(file_->FlushBufferPool());
  EXPECT_EQ(Disk(1), util::Bytes(page.begin(), page.end()));
}

}  // namespace
}  // namespace quor::core
