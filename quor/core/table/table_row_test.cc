/*
 * Checks how a table turns named values into row bytes and back. The fixture builds an id/name
 * table on MemPages, and the tests compare serializeRow and deserializeRow with rows spelled out
 * byte by byte, BobRow being the one they share. One test drops and revives a column between the
 * two calls, because a row is read by the version in its first byte while the dropped marks are
 * those of the current schema.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/table/table.h"
#include "quor/core/table/testing/table_pages.h"
#include "quor/core/util/testing/byte_strings.h"

namespace quor::core {
namespace {

using testing::B;
using testing::Col;
using util::Bytes;

FieldValue V(std::string_view name, TaggedValue v) { return FieldValue{B(name), std::move(v)}; }

// The row of version 1 of the id/name table for id 7 and name bob.
Bytes BobRow() {
  // Byte 0 is the version, bytes 1 to 8 are id with the highest byte first, and bytes 9 to 40 are
  // name, so the size is 1 + 8 + 32 = 41.
  Bytes row = {1, 0, 0, 0, 0, 0, 0, 0, 7, 'b', 'o', 'b'};
  row.resize(41, 0);
  return row;
}

class TableRowTest : public ::testing::Test {
 protected:
  TableRowTest() {
    Result<Table> t = testing::MakeTable(pages_, {Col(4, "id"), Col(6, "name")});
    EXPECT_TRUE(t.ok());
    table_.emplace(std::move(*t));
  }
  // EXPECT_TRUE does not end the test, so a refused row comes back empty and the caller's
  // comparison fails instead of reading a value that is not there.
  Bytes Encode(const std::vector<FieldValue>& values) {
    Result<Bytes> row = table_->serializeRow(values);
    EXPECT_TRUE(row.ok()) << row.error().Message();
    return row.ok() ? *row : Bytes{};
  }
  std::vector<std::string> Names(const Row& row) {
    std::vector<std::string> names;
    for (const FieldValue& v : row) names.push_back(BytesToString(v.FieldName));
    return names;
  }

  // Declared ahead of table_, and so destroyed after the table made on it.
  testing::MemPages pages_;
  std::optional<Table> table_;
};

TEST_F(TableRowTest, EncodesTheActiveVersion) {
  struct Case {
    const char* name;
    std::vector<FieldValue> values;
    Bytes row;
  };
  Bytes id_only = BobRow();
  // Keeps version and id and clears the name: the entries nope and Name match no column, as names
  // are compared with their case.
  std::fill(id_only.begin() + 9, id_only.end(), 0);
  Bytes long_name(41, 0);
  // No id is supplied, so bytes 1 to 8 stay zero; 32 of the 40 x bytes fit.
  long_name[0] = 1;
  std::fill(long_name.begin() + 9, long_name.end(), 'x');
  const Case cases[] = {
      {"values in any order", {V("name", B("bob")), V("id", uint64_t{7})}, BobRow()},
      {"first matching entry wins",
       {V("name", B("bob")), V("id", uint64_t{7}), V("id", uint64_t{9})},
       BobRow()},
      {"other names pass over, missing columns stay zero",
       {V("id", uint64_t{7}), V("nope", B("zzz")), V("Name", B("zzz"))},
       id_only},
      {"a longer value is cut at the column's width", {V("name", Bytes(40, 'x'))}, long_name},
      {"no values",
       {},
       [] {
         Bytes r(41, 0);
         r[0] = 1;
         return r;
       }()},
  };
  EXPECT_EQ(table_->calcRowDataSize(), 41u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.values), c.row);
  }
}

// flag lies at byte 41, straight after name, so a name written past its 32 bytes would overwrite
// the 0xAA.
TEST_F(TableRowTest, ValueCutAtItsWidthLeavesTheNextColumnAlone) {
  ASSERT_TRUE(table_->AddField(Col(1, "flag")).ok());
  Bytes row = Encode({V("flag", uint8_t{0xAA}), V("name", Bytes(64, 'x'))});
  ASSERT_EQ(row.size(), 42u);
  EXPECT_EQ(row[0], 2);
  EXPECT_EQ(Bytes(row.begin() + 9, row.begin() + 41), Bytes(32, 'x'));
  EXPECT_EQ(row[41], 0xAA);
}

TEST_F(TableRowTest, DecodesOlderRowsAfterADrop) {
  // The drop marks the column but version 1 still lists it, so decoding BobRow leaves name out and
  // still steps over its 32 bytes.
  ASSERT_TRUE(table_->DropField("name").ok());
  Row old = table_->deserializeRow(BobRow());
  ASSERT_EQ(Names(old), std::vector<std::string>{"id"});
  EXPECT_EQ(old[0].Value, TaggedValue{uint64_t{7}});

  Bytes fresh = Encode({V("name", B("bob")), V("id", uint64_t{7})});
  EXPECT_EQ(fresh, (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 7}));
  EXPECT_EQ(table_->calcRowDataSize(), 9u);

  // The revival clears the mark and adds version 3. The version 1 row shows name again, while
  // fresh stays a version 2 row, which lists only id.
  ASSERT_TRUE(table_->AddField(Col(6, "name")).ok());
  Row revived = table_->deserializeRow(BobRow());
  ASSERT_EQ(Names(revived), (std::vector<std::string>{"id", "name"}));
  const Bytes bob = BobRow();
  // A row records no length, so the value comes back at full width: bob and 29 zero bytes.
  EXPECT_EQ(revived[1].Value, TaggedValue{Bytes(bob.begin() + 9, bob.end())});
  EXPECT_EQ(Names(table_->deserializeRow(fresh)), std::vector<std::string>{"id"});
}

// A column is returned only if all its bytes are there: name ends at 9 + 32 = 41, so a row of 40
// bytes yields id alone. An unknown version yields no columns, as deserializeRow returns no error.
TEST_F(TableRowTest, DecodesOnlyWhatTheRowHolds) {
  struct Case {
    const char* name;
    Bytes row;
    std::vector<std::string> names;
  };
  const Bytes bob = BobRow();
  const Case cases[] = {
      {"empty row", {}, {}},
      {"unknown version", {9, 0, 0, 0, 0, 0, 0, 0, 7}, {}},
      {"version without columns' bytes", {1}, {}},
      {"row cut inside the second column", Bytes(bob.begin(), bob.begin() + 40), {"id"}},
      {"whole row", BobRow(), {"id", "name"}},
      {"longer row: the rest is ignored",
       [] {
         Bytes r = BobRow();
         r.push_back(0xFF);
         return r;
       }(),
       {"id", "name"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Names(table_->deserializeRow(c.row)), c.names);
  }
}

TEST_F(TableRowTest, RoundTripsEveryTypeThroughARow) {
  Result<Table> t = testing::MakeTable(pages_, {Col(1, "u8"), Col(2, "i16"), Col(3, "i32"),
                                                Col(4, "u64"), Col(5, "b16"), Col(10, "dyn")});
  ASSERT_TRUE(t.ok());
  std::vector<FieldValue> values = {
      V("u8", uint8_t{255}),
      V("i16", int16_t{-2}),
      V("i32", std::numeric_limits<int32_t>::min()),
      V("u64", std::numeric_limits<uint64_t>::max()),
      V("b16", Bytes(16, 0x42)),
      V("dyn", Bytes(12, 0x43)),
  };
  Result<Bytes> row = t->serializeRow(values);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->size(), 1u + 1 + 2 + 4 + 8 + 16 + 12);
  // i16 follows the version byte and u8, at bytes 2 and 3; -2 is 0xFFFE with the high byte first.
  EXPECT_EQ((*row)[2], 0xFF);
  EXPECT_EQ((*row)[3], 0xFE);
  Row back = t->deserializeRow(*row);
  ASSERT_EQ(back.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(back[i].FieldName, values[i].FieldName);
    EXPECT_EQ(back[i].Value, values[i].Value) << BytesToString(values[i].FieldName);
  }
}

// The kind must match exactly: int64_t 7 is refused for a uint64_t column although the number
// fits, and a std::string is refused where name takes Bytes.
TEST_F(TableRowTest, RefusesAValueOfAnotherKindNamingTheColumn) {
  struct Case {
    std::vector<FieldValue> values;
    const char* column;
  };
  const Case cases[] = {
      {{V("id", int64_t{7})}, "id"},
      {{V("id", uint64_t{7}), V("name", std::string("bob"))}, "name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    Result<Bytes> row = table_->serializeRow(c.values);
    ASSERT_FALSE(row.ok());
    EXPECT_TRUE(Is(row.error(), ErrValueKind));
    // Searching backwards from position 0 can match only at the start, so this checks the
    // message's prefix.
    EXPECT_EQ(row.error().Message().rfind(std::string("column ") + c.column + ": ", 0), 0u)
        << row.error().Message();
  }
  // Only the entry a column takes is checked: a later duplicate is passed over.
  EXPECT_TRUE(table_->serializeRow({V("id", uint64_t{7}), V("id", int64_t{9})}).ok());
}

}  // namespace
}  // namespace quor::core
