/*
 * Tests the ordering of two field values and the lookup of a value by name. The ordering is driven
 * by a table of pairs with the expected sign, the lookup by one row with a repeated name and a
 * name that ends in a zero byte.
 */
#include "quor/core/table/value_compare.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quor::core {
namespace {

using util::Bytes;

TEST(CompareFieldValues, ComparesByTheKindOfTheFirstValue) {
  struct Case {
    const char* name;
    TaggedValue a;
    TaggedValue b;
    int want;
  };
  // Many pairs would come out differently under the wrong signedness: int16 -1 read as unsigned is
  // 65535, above 0, and byte 0x80 read as signed is -128, below 0x7F. The last pair would give 1
  // by number, but its kinds differ, so 0 is expected.
  const Case cases[] = {
      {"int16 -1 vs 0 is signed", int16_t{-1}, int16_t{0}, -1},
      {"int16 equal", int16_t{-7}, int16_t{-7}, 0},
      {"int32 signed", int32_t{5}, int32_t{-5}, 1},
      {"int32 extremes", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
       -1},
      {"uint8 unsigned", uint8_t{0x80}, uint8_t{0x7F}, 1},
      {"uint64 2^63 vs 1 is unsigned", uint64_t{1} << 63, uint64_t{1}, 1},
      {"uint64 equal", uint64_t{9}, uint64_t{9}, 0},
      {"prefix is smaller", Bytes{0x61, 0x62}, Bytes{0x61, 0x62, 0x63}, -1},
      {"longer after prefix", Bytes{0x61, 0x62, 0x63}, Bytes{0x61, 0x62}, 1},
      {"bytes compare unsigned", Bytes{0x80}, Bytes{0x7F}, 1},
      {"equal bytes", Bytes{1, 2}, Bytes{1, 2}, 0},
      {"empty bytes", Bytes{}, Bytes{0}, -1},
      {"absent a", std::monostate{}, uint64_t{5}, 0},
      {"absent a and b bytes", std::monostate{}, Bytes{1}, 0},
      {"kinds without order", std::string("b"), std::string("a"), 0},
      {"int64 has no order here", int64_t{2}, int64_t{1}, 0},
      {"double has no order here", 2.0, 1.0, 0},
      {"b of another kind", int32_t{1}, uint64_t{0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compareFieldValues(c.a, c.b), c.want);
  }
}

TEST(FindFieldValue, FindsTheFirstEntryWithExactlyThatName) {
  // `id` occurs twice with values 1 and 2, so finding 1 proves that the first entry wins.
  const Row row = {{util::ToBytes("id"), uint64_t{1}},
                   {util::ToBytes("name"), Bytes{'a'}},
                   {util::ToBytes("id"), uint64_t{2}},
                   {Bytes{'a', 'g', 'e', 0}, int32_t{3}}};
  const TaggedValue* id = findFieldValue(row, "id");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(*id, TaggedValue(uint64_t{1}));
  ASSERT_NE(findFieldValue(row, "name"), nullptr);
  EXPECT_EQ(findFieldValue(row, "missing"), nullptr);
  EXPECT_EQ(findFieldValue(row, "i"), nullptr);
  EXPECT_EQ(findFieldValue(row, "age"), nullptr);  // the stored name has a zero byte more
  // The explicit length keeps the zero byte; a string built from the bare literal would end before
  // it.
  EXPECT_NE(findFieldValue(row, std::string("age\0", 4)), nullptr);
  EXPECT_EQ(findFieldValue(Row{}, "id"), nullptr);
}

}  // namespace
}  // namespace quor::core
