// What a typed table stores is what it gives back. A value its column cannot
// hold as given is refused by Insert with an error that names the field, the
// value (or its length) and the column's width, and nothing is stored; values at
// the edges of what a column holds go through the row codec and come back whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/storage/testing/fault_file.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/table.h"
#include "quor/testing/typed_db.h"
#include "quor/typed/engine_access.h"

namespace quor {
namespace {

using typed::EngineOf;

using quor::testing::Must;
using quor::testing::OptionsOn;

// One past the largest int64_t. A double holds 2^63 exactly, while the largest int64_t itself
// would round up to it, so this is the first positive double that a signed 8-byte column cannot
// hold.
constexpr double kTwoPow63 = 9223372036854775808.0;

// Pairs C++ types with column widths. The default value of every field can be stored, so a test
// changes one field and knows that a refusal comes from that field alone.
struct Checked {
  BaseModel Base{};
  std::string Name;           // 32byte
  std::string Code;           // dynamic: a 12-byte slot
  std::vector<uint8_t> Blob;  // untagged: dynamic
  std::vector<uint8_t> Key;   // 16byte
  int64_t Small = 0;          // 1byte: reads back as 0 to 255
  int64_t Mid = 0;            // 2byte
  uint32_t Count = 0;         // 2byte: reads back signed
  int8_t Delta = 0;           // untagged: 1byte
  uint16_t Port = 0;          // untagged: 2byte
  double Price = 0;           // untagged: 8byte
  double Ratio = 0;           // truncate
  float Level = 0;            // untagged: 4byte
  double Percent = 0;         // 1byte
  bool Flag = false;

