/*
 * Drives a table directory over in-memory pages and checks both the records it hands out and the
 * bytes it stores. Tests create tables through dir_, then look at the stored pages directly or
 * load them into a second TablePage with Reload, so that the result comes from the pages and not
 * from dir_'s memory. Failure tests overwrite stored bytes or make reads fail, and some compare
 * the save count and the next free page to show that nothing was taken. Many offsets rest on the
 * smallest record, 80 + 256 = 336 bytes, with the first one at offset 20.
 */
#include "quor/core/catalog/table_page.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/catalog/index_meta_page.h"
#include "quor/core/catalog/schema_blocks.h"
#include "quor/core/catalog/testing/table_records.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

using testing::Col;
using util::Bytes;

// A directory on in-memory pages whose first page is made as opening a new file
// makes it.
class TablePageTest : public ::testing::Test {
 public:
  // A directory loaded from the pages with the records it loaded.
  struct Loaded {
    // Held by pointer because TablePage can be neither copied nor moved, while Loaded is returned
    // by value.
    std::unique_ptr<TablePage> dir;
    std::vector<TableRecord> records;
    // Kept beside the records because a failed load still leaves those read before the damage.
    Status status;
  };

  TablePageTest() : dir_(pages_) {
    first_ = pages_.NewPage();
    // InitHeader has to come before Init, which accepts only a page of type TableIndex.
    EXPECT_QUOR_OK(dir_.InitHeader(first_));
    std::vector<TableRecord> none;
    EXPECT_QUOR_OK(dir_.Init(first_, &none));
    EXPECT_TRUE(none.empty());
  }

  // A failure is recorded without ending the test, and the empty result lets the caller stop with
  // ASSERT_TRUE before it uses the record.
  std::optional<TableRecord> Create(std::string_view name, std::vector<FieldInfo> fields) {
    Result<TableRecord> t = dir_.Create(name, fields);
    EXPECT_QUOR_OK(t) << name << ": ";
    if (!t.ok()) return std::nullopt;
    return std::move(*t);
  }
  // The directory loaded again from the pages; a load that fails is a test failure
  // unless `may_fail`.
  Loaded Reload(bool may_fail = false) {
    // A new TablePage shares nothing with dir_ except the pages, so whatever it finds must have
    // been saved.
    Loaded out{std::make_unique<TablePage>(pages_), {}, OkStatus()};
    out.status = out.dir->Init(first_, &out.records);
    if (!may_fail) {
      EXPECT_QUOR_OK(out.status);
    }
    return out;
  }
  static std::vector<std::string> Names(const std::vector<TableRecord>& records) {
    std::vector<std::string> names;
    for (const TableRecord& r : records) names.push_back(BytesToString(r.Info.Name));
    return names;
  }
  // Rewrites the record's schema with `schema` as a schema change stores it.
  void StoreSchema(TableRecord& record, Schema schema) {
    // The order matters: writeSchema puts the overflow pages now in use into record.Info, and
    // saveTableInfo then stores them. An ASSERT that fails here leaves this helper alone, not the
    // calling test.
    ASSERT_QUOR_OK(writeSchema(pages_, record.Place, schema, record.Info));
    ASSERT_QUOR_OK(saveTableInfo(pages_, record.Place, record.Info));
    record.TableSchema = std::move(schema);
  }

  // Declared before dir_, which keeps a reference to it and so must be built after it and
  // destroyed before it.
  testing::MemPages pages_;
  TablePage dir_;
  uint32_t first_ = 0;
};

