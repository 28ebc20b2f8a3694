// A data page read once through the pool (BorrowOnce), which reads only the bytes
// the page uses when they lie within its first part, loads the same rows and
// fails with the same errors as the page read whole (Borrow).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/page/page_checksum.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/storage/file.h"
#include "quor/core/storage/testing/mem_file.h"

namespace quor::core::index {
namespace {

using util::Bytes;

constexpr const char* Path = "d.db";

// A stored row whose first 8 bytes are `key` big-endian, `extra` filler bytes behind.
Bytes KeyedRow(uint64_t key, size_t extra) {
  Bytes row(8 + extra, static_cast<uint8_t>(key * 13));
  util::StoreBE64(row.data(), key);
  return row;
}

// What a load gave: its rows, or its error's message.
struct Loaded {
  bool ok = false;
  std::string error;
  std::vector<Bytes> rows;
};

// One page as a case stores it: rows, optionally a checksum, then damage.
struct Case {
  const char* name;
  std::vector<size_t> rowExtras;  // one row per entry, of 8 + extra bytes
  bool checksum;
  std::function<void(PageBuf&)> damage;  // applied after the checksum
  uint32_t fileEndsAt;                   // bytes of the page left in the file; 0: all
  bool wantShort;                        // read through its first part alone
  bool wantLoaded;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void NoDamage(PageBuf&) {}

const Case Cases[] = {
    {"one small row", {100}, false, NoDamage, 0, true, true},
    {"rows ending where the first part ends", {PageFrontSize - 52}, false, NoDamage, 0, true, true},
    {"rows ending one byte past the first part",
     {PageFrontSize - 51},
     false,
     NoDamage,
     0,
     false,
     true},
    {"a packed page", {3000, 3000, 3000}, true, NoDamage, 0, false, true},
    {"bytes past UseSize that are not zero",
     {100},
     false,
     [](PageBuf& p) {
       p[PageFrontSize - 1] = 0x5A;
       p[PageSize - 1] = 0xA5;
     },
     0,
     true,
     true},
    {"UseSize past the page",
     {100},
     false,
     [](PageBuf& p) { SetUseSize(p, 0x00100000); },
     0,
     false,
     false},
    {"UseSize inside the data page header",
     {100},
     false,
     [](PageBuf& p) { SetUseSize(p, 30); },
     0,
     true,
     false},
    {"UseSize inside the common header",
     {100},
     false,
     [](PageBuf& p) { SetUseSize(p, 8); },
     0,
     false,
     false},
    {"a row count the records do not give",
     {100},
     false,
     [](PageBuf& p) { util::StoreLE32(p.data() + DataPageRowCountOffset, 2); },
     0,
     true,
     false},
    {"a page the file ends inside", {100}, false, NoDamage, PageFrontSize + 904, true, false},
    {"a page the file ends inside its first part", {100}, false, NoDamage, 2000, true, false},
    {"a checksum the used bytes do not give",
     {100},
     true,
     [](PageBuf& p) { p[100] ^= 0x10; },
     0,
     true,
     false},
    {"a stored checksum that matches", {100, 200}, true, NoDamage, 0, true, true},
};

// Lends the pool's pages, each borrowed to be read once or not; hands out and
// saves nothing.
class poolLender final : public PageStore {
 public:
  poolLender(pool::BufferPool& bp, bool once) : bp_(bp), once_(once) {}
  uint32_t NewPage() override { return NoPage; }
  void FreePage(uint32_t) override {}
  Status SavePage(uint32_t id, ConstPageSpan) override {
    return Error::Format("page %u: this store saves nothing", id);
  }
  Status ReadPage(uint32_t id, PageSpan buf) override { return bp_.ReadPage(id, buf); }
  Result<BorrowedPage> BorrowPage(uint32_t id) override {
    return once_ ? bp_.BorrowOnce(id) : bp_.Borrow(id);
  }
  void MarkRowsChecked(uint32_t id, const PageImage& image) override {
    bp_.MarkRowsChecked(id, image);
  }