  // Ties references to every field except Base, so two records compare with a single ==. The tuple
  // points into the record and must not outlive it. A field added to the struct has to be added
  // here too, or the round-trip test will not compare it.
  auto Fields() const {
    return std::tie(Name, Code, Blob, Key, Small, Mid, Count, Delta, Port, Price, Ratio, Level,
                    Percent, Flag);
  }
};

// Records whose column cannot hold their field's kind at all.
struct IntInBytes {
  BaseModel Base{};
  int64_t N = 0;  // 16byte
};
// A dynamic column takes texts and byte sequences, as Code and Blob do above, but no number.
struct FloatInDynamic {
  BaseModel Base{};
  double F = 0;  // dynamic
};
// The tag also gives the column a name, so errors about this field mention both S and Label.
struct TextInInt {
  BaseModel Base{};
  std::string S;  // Label,8byte
};
struct BytesInInt {
  BaseModel Base{};
  std::vector<uint8_t> B;  // 4byte
};

}  // namespace

// A specialisation of Describe has to stand in the namespace of the template, so the unnamed
// namespace is closed before it and reopened after the last one. It must also come before the
// first use of the type as a record, which the DescribedRecord concept checks.
template <>
struct Describe<Checked> {
  static RecordDescription Get() {
    using C = Checked;
    // A field without tag text gets its width from the member's type: Delta takes 1 byte, Port 2,
    // Level 4 and Price 8, while Blob gets a 12-byte dynamic slot.
    return DescribeRecord<C>("Checked", Embed(&C::Base), Field("Name", &C::Name, "32byte"),
                             Field("Code", &C::Code, "dynamic"), Field("Blob", &C::Blob),
                             Field("Key", &C::Key, "16byte"), Field("Small", &C::Small, "1byte"),
                             Field("Mid", &C::Mid, "2byte"), Field("Count", &C::Count, "2byte"),
                             Field("Delta", &C::Delta), Field("Port", &C::Port),
                             Field("Price", &C::Price), Field("Ratio", &C::Ratio, "truncate"),
                             Field("Level", &C::Level), Field("Percent", &C::Percent, "1byte"),
                             Field("Flag", &C::Flag));
  }
};
template <>
struct Describe<IntInBytes> {
  static RecordDescription Get() {
    return DescribeRecord<IntInBytes>("IntInBytes", Embed(&IntInBytes::Base),
                                      Field("N", &IntInBytes::N, "16byte"));
  }
};
template <>
struct Describe<FloatInDynamic> {
  static RecordDescription Get() {
    return DescribeRecord<FloatInDynamic>("FloatInDynamic", Embed(&FloatInDynamic::Base),
                                          Field("F", &FloatInDynamic::F, "dynamic"));
  }
};
template <>
struct Describe<TextInInt> {
  static RecordDescription Get() {
    return DescribeRecord<TextInInt>("TextInInt", Embed(&TextInInt::Base),
                                     Field("S", &TextInInt::S, "Label,8byte"));
  }
};
template <>
struct Describe<BytesInInt> {
  static RecordDescription Get() {
    return DescribeRecord<BytesInInt>("BytesInInt", Embed(&BytesInInt::Base),
                                      Field("B", &BytesInInt::B, "4byte"));
  }
};

namespace {

class StoredValuesTest : public quor::testing::TypedDbTest {};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each case spoils one field of a default record. All cases share one table, so a record stored by
// mistake in any of them shows in the count after the loop.
TEST_F(StoredValuesTest, ValueTheColumnCannotHoldIsRefusedNamingTheField) {
  struct Case {
    const char* what;
    std::function<void(Checked&)> set;
    std::string message;  // a part of the error's message
  };
  // The limits follow from how a column reads back. Small has one byte and reads back as 0 to 255,
  // so -1 and 256 fail; Count is unsigned but its two bytes read back signed, so 32768 fails.
  // Doubles just below -2^63 are 2048 apart, so subtracting 4096 gives a smaller value, where
  // subtracting 1 would round back to -2^63. The text with a zero byte is built with its length,
  // 5, since a plain literal would end after "ab".
  const Case cases[] = {
      {"text longer than its column", [](Checked& c) { c.Name = std::string(40, 'n'); },
       "field Name (string): a text of 40 bytes is longer than its 32-byte column"},
      {"text with a zero byte", [](Checked& c) { c.Name = std::string("ab\0cd", 5); },
       "field Name (string): the text has a zero byte at byte 2, and a text reads back only up "
       "to its first zero byte"},
      {"text longer than a dynamic slot", [](Checked& c) { c.Code = "thirteen-byte"; },
       "field Code (string): a text of 13 bytes is longer than its 12-byte column"},
      {"untagged byte vector of 20 bytes", [](Checked& c) { c.Blob.assign(20, 7); },
       "field Blob (bytes): a byte sequence of 20 bytes is longer than its 12-byte column"},
      {"byte vector longer than its column", [](Checked& c) { c.Key.assign(17, 1); },
       "field Key (bytes): a byte sequence of 17 bytes is longer than its 16-byte column"},
      {"-1 into a 1-byte column", [](Checked& c) { c.Small = -1; },
       "field Small (int64): -1 is outside 0 to 255, what its 1-byte column holds for it"},
      {"256 into a 1-byte column", [](Checked& c) { c.Small = 256; },
       "field Small (int64): 256 is outside 0 to 255"},
      {"above a 2-byte column", [](Checked& c) { c.Mid = 32768; },
       "field Mid (int64): 32768 is outside -32768 to 32767, what its 2-byte column holds"},
      {"below a 2-byte column", [](Checked& c) { c.Mid = -32769; },
       "field Mid (int64): -32769 is outside -32768 to 32767"},
      {"unsigned above a signed 2-byte column", [](Checked& c) { c.Count = 32768; },
       "field Count (uint32): 32768 is outside 0 to 32767"},
      {"NaN", [](Checked& c) { c.Price = std::nan(""); },
       "field Price (float64): nan cannot be stored, its 8-byte column holds whole numbers"},
      {"+inf", [](Checked& c) { c.Price = std::numeric_limits<double>::infinity(); },
       "field Price (float64): inf cannot be stored"},
      {"-inf", [](Checked& c) { c.Price = -std::numeric_limits<double>::infinity(); },
       "field Price (float64): -inf cannot be stored"},
      {"float with a fraction", [](Checked& c) { c.Price = 3.9; },
       "field Price (float64): 3.9 has a fraction, and its 8-byte column holds whole numbers "
       "(the tag keyword \"truncate\" lets the field store it as 3)"},
      {"2^63: reads back negative", [](Checked& c) { c.Price = kTwoPow63; },
       "is outside -9223372036854775808 to 9223372036854775807, what its 8-byte column holds"},
      {"below -2^63", [](Checked& c) { c.Price = -kTwoPow63 - 4096; },
       "is outside -9223372036854775808 to 9223372036854775807"},
      {"truncation does not widen the range", [](Checked& c) { c.Ratio = 1e300; },
       "field Ratio (float64): 1e+300 is outside -9223372036854775808 to 9223372036854775807"},
      {"truncation does not let NaN in", [](Checked& c) { c.Ratio = std::nan(""); },
       "field Ratio (float64): nan cannot be stored"},
      {"float32 above its 4-byte column", [](Checked& c) { c.Level = 3e9f; },
       "field Level (float32): 3e+09 is outside -2147483648 to 2147483647, what its 4-byte "
       "column holds"},
      {"float32 with a fraction", [](Checked& c) { c.Level = 0.5f; },
       "field Level (float32): 0.5 has a fraction, and its 4-byte column holds whole numbers"},
      {"negative float into a 1-byte column", [](Checked& c) { c.Percent = -1; },
       "field Percent (float64): -1 is outside 0 to 255, what its 1-byte column holds"},
      {"float above a 1-byte column", [](Checked& c) { c.Percent = 256; },
       "field Percent (float64): 256 is outside 0 to 255"},
  };
  auto table = Use<Checked>("checked");
  // The loop dereferences table, so the test cannot go on without it.
  ASSERT_TRUE(table);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new record for each case keeps the bad value of one case out of the next.
    Checked record;
    c.set(record);
    Status inserted = table->Insert(record);
    ASSERT_FALSE(inserted.ok());
    const std::string& message = inserted.error().Message();
    // With start position 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    EXPECT_EQ(message.rfind("quor: insert: field ", 0), 0u) << message;
    EXPECT_TRUE(Contains(message, c.message)) << message;
    // This error means that the kind is right but the value is not; a wrong kind gives
    // ErrValueKind, tested below.
    EXPECT_TRUE(Is(inserted.error(), ErrValueDoesNotFit)) << message;
  }
  EXPECT_EQ(Must(table->Count()), 0) << "no refused record was stored";
  Checked fine;
  // Insert writes the new key into the record it is given. Had each of the 22 refusals used up a
  // key, this record would get 23 instead of 1.
  ASSERT_QUOR_OK(table->Insert(fine));
  EXPECT_EQ(fine.Base.ID, 1u) << "the refusals took no key";
}

// The values here are small enough for any of the columns; the kind alone decides. Opening the
// table succeeds even though the field and its column do not match, and the refusal comes with the
// first Insert.
TEST_F(StoredValuesTest, KindTheColumnCannotHoldIsRefused) {
  struct Case {
    const char* what;
    // Every case has a record type of its own, so opening the table and inserting are wrapped in a
    // function whose result, a Status, is the same for all.
    std::function<Status()> insert;
    std::string message;
  };
  const Case cases[] = {
      {"integer in a byte column",
       [this] {
         // Only N is named, so Base keeps its default initialiser. Each case also opens a table
         // under its own name, so none meets the columns of another record type.
         IntInBytes r{.N = 5};
         return Use<IntInBytes>("a")->Insert(r);
       },
       "field N (int64): an integer cannot be stored in its 16-byte byte column"},
      {"float in a dynamic column",
       [this] {
         FloatInDynamic r{.F = 1};
         return Use<FloatInDynamic>("b")->Insert(r);
       },
       "field F (float64): a float cannot be stored in its 12-byte dynamic column"},
      {"text in an integer column",
       [this] {
         // The text looks like a number, but it is not parsed into one.
         TextInInt r{.S = "7"};
         return Use<TextInInt>("c")->Insert(r);
       },
       "field S (string, column Label): a text cannot be stored in its 8-byte integer column"},
      {"bytes in an integer column",
       [this] {
         // One byte would fit a 4-byte column by length, and is still refused.
         BytesInInt r{.B = {1}};
         return Use<BytesInInt>("d")->Insert(r);
       },
       "field B (bytes): a byte sequence cannot be stored in its 4-byte integer column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status inserted = c.insert();
    ASSERT_FALSE(inserted.ok());
    EXPECT_TRUE(Contains(inserted.error().Message(), c.message)) << inserted.error().Message();
    EXPECT_TRUE(Is(inserted.error(), ErrValueKind)) << inserted.error().Message();
  }
}

// The edges of what each column holds, through the row codec and back. A byte
// sequence comes back as its whole column, zero filler included.
TEST_F(StoredValuesTest, ValuesAtTheEdgesComeBackAsGiven) {
  struct Case {
    const char* what;
    std::function<void(Checked&)> set;
  };
  // Many cases sit right beside a refused one above: 12 bytes against 13, 255 against 256, 32767
  // against 32768. Doubles just below 2^63 are 1024 apart and floats just below 2^31 are 128
  // apart, so 2^63 - 1024 and 2147483520 are the largest values under those limits. Delta and Port
  // have columns of their own type's width and keep its full range, so -1 and 65535 come back
  // unchanged, although Small refuses -1.
  const Case cases[] = {
      {"text filling its column", [](Checked& c) { c.Name = std::string(32, 'x'); }},
      {"text filling a dynamic slot", [](Checked& c) { c.Code = "twelve-bytes"; }},
      {"byte vector filling a dynamic slot, zeros inside",
       [](Checked& c) { c.Blob = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}; }},
      {"byte vector filling its column", [](Checked& c) { c.Key.assign(16, 0xff); }},
      {"1-byte column, lowest", [](Checked& c) { c.Small = 0; }},
      {"1-byte column, highest", [](Checked& c) { c.Small = 255; }},
      {"2-byte column, lowest", [](Checked& c) { c.Mid = -32768; }},
      {"2-byte column, highest", [](Checked& c) { c.Mid = 32767; }},
      {"unsigned in a signed 2-byte column", [](Checked& c) { c.Count = 32767; }},
      {"int8 -1 in its own 1-byte column", [](Checked& c) { c.Delta = -1; }},
      {"int8 lowest", [](Checked& c) { c.Delta = -128; }},
      {"uint16 highest in its own 2-byte column", [](Checked& c) { c.Port = 65535; }},
      {"float64 -2^63", [](Checked& c) { c.Price = -kTwoPow63; }},
      {"float64 just below 2^63", [](Checked& c) { c.Price = kTwoPow63 - 1024; }},
      {"float64 -1", [](Checked& c) { c.Price = -1; }},
      {"float32 lowest of its column", [](Checked& c) { c.Level = -2147483648.0f; }},
      {"float32 just below 2^31", [](Checked& c) { c.Level = 2147483520.0f; }},
      {"float in a 1-byte column, highest", [](Checked& c) { c.Percent = 255; }},
      {"bool", [](Checked& c) { c.Flag = true; }},
  };
  auto table = Use<Checked>("edges");
  ASSERT_TRUE(table);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Checked record;
    c.set(record);
    Status inserted = table->Insert(record);
    ASSERT_QUOR_OK(inserted);
    Checked expected = record;
    // Resizing appends zero bytes, just as the column does: an empty Blob is expected back as 12
    // zeros and an empty Key as 16. Texts need no such step, since they read back only up to the
    // first zero byte.
    expected.Blob.resize(12);
    expected.Key.resize(16);
    EXPECT_EQ(Must(table->Find(record.Base.ID)).Fields(), expected.Fields());
  }
}