TEST_F(TablePageTest, NewTableRecordSchemaAndPagesByteForByte) {
  std::optional<TableRecord> t =
      Create("users", {Col(FieldType_8byte, "id"), Col(FieldType_32byte, "name")});
  ASSERT_TRUE(t.has_value());
  // Page numbers in order: data page, heap page, catalog page.
  const uint32_t data = first_ + 1, heap = first_ + 2, catalog = first_ + 3;
  const PageBuf& page = pages_.Page(first_);
  PageHdr hdr = PageHdr::Read(page);
  EXPECT_EQ(hdr.Type, TableIndex);
  EXPECT_EQ(hdr.PageID, first_);
  EXPECT_EQ(hdr.NextPage, 0u);
  // The sum is 356: the header, one record and its first schema block, which counts in full
  // although the schema fills only 17 bytes of it.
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
  // The column widths alone; rowDataSizeOf counts one byte more for a row.
  EXPECT_EQ(info.RowSize, 8 + 32);
  EXPECT_EQ(info.FieldAllocateSize, 256);  // real = 1 + 4 + 6 = 11, doubled, raised to 256

  // In order: active version 1; two columns, written as type, name length and name; one version;
  // then version 1 with two entries, the column indexes 0 and 1.
  const Bytes schema = {1, 2, 4, 2, 'i', 'd', 6, 4, 'n', 'a', 'm', 'e', 1, 1, 2, 0, 1};
  auto block = page.begin() + TableRecordStart + TableInfoSize;
  EXPECT_EQ(Bytes(block, block + schema.size()), schema);
  // The other 239 bytes of the block must be zero.
  EXPECT_EQ(Bytes(block + schema.size(), block + 256), Bytes(256 - schema.size(), 0));

  struct Want {
    uint32_t id;
    uint8_t type;
  };
  // All three pages must carry their own number and a UseSize of 20, that is, a header with
  // nothing behind it.
  for (Want w : {Want{data, DataIndex}, Want{heap, HeapIndex}, Want{catalog, IndexMetaIndex}}) {
    PageHdr h = PageHdr::Read(pages_.Page(w.id));
    EXPECT_EQ(h.Type, w.type) << "page " << w.id;
    EXPECT_EQ(h.PageID, w.id);
    EXPECT_EQ(h.UseSize, PageHdrSize);
  }
  // The handed-out record is the stored one.
  Bytes stored_info(TableInfoSize), handed_info(TableInfoSize);
  // Comparing the written form covers all stored fields of the two TableInfo values at once.
  ASSERT_QUOR_OK(info.Write(stored_info, 0));
  ASSERT_QUOR_OK(t->Info.Write(handed_info, 0));
  EXPECT_EQ(handed_info, stored_info);
  EXPECT_EQ(serializeSchema(t->TableSchema).value(), schema);
  EXPECT_EQ(t->Place.PageID, first_);
  EXPECT_EQ(t->Place.Offset, TableRecordStart);
  IndexMetaPage indexes(pages_);
  ASSERT_QUOR_OK(indexes.Init(catalog)) << "the catalog page is a loadable empty catalog";
  EXPECT_TRUE(indexes.metas().empty());
}

TEST_F(TablePageTest, FortyEighthTableFillsThePageAndTheNextStartsALinkedPage) {
  // One field with a 2-byte name: real 5, block 256, record 336 bytes; 20 + 48 x 336
  // = 16148 fits, a 49th record does not.
  for (int i = 0; i < 48; ++i) {
    ASSERT_TRUE(Create(util::Format("t%d", i), {Col(4, "id")}).has_value());
  }
  EXPECT_EQ(UseSizeOf(pages_.Page(first_)), 16148u);
  EXPECT_EQ(dir_.LastPageID(), first_);
  // Read before the next Create, so it predicts the number of the directory page which that call
  // has to add.
  const uint32_t second = pages_.NextFree();

  // A 49th record would end at 16148 + 336 = 16484, past the 16384 bytes of a page.
  std::optional<TableRecord> last = Create("t48", {Col(4, "id")});
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(dir_.LastPageID(), second);
  // Without this link a reload would end at the first page and lose t48.
  EXPECT_EQ(NextPageOf(pages_.Page(first_)), second);
  EXPECT_EQ(last->Place.PageID, second);
  EXPECT_EQ(last->Place.Offset, TableRecordStart);
  EXPECT_EQ(last->Info.FirstData, second + 1) << "the directory page is taken first";
  EXPECT_EQ(UseSizeOf(pages_.Page(second)), 20u + 336u);

  Loaded again = Reload();
  ASSERT_EQ(again.records.size(), 49u);
  EXPECT_EQ(Names(again.records).back(), "t48");
  EXPECT_EQ(Names(again.records).front(), "t0");
  EXPECT_EQ(again.records.back().Place.PageID, second);
  EXPECT_EQ(again.records.back().Place.Offset, TableRecordStart);
  EXPECT_EQ(again.dir->LastPageID(), second);
  // New records keep going to the last page after a reload.
  Result<TableRecord> t49 = again.dir->Create("t49", {Col(4, "id")});
  ASSERT_QUOR_OK(t49);
  EXPECT_EQ(t49->Place.PageID, second);
  // Offset 356 is the UseSize the second page had with t48 alone, so the reloaded directory
  // appends and does not overwrite.
  EXPECT_EQ(t49->Place.Offset, 20u + 336u);
}

