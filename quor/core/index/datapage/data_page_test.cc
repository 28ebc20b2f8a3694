#include "quor/core/index/datapage/data_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/pool/testing/pooled_pages.h"
#include "quor/core/util/format.h"

namespace quor::core::index {
namespace {

using util::Bytes;

// A stored row whose first 8 bytes are `key` big-endian, `extra` filler bytes behind.
Bytes KeyedRow(uint64_t key, size_t extra = 4) {
  Bytes row(8 + extra, 0xAB);
  util::StoreBE64(row.data(), key);
  return row;
}

// A new page through `handle` holding `rows`, saved; returns its ID.
uint32_t SaveNewPage(PageStore& handle, const std::vector<Bytes>& rows) {
  DataPage page = DataPage::New(handle).value();
  for (const Bytes& row : rows) page.AppendRow(row);
  page.Save();
  return page.PageID();
}

class DataPageTest : public ::testing::Test {
 protected:
  // A page holding `rows`, saved; returns its ID.
  uint32_t SavedPage(const std::vector<Bytes>& rows) { return SaveNewPage(handle_, rows); }
  DataPage Reload(uint32_t id) {
    Result<DataPage> page = DataPage::Load(handle_, id);
    EXPECT_QUOR_OK(page);
    return std::move(page).value();
  }
  PageBuf& Stored(uint32_t id) { return pages_.Page(id); }
  // Offset of the length word of record `n` when every record holds `rowLen` bytes.
  static uint32_t RecordOffset(uint32_t n, uint32_t rowLen) {
    return DataPageHdrSize + n * (RowLenWordSize + rowLen);
  }

  testing::MemPages pages_;
  PageStore& handle_ = pages_;
};

TEST_F(DataPageTest, NewPageSavedAtOnceIsAnEmptyHeader) {
  uint32_t id = SavedPage({});
  const PageBuf& img = Stored(id);
  PageHdr hdr = PageHdr::Read(img);
  EXPECT_EQ(hdr.Type, DataIndex);
  EXPECT_EQ(hdr.PageID, id);
  EXPECT_EQ(hdr.PrePage, 0u);
  EXPECT_EQ(hdr.NextPage, 0u);
  EXPECT_EQ(hdr.UseSize, DataPageHdrSize);
  for (uint32_t off = DataPageRowCountOffset; off < DataPageHdrSize; ++off) {
    EXPECT_EQ(img[off], 0) << "header byte " << off;
  }
  DataPage page = Reload(id);
  EXPECT_EQ(page.Count(), 0u);
  EXPECT_TRUE(page.GetAllRows().empty());
}

TEST_F(DataPageTest, RecordsAreLengthWordThenRowAndSurviveSave) {
  Bytes a = KeyedRow(5, 2);
  Bytes b = {1, 2, 3};
  uint32_t id = SavedPage({a, b});
  const PageBuf& img = Stored(id);
  EXPECT_EQ(UseSizeOf(img), DataPageHdrSize + 4 + 10 + 4 + 3);
  EXPECT_EQ(util::LoadLE32(img.data() + DataPageRowCountOffset), 2u);
  EXPECT_EQ(util::LoadLE32(img.data() + DataPageHdrSize), 10u);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), img.begin() + DataPageHdrSize + 4));
  EXPECT_EQ(util::LoadLE32(img.data() + DataPageHdrSize + 14), 3u);
  EXPECT_EQ(Reload(id).GetAllRows(), (std::vector<Bytes>{a, b}));
}

TEST_F(DataPageTest, MinAndMaxFollowKeyedRowsOnly) {
  DataPage page = DataPage::New(handle_).value();
  for (uint64_t key : {5, 3, 9}) page.AppendRow(KeyedRow(key));
  page.AppendRow(Bytes(7, 0x00));  // too short to have a key
  EXPECT_EQ(page.MinPK(), 3u);
  EXPECT_EQ(page.MaxPK(), 9u);
  EXPECT_EQ(page.Count(), 4u);
  page.Save();
  DataPage again = Reload(page.PageID());
  EXPECT_EQ(again.MinPK(), 3u);
  EXPECT_EQ(again.MaxPK(), 9u);
}

TEST_F(DataPageTest, MinAndMaxCompareKeysAsUnsignedNumbers) {
  DataPage page = DataPage::New(handle_).value();
  page.AppendRow(KeyedRow(0x8000000000000000ull));
  page.AppendRow(KeyedRow(1));
  EXPECT_EQ(page.MinPK(), 1u);
  EXPECT_EQ(page.MaxPK(), 0x8000000000000000ull);
}

