/*
 * Checks the checksum, byte-order, comparison and formatting helpers against fixed expected
 * results.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "quor/core/util/bytes.h"
#include "quor/core/util/crc.h"
#include "quor/core/util/format.h"

namespace quor::core::util {
namespace {

// The span borrows the text's storage, so it is valid only while that storage lives.
std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Crc32, KnownAnswers) {
  EXPECT_EQ(Crc32(AsBytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(Crc32(AsBytes("")), 0u);
  // Splitting the input must not change the result: the first part's checksum carries into the
  // second.
  EXPECT_EQ(Crc32Update(Crc32(AsBytes("12345")), AsBytes("6789")), 0xCBF43926u);
}

TEST(Bytes, EndianRoundTrips) {
  uint8_t buf[8] = {};
  StoreLE32(buf, 0x01020304);
  EXPECT_EQ(buf[0], 0x04);
  EXPECT_EQ(buf[3], 0x01);
  EXPECT_EQ(LoadLE32(buf), 0x01020304u);
  StoreBE64(buf, 0x0102030405060708ull);
  EXPECT_EQ(buf[0], 0x01);
  EXPECT_EQ(buf[7], 0x08);
  EXPECT_EQ(LoadBE64(buf), 0x0102030405060708ull);
  StoreLE16(buf, 0xABCD);
  EXPECT_EQ(buf[0], 0xCD);
  EXPECT_EQ(LoadLE16(buf), 0xABCD);
}

TEST(Bytes, CompareIsUnsignedWithPrefixSmaller) {
  // The pair 0x80 and 0x7f tells unsigned from signed order: as a signed byte, 0x80 would be -128
  // and sort first.
  struct Case {
    Bytes a, b;
    int want;
  } cases[] = {
      {{0x61, 0x62}, {0x61, 0x62, 0x63}, -1},
      {{0x80}, {0x7f}, 1},
      {{}, {}, 0},
      {{1, 2}, {1, 2}, 0},
      {{}, {0}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareBytes(c.a, c.b), c.want);
}

TEST(Format, PrintfStyle) {
  EXPECT_EQ(Format("%s=%d", "a", 5), "a=5");
  // The measured length is 0 here, so VFormat returns before its writing pass.
  EXPECT_EQ(Format("%s", ""), "");
}

}  // namespace
}  // namespace quor::core::util