 private:
  pool::BufferPool& bp_;
  const bool once_;
};

class DataPageUsedReadTest : public ::testing::TestWithParam<Case> {
 protected:
  // Stores the case's page as page `id` of a file holding pages 1 .. id, the page
  // cut at fileEndsAt bytes when set, and opens the file with a pool.
  void Store(const Case& c) {
    PageStore& handle = pages_;
    DataPage page = DataPage::New(handle).value();
    id_ = page.PageID();
    for (size_t i = 0; i < c.rowExtras.size(); ++i) page.AppendRow(KeyedRow(i + 1, c.rowExtras[i]));
    page.Save();
    PageBuf image = pages_.Page(id_);
    SetPageChecksum(image, c.checksum);
    c.damage(image);
    Bytes bytes(PageOffset(id_), 0);
    bytes.insert(bytes.end(), image.begin(),
                 image.begin() + (c.fileEndsAt ? c.fileEndsAt : PageSize));
    mem_.SetContents(Path, std::move(bytes));
    Result<std::unique_ptr<File>> f = File::OpenFile(mem_, Path);
    ASSERT_QUOR_OK(f);
    file_ = std::move(*f);
    file_->InitBufferPool(16);
  }

  // Loads the page from an empty pool, borrowing it once or not; `noRoom` gives the
  // pool a budget no page fits, which is when a page read once is read through its
  // used bytes alone where it can.
  Loaded Load(bool once, bool noRoom = false) {
    file_->ClearCache();
    pool::BufferPool* bp = file_->Pool();
    bp->SetCacheBudget(noRoom ? 0 : pool::DefaultCacheBudget);
    poolLender h(*bp, once);
    Loaded out;
    Result<DataPage> page = DataPage::Load(h, id_);
    if (!page.ok()) {
      out.error = page.error().Message();
      return out;
    }
    out.ok = true;
    page->VisitRows([&out](std::span<const uint8_t> row) {
      out.rows.emplace_back(row.begin(), row.end());
      return true;
    });
    return out;
  }

  testing::MemPages pages_;
  testing::MemFileSystem mem_;
  std::unique_ptr<File> file_;
  uint32_t id_ = 0;
};

TEST_P(DataPageUsedReadTest, ReadingOnceLoadsWhatAWholeReadLoads) {
  const Case& c = GetParam();
  Store(c);
  const Loaded whole = Load(false);
  const Loaded once = Load(true, /*noRoom=*/true);
  EXPECT_EQ(whole.ok, c.wantLoaded) << whole.error;
  EXPECT_EQ(once.ok, whole.ok);
  EXPECT_EQ(once.error, whole.error);
  EXPECT_EQ(once.rows, whole.rows);
  EXPECT_EQ(whole.rows.size(), c.wantLoaded ? c.rowExtras.size() : 0);
  EXPECT_FALSE(file_->Pool()->Cached(id_)) << "a pool without room keeps no page read once";
  const Loaded roomy = Load(true);
  EXPECT_EQ(roomy.error, whole.error);
  EXPECT_EQ(roomy.rows, whole.rows);
  PageBuf image;
  const bool readable = file_->readPageDisk(id_, image).ok();
  EXPECT_EQ(file_->Pool()->Cached(id_), readable)
      << "with room, a page read once is read whole and cached";
}

// The file's two reads of the page: the same errors, the same used bytes, the
// first part alone read where the page uses no more, and zeros past it then.
TEST_P(DataPageUsedReadTest, TheFileReadsTheUsedBytesWithTheChecksOfAWholeRead) {
  const Case& c = GetParam();
  Store(c);
  PageBuf whole{};
  PageBuf used{};
  used.fill(0xCC);  // the read must overwrite every byte
  Status whole_read = file_->readPageDisk(id_, whole);
  Result<bool> used_read = file_->readPageUsedDisk(id_, used);
  ASSERT_EQ(used_read.ok(), whole_read.ok());
  if (!whole_read.ok()) {
    EXPECT_EQ(used_read.error().Message(), whole_read.error().Message());
    const bool past_end = c.fileEndsAt != 0;
    EXPECT_EQ(Is(whole_read.error(), ErrReadPastEnd), past_end) << whole_read.error().Message();
    EXPECT_EQ(Is(whole_read.error(), ErrCorrupt), !past_end) << whole_read.error().Message();
    return;
  }
  EXPECT_EQ(*used_read, c.wantShort);
  const size_t same = *used_read ? PageFrontSize : PageSize;
  EXPECT_TRUE(std::equal(used.begin(), used.begin() + same, whole.begin()));
  EXPECT_TRUE(std::all_of(used.begin() + same, used.end(), [](uint8_t b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Pages, DataPageUsedReadTest, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

}  // namespace
}  // namespace quor::core::index