TEST_F(DataPageTest, IsFullWhenTheRecordWouldReachThePageEnd) {
  DataPage page = DataPage::New(handle_).value();
  page.AppendRow(Bytes(16300 - DataPageHdrSize - RowLenWordSize, 1));  // data ends at 16300
  struct Case {
    uint32_t rowSize;
    bool full;
  } cases[] = {{80, true}, {79, false}, {0xFFFFFFFFu, true}};
  for (const Case& c : cases) EXPECT_EQ(page.IsFull(c.rowSize), c.full) << c.rowSize;
}

TEST_F(DataPageTest, LargestStoredRowFillsAnEmptyPageAndOneMoreByteIsRefused) {
  DataPage page = DataPage::New(handle_).value();
  page.AppendRow(Bytes(MaxStoredRowSize + 1, 7));
  EXPECT_EQ(page.Count(), 0u) << "a row past the page end is not appended";
  Bytes largest = KeyedRow(42, MaxStoredRowSize - 8);
  page.AppendRow(largest);
  page.Save();
  DataPage again = Reload(page.PageID());
  EXPECT_EQ(UseSizeOf(Stored(page.PageID())), PageSize);
  EXPECT_EQ(again.FindRowByPK(util::EncodeBE64(42)), largest);
  page.AppendRow(Bytes{1});
  EXPECT_EQ(page.Count(), 1u) << "a full page takes nothing more";
}

TEST_F(DataPageTest, FindRowByPKStopsAtTheFirstLargerKey) {
  uint32_t id = SavedPage({KeyedRow(1), KeyedRow(7), KeyedRow(4)});
  DataPage page = Reload(id);
  struct Case {
    uint64_t key;
    bool found;
  } cases[] = {{1, true}, {7, true}, {4, false}, {0, false}, {100, false}};
  for (const Case& c : cases) {
    auto row = page.FindRowByPK(util::EncodeBE64(c.key));
    ASSERT_EQ(row.has_value(), c.found) << c.key;
    if (c.found) {
      EXPECT_EQ(*row, KeyedRow(c.key));
    }
  }
  EXPECT_FALSE(page.FindRowByPK(Bytes{0, 0, 0, 1}).has_value()) << "key under 8 bytes";
}

TEST_F(DataPageTest, FindersUseOnlyTheFirstEightKeyBytes) {
  DataPage page = Reload(SavedPage({KeyedRow(3)}));
  Bytes longer = util::EncodeBE64(3);
  longer.push_back(0xFF);
  EXPECT_TRUE(page.FindRowByPK(longer).has_value());
}

TEST_F(DataPageTest, FindRowByIndexKeySkipsRowsTooShortForTheOffset) {
  const Bytes key = util::EncodeBE64(0x0102030405060708ull);
  Bytes short_row(16, 0);  // bytes 9..15 match the key's first 7 bytes
  std::copy(key.begin(), key.begin() + 7, short_row.begin() + 9);
  Bytes exact_row(17, 0);
  std::copy(key.begin(), key.end(), exact_row.begin() + 9);
  exact_row[0] = 0xEE;  // its own key prefix does not matter, and nothing is ordered
  DataPage page = Reload(SavedPage({short_row, exact_row}));
  EXPECT_EQ(page.FindRowByIndexKey(key, 9), exact_row);
  EXPECT_FALSE(page.FindRowByIndexKey(key, 10).has_value());
  EXPECT_FALSE(page.FindRowByIndexKey(key, SIZE_MAX).has_value());
  EXPECT_FALSE(page.FindRowByIndexKey(Bytes{1, 2}, 9).has_value());
}

TEST_F(DataPageTest, DeletedRowsAreSkippedByEveryReaderButCounted) {
  const uint32_t len = 12;  // KeyedRow(k) is 12 bytes
  uint32_t id = SavedPage({KeyedRow(1), KeyedRow(2), KeyedRow(3)});
  uint8_t* word = Stored(id).data() + RecordOffset(1, len);
  util::StoreLE32(word, util::LoadLE32(word) | DeletedFlag);

  DataPage page = Reload(id);
  EXPECT_EQ(page.Count(), 3u);
  EXPECT_FALSE(page.FindRowByPK(util::EncodeBE64(2)).has_value());
  EXPECT_TRUE(page.FindRowByPK(util::EncodeBE64(3)).has_value()) << "walk goes past it";
  EXPECT_FALSE(page.FindRowByIndexKey(util::EncodeBE64(2), 0).has_value());
  EXPECT_EQ(page.GetAllRows(), (std::vector<Bytes>{KeyedRow(1), KeyedRow(3)}));
}