TEST_F(StoredValuesTest, TruncatingFieldStoresTheWholePart) {
  struct Case {
    double given;
    double back;
  };
  // The fraction is cut toward zero, not rounded down: -3.9 gives -3, where rounding down would
  // give -4. The last value is inside the int64_t range, which ends near -9.22e18, and a double of
  // that size has no fraction, so it returns unchanged.
  const Case cases[] = {{3.9, 3}, {-3.9, -3}, {0.5, 0}, {-9.2e18, -9.2e18}};
  auto table = Use<Checked>("ratios");
  ASSERT_TRUE(table);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    Checked record;
    record.Ratio = c.given;
    ASSERT_QUOR_OK(table->Insert(record));
    EXPECT_EQ(Must(table->Find(record.Base.ID)).Ratio, c.back);
  }
}

TEST_F(StoredValuesTest, NamesWithAZeroByteAreRefused) {
  // The length 6 keeps the zero byte in the string. Without it the names would end early as "us"
  // and "users", which are ordinary names. One case has the zero byte inside, the other at the
  // end.
  for (const std::string& name : {std::string("us\0ers", 6), std::string("users\0", 6)}) {
    // UseTable is called directly because the test needs the error it returns.
    Result<Table<Checked>> table = UseTable<Checked>(db(), name);
    ASSERT_FALSE(table.ok());
    EXPECT_TRUE(Is(table.error(), ErrInvalidName)) << table.error().Message();
    EXPECT_EQ(table.error().Message().rfind("quor: use table: table name \"", 0), 0u)
        << table.error().Message();
    // The message must show the zero byte as a backslash and a 0, two printable characters.
    EXPECT_TRUE(Contains(table.error().Message(), "\\0")) << table.error().Message();
  }
  // Asks the engine beneath the typed layer, where a table created before the name was checked
  // would still be listed.
  EXPECT_TRUE(EngineOf(db()).Tables().empty()) << "nothing was created";
}

