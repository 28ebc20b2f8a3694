/*
 * Checks type widths, the high-bit mark, row-size sums and name reading against small literal
 * inputs.
 */
#include "quor/core/types/field_type.h"

#include <gtest/gtest.h>

namespace quor::core {
namespace {

TEST(FieldType, SizesAndMarks) {
  EXPECT_EQ(GetSize(0), 0);
  EXPECT_EQ(GetSize(11), 0);
  // 0x86 is code 6 with bit 7 set: the unmasked lookup finds no entry, while getFieldSize must
  // still give 32.
  EXPECT_EQ(GetSize(0x86), 0);
  EXPECT_EQ(getFieldSize(0x86), 32);
  EXPECT_EQ(GetSize(FieldType_Dynamicbyte), 12);
  EXPECT_TRUE(IsDynamic(10));
  for (int ft = 0; ft < 256; ++ft) {
    if (ft != 10) {
      EXPECT_FALSE(IsDynamic(static_cast<FieldType>(ft))) << ft;
    }
  }
  EXPECT_TRUE(IsHighBitSet(0x80));
  EXPECT_TRUE(IsHighBitSet(0xFF));
  EXPECT_FALSE(IsHighBitSet(0x7F));
}

TEST(FieldType, CalcRowSize) {
  // Codes 4, 6 and 10 are 8, 32 and 12 bytes wide, hence 52.
  std::vector<FieldInfo> fields = {{4, {}}, {6, {}}, {10, {}}};
  EXPECT_EQ(CalcRowSize(fields), 52);
  EXPECT_EQ(CalcRowSize({}), 0);
}

TEST(FieldType, BytesToString) {
  EXPECT_EQ(BytesToString(util::Bytes(24, 0)), "");
  EXPECT_EQ(BytesToString(util::Bytes{'a', 'b', 'c', 0, 'x', 'y', 'z'}), "abc");
  EXPECT_EQ(BytesToString(util::Bytes{'x', 'y'}), "xy");
}

}  // namespace
}  // namespace quor::core
