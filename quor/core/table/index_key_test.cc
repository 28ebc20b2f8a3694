/*
 * Checks the key encoder with two tables: values that must encode, each with its exact bytes, and
 * values that must be refused because the variant holds a different kind. Each row of a table runs
 * under its own trace name, so a failure tells which case broke.
 */
#include "quor/core/table/index_key.h"

#include <gtest/gtest.h>

#include <string>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/util/testing/byte_strings.h"

namespace quor::core {
namespace {

using testing::Padded;
using util::Bytes;

TEST(EncodeIndexKey, EncodesLikeTheRow) {
  struct Case {
    const char* name;
    TaggedValue value;
    FieldType ft;
    Bytes want;
  };
  // The last two cases succeed with an empty key: a type code of width 0 still accepts a byte
  // string, and nothing of it is copied.
  const Case cases[] = {
      {"uint8", uint8_t{0xAB}, FieldType_1byte, {0xAB}},
      {"int16 -2 two's complement", int16_t{-2}, FieldType_2byte, {0xFF, 0xFE}},
      {"int16 -1 above all non-negative keys", int16_t{-1}, FieldType_2byte, {0xFF, 0xFF}},
      {"int32 big-endian", int32_t{0x01020304}, FieldType_4byte, {1, 2, 3, 4}},
      {"uint64 big-endian",
       uint64_t{0x0102030405060708},
       FieldType_8byte,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"short string zero-filled", util::ToBytes("bob"), FieldType_16byte, Padded("bob", 16)},
      {"long string cut", Bytes(40, 'x'), FieldType_32byte, Bytes(32, 'x')},
      {"dynamic slot of 12", util::ToBytes("abc"), FieldType_Dynamicbyte, Padded("abc", 12)},
      {"dropped type code has no width", util::ToBytes("abc"), DroppedMark | FieldType_16byte, {}},
      {"unknown type code has no width", util::ToBytes("abc"), 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Bytes> key = encodeIndexKey(c.value, c.ft);
    ASSERT_QUOR_OK(key);
    EXPECT_EQ(*key, c.want);
  }
}

TEST(EncodeIndexKey, RefusesValuesOfAnotherKind) {
  struct Case {
    const char* name;
    TaggedValue value;
    FieldType ft;
  };
  // The variant's alternative must match exactly. An int8 of 1 would fit a uint8 column by value,
  // yet it is refused, because nothing is converted between integer kinds or between text and
  // bytes.
  const Case cases[] = {
      {"nothing", std::monostate{}, FieldType_1byte},
      {"int8 for uint8", int8_t{1}, FieldType_1byte},
      {"uint16 for int16", uint16_t{1}, FieldType_2byte},
      {"int64 for int32", int64_t{1}, FieldType_4byte},
      {"int64 for uint64", int64_t{1}, FieldType_8byte},
      {"bytes for uint64", util::ToBytes("12345678"), FieldType_8byte},
      {"text for bytes", std::string("bob"), FieldType_16byte},
      {"integer for bytes", uint64_t{1}, FieldType_32byte},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Bytes> key = encodeIndexKey(c.value, c.ft);
    ASSERT_FALSE(key.ok());
    EXPECT_TRUE(Is(key.error(), ErrValueKind)) << key.error().Message();
    // The message must name the kind that was supplied, so the check looks for ValueKindName of
    // the value anywhere in it.
    EXPECT_NE(key.error().Message().find(ValueKindName(c.value)), std::string::npos)
        << key.error().Message();
  }
}

}  // namespace
}  // namespace quor::core