// IsNotFound holds for a missing row and for nothing else, so a caller never
// takes a failure for an absent record.
TEST(FindTest, IsNotFoundTellsAMissingRowFromEveryOtherError) {
  // Both file systems are declared outside the inner block, so the file written by the first
  // database is still there when the second one opens it.
  core::testing::MemFileSystem mem;
  core::testing::FaultFileSystem fault(mem);
  {
    Result<DB> db = DB::Open("find.db", OptionsOn(fault));
    ASSERT_QUOR_OK(db);
    Result<Table<Checked>> table = UseTable<Checked>(*db, "t");
    ASSERT_QUOR_OK(table);
    Checked one;
    ASSERT_QUOR_OK(table->Insert(one));
    Result<Checked> missing = table->Find(99);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(IsNotFound(missing.error()));
    EXPECT_EQ(missing.error().Message(), ErrFieldNotFound.Message()) << "the text stays";
    EXPECT_TRUE(Is(missing.error(), ErrFieldNotFound));

    // An unknown field carries the same ErrFieldNotFound as a missing row, so Is cannot tell them
    // apart; only IsNotFound can.
    Result<std::vector<Checked>> unknown_field = table->Query().Where("Nope", "=", 1).All();
    ASSERT_FALSE(unknown_field.ok());
    EXPECT_TRUE(Is(unknown_field.error(), ErrFieldNotFound));
    EXPECT_FALSE(IsNotFound(unknown_field.error())) << unknown_field.error().Message();
    EXPECT_FALSE(IsNotFound(ErrFieldNotFound)) << "the engine's sentinel is not a missing row";
    ASSERT_QUOR_OK(db->Close());
    // The row with key 1 was stored, so reporting it as not found would be wrong; the closed
    // database is the reason for the failure.
    Result<Checked> closed = table->Find(1);
    ASSERT_FALSE(closed.ok());
    EXPECT_FALSE(IsNotFound(closed.error())) << closed.error().Message();
  }
  Result<DB> db = DB::Open("find.db", OptionsOn(fault));
  ASSERT_QUOR_OK(db);
  Result<Table<Checked>> table = UseTable<Checked>(*db, "t");
  ASSERT_QUOR_OK(table);
  fault.Reset();
  // Armed only after the database and the table are open, since opening has to succeed for Find to
  // be the call that meets the read error.
  fault.FailAt(0, core::testing::FileOp::Read, core::testing::FaultKind::IO, true);
  // Key 1 is stored and 99 is not, but with reads failing neither can be looked up. Both must
  // report the failure, and 99 must not pass for absent just because it happens to be.
  for (uint64_t key : {1, 99}) {
    Result<Checked> unreadable = table->Find(key);
    ASSERT_FALSE(unreadable.ok()) << key;
    EXPECT_FALSE(IsNotFound(unreadable.error())) << unreadable.error().Message();
    EXPECT_FALSE(Is(unreadable.error(), ErrFieldNotFound)) << unreadable.error().Message();
  }
}

}  // namespace
}  // namespace quor
