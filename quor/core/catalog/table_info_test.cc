/*
 * Checks the table record against literal bytes and offsets, so that a moved field shows up even
 * if reading and writing still agree with each other. Pages are prefilled with a marker byte to
 * expose writes outside the record or, for WriteCounters, outside its five fields.
 */
#include "quor/core/catalog/table_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/page/layout.h"

namespace quor::core {
namespace {

TableInfo SampleInfo() {
  TableInfo t;
  std::fill(t.Name.begin(), t.Name.end(), 'n');  // a 24-byte name: no terminator
  t.Flag = 0x80;
  t.FieldCount = 3;
  t.ActiveFieldCount = 2;
  // Eight different bytes, so a wrong byte order or width shows in the stored record.
  t.TotalRows = 0x0102030405060708;
  t.FirstHeap = 0x11;
  t.LastHeap = 0x12;
  t.FirstData = 0x13;
  t.LastData = 0x14;
  t.RowSize = 0x0A0B;
  t.FieldAllocateSize = 0x0100;
  t.IndexCount = 7;
  t.FirstIndexID = 0x21;
  t.LastIndexID = 0x22;
  t.FirstOverflow = 0x31;
  t.LastOverflow = 0x32;
  return t;
}

TEST(TableInfo, WritesTheRecordByteForByte) {
  PageBuf page;
  page.fill(0xEE);
  ASSERT_QUOR_OK(SampleInfo().Write(page, 100));
  std::vector<uint8_t> want(24, 'n');
  std::vector<uint8_t> rest = {0x80, 3,    2,    0,    0,    0, 0, 0,   // Flag..reserved
                               8,    7,    6,    5,    4,    3, 2, 1,   // TotalRows
                               0x11, 0,    0,    0,    0x12, 0, 0, 0,   // heap
                               0x13, 0,    0,    0,    0x14, 0, 0, 0,   // data
                               0x0B, 0x0A, 0x00, 0x01, 7,    0, 0, 0,   // sizes, index count
                               0x21, 0,    0,    0,    0x22, 0, 0, 0,   // index catalog
                               0x31, 0,    0,    0,    0x32, 0, 0, 0};  // overflow
  want.insert(want.end(), rest.begin(), rest.end());
  ASSERT_EQ(want.size(), TableInfoSize);
  // The record takes bytes 100 to 179; its neighbours 99 and 180 must keep the marker.
  EXPECT_EQ(std::vector<uint8_t>(page.begin() + 100, page.begin() + 180), want);
  EXPECT_EQ(page[99], 0xEE);
  EXPECT_EQ(page[180], 0xEE);

  Result<TableInfo> back = TableInfo::Read(page, 100);
  ASSERT_QUOR_OK(back);
  PageBuf again;
  again.fill(0xEE);
  ASSERT_QUOR_OK(back->Write(again, 100));
  // Whole pages are compared, so a field that Read missed would come back as zero and differ.
  EXPECT_EQ(again, page);
}

TEST(TableInfo, WriteCountersTouchesOnlyTheChangingFields) {
  PageBuf page;
  page.fill(0xAB);
  TableInfo t = SampleInfo();
  ASSERT_QUOR_OK(t.WriteCounters(page, 20));
  PageBuf want;
  want.fill(0xAB);
  // The offsets are spelled out as record start plus field offset: FieldCount lies at 20 + 25 =
  // 45.
  want[20 + 25] = 3;
  want[20 + 26] = 2;
  util::StoreLE64(want.data() + 20 + 32, t.TotalRows);
  util::StoreLE32(want.data() + 20 + 72, t.FirstOverflow);
  util::StoreLE32(want.data() + 20 + 76, t.LastOverflow);
  EXPECT_EQ(page, want);
}

TEST(TableInfo, RefusesRecordsOutsideThePage) {
  PageBuf page{};
  // The last offset with 80 bytes left; one more leaves 79.
  const uint32_t last_fit = PageSize - TableInfoSize;
  EXPECT_QUOR_OK(TableInfo::Read(page, last_fit));
  EXPECT_QUOR_OK(SampleInfo().Write(page, last_fit));
  // 0xFFFFFFF0 + 80 wraps to 0x40 in 32 bits, so a check that added the record size in that width
  // would accept it.
  for (uint32_t offset : {last_fit + 1, PageSize, 0xFFFFFFF0u}) {
    EXPECT_FALSE(TableInfo::Read(page, offset).ok()) << offset;
    EXPECT_FALSE(SampleInfo().Write(page, offset).ok()) << offset;
    EXPECT_FALSE(SampleInfo().WriteCounters(page, offset).ok()) << offset;
  }
}

}  // namespace
}  // namespace quor::core