// Stored pages whose counts, lengths and keys disagree with their bytes: the load
// fails with a corruption error naming the page and the field, instead of the
// walks stopping early and answering from part of the page.
TEST_F(DataPageTest, LoadRefusesRecordsThatDisagreeWithTheHeader) {
  const uint32_t len = 12;
  struct Case {
    const char* name;
    void (*corrupt)(PageBuf&);
    const char* field;  // named by the error
  } cases[] = {
      {"count above the records",
       [](PageBuf& p) { util::StoreLE32(p.data() + DataPageRowCountOffset, 1000); },
       "row 3 of 1000"},
      {"count at its maximum",
       [](PageBuf& p) { util::StoreLE32(p.data() + DataPageRowCountOffset, 0xFFFFFFFF); },
       "row 3 of 4294967295"},
      {"count below the records",
       [](PageBuf& p) { util::StoreLE32(p.data() + DataPageRowCountOffset, 2); },
       "2 rows end at offset 72, UseSize is 88"},
      {"second length past the used size",
       [](PageBuf& p) { util::StoreLE32(p.data() + RecordOffset(1, len), 200); }, "row 1 of 3"},
      {"first length at the 31-bit maximum",
       [](PageBuf& p) { util::StoreLE32(p.data() + DataPageHdrSize, RowLenMask); }, "row 0 of 3"},
      {"deleted mark on a length at the 31-bit maximum",
       [](PageBuf& p) { util::StoreLE32(p.data() + RecordOffset(2, len), 0xFFFFFFFF); },
       "row 2 of 3"},
      {"shorter second length",
       [](PageBuf& p) { util::StoreLE32(p.data() + RecordOffset(1, len), len - 1); }, "row 2 of 3"},
      {"used size cutting the last record",
       [](PageBuf& p) { SetUseSize(p, RecordOffset(2, len) + 6); }, "row 2 of 3"},
      {"used size past the last record",
       [](PageBuf& p) { SetUseSize(p, RecordOffset(3, len) + 4); }, "UseSize is 92"},
      {"min key", [](PageBuf& p) { p[DataPageMinKeyOffset + 7] = 2; }, "min key 2"},
      {"max key", [](PageBuf& p) { p[DataPageMaxKeyOffset] = 0x80; }, "max key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t id = SavedPage({KeyedRow(1), KeyedRow(2), KeyedRow(3)});
    c.corrupt(Stored(id));
    Result<DataPage> page = DataPage::Load(handle_, id);
    ASSERT_FALSE(page.ok());
    EXPECT_TRUE(Is(page.error(), ErrCorrupt));
    const std::string message = page.error().Message();
    EXPECT_EQ(message.rfind(util::Format("data page %u: ", id), 0), 0u) << message;
    EXPECT_NE(message.find(c.field), std::string::npos) << message;
  }
}

// The min and max keys a loaded page must carry are what appending its records in
// order leaves, short rows and all.
TEST_F(DataPageTest, LoadAcceptsWhatAppendingLeaves) {
  const std::vector<std::vector<Bytes>> pages = {
      {},
      {Bytes{1, 2, 3}},
      {Bytes{1, 2, 3}, KeyedRow(9), KeyedRow(4)},
      {KeyedRow(5), Bytes{}, KeyedRow(3), KeyedRow(9), Bytes(7, 0xFF)},
      {KeyedRow(UINT64_MAX), KeyedRow(0)},
  };
  for (const std::vector<Bytes>& rows : pages) {
    SCOPED_TRACE(rows.size());
    DataPage page = Reload(SavedPage(rows));
    EXPECT_EQ(page.Count(), rows.size());
    EXPECT_EQ(page.GetAllRows(), rows);
  }
}

// Every refusal names the page, so a scan that meets it can say where it failed.
TEST_F(DataPageTest, LoadRefusesForeignPagesAndImpossibleUsedSizes) {
  struct Case {
    const char* name;
    uint32_t offset;  // the header field changed
    uint32_t value;
    const char* field;  // named by the error
  } cases[] = {
      {"used size past the page", PageHdr::UseSizeOffset, PageSize + 1, "UseSize"},
      {"huge used size", PageHdr::UseSizeOffset, 0xFFFFFFF0u, "UseSize"},
      {"used size inside the header", PageHdr::UseSizeOffset, 39, "UseSize"},
      {"B+tree node", PageHdr::TypeOffset, IndexDataIndex, "Type 5"},
      {"zeroed page", PageHdr::TypeOffset, 0, "Type 0"},
      {"another page's number", PageHdr::PageIDOffset, 77, "PageID field holds 77"},
      {"a previous page", PageHdr::PrePageOffset, 3, "PrePage 3"},
      {"a next page", PageHdr::NextPageOffset, 3, "NextPage 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t id = SavedPage({KeyedRow(1)});
    if (c.offset == PageHdr::TypeOffset) {
      Stored(id)[c.offset] = static_cast<uint8_t>(c.value);
    } else {
      util::StoreLE32(Stored(id).data() + c.offset, c.value);
    }
    Result<DataPage> page = DataPage::Load(handle_, id);
    ASSERT_FALSE(page.ok());
    EXPECT_TRUE(Is(page.error(), ErrCorrupt));
    const std::string message = page.error().Message();
    EXPECT_EQ(message.rfind(util::Format("data page %u: ", id), 0), 0u) << message;
    EXPECT_NE(message.find(c.field), std::string::npos) << message;
  }
  Result<DataPage> zero = DataPage::Load(handle_, 0);
  ASSERT_FALSE(zero.ok());
  EXPECT_TRUE(Is(zero.error(), ErrCorrupt));
}

TEST_F(DataPageTest, LoadNamesThePageOfAFailedRead) {
  uint32_t id = SavedPage({KeyedRow(1)});
  pages_.FailReads(id);
  Result<DataPage> failed = DataPage::Load(handle_, id);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), util::Format("data page %u: page %u cannot be read", id, id));
}