TEST_F(TablePageTest, ReloadGivesRecordsInOrderWithTheirStoredSchemasAndCounters) {
  std::optional<TableRecord> a = Create("a", {Col(4, "id"), Col(6, "name")});
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(Create("b", {Col(1, "flag")}).has_value());
  // What dropping name and adding age stores.
  a->Info.FieldCount = 3;
  // Three columns stay in the schema, but the newest version lists indexes 0 and 2, so two are
  // active.
  a->Info.ActiveFieldCount = 2;
  a->Info.TotalRows = 12;
  // The dropped column stays at index 1 with its mark set (0x86 is type 6 with the high bit),
  // because version 1 still refers to it by index. Version 2 is the state after the drop, version
  // 3 the one after age was added at index 2.
  StoreSchema(*a, Schema{3,
                         {Col(4, "id"), Col(0x86, "name"), Col(3, "age")},
                         {{1, {0, 1}}, {2, {0}}, {3, {0, 2}}}});

  Loaded again = Reload();
  ASSERT_EQ(Names(again.records), (std::vector<std::string>{"a", "b"}));
  const TableRecord& ra = again.records[0];
  EXPECT_EQ(serializeSchema(ra.TableSchema).value(), serializeSchema(a->TableSchema).value());
  EXPECT_EQ(ra.Info.FieldCount, 3);
  EXPECT_EQ(ra.Info.ActiveFieldCount, 2);
  EXPECT_EQ(ra.Info.TotalRows, 12u);
  EXPECT_EQ(ra.Info.FirstIndexID, a->Info.FirstIndexID);
  EXPECT_EQ(ra.Place.Offset, TableRecordStart);
  // The longer schema of "a" still fits its own 256-byte block, so the record of "b" stays at 20 +
  // 336 = 356.
  EXPECT_EQ(again.records[1].Place.Offset, TableRecordStart + 336);
  EXPECT_EQ(again.records[1].TableSchema.Field.size(), 1u);
}

TEST_F(TablePageTest, NamesUpToTwentyFourBytesAreStoredAndReadBack) {
  const std::string full(24, 'n');
  ASSERT_TRUE(Create(full, {Col(4, "id")}).has_value());
  // No terminator: the next byte of the record is the flag.
  const PageBuf& page = pages_.Page(first_);
  EXPECT_EQ(std::string(page.begin() + TableRecordStart, page.begin() + TableRecordStart + 24),
            full);
  EXPECT_EQ(page[TableRecordStart + TableInfo::FlagOffset], 0);
  // An empty name is accepted too, and is read back as empty.
  ASSERT_TRUE(Create("", {Col(4, "id")}).has_value());
  EXPECT_EQ(Names(Reload().records), (std::vector<std::string>{full, ""}));
}

TEST_F(TablePageTest, DroppedRecordsAreNotLoaded) {
  std::optional<TableRecord> dropped = Create("t", {Col(4, "id")});
  ASSERT_TRUE(dropped.has_value());
  ASSERT_TRUE(Create("u", {Col(1, "x")}).has_value());
  // The flag byte is set straight in the stored page; the record and its block stay where they
  // are, so the walk must step over them to reach "u".
  pages_.Page(first_)[dropped->Place.Offset + TableInfo::FlagOffset] = 0x80;
  Loaded again = Reload();
  EXPECT_EQ(Names(again.records), std::vector<std::string>{"u"});
  // The directory leaves names to its caller: a new record may take the name.
  Result<TableRecord> live = again.dir->Create("t", {Col(1, "x")});
  ASSERT_QUOR_OK(live);
  // The new "t" comes after "u": it was appended at UseSize, and the space of the dropped record
  // was not used again.
  EXPECT_EQ(Names(Reload().records), (std::vector<std::string>{"u", "t"}));
}

