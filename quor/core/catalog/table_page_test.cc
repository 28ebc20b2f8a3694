#include "quor/core/catalog/table_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/table/testing/table_pages.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

using testing::Col;
using util::Bytes;

// A directory on in-memory pages whose first page is made as opening a new file
// makes it.
class TablePageTest : public ::testing::Test {
 public:
  TablePageTest() : dir_(pages_.Handle()) {
    first_ = pages_.Handle().NewPage();
    EXPECT_TRUE(dir_.InitHeader(first_).ok());
    EXPECT_TRUE(dir_.Init(first_).ok());
  }

  Table* Create(std::string_view name, std::vector<FieldInfo> fields) {
    Result<Table*> t = dir_.Create(name, fields);
    EXPECT_TRUE(t.ok()) << name << ": " << t.error().Message();
    return t.ok() ? *t : nullptr;
  }
  // A directory loaded again from the pages; `status` gets the load's result.
  std::unique_ptr<TablePage> Reload(Status* status = nullptr) {
    auto dir = std::make_unique<TablePage>(pages_.Handle());
    Status loaded = dir->Init(first_);
    if (status != nullptr) {
      *status = loaded;
    } else {
      EXPECT_TRUE(loaded.ok()) << loaded.error().Message();
    }
    return dir;
  }
  std::vector<std::string> Names(const TablePage& dir) {
    std::vector<std::string> names;
    for (const auto& t : dir.Tables()) names.push_back(BytesToString(t->Info().Name));
    return names;
  }
  void SetFlag(const Table& t, uint8_t flag) {
    pages_.Page(t.TablePageID())[t.TableStartOffset() + TableInfo::FlagOffset] = flag;
  }

  testing::MemPages pages_;
  TablePage dir_;
  uint32_t first_ = 0;
};

TEST_F(TablePageTest, NewTableRecordSchemaAndPagesByteForByte) {
  Table* t = Create("users", {Col(FieldType_8byte, "id"), Col(FieldType_32byte, "name")});
  ASSERT_NE(t, nullptr);
  // Page numbers in order: data page, heap page, catalog page.
  const uint32_t data = first_ + 1, heap = first_ + 2, catalog = first_ + 3;
  const PageBuf& page = pages_.Page(first_);
  PageHdr hdr = PageHdr::Read(page);
  EXPECT_EQ(hdr.Type, TableIndex);
  EXPECT_EQ(hdr.PageID, first_);
  EXPECT_EQ(hdr.NextPage, 0u);
  EXPECT_EQ(hdr.UseSize, 20u + 80u + 256u);

  TableInfo info = TableInfo::Read(page, TableRecordStart).value();
  EXPECT_EQ(BytesToString(info.Name), "users");
  EXPECT_EQ(info.Flag, 0);
  EXPECT_EQ(info.FieldCount, 2);
  EXPECT_EQ(info.ActiveFieldCount, 2);
  EXPECT_EQ(info.TotalRows, 0u);
  EXPECT_EQ(info.FirstData, data);
  EXPECT_EQ(info.LastData, data);
  EXPECT_EQ(info.FirstHeap, heap);
  EXPECT_EQ(info.LastHeap, heap);
  EXPECT_EQ(info.FirstIndexID, catalog);
  EXPECT_EQ(info.LastIndexID, catalog);
  EXPECT_EQ(info.RowSize, 8 + 32);
  EXPECT_EQ(info.FieldAllocateSize, 256);  // real = 1 + 4 + 6 = 11, doubled, raised to 256

  const Bytes schema = {1, 2, 4, 2, 'i', 'd', 6, 4, 'n', 'a', 'm', 'e', 1, 1, 2, 0, 1};
  auto block = page.begin() + TableRecordStart + TableInfoSize;
  EXPECT_EQ(Bytes(block, block + schema.size()), schema);
  EXPECT_EQ(Bytes(block + schema.size(), block + 256), Bytes(256 - schema.size(), 0));

  struct Want {
    uint32_t id;
    uint8_t type;
  };
  for (Want w : {Want{data, DataIndex}, Want{heap, HeapIndex}, Want{catalog, IndexMetaIndex}}) {
    PageHdr h = PageHdr::Read(pages_.Page(w.id));
    EXPECT_EQ(h.Type, w.type) << "page " << w.id;
    EXPECT_EQ(h.PageID, w.id);
    EXPECT_EQ(h.UseSize, PageHdrSize);
  }
  EXPECT_EQ(t->Indexes().PageID(), catalog);
  EXPECT_EQ(t->ActiveVersion(), 1);
  EXPECT_EQ(t->TablePageID(), first_);
  EXPECT_EQ(t->TableStartOffset(), TableRecordStart);
}