TEST_F(DataPageTest, TwoCopiesOfAPageDoNotShareChanges) {
  uint32_t id = SavedPage({KeyedRow(1)});
  DataPage a = Reload(id);
  DataPage b = Reload(id);
  a.AppendRow(KeyedRow(2));
  EXPECT_EQ(b.Count(), 1u);
  EXPECT_EQ(Reload(id).Count(), 1u) << "nothing reaches the page before Save";
  a.Save();
  EXPECT_EQ(Reload(id).Count(), 2u);
}

// Pages read through a buffer pool, as a database reads them.
class PooledDataPageTest : public ::testing::Test {
 protected:
  uint32_t SavedPage(const std::vector<Bytes>& rows) { return SaveNewPage(handle_, rows); }

  testing::PooledPages pages_;
  PageStore& handle_ = pages_;
};

TEST_F(PooledDataPageTest, LoadViewsThePoolImageAndAChangeGoesToACopy) {
  uint32_t id = SavedPage({KeyedRow(1), KeyedRow(2)});
  PageImage pooled = pages_.Current(id);
  const Bytes before = *pooled;
  DataPage page = DataPage::Load(handle_, id).value();
  const uint8_t* first_row = nullptr;
  page.VisitRows([&](std::span<const uint8_t> row) {
    first_row = row.data();
    return false;
  });
  EXPECT_EQ(first_row, pooled->data() + DataPageHdrSize + RowLenWordSize)
      << "the row is viewed in the pool's image, not in a copy";

  page.AppendRow(KeyedRow(3));
  page.Save();
  EXPECT_EQ(*pooled, before) << "a holder of the old image sees no change";
  Result<DataPage> again = DataPage::Load(handle_, id);
  ASSERT_QUOR_OK(again);
  EXPECT_EQ(again->Count(), 3u);
  EXPECT_EQ(again->MaxPK(), 3u);
}

TEST_F(PooledDataPageTest, RowsAreWalkedOncePerImage) {
  uint32_t id = SavedPage({KeyedRow(1)});
  Bytes sound(*pages_.Current(id));
  Bytes damaged = sound;
  util::StoreLE32(damaged.data() + DataPageRowCountOffset, 2);  // one row more than stored

  // A saved page vouches for its rows, but an image replaced behind its back does not.
  pages_.Overwrite(id, damaged);
  EXPECT_FALSE(DataPage::Load(handle_, id).ok()) << "the replaced image is walked again";
  EXPECT_FALSE(DataPage::Load(handle_, id).ok()) << "a failed walk marks nothing";
  EXPECT_EQ(pages_.marks(), 0);

  pages_.Overwrite(id, sound);
  EXPECT_QUOR_OK(DataPage::Load(handle_, id));
  EXPECT_EQ(pages_.marks(), 1) << "a walk that passed marks the image";
  EXPECT_QUOR_OK(DataPage::Load(handle_, id));
  EXPECT_EQ(pages_.marks(), 1) << "a marked image is not walked again";
}

