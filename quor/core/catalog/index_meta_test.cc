/*
 * Checks that an index record is written to and read from its 60 bytes at fixed offsets, including
 * a name that fills its whole field.
 */
#include "quor/core/catalog/index_meta.h"

#include <gtest/gtest.h>

#include <array>

namespace quor::core {
namespace {

TEST(IndexMeta, RecordBytesAreLittleEndianAtFixedOffsets) {
  IndexMeta m;
  const std::string name = "pk_users";
  std::copy(name.begin(), name.end(), m.IndexName.begin());
  m.IndexType = IndexTypePrimary;
  m.FieldCnt = 2;
  m.FieldIDs[0] = 3;
  m.FieldIDs[1] = 7;
  m.EntryPage = 0x01020304;
  m.Flag = 0x80;

  std::array<uint8_t, IndexMeta::Size> rec;
  rec.fill(0xEE);  // padding must come out zero
  m.Write(rec);

  // The name is at 0, the type at 24, the field count at 25, the field ids from 26, the entry page
  // at 44 with its lowest byte first, and the flag at 56.
  std::array<uint8_t, IndexMeta::Size> want{};
  std::copy(name.begin(), name.end(), want.begin());
  want[24] = 2;
  want[25] = 2;
  want[26] = 3;
  want[27] = 7;
  want[44] = 0x04;
  want[45] = 0x03;
  want[46] = 0x02;
  want[47] = 0x01;
  want[56] = 0x80;
  EXPECT_EQ(rec, want);

  IndexMeta back = IndexMeta::Read(rec);
  EXPECT_EQ(back.Name(), "pk_users");
  EXPECT_EQ(back.EntryPage, 0x01020304u);
  EXPECT_EQ(back.FieldIDs, m.FieldIDs);
  EXPECT_TRUE(back.IsDeleted());
}

// A read that looked for a zero byte would run on into the type byte.
TEST(IndexMeta, NameOfFullWidthHasNoTerminator) {
  std::array<uint8_t, IndexMeta::Size> rec{};
  for (uint32_t i = 0; i < IndexMeta::IndexNameSize; ++i) rec[i] = static_cast<uint8_t>('a' + i);
  rec[IndexMeta::IndexTypeOffset] = IndexTypePrimary;  // the byte after the name is not text
  EXPECT_EQ(IndexMeta::Read(rec).Name(), "abcdefghijklmnopqrstuvwx");
}

}  // namespace
}  // namespace quor::core
