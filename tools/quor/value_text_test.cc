/*
 * Checks the value formatting and quoting functions against tables of inputs and expected results,
 * one table per function. The loops use EXPECT, so a failing case does not hide those after it,
 * and they print the input or expected text to tell which case failed.
 */
#include "tools/quor/value_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quor::tools {
namespace {

using core::util::Bytes;

// Covers each cause of quoting by itself, plus near misses that must stay bare: a space inside the
// text, the empty string and bytes above 0x7f.
TEST(ValueText, CsvFieldsAreQuotedOnlyWhenNeeded) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {" padded", "\" padded\""},
      {"padded ", "\"padded \""},
      {"in ner", "in ner"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvField(c.in), c.out) << c.in;
}

// Takes the control range at both ends, 0x01 and 0x1f, and 0x7f beyond it, while the two- and
// three-byte UTF-8 characters must come through unescaped.
TEST(ValueText, JsonStringsEscapeQuotesBackslashesAndControls) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

// The refused cases reach different checks: ff, c0 and 80 fail as lead bytes, a single c3 fails on
// length, c3 'a' on the continuation bits, and e0 80, ed a0 and f4 90 on the range of the second
// byte.
TEST(ValueText, Utf8IsRecognised) {
  struct Case {
    Bytes bytes;
    bool text;
  } cases[] = {
      {{'a', 'b'}, true},
      {{}, true},
      {{0xc3, 0xa9}, true},               // é
      {{0xe2, 0x82, 0xac}, true},         // €
      {{0xf0, 0x9f, 0x98, 0x80}, true},   // U+1F600
      {{'a', 0x00, 'b'}, false},          // a zero byte inside
      {{0xff}, false},                    // no lead byte
      {{0xc3}, false},                    // cut short
      {{0xc3, 'a'}, false},               // no continuation
      {{0xc0, 0x80}, false},              // overlong two bytes
      {{0xe0, 0x80, 0x80}, false},        // overlong three bytes
      {{0xed, 0xa0, 0x80}, false},        // a surrogate
      {{0xf4, 0x90, 0x80, 0x80}, false},  // past U+10FFFF
      {{0x80}, false},                    // a lone continuation
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUtf8Text(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
  }
}

// Integers are tried at their limits, where a wrong cast would show as a changed sign. The byte
// strings separate padding from content: three zeros give an empty Text, whereas monostate gives
// Null.
TEST(ValueText, ValuesAsText) {
  struct Case {
    core::TaggedValue value;
    ValueText::Kind kind;
    std::string text;
  } cases[] = {
      {std::monostate{}, ValueText::Null, ""},
      {uint8_t{200}, ValueText::Number, "200"},
      {int16_t{-300}, ValueText::Number, "-300"},
      {int32_t{-2147483647 - 1}, ValueText::Number, "-2147483648"},
      {uint64_t{18446744073709551615u}, ValueText::Number, "18446744073709551615"},
      {Bytes{'h', 'i', 0, 0, 0}, ValueText::Text, "hi"},
      {Bytes{0, 0, 0}, ValueText::Text, ""},
      {Bytes{0xff, 0x00, 0x01, 0x00}, ValueText::Text, "0xff0001"},
      {Bytes{'a', 0, 'b', 0}, ValueText::Text, "0x610062"},
      {std::string("text"), ValueText::Text, "text"},
  };
  for (const Case& c : cases) {
    ValueText v = FormatValue(c.value);
    EXPECT_EQ(v.kind, c.kind) << c.text;
    EXPECT_EQ(v.text, c.text);
  }
}

}  // namespace
}  // namespace quor::tools