// AppendRowAndSave appends in place in the pool when nobody but the pool holds the
// page's image, and in a copy otherwise; the page ends the same either way, whole
// (used size, count, min and max keys) and vouched for, and a holder of the old
// image keeps seeing it.
TEST(PooledDataPageAppend, AppendsInPlaceOnlyWhenNobodyElseHoldsTheImage) {
  struct Case {
    const char* name;
    bool reader_holds;
    bool handle_in_place;
    int in_place_changes;  // of the four appends
  };
  const Case cases[] = {
      {"nobody else holds the image", false, true, 4},
      // The first append goes to a copy; the saved copy is the writer's alone.
      {"a reader holds the image", true, true, 3},
      {"the handle changes nothing in place", false, false, 0},
  };
  // Rows that widen the key range at either end, and one too short to hold a key.
  const std::vector<Bytes> appended = {KeyedRow(30, 10), KeyedRow(5, 0), Bytes{1, 2, 3},
                                       KeyedRow(40, 100)};
  std::optional<Bytes> first_result;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PooledPages pages;
    PageStore& handle = pages;
    const uint32_t id = SaveNewPage(handle, {KeyedRow(10), KeyedRow(20)});
    pages.SetInPlace(c.handle_in_place);
    std::optional<DataPage> reader;
    if (c.reader_holds) reader = DataPage::Load(handle, id).value();
    const Bytes before = *pages.Current(id);
    const uint8_t* image_before = pages.Current(id)->data();

    DataPage writer = DataPage::Load(handle, id).value();
    writer.AppendRowAndSave(appended[0]);
    // Checked before a later copy could reuse the released buffer.
    EXPECT_EQ(pages.Current(id)->data() == image_before, c.in_place_changes == 4)
        << "only a change in place keeps the pool's buffer";
    for (size_t i = 1; i < appended.size(); ++i) writer.AppendRowAndSave(appended[i]);
    EXPECT_EQ(pages.inPlaceChanges(), c.in_place_changes);
    if (reader) {
      EXPECT_EQ(reader->Count(), 2u);
      EXPECT_EQ(reader->GetAllRows(), (std::vector<Bytes>{KeyedRow(10), KeyedRow(20)}));
    }
    EXPECT_EQ(writer.Count(), 6u);
    EXPECT_TRUE(pages.Pool().Borrow(id)->RowsChecked) << "the writer vouches for its rows";

    // The pool's image passes every check of a load that walks the rows.
    const Bytes result = *pages.Current(id);
    pages.Overwrite(id, result);  // drops the mark
    Result<DataPage> loaded = DataPage::Load(handle, id);
    ASSERT_QUOR_OK(loaded);
    EXPECT_EQ(loaded->Count(), 6u);
    EXPECT_EQ(loaded->MinPK(), 5u);
    EXPECT_EQ(loaded->MaxPK(), 40u);
    std::vector<Bytes> rows = {KeyedRow(10), KeyedRow(20)};
    rows.insert(rows.end(), appended.begin(), appended.end());
    EXPECT_EQ(loaded->GetAllRows(), rows);
    EXPECT_EQ(PageHdr::Read(result).UseSize, 40u + 6 * 4 + 12 + 12 + 18 + 8 + 3 + 108);
    if (first_result) {
      EXPECT_EQ(result, *first_result) << "the same page either way";
    } else {
      first_result = result;
    }
  }
}

TEST(PooledDataPageAppend, APageWithUnsavedChangesAppendsToItsCopy) {
  testing::PooledPages pages;
  PageStore& handle = pages;
  const uint32_t id = SaveNewPage(handle, {KeyedRow(1)});
  DataPage writer = DataPage::Load(handle, id).value();
  writer.AppendRow(KeyedRow(2));  // not saved: the pool's image must not take row 3 alone
  writer.AppendRowAndSave(KeyedRow(3));
  EXPECT_EQ(pages.inPlaceChanges(), 0);
  Result<DataPage> loaded = DataPage::Load(handle, id);
  ASSERT_QUOR_OK(loaded);
  EXPECT_EQ(loaded->GetAllRows(), (std::vector<Bytes>{KeyedRow(1), KeyedRow(2), KeyedRow(3)}));
}

}  // namespace
}  // namespace quor::core::index