TEST_F(TablePageTest, FortyEighthTableFillsThePageAndTheNextStartsALinkedPage) {
  // One field with a 2-byte name: real 5, block 256, record 336 bytes; 20 + 48 x 336
  // = 16148 fits, a 49th record does not.
  for (int i = 0; i < 48; ++i) ASSERT_NE(Create(util::Format("t%d", i), {Col(4, "id")}), nullptr);
  EXPECT_EQ(UseSizeOf(pages_.Page(first_)), 16148u);
  EXPECT_EQ(dir_.LastPageID(), first_);
  const uint32_t second = pages_.NextFree();

  Table* last = Create("t48", {Col(4, "id")});
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(dir_.LastPageID(), second);
  EXPECT_EQ(NextPageOf(pages_.Page(first_)), second);
  EXPECT_EQ(last->TablePageID(), second);
  EXPECT_EQ(last->TableStartOffset(), TableRecordStart);
  EXPECT_EQ(last->Info().FirstData, second + 1) << "the directory page is taken first";
  EXPECT_EQ(UseSizeOf(pages_.Page(second)), 20u + 336u);

  auto again = Reload();
  ASSERT_EQ(again->Tables().size(), 49u);
  EXPECT_EQ(Names(*again).back(), "t48");
  EXPECT_EQ(Names(*again).front(), "t0");
  EXPECT_EQ(again->LastPageID(), second);
  // New records keep going to the last page after a reload.
  Result<Table*> t49 = again->Create("t49", {Col(4, "id")});
  ASSERT_TRUE(t49.ok());
  EXPECT_EQ((*t49)->TablePageID(), second);
  EXPECT_EQ((*t49)->TableStartOffset(), 20u + 336u);
}

TEST_F(TablePageTest, ReloadGivesTablesInOrderWithColumnsVersionsAndCounters) {
  Table* a = Create("a", {Col(4, "id"), Col(6, "name")});
  Create("b", {Col(1, "flag")});
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(a->DropField("name").ok());
  ASSERT_TRUE(a->AddField(Col(3, "age")).ok());

  auto again = Reload();
  ASSERT_EQ(Names(*again), (std::vector<std::string>{"a", "b"}));
  const Table& ra = *again->Tables()[0];
  EXPECT_EQ(ra.ActiveVersion(), 3);
  EXPECT_EQ(ra.Versions().size(), 3u);
  EXPECT_EQ(ra.GetActiveFieldNames(), (std::vector<std::string>{"id", "age"}));
  EXPECT_EQ(ra.Info().FieldCount, 3);
  EXPECT_EQ(ra.Info().ActiveFieldCount, 2);
  EXPECT_EQ(ra.Indexes().PageID(), a->Info().FirstIndexID);
}

TEST_F(TablePageTest, NamesUpToTwentyFourBytesAreStoredAndFound) {
  const std::string full(24, 'n');
  Table* t = Create(full, {Col(4, "id")});
  ASSERT_NE(t, nullptr);
  // No terminator: the next byte of the record is the flag.
  const PageBuf& page = pages_.Page(first_);
  EXPECT_EQ(std::string(page.begin() + TableRecordStart, page.begin() + TableRecordStart + 24),
            full);
  EXPECT_EQ(dir_.Find(full), t);
  EXPECT_EQ(Reload()->Find(full) != nullptr, true);
  EXPECT_EQ(dir_.Find(full.substr(0, 23)), nullptr);
  Table* empty = Create("", {Col(4, "id")});
  EXPECT_EQ(dir_.Find(""), empty);
}

TEST_F(TablePageTest, FindReturnsTheFirstLiveMatch) {
  Table* dropped = Create("t", {Col(4, "id")});
  ASSERT_NE(dropped, nullptr);
  SetFlag(*dropped, 0x80);
  // A dropped table is not loaded; its name is free again.
  auto reloaded = Reload();
  EXPECT_EQ(reloaded->Find("t"), nullptr);
  Result<Table*> live = reloaded->Create("t", {Col(1, "x")});
  ASSERT_TRUE(live.ok()) << live.error().Message();
  auto again = Reload();
  Table* found = again->Find("t");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Fields()[0].FieldName, util::ToBytes("x"));
  EXPECT_EQ(again->Tables().size(), 1u);
}