// Makes n columns with distinct names, padded with 'x' to at least name_len bytes. A column costs
// 2 bytes plus its name in the schema block estimate, so 10 names of 20 bytes give 1 + 10 x 22 =
// 221, doubled 442.
std::vector<FieldInfo> NumberedFields(int n, size_t name_len, uint8_t type = 1) {
  std::vector<FieldInfo> fields;
  for (int i = 0; i < n; ++i) {
    std::string name = util::Format("f%d", i);
    // The larger length is taken so that a short name_len never cuts a name: with 1, "f12" would
    // shrink to "f" and the columns would collide.
    name.resize(std::max(name.size(), name_len), 'x');
    fields.push_back(Col(type, name));
  }
  return fields;
}

TEST_F(TablePageTest, RefusedTablesLeaveTheDirectoryUnchanged) {
  ASSERT_TRUE(Create("exists", {Col(4, "id")}).has_value());
  // 40 names of 200 bytes and one of 80: real 8163, block 16326, which passes the
  // 16284 bytes an empty directory page has behind a record.
  std::vector<FieldInfo> past_page = NumberedFields(40, 200);
  // This column tips the balance: the 40 others alone give 1 + 40 x 202 = 8081, doubled 16162,
  // which still fits.
  past_page.push_back(Col(1, std::string(80, 'y')));
  // Each case should break one limit and pass those checked before it. For example, 41 names of
  // 200 bytes give 1 + 41 x 202 = 8283, doubled 16566; the 256-byte column name needs a block of
  // just 518 bytes, so its length is what fails; and 70 columns of 256 bytes make a row of at
  // least 17920 bytes.
  struct Case {
    const char* what;
    std::string name;
    std::vector<FieldInfo> fields;
    const Error& want;
  } cases[] = {
      {"25-byte name", std::string(25, 'n'), {Col(4, "id")}, ErrTableNameTooLong},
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
       {Col(4, "id"), Col(1, std::string("id\0", 3))},
       ErrFieldExists},
      {"zero byte inside a column name",
       "t",
       {Col(4, "id"), Col(1, std::string("x\0y", 3))},
       ErrInvalidName},
      {"zero byte inside the table name", std::string("t\0u", 3), {Col(4, "id")}, ErrInvalidName},
      {"256-byte column name", "t", {Col(4, std::string(256, 'c'))}, ErrSchemaLimit},
      {"row past a data page", "t", NumberedFields(70, 1, FieldType_256byte), ErrRowTooLarge},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, so that a page saved or allocated by a refused Create shows up
    // under the case that caused it.
    const int saves = pages_.saves();
    const uint32_t next = pages_.NextFree();
    Result<TableRecord> t = dir_.Create(c.name, c.fields);
    ASSERT_FALSE(t.ok()) << c.what;
    EXPECT_TRUE(Is(t.error(), c.want)) << c.what << ": " << t.error().Message();
    EXPECT_EQ(pages_.saves(), saves) << c.what;
    EXPECT_EQ(pages_.NextFree(), next) << c.what;
  }
  EXPECT_EQ(Names(Reload().records), std::vector<std::string>{"exists"});
}

TEST_F(TablePageTest, LimitsThatAreAccepted) {
  EXPECT_TRUE(Create("wide", NumberedFields(254, 1)).has_value());
  // Ten fields whose names total 200 bytes: real = 1 + 220, block 442.
  std::optional<TableRecord> t = Create("names", NumberedFields(10, 20));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Info.FieldAllocateSize, 442);
  // The block comes from 8081 doubled. With its record it takes 16242 bytes, which fits an empty
  // page (20 + 16242 = 16262) but not the first page, where two tables already lie.
  std::optional<TableRecord> big = Create("big", NumberedFields(40, 200));  // block 16162
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->Place.Offset, TableRecordStart) << "needs a page of its own";
  EXPECT_EQ(Reload().records.size(), 3u);
}

TEST_F(TablePageTest, UnreadableLastPageFailsCreateBeforeAnythingIsTaken) {
  // Create must read the last directory page to see whether the record fits, and has to do so
  // before it takes pages for the table.
  pages_.FailReads(first_);
  const uint32_t next = pages_.NextFree();
  const int saves = pages_.saves();
  EXPECT_FALSE(dir_.Create("t", {Col(4, "id")}).ok());
  EXPECT_EQ(pages_.NextFree(), next);
  EXPECT_EQ(pages_.saves(), saves);
}

