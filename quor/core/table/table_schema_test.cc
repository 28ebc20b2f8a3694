/*
 * Drives AddField and DropField and checks what they leave in memory and on the pages. Make builds
 * a table record and hands it to Adopt, which sets table_ and place_; the Stored helpers then read
 * the page at place_, and Reload builds a second table from the same pages to compare with the
 * first. For a refused change, a test calls Capture before and after and expects equal states. The
 * limit tests start from schemas built directly, which spares them hundreds of changes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/catalog/catalog_check.h"
#include "quor/core/catalog/schema_blocks.h"
#include "quor/core/catalog/testing/table_records.h"
#include "quor/core/table/table.h"
#include "quor/core/table/testing/table_pages.h"
#include "quor/core/util/testing/byte_strings.h"

namespace quor::core {
namespace {

using testing::B;
using testing::Cat;
using testing::Col;
using util::Bytes;

// What a schema change may touch: the table's schema and record in memory, and
// the pages.
struct TableState {
  Bytes schema;
  Bytes info;
  // Compared as well, so a refused change that saved a page is noticed even if the schema in
  // memory is unchanged.
  int saves;
  // Shows whether a refused change took a new page.
  uint32_t next_free;
  bool operator==(const TableState&) const = default;
};

// The members are public because the case tables hold lambdas that take a TableSchemaTest&; a test
// class derived from it could not reach protected members through such a reference.
class TableSchemaTest : public ::testing::Test {
 public:
  Table& Make(std::vector<FieldInfo> fields) {
    return Adopt(testing::MakeTableRecord(pages_, std::move(fields)));
  }
  Table& Make(Schema schema, uint16_t block_size = 256) {
    return Adopt(testing::MakeTableRecord(pages_, std::move(schema), block_size));
  }
  Table& Adopt(Result<TableRecord> record) {
    EXPECT_QUOR_OK(record);
    // Place is read before the record is moved into the table. The Stored helpers and Reload
    // depend on it, so it must change together with table_.
    place_ = record->Place;
    table_.emplace(std::move(*record), pages_);
    return *table_;
  }
  Table& IdNameTable() { return Make({Col(4, "id"), Col(6, "name")}); }

  // The first n bytes of the table's first schema block as stored.
  Bytes StoredSchema(size_t n) {
    // The first schema block follows the TableInfo on the same page. Only that page is read, so n
    // must not reach past the block.
    const PageBuf& page = pages_.Page(place_.PageID);
    auto start = page.begin() + place_.Offset + TableInfoSize;
    return Bytes(start, start + n);
  }
  TableInfo StoredInfo() {
    return TableInfo::Read(pages_.Page(place_.PageID), place_.Offset).value();
  }
  // Leaves table_ as it is, so a test can compare the table in memory with the one read back.
  Table Reload() {
    Result<Table> t = testing::ReloadTable(pages_, place_);
    EXPECT_QUOR_OK(t);
    return std::move(*t);
  }
  static Bytes SchemaBytes(const Table& t) {
    return serializeSchema(t.Codec().StoredSchema()).value();
  }
  TableState Capture() {
    Bytes info(TableInfoSize);
    EXPECT_QUOR_OK(table_->Info().Write(info, 0));
    // Taken from the schema in memory, not from the pages, so Capture also works after a test has
    // made pages unreadable.
    Result<Bytes> schema = serializeSchema(table_->Codec().StoredSchema());
    EXPECT_QUOR_OK(schema) << "the table holds a schema that cannot be stored";
    return {schema.ok() ? *schema : Bytes{}, info, pages_.saves(), pages_.NextFree()};
  }
  // The overflow pages of the stored chain, following the links.
  std::vector<uint32_t> OverflowChain() {
    uint32_t block = table_->Info().FieldAllocateSize;
    std::vector<uint32_t> ids;
    // Each block ends with a link to the next page, and page 0 ends the chain. The first block
    // lies behind the TableInfo, later ones at OverflowBlockStart of their own page.
    RtFieldOffset link = RtFieldOffset::Read(pages_.Page(place_.PageID),
                                             SchemaBlockEnd(place_.Offset + TableInfoSize, block));
    // The cap of 1000 ends the walk if the links form a loop.
    while (link.PageID != 0 && ids.size() < 1000) {
      ids.push_back(link.PageID);
      link =
          RtFieldOffset::Read(pages_.Page(link.PageID), SchemaBlockEnd(OverflowBlockStart, block));
    }
    return ids;
  }

  testing::MemPages pages_;
  std::optional<Table> table_;
  RecordPlace place_;  // where the table's record lies
};

TEST_F(TableSchemaTest, StoredBytesThroughDropAndRevival) {
  Table& t = IdNameTable();
  // The bytes are the active version, the column count, type, name length and name of each column,
  // the version count, and then number, index count and indices of each version. For id and name
  // that is 2 + 4 + 6 + 1 + 4 = 17.
  const Bytes created = Cat({{1, 2, 4, 2}, B("id"), {6, 4}, B("name"), {1, 1, 2, 0, 1}});
  ASSERT_EQ(created.size(), 17u);
  EXPECT_EQ(StoredSchema(17), created);

  // The drop sets the high bit of the type, 6 becoming 0x86, and appends version 2 with index 0
  // alone, 3 more bytes. The column keeps its place because version 1 refers to it by position.
  ASSERT_QUOR_OK(t.DropField("name"));
  EXPECT_EQ(StoredSchema(20),
            Cat({{2, 2, 4, 2}, B("id"), {0x86, 4}, B("name"), {2, 1, 2, 0, 1, 2, 1, 0}}));
  EXPECT_EQ(StoredInfo().FieldCount, 2);
  EXPECT_EQ(StoredInfo().ActiveFieldCount, 1);

  // The revival restores type 6 and appends version 3 with two indices, 4 more bytes. FieldCount
  // stays 2, as it counts dropped columns too.
  ASSERT_QUOR_OK(t.AddField(Col(6, "name")));
  EXPECT_EQ(StoredSchema(24),
            Cat({{3, 2, 4, 2}, B("id"), {6, 4}, B("name"), {3, 1, 2, 0, 1, 2, 1, 0, 3, 2, 0, 1}}));
  EXPECT_EQ(StoredInfo().FieldCount, 2);
  EXPECT_EQ(StoredInfo().ActiveFieldCount, 2);
  EXPECT_EQ(SchemaBytes(Reload()), SchemaBytes(t));
}

// AddField checks the type before it looks up the name, so new and revived columns fail with the
// same error. Were the dropped mark let through on a revival, the new version would list a column
// still marked as dropped.
TEST_F(TableSchemaTest, AddFieldRefusesTypesThatAreNotColumnTypes) {
  Table& t = Make({Col(4, "id"), Col(1, "gone")});
  ASSERT_QUOR_OK(t.DropField("gone"));
  struct Case {
    const char* name;
    FieldInfo field;
  } cases[] = {
      {"code 0", Col(0, "new")},
      {"code past the last type", Col(11, "new")},
      {"dropped mark on a known code", Col(DroppedMark | FieldType_8byte, "new")},
      {"all bits", Col(0xFF, "new")},
      {"revived with the dropped mark", Col(DroppedMark | FieldType_1byte, "gone")},
      {"revived with code 0", Col(0, "gone")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableState before = Capture();
    Status s = t.AddField(c.field);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(Is(s.error(), ErrUnknownFieldType)) << s.error().Message();
    EXPECT_EQ(Capture(), before);
  }
  ASSERT_QUOR_OK(t.AddField(Col(FieldType_Dynamicbyte, "new"))) << "the last code is a type";
}

// AddField looks a name up as far as its first zero byte, so score with two zero bytes is the live
// score. DropField compares whole names and passes over dropped columns. The string_view with a
// zero byte needs its explicit length, as it would otherwise stop at that byte.
TEST_F(TableSchemaTest, AddAndDropMatchNamesDifferently) {
  Table& t = Make({Col(4, "id"), Col(3, "score"), Col(1, "gone")});
  ASSERT_QUOR_OK(t.DropField("gone"));
  struct Case {
    const char* name;
    std::function<Status(Table&)> change;
    const Error& want;
  };
  const Case cases[] = {
      {"add a live name", [](Table& t) { return t.AddField(Col(4, "id")); }, ErrFieldExists},
      {"add a name cut at its first zero byte",
       [](Table& t) {
         return t.AddField({3, Bytes{'s', 'c', 'o', 'r', 'e', 0, 0}});
       },
       ErrFieldExists},
      {"drop a name followed by a zero byte",
       [](Table& t) { return t.DropField(std::string_view("score\0", 6)); }, ErrFieldNotFound},
      {"drop a prefix", [](Table& t) { return t.DropField("scor"); }, ErrFieldNotFound},
      {"drop a dropped column", [](Table& t) { return t.DropField("gone"); }, ErrFieldNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableState before = Capture();
    Status s = c.change(t);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(Is(s.error(), c.want)) << s.error().Message();
    EXPECT_EQ(Capture(), before);
  }
}

TEST_F(TableSchemaTest, SchemaQueries) {
  Table& t = Make({Col(4, "id"), Col(6, "name"), Col(2, "age")});
  ASSERT_QUOR_OK(t.DropField("name"));
  // city gets index 3, not the 1 of the dropped name, because indices in older versions must keep
  // their meaning. Version 3 therefore lists 0, 2 and 3.
  ASSERT_QUOR_OK(t.AddField(Col(5, "city")));

  const RowCodec& codec = t.Codec();
  EXPECT_EQ(codec.ActiveVersion(), 3);
  EXPECT_EQ(codec.GetActiveFieldNames(), (std::vector<std::string>{"id", "age", "city"}));
  ASSERT_NE(codec.getVersion(2), nullptr);
  EXPECT_EQ(codec.getVersion(2)->FieldIndices, (std::vector<uint8_t>{0, 2}));
  EXPECT_EQ(codec.getVersion(3)->FieldIndices, (std::vector<uint8_t>{0, 2, 3}));
  EXPECT_EQ(codec.getVersion(4), nullptr);

  EXPECT_EQ(codec.findFieldIndex("name"), 1) << "dropped columns keep their position";
  // findFieldIndex compares the whole name, while findFieldByName below accepts the same name with
  // a zero byte at its end. Both find dropped columns, so a caller has to look at the type's high
  // bit.
  EXPECT_EQ(codec.findFieldIndex(std::string_view("name\0", 5)), -1);
  EXPECT_EQ(codec.findFieldIndex("nam"), -1);
  std::optional<FieldInfo> dropped = codec.findFieldByName(Bytes{'n', 'a', 'm', 'e', 0});
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->FieldType, 0x86);
  EXPECT_FALSE(codec.findFieldByName(B("nope")).has_value());
}

TEST_F(TableSchemaTest, ManyChangesGrowThroughSeveralBlocksAndReload) {
  // Five columns and ninety changes need 623 schema bytes: with blocks of 256 bytes
  // the first block and two overflow blocks.
  Table& t = Make({Col(4, "id"), Col(6, "name"), Col(2, "age"), Col(3, "score"), Col(5, "city")});
  // Each round adds two versions, so the table goes from version 1 to 1 + 2 * 45 = 91.
  for (int i = 0; i < 45; ++i) {
    ASSERT_QUOR_OK(t.DropField("age")) << i;
    ASSERT_QUOR_OK(t.AddField(Col(2, "age"))) << i;
  }
  ASSERT_EQ(t.Codec().ActiveVersion(), 91);
  // The counts, five columns and version count take 31 bytes. The 46 versions with five indices
  // take 7 bytes each and the 45 with four take 6: 31 + 322 + 270 = 623.
  ASSERT_EQ(SchemaBytes(t).size(), 623u);
  const std::vector<uint32_t> chain = OverflowChain();
  ASSERT_EQ(chain.size(), 2u);
  // No page may occur twice in the chain.
  EXPECT_EQ(std::set<uint32_t>(chain.begin(), chain.end()).size(), chain.size());
  EXPECT_EQ(StoredInfo().FirstOverflow, chain.front());
  EXPECT_EQ(StoredInfo().LastOverflow, chain.back());

  Table reloaded = Reload();
  EXPECT_EQ(SchemaBytes(reloaded), SchemaBytes(t));
  EXPECT_EQ(reloaded.Codec().ActiveVersion(), 91);
  EXPECT_EQ(reloaded.Codec().Versions().size(), 91u);
  EXPECT_EQ(reloaded.Info().FirstOverflow, chain.front());
  EXPECT_EQ(reloaded.Info().LastOverflow, chain.back());

  // The reloaded table keeps growing the same chain.
  table_.emplace(std::move(reloaded));
  ASSERT_QUOR_OK(table_->DropField("city"));
  EXPECT_EQ(SchemaBytes(Reload()), SchemaBytes(*table_));
}

struct ShapeCase {
  const char* name;
  std::function<Table&(TableSchemaTest&)> make;
  bool overflow;  // the schema reaches an overflow page
};

// One column whose name makes the initial schema `n` bytes long (n >= 9).
std::vector<FieldInfo> SchemaOfSize(size_t n) { return {Col(4, std::string(n - 8, 'c'))}; }

TEST_F(TableSchemaTest, EveryShapeTheWriterMakesReloads) {
  const ShapeCase cases[] = {
      {"one column", [](TableSchemaTest& f) -> Table& { return f.Make({Col(1, "a")}); }, false},
      {"254 columns in a large first block",
       [](TableSchemaTest& f) -> Table& {
         // The schema takes 1673 bytes: 2 + 508 for types and lengths + 906 for names + 1 + 256
         // for the version. The default block of this Make still holds it without an overflow
         // page.
         std::vector<FieldInfo> fields;
         for (int i = 0; i < 254; ++i) fields.push_back(Col(1, "c" + std::to_string(i)));
         return f.Make(fields);
       },
       false},
      {"exactly filling the first block",
       [](TableSchemaTest& f) -> Table& { return f.Make(InitialSchema(SchemaOfSize(250)), 256); },
       false},
      {"one byte into an overflow block",
       [](TableSchemaTest& f) -> Table& { return f.Make(InitialSchema(SchemaOfSize(251)), 256); },
       true},
      {"a dropped and a revived column",
       [](TableSchemaTest& f) -> Table& {
         Table& t = f.IdNameTable();
         EXPECT_QUOR_OK(t.DropField("name"));
         EXPECT_QUOR_OK(t.DropField("id"));
         EXPECT_QUOR_OK(t.AddField(Col(6, "name")));
         return t;
       },
       false},
      {"every column dropped",
       [](TableSchemaTest& f) -> Table& {
         Table& t = f.Make({Col(1, "a")});
         EXPECT_QUOR_OK(t.DropField("a"));
         return t;
       },
       false},
      {"a column named with zero bytes at its end, dropped and revived",
       [](TableSchemaTest& f) -> Table& {
         Table& t = f.IdNameTable();
         // The name is stored with both zero bytes, so DropField has to be given all three bytes,
         // while the last AddField asks for plain x.
         EXPECT_QUOR_OK(t.AddField({3, Bytes{'x', 0, 0}}));
         EXPECT_QUOR_OK(t.DropField(std::string_view("x\0\0", 3)));
         EXPECT_QUOR_OK(t.AddField(Col(3, "x")));
         return t;
       },
       false},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each shape starts on fresh pages; Make then replaces table_ and place_, which still describe
    // the previous case.
    pages_ = testing::MemPages();
    Table& t = c.make(*this);
    EXPECT_EQ(t.Info().LastOverflow != 0, c.overflow);
    Result<Table> again = testing::ReloadTable(pages_, place_);
    ASSERT_QUOR_OK(again);
    EXPECT_EQ(SchemaBytes(*again), SchemaBytes(t));
    EXPECT_EQ(again->Codec().ActiveVersion(), t.Codec().ActiveVersion());
    // What the writer stores passes the checks a database runs when it opens.
    Status sound = CheckStoredSchema(again->Codec().StoredSchema());
    EXPECT_QUOR_OK(sound);
    const TableInfo stored = StoredInfo();
    // FieldCount includes dropped columns, ActiveFieldCount only those the active version lists.
    // With every column dropped they are 1 and 0.
    EXPECT_EQ(stored.FieldCount, again->Codec().Columns().size());
    EXPECT_EQ(stored.ActiveFieldCount, again->Codec().ActiveIndices().size());
  }
}

// Zero bytes are accepted at the end of a new name, but not with another byte after them.
TEST_F(TableSchemaTest, AddFieldRefusesANameWithAZeroByteInside) {
  Table& t = IdNameTable();
  TableState before = Capture();
  Status s = t.AddField({3, Bytes{'a', 0, 'b'}});
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(Is(s.error(), ErrInvalidName)) << s.error().Message();
  EXPECT_EQ(Capture(), before);
}

// Builds the schema a limit case starts from.
Schema Columns(size_t n, uint8_t type = 1) {
  std::vector<FieldInfo> fields;
  for (size_t i = 0; i < n; ++i) fields.push_back(Col(type, "c" + std::to_string(i)));
  return InitialSchema(std::move(fields));
}
Schema WithVersions(uint8_t count) {
  Schema s{count, {Col(4, "id"), Col(1, "x")}, {}};
  // The counter is an int because a uint8_t could never exceed a count of 255, and the loop would
  // not end.
  for (int v = 1; v <= count; ++v) s.versions.push_back({static_cast<uint8_t>(v), {0, 1}});
  return s;
}
// Columns whose widths sum to 16330: a row of 16331 bytes, stored in 16339.
Schema WideRow() {
  std::vector<FieldInfo> fields;
  for (int i = 0; i < 63; ++i) fields.push_back(Col(9, "w" + std::to_string(i)));
  for (uint8_t type : {8, 7, 4, 2}) fields.push_back(Col(type, "t" + std::to_string(type)));
  return InitialSchema(std::move(fields));
}
// Marks column 0 and also takes its index out of the only version, as the active version must not
// list a dropped column. The column count stays n.
Schema WithDroppedColumn(size_t n) {
  Schema s = Columns(n);
  s.Field[0].FieldType |= DroppedMark;
  s.versions[0].FieldIndices.erase(s.versions[0].FieldIndices.begin());
  return s;
}

struct LimitCase {
  const char* name;
  std::function<Schema()> start;
  std::function<Status(Table&)> change;
  const Error* want;  // nullptr: the change is made
};

// Each limit is tried with the last value accepted and the first refused. Version numbers and
// indices are single bytes in the schema. Reviving passes at 255 columns because only a new column
// is checked against that limit. WideRow with 1 byte more is stored in 16339 + 1 = 16340 bytes,
// which is accepted; 2 bytes more make 16341, which is not.
TEST_F(TableSchemaTest, LimitsJustInsideAndJustOutside) {
  const LimitCase cases[] = {
      {"255-byte name", [] { return Columns(1); },
       [](Table& t) { return t.AddField(Col(1, std::string(255, 'n'))); }, nullptr},
      {"256-byte name", [] { return Columns(1); },
       [](Table& t) { return t.AddField(Col(1, std::string(256, 'n'))); }, &ErrSchemaLimit},
      {"255th column", [] { return Columns(254); },
       [](Table& t) { return t.AddField(Col(1, "new")); }, nullptr},
      {"256th column", [] { return Columns(255); },
       [](Table& t) { return t.AddField(Col(1, "new")); }, &ErrSchemaLimit},
      {"reviving among 255 columns", [] { return WithDroppedColumn(255); },
       [](Table& t) { return t.AddField(Col(1, "c0")); }, nullptr},
      {"version 255", [] { return WithVersions(254); }, [](Table& t) { return t.DropField("x"); },
       nullptr},
      {"256th version by adding", [] { return WithVersions(255); },
       [](Table& t) { return t.AddField(Col(1, "y")); }, &ErrSchemaLimit},
      {"256th version by dropping", [] { return WithVersions(255); },
       [](Table& t) { return t.DropField("x"); }, &ErrSchemaLimit},
      {"stored row of 16340 bytes", WideRow, [](Table& t) { return t.AddField(Col(1, "one")); },
       nullptr},
      {"stored row of 16341 bytes", WideRow, [](Table& t) { return t.AddField(Col(2, "two")); },
       &ErrRowTooLarge},
      {"reviving with the same width", [] { return WithDroppedColumn(2); },
       [](Table& t) { return t.AddField(Col(1, "c0")); }, nullptr},
      {"reviving with another width", [] { return WithDroppedColumn(2); },
       [](Table& t) { return t.AddField(Col(2, "c0")); }, &ErrFieldWidthChanged},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Table& t = Make(c.start());
    // Captured after Make, because the cases share pages_ and making the table changes the saves
    // and the next free page.
    TableState before = Capture();
    Status s = c.change(t);
    if (c.want == nullptr) {
      ASSERT_QUOR_OK(s);
      EXPECT_EQ(SchemaBytes(Reload()), SchemaBytes(t));
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_TRUE(Is(s.error(), *c.want)) << s.error().Message();
      EXPECT_EQ(Capture(), before) << "nothing changed";
    }
  }
}

// Ties the limit to the size the codec really writes: 1 + 16330 + 1 = 16332 row bytes, and 8 more
// as stored.
TEST_F(TableSchemaTest, StoredRowLimitMatchesTheRowCodec) {
  Table& t = Make(WideRow());
  ASSERT_QUOR_OK(t.AddField(Col(1, "one")));
  EXPECT_EQ(t.Codec().calcRowDataSize() + 8, 16340u);
}

// commitSchemaChange replaces info_ and codec_ only after writeSchema succeeds, so a failure there
// must leave the old schema in use.
TEST_F(TableSchemaTest, FailedWriteRollsTheChangeBack) {
  struct Case {
    const char* name;
    std::function<void(TableSchemaTest&)> break_pages;
  };
  const Case cases[] = {
      {"directory page unreadable",
       [](TableSchemaTest& f) { f.pages_.FailReads(f.place_.PageID); }},
      {"overflow page unreadable",
       [](TableSchemaTest& f) { f.pages_.FailReads(f.table_->Info().LastOverflow); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pages_ = testing::MemPages();
    // Two columns and 100 versions of 4 bytes need 10 + 400 = 410 bytes, more than the 250 of the
    // first block.
    Table& t = Make(WithVersions(100));  // needs overflow pages
    ASSERT_NE(t.Info().LastOverflow, 0u);
    // Runs after Make because it needs place_ and LastOverflow. Without an overflow page the
    // second case would break page 0 and test nothing.
    c.break_pages(*this);
    TableState before = Capture();
    // With no values the row is version byte 100 and 9 zero bytes, so comparing it later shows
    // whether the active version moved.
    const Bytes row_before = t.Codec().serializeRow({}).value();

    Status added = t.AddField(Col(4, "late"));
    ASSERT_FALSE(added.ok());
    EXPECT_NE(added.error().Message().find("cannot be read"), std::string::npos);
    Status dropped = t.DropField("x");
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(Capture(), before);
    EXPECT_EQ(t.Codec().serializeRow({}).value(), row_before) << "rows keep the stored version";
    EXPECT_EQ(t.Codec().findFieldIndex("late"), -1);
  }
}

}  // namespace
}  // namespace quor::core