std::vector<FieldInfo> NumberedFields(int n, size_t name_len, uint8_t type = 1) {
  std::vector<FieldInfo> fields;
  for (int i = 0; i < n; ++i) {
    std::string name = util::Format("f%d", i);
    name.resize(std::max(name.size(), name_len), 'x');
    fields.push_back(Col(type, name));
  }
  return fields;
}

TEST_F(TablePageTest, RefusedTablesLeaveTheDirectoryUnchanged) {
  ASSERT_NE(Create("exists", {Col(4, "id")}), nullptr);
  // 40 names of 200 bytes and one of 80: real 8163, block 16326, which passes the
  // 16284 bytes an empty directory page has behind a record.
  std::vector<FieldInfo> past_page = NumberedFields(40, 200);
  past_page.push_back(Col(1, std::string(80, 'y')));
  struct Case {
    const char* what;
    std::string name;
    std::vector<FieldInfo> fields;
    const Error& want;
  } cases[] = {
      {"25-byte name", std::string(25, 'n'), {Col(4, "id")}, ErrTableNameTooLong},
      {"live name", "exists", {Col(4, "id")}, ErrTableExists},
      {"no fields", "t", {}, ErrInvalidFieldCount},
      {"255 fields", "t", NumberedFields(255, 1), ErrInvalidFieldCount},
      {"block over 16384", "t", NumberedFields(41, 200), ErrFieldAllocateTooLarge},
      {"block past the page", "t", past_page, ErrFieldAllocateTooLarge},
      {"type code 0", "t", {Col(0, "id")}, ErrUnknownFieldType},
      {"type code 11", "t", {Col(11, "id")}, ErrUnknownFieldType},
      {"dropped mark", "t", {Col(DroppedMark | 4, "id")}, ErrUnknownFieldType},
      {"same name twice", "t", {Col(4, "id"), Col(1, "id")}, ErrFieldExists},
      {"same name up to a zero",
       "t",
       {Col(4, "id"), Col(1, std::string("id\0x", 4))},
       ErrFieldExists},
      {"256-byte column name", "t", {Col(4, std::string(256, 'c'))}, ErrSchemaLimit},
      {"row past a data page", "t", NumberedFields(70, 1, FieldType_256byte), ErrRowTooLarge},
  };
  for (const Case& c : cases) {
    const int saves = pages_.saves();
    const uint32_t next = pages_.NextFree();
    Result<Table*> t = dir_.Create(c.name, c.fields);
    ASSERT_FALSE(t.ok()) << c.what;
    EXPECT_TRUE(Is(t.error(), c.want)) << c.what << ": " << t.error().Message();
    EXPECT_EQ(pages_.saves(), saves) << c.what;
    EXPECT_EQ(pages_.NextFree(), next) << c.what;
    EXPECT_EQ(dir_.Tables().size(), 1u) << c.what;
  }
  EXPECT_EQ(Names(*Reload()), std::vector<std::string>{"exists"});
}

TEST_F(TablePageTest, LimitsThatAreAccepted) {
  EXPECT_NE(Create("wide", NumberedFields(254, 1)), nullptr);
  // Ten fields whose names total 200 bytes: real = 1 + 220, block 442.
  Table* t = Create("names", NumberedFields(10, 20));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Info().FieldAllocateSize, 442);
  Table* big = Create("big", NumberedFields(40, 200));  // block 16162
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->TableStartOffset(), TableRecordStart) << "needs a page of its own";
  EXPECT_EQ(Reload()->Tables().size(), 3u);
}

TEST_F(TablePageTest, UnreadableLastPageFailsCreateBeforeAnythingIsTaken) {
  pages_.FailReads(first_);
  const uint32_t next = pages_.NextFree();
  const int saves = pages_.saves();
  EXPECT_FALSE(dir_.Create("t", {Col(4, "id")}).ok());
  EXPECT_EQ(pages_.NextFree(), next);
  EXPECT_EQ(pages_.saves(), saves);
}