TEST_F(TablePageTest, DamagedDirectoryPagesFailTheLoadAndKeepTheTablesBefore) {
  ASSERT_TRUE(Create("a", {Col(4, "id")}).has_value());
  ASSERT_TRUE(Create("b", {Col(4, "id")}).has_value());
  // A reference to the stored page, so damage done through it is what the next load reads; `good`
  // is a copy to restore from.
  PageBuf& page = pages_.Page(first_);
  const PageBuf good = page;
  constexpr uint32_t second = TableRecordStart + 336;  // the record of "b"
  auto setBlockSize = [](PageBuf& p, uint16_t size) {
    util::StoreLE16(p.data() + second + TableInfo::FieldAllocateSizeOffset, size);
  };
  // With two records of 336 bytes the intact UseSize is 692. One byte less cuts the block of "b",
  // so only "a" loads; 79 more leave a rest too short for an 80-byte record after both have
  // loaded. A block size of 16000 would end "b" at 356 + 80 + 16000 = 16436, far past UseSize. For
  // the unreadable next page the last page is 999, since the walk counts a page as reached before
  // it has read it.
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
    // Undoes the damage of the case before, so that the cases do not add up.
    page = good;
    c.damage(page);
    Loaded dir = Reload(/*may_fail=*/true);
    EXPECT_FALSE(dir.status.ok()) << c.what;
    EXPECT_EQ(Names(dir.records), c.loaded) << c.what;
    EXPECT_EQ(dir.dir->LastPageID(), c.last) << c.what;
  }
}

TEST_F(TablePageTest, DamagedSchemasFailTheLoadWithTheirCause) {
  std::optional<TableRecord> t = Create("a", {Col(4, "id"), Col(6, "name")});
  ASSERT_TRUE(t.has_value());
  // Name dropped and added again until the schema reaches an overflow page.
  Schema grown = t->TableSchema;
  // Every round adds a version of 3 or 4 bytes. No more than 69 of them fit in 256 bytes beside
  // the columns, so the loop ends long before the one-byte version number could wrap.
  while (t->Info.LastOverflow == NoPage) {
    // Flips the dropped mark, so the rounds alternate between dropping the column and bringing it
    // back; the test of the mark below sees the new state.
    grown.Field[1].FieldType ^= DroppedMark;
    grown.activeVersion = static_cast<uint8_t>(grown.activeVersion + 1);
    const bool dropped = IsHighBitSet(grown.Field[1].FieldType);
    grown.versions.push_back(
        {grown.activeVersion, dropped ? std::vector<uint8_t>{0} : std::vector<uint8_t>{0, 1}});
    // The loop condition reads the Info that StoreSchema updates. Without this check a failed
    // store would return from the helper alone, and the loop could go on without end.
    ASSERT_NO_FATAL_FAILURE(StoreSchema(*t, grown));
  }
  const uint32_t overflow = t->Info.LastOverflow;
  constexpr uint32_t schema = TableRecordStart + TableInfoSize;
  const PageBuf good_dir = pages_.Page(first_);
  const PageBuf good_overflow = pages_.Page(overflow);
  // The first two cases damage the start of the schema: byte 0 is the active version, and no
  // version has number 0; byte 1 is the column count, 200 in place of 2. The other two damage the
  // overflow page, which the load must follow to get the rest.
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
    Loaded dir = Reload(/*may_fail=*/true);
    ASSERT_FALSE(dir.status.ok());
    const Error& err = dir.status.error();
    // Checked in both directions: a page that cannot be read must not be reported as a corrupt
    // schema.
    EXPECT_EQ(Is(err, ErrSchemaCorrupt), c.corrupt) << err.Message();
    const std::string want = c.corrupt ? util::Format("page %u", first_)
                                       : util::Format("page %u cannot be read", overflow);
    EXPECT_NE(err.Message().find(want), std::string::npos) << err.Message();
    // The damaged table is the only one in the directory, so no record comes before it.
    EXPECT_TRUE(dir.records.empty());
  }
}

}  // namespace
}  // namespace quor::core
