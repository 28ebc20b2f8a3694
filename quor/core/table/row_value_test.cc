/*
 * Checks the column encoding in both directions. The table-driven tests give each case a zeroed
 * slot as wide as getFieldSize says, because the writer leaves filler bytes alone. One compares
 * exact bytes and the decoded value, the other expects a value of the wrong kind to be refused
 * with the slot unchanged. The last test covers unknown types and buffers that are too short.
 */
#include "quor/core/table/row_value.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/util/testing/byte_strings.h"

namespace quor::core {
namespace {

using testing::Padded;
using util::Bytes;

// Keeps `value` and `back` apart because a round trip can change the value: "bob" in a 16-byte
// column returns with 13 zero bytes after it.
struct EncodingCase {
  const char* name;
  FieldType type;
  TaggedValue value;
  Bytes bytes;       // the column's bytes in the row
  TaggedValue back;  // what decoding gives
};

TEST(RowValue, EncodesAndDecodesEachType) {
  const uint64_t max64 = std::numeric_limits<uint64_t>::max();
  // Type 0x84 is code 4 with the dropped mark, so it encodes as uint64. The empty value decodes as
  // int32 0, since the bytes alone cannot tell it from a written zero.
  const EncodingCase cases[] = {
      {"uint8", 1, uint8_t{200}, {0xC8}, uint8_t{200}},
      {"int16 -2", 2, int16_t{-2}, {0xFF, 0xFE}, int16_t{-2}},
      {"int16 max", 2, int16_t{0x7FFF}, {0x7F, 0xFF}, int16_t{0x7FFF}},
      {"int32 -2", 3, int32_t{-2}, {0xFF, 0xFF, 0xFF, 0xFE}, int32_t{-2}},
      {"int32 big-endian", 3, int32_t{0x01020304}, {1, 2, 3, 4}, int32_t{0x01020304}},
      {"uint64 7", 4, uint64_t{7}, {0, 0, 0, 0, 0, 0, 0, 7}, uint64_t{7}},
      {"uint64 max", 4, max64, Bytes(8, 0xFF), max64},
      {"16 bytes, short value", 5, util::ToBytes("bob"), Padded("bob", 16), Padded("bob", 16)},
      {"dynamic slot keeps 12 bytes", 10, util::ToBytes("abcdefghijklmnop"),
       util::ToBytes("abcdefghijkl"), util::ToBytes("abcdefghijkl")},
      {"256 bytes, longer value cut", 9, Bytes(300, 0x61), Bytes(256, 0x61), Bytes(256, 0x61)},
      {"dropped mark ignored", 0x84, uint64_t{1}, {0, 0, 0, 0, 0, 0, 0, 1}, uint64_t{1}},
      {"nothing leaves zeros", 3, std::monostate{}, Bytes(4, 0), int32_t{0}},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes place(getFieldSize(c.type), 0);
    Status s = writeFieldValue(place, c.type, c.value);
    ASSERT_QUOR_OK(s);
    // Vector equality compares lengths too, so this also pins the width from getFieldSize, such as
    // 12 for type 10.
    EXPECT_EQ(place, c.bytes);
    EXPECT_EQ(readFieldValue(place, c.type, getFieldSize(c.type)), c.back);
  }
}

struct WrongKindCase {
  FieldType type;
  TaggedValue value;
  const char* kind;
};

TEST(RowValue, RefusesValuesOfAnotherKind) {
  // Some of these values would fit their column, such as uint16 2 for type 2; the kind alone makes
  // them fail.
  const WrongKindCase cases[] = {
      {1, int8_t{-1}, "int8"},    {2, uint16_t{2}, "uint16"}, {3, int64_t{3}, "int64"},
      {4, int64_t{-1}, "int64"},  {4, uint32_t{4}, "uint32"}, {5, std::string("bob"), "text"},
      {6, uint64_t{6}, "uint64"}, {10, 1.5, "float64"},
  };
  for (const WrongKindCase& c : cases) {
    SCOPED_TRACE(c.kind);
    Bytes place(getFieldSize(c.type), 0);
    Status s = writeFieldValue(place, c.type, c.value);
    // Ends the test on failure, because the checks below read the error.
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(Is(s.error(), ErrValueKind));
    EXPECT_NE(s.error().Message().find(c.kind), std::string::npos) << s.error().Message();
    EXPECT_NE(s.error().Message().find(LookupType(c.type)->Name), std::string::npos);
    EXPECT_EQ(place, Bytes(place.size(), 0)) << "nothing written";
  }
}

TEST(RowValue, UnknownTypesAndShortBytes) {
  Bytes place(8, 0);
  EXPECT_FALSE(writeFieldValue(place, 0, uint64_t{1}).ok());
  EXPECT_FALSE(writeFieldValue(place, 11, uint64_t{1}).ok());
  Bytes narrow(4, 0);
  EXPECT_FALSE(writeFieldValue(narrow, 4, uint64_t{1}).ok()) << "slot narrower than the type";
  EXPECT_EQ(narrow, Bytes(4, 0));
  // Width 0 passes the length check, so the unknown type alone gives the empty result.
  EXPECT_EQ(readFieldValue(place, 11, 0), TaggedValue{});
  EXPECT_EQ(readFieldValue(Bytes(7, 0), 4, 8), TaggedValue{});
  EXPECT_EQ(readFieldValue(Bytes(15, 0), 5, 16), TaggedValue{});
}

}  // namespace
}  // namespace quor::core