TEST_F(TablePageTest, DamagedDirectoryPagesFailTheLoadAndKeepTheTablesBefore) {
  Table* t = Create("a", {Col(4, "id")});
  ASSERT_NE(t, nullptr);
  Create("b", {Col(4, "id")});
  PageBuf& page = pages_.Page(first_);
  const PageBuf good = page;
  constexpr uint32_t second = TableRecordStart + 336;  // the record of "b"
  auto setBlockSize = [](PageBuf& p, uint16_t size) {
    util::StoreLE16(p.data() + second + TableInfo::FieldAllocateSizeOffset, size);
  };
  struct Case {
    const char* what;
    std::function<void(PageBuf&)> damage;
    std::vector<std::string> loaded;
    uint32_t last;  // LastPageID after the load
  } cases[] = {
      {"chain returns to itself", [&](PageBuf& p) { SetNextPage(p, first_); }, {"a", "b"}, first_},
      {"next page unreadable", [](PageBuf& p) { SetNextPage(p, 999); }, {"a", "b"}, 999},
      {"wrong page type", [](PageBuf& p) { p[PageHdr::TypeOffset] = DataIndex; }, {}, first_},
      {"UseSize past the page", [](PageBuf& p) { SetUseSize(p, PageSize + 1); }, {}, first_},
      {"UseSize below the header", [](PageBuf& p) { SetUseSize(p, 19); }, {}, first_},
      {"UseSize ends in a block",
       [](PageBuf& p) { SetUseSize(p, UseSizeOf(p) - 1); },
       {"a"},
       first_},
      {"UseSize ends in a record",
       [](PageBuf& p) { SetUseSize(p, UseSizeOf(p) + 79); },
       {"a", "b"},
       first_},
      {"block size below 256", [&](PageBuf& p) { setBlockSize(p, 8); }, {"a"}, first_},
      {"block size past UseSize", [&](PageBuf& p) { setBlockSize(p, 16000); }, {"a"}, first_},
      {"schema names a missing column",
       // Byte 9 of the schema bytes is the column version 1 lists.
       [](PageBuf& p) { p[TableRecordStart + TableInfoSize + 9] = 7; },
       {},
       first_},
  };
  for (const Case& c : cases) {
    page = good;
    c.damage(page);
    Status status;
    auto dir = Reload(&status);
    EXPECT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(Names(*dir), c.loaded) << c.what;
    EXPECT_EQ(dir->LastPageID(), c.last) << c.what;
  }
}

TEST_F(TablePageTest, DamagedSchemasFailTheLoadWithTheirCause) {
  Table* t = Create("a", {Col(4, "id"), Col(6, "name")});
  ASSERT_NE(t, nullptr);
  while (t->Info().LastOverflow == NoPage) {
    ASSERT_TRUE(t->DropField("name").ok());
    ASSERT_TRUE(t->AddField(Col(6, "name")).ok());
  }
  const uint32_t overflow = t->Info().LastOverflow;
  constexpr uint32_t schema = TableRecordStart + TableInfoSize;
  const PageBuf good_dir = pages_.Page(first_);
  const PageBuf good_overflow = pages_.Page(overflow);
  struct Case {
    const char* what;
    std::function<void(TablePageTest&)> damage;
    bool corrupt;  // ErrSchemaCorrupt; else the read error of the overflow page
  } cases[] = {
      {"active version not among the versions",
       [](TablePageTest& f) { f.pages_.Page(f.first_)[schema] = 0; }, true},
      {"column count runs past the schema",
       [](TablePageTest& f) { f.pages_.Page(f.first_)[schema + 1] = 200; }, true},
      {"overflow page of another kind",
       [overflow](TablePageTest& f) { f.pages_.Page(overflow)[PageHdr::TypeOffset] = DataIndex; },
       true},
      // Last: reads of the page fail from here on.
      {"overflow page unreadable", [overflow](TablePageTest& f) { f.pages_.FailReads(overflow); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pages_.Page(first_) = good_dir;
    pages_.Page(overflow) = good_overflow;
    c.damage(*this);
    Status status;
    auto dir = Reload(&status);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(Is(status.error(), ErrSchemaCorrupt), c.corrupt) << status.error().Message();
    const std::string want = c.corrupt ? util::Format("page %u", first_)
                                       : util::Format("page %u cannot be read", overflow);
    EXPECT_NE(status.error().Message().find(want), std::string::npos) << status.error().Message();
    EXPECT_TRUE(dir->Tables().empty());
  }
}

}  // namespace
}  // namespace quor::core
