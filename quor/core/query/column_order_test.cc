/*
 * Checks the two orders a query can compare integer columns in, once on encoded keys and once on
 * decoded values, and then the rule that picks between them for a column. The key tests encode
 * real values with encodeIndexKey, so they also hold compareKeys to the byte layout the index
 * uses. Tables pair each input with both expected results, which shows where the orders part: only
 * where a sign bit differs.
 */
#include "quor/core/query/column_order.h"

#include <gtest/gtest.h>

#include <string>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/table/index_key.h"
#include "quor/core/util/testing/byte_strings.h"

namespace quor::core {
namespace {

using testing::B;
using util::Bytes;

// A failed encoding is reported here and gives an empty key, so the caller's loop goes on to its
// other cases instead of reading the value of a failed Result.
Bytes KeyOf(const TaggedValue& v, FieldType ft) {
  Result<Bytes> key = encodeIndexKey(v, ft);
  EXPECT_QUOR_OK(key);
  return key.ok() ? *key : Bytes{};
}

TEST(ColumnOrder, KeysCompareAsWrittenOrAsSignedNumbers) {
  struct Case {
    const char* name;
    TaggedValue a;
    TaggedValue b;
    FieldType ft;
    int written;  // compareKeys without the sign
    int numeric;  // compareKeys with it
  };
  // For -1 and 0 in 2 bytes the keys are FF FF and 00 00, so written order gives 1. With the top
  // bits flipped the first bytes are 7F and 80, which gives -1.
  const Case cases[] = {
      {"-1 and 0, 2 bytes", int16_t{-1}, int16_t{0}, FieldType_2byte, 1, -1},
      {"min and max, 2 bytes", int16_t{-32768}, int16_t{32767}, FieldType_2byte, 1, -1},
      {"-2 and -1, 4 bytes", int32_t{-2}, int32_t{-1}, FieldType_4byte, -1, -1},
      {"equal negatives", int32_t{-7}, int32_t{-7}, FieldType_4byte, 0, 0},
      {"-5 and 40, 8 bytes", uint64_t(-5), uint64_t{40}, FieldType_8byte, 1, -1},
      {"1 and 0x100, 8 bytes", uint64_t{1}, uint64_t{0x100}, FieldType_8byte, -1, -1},
      {"-128 and 127, 1 byte", uint8_t{0x80}, uint8_t{0x7F}, FieldType_1byte, 1, -1},
      {"0 and -1, 1 byte", uint8_t{0}, uint8_t{0xFF}, FieldType_1byte, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes a = KeyOf(c.a, c.ft);
    const Bytes b = KeyOf(c.b, c.ft);
    EXPECT_EQ(compareKeys(a, b, false), c.written);
    EXPECT_EQ(compareKeys(a, b, true), c.numeric);
    // Swapping the arguments must negate the result, or a sort or range bound built on it would be
    // inconsistent.
    EXPECT_EQ(compareKeys(b, a, true), -c.numeric);
    // Flipping the sign maps numeric order onto byte order and back.
    EXPECT_EQ(util::CompareBytes(flipSign(a), flipSign(b)), c.numeric);
    EXPECT_EQ(flipSign(flipSign(a)), a);
  }
  EXPECT_EQ(flipSign(Bytes{}), Bytes{});
  // With an empty side there is no sign bit to flip, so compareKeys falls back to plain bytes,
  // where the empty key is a prefix and sorts first.
  EXPECT_EQ(compareKeys(Bytes{}, Bytes{0x80}, true), -1);
}

TEST(ColumnOrder, NumbersCompareByTheirColumnsSign) {
  struct Case {
    const char* name;
    TaggedValue a;
    TaggedValue b;
    int asUnsigned;
    int asSigned;
  };
  // Signed order flips the top bit of the width: uint8 0xFF becomes 0x7F and 1 becomes 0x81, hence
  // -1. Byte strings and monostate have no integer pattern and go to compareFieldValues, so the
  // flag cannot change their result.
  const Case cases[] = {
      // A 1-byte column decodes as unsigned: 0xFF is -1 when the column is signed.
      {"uint8 0xFF and 1", uint8_t{0xFF}, uint8_t{1}, 1, -1},
      // A 2-byte column decodes as signed: -1 is 0xFFFF when the column is unsigned.
      {"int16 -1 and 1", int16_t{-1}, int16_t{1}, 1, -1},
      {"int32 min and 0", int32_t{INT32_MIN}, int32_t{0}, 1, -1},
      {"uint64 2^63 and 1", uint64_t{1} << 63, uint64_t{1}, 1, -1},
      {"uint64 equal", uint64_t{9}, uint64_t{9}, 0, 0},
      {"int16 3 and 5", int16_t{3}, int16_t{5}, -1, -1},
      {"byte strings ignore the sign", B("\x80"), B("\x7F"), 1, 1},
      {"nothing", std::monostate{}, std::monostate{}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compareNumbers(c.a, c.b, false), c.asUnsigned);
    EXPECT_EQ(compareNumbers(c.a, c.b, true), c.asSigned);
  }
}

TEST(ColumnOrder, OnlyLiveIntegerColumnsNamedSignedAreSigned) {
  const ColumnOrder written;
  const ColumnOrder numeric = ColumnOrder::Numeric({"age", "name"});
  EXPECT_FALSE(written.numeric());
  EXPECT_TRUE(numeric.numeric());
  struct Case {
    FieldType ft;
    const char* name;
    bool signedKeys;
  };
  // Being named is not enough: "name" is in the signed set but has a byte-string type, and the
  // dropped "age" carries a mark that takes its type code out of the integer cases. "id" is an
  // integer column but not named.
  const Case cases[] = {
      {FieldType_1byte, "age", true},
      {FieldType_2byte, "age", true},
      {FieldType_4byte, "age", true},
      {FieldType_8byte, "age", true},
      {FieldType_8byte, "id", false},
      {FieldType_16byte, "name", false},
      {static_cast<FieldType>(DroppedMark | FieldType_4byte), "age", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(c.ft));
    const FieldInfo column{c.ft, util::ToBytes(c.name)};
    EXPECT_EQ(numeric.signedKeys(column), c.signedKeys);
    EXPECT_FALSE(written.signedKeys(column));
  }
}

}  // namespace
}  // namespace quor::core
