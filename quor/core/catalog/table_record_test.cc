/*
 * Checks the row width arithmetic and the two functions that store a table's changes in its
 * directory record. The record tests build a record on in-memory pages, change a copy of its
 * TableInfo or schema, store it, and then compare the pages or read the record again. Failures are
 * forced at the read, at the save and by a bad offset.
 */
#include "quor/core/catalog/table_record.h"

#include <gtest/gtest.h>

#include <string>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/catalog/row_size.h"
#include "quor/core/catalog/testing/table_records.h"
#include "quor/core/page/testing/faulty_stores.h"
#include "quor/core/page/testing/mem_pages.h"

namespace quor::core {
namespace {

using testing::Col;
using util::Bytes;

TEST(RowSize, ColumnWidthsAndRowLengths) {
  const std::vector<FieldInfo> fields = {Col(FieldType_8byte, "id"),
                                         Col(DroppedMark | FieldType_32byte, "name"),
                                         Col(FieldType_2byte, "age")};
  // A dropped column keeps its width, 32 here, as the mark is not part of the size. Indexes 3 and
  // 255 lie past the three columns and give 0.
  struct Case {
    uint8_t index;
    uint16_t width;
  } widths[] = {{0, 8}, {1, 32}, {2, 2}, {3, 0}, {255, 0}};
  for (const Case& c : widths) EXPECT_EQ(columnWidth(fields, c.index), c.width) << int{c.index};
  // Rows have one byte before the column data, so this one takes 43 bytes; a version without
  // columns still takes that 1.
  EXPECT_EQ(rowDataSizeOf(fields, SchemaVersion{1, {0, 1, 2}}), 1u + 8 + 32 + 2);
  EXPECT_EQ(rowDataSizeOf(fields, SchemaVersion{2, {2, 0}}), 1u + 2 + 8);
  EXPECT_EQ(rowDataSizeOf(fields, SchemaVersion{3, {}}), 1u);
  EXPECT_EQ(rowDataSizeOf(fields, SchemaVersion{4, {0, 9}}), 1u + 8) << "an unknown index adds 0";
}

// A record of columns id and x whose schema has `versions` versions: from about
// forty on it needs overflow pages with blocks of 256 bytes.
Schema WithVersions(int versions) {
  // The last version is the active one. The count goes into a single byte, so `versions` must not
  // pass 255.
  Schema s{static_cast<uint8_t>(versions), {Col(4, "id"), Col(1, "x")}, {}};
  for (int v = 1; v <= versions; ++v) s.versions.push_back({static_cast<uint8_t>(v), {0, 1}});
  return s;
}

TEST(TableRecord, WriteSchemaRecordsTheOverflowPagesOnlyWhenItSucceeds) {
  testing::MemPages pages;
  TableRecord record = testing::MakeTableRecord(pages, WithVersions(1), 256).value();
  ASSERT_EQ(record.Info.LastOverflow, 0u);
  // Its schema takes 10 + 100 x 4 = 410 bytes, more than the 256-byte block holds.
  const Schema grown = WithVersions(100);

  pages.FailReads(record.Place.PageID);
  TableInfo info = record.Info;
  const int saves = pages.saves();
  Status failed = writeSchema(pages, record.Place, grown, info);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(info.FirstOverflow, 0u);
  EXPECT_EQ(info.LastOverflow, 0u);
  EXPECT_EQ(pages.saves(), saves);

  // A second store is needed because reads of the record's page keep failing in the first.
  testing::MemPages fresh;
  record = testing::MakeTableRecord(fresh, WithVersions(1), 256).value();
  info = record.Info;
  ASSERT_QUOR_OK(writeSchema(fresh, record.Place, grown, info));
  EXPECT_NE(info.FirstOverflow, 0u);
  EXPECT_NE(info.LastOverflow, 0u);
  // Without this save the stored record would still name no overflow pages, and the read below
  // could not find the rest of the schema.
  ASSERT_QUOR_OK(saveTableInfo(fresh, record.Place, info));
  TableRecord again = testing::ReadTableRecord(fresh, record.Place).value();
  EXPECT_EQ(serializeSchema(again.TableSchema).value(), serializeSchema(grown).value());
  EXPECT_EQ(again.Info.FirstOverflow, info.FirstOverflow);
  EXPECT_EQ(again.Info.LastOverflow, info.LastOverflow);
}

TEST(TableRecord, SaveTableInfoWritesOnlyTheCounters) {
  testing::MemPages pages;
  TableRecord record = testing::MakeTableRecord(pages, {Col(4, "id"), Col(1, "x")}).value();
  const PageBuf before = pages.Page(record.Place.PageID);
  TableInfo changed = record.Info;
  changed.FieldCount = 7;
  changed.ActiveFieldCount = 5;
  // Eight different bytes, so a counter cut short or written in the wrong order would show.
  changed.TotalRows = 0x0102030405060708;
  changed.FirstOverflow = 41;
  changed.LastOverflow = 42;
  changed.Name.fill('z');  // not a counter: stays as stored
  changed.FirstData = 99;
  ASSERT_QUOR_OK(saveTableInfo(pages, record.Place, changed));

  TableInfo want = record.Info;
  want.FieldCount = 7;
  want.ActiveFieldCount = 5;
  want.TotalRows = 0x0102030405060708;
  want.FirstOverflow = 41;
  want.LastOverflow = 42;
  PageBuf expected = before;
  // Writes the full record with the five counters changed and the rest as before. Comparing the
  // whole page then also catches a stray write outside the record.
  ASSERT_QUOR_OK(want.Write(expected, record.Place.Offset));
  EXPECT_TRUE(pages.Page(record.Place.PageID) == expected);
}

// A record that cannot be saved is an error that names its place, never a
// silent loss of the counters.
TEST(TableRecord, SaveTableInfoReportsWhatKeptItFromTheFile) {
  testing::MemPages pages;
  TableRecord record = testing::MakeTableRecord(pages, {Col(4, "id"), Col(1, "x")}).value();
  testing::RefusingSavesStore refusing(pages);
  refusing.Refuse();
  Status refused = saveTableInfo(refusing, record.Place, record.Info);
  ASSERT_FALSE(refused.ok());
  // The store's own message must survive the wrapping that adds page and offset.
  EXPECT_NE(refused.error().Message().find("disk full"), std::string::npos)
      << refused.error().Message();

  RecordPlace outside = record.Place;
  // That is offset 16376, where an 80-byte record would end at 16456. The page itself can be read,
  // so the refusal comes from WriteCounters, before a save.
  outside.Offset = PageSize - 8;  // the record would run past the page
  EXPECT_FALSE(saveTableInfo(pages, outside, record.Info).ok());

  // Comes last, since the cases above need the page to be readable.
  pages.FailReads(record.Place.PageID);
  const int saves = pages.saves();
  Status unreadable = saveTableInfo(pages, record.Place, record.Info);
  ASSERT_FALSE(unreadable.ok());
  const std::string where = "page " + std::to_string(record.Place.PageID);
  EXPECT_NE(unreadable.error().Message().find(where), std::string::npos)
      << unreadable.error().Message();
  EXPECT_EQ(pages.saves(), saves) << "an unreadable page is left as it is";
}

}  // namespace
}  // namespace quor::core
