/*
 * Exercises RowCodec on small hand-built schemas, comparing its output with rows written out byte
 * by byte. Most cases use an id/name table in three stages: new, with name dropped, and with name
 * added again, so that one stored row can be read under different schemas. Other tests cover
 * damaged rows, name lookups, a missing active version and odd schemas, and one compares
 * ColumnBytes with the index catalog's own key extraction over many generated rows. Encode and
 * Decode report an error as a test failure and return an empty result, so callers can go on
 * comparing.
 */
#include "quor/core/table/row_codec.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/catalog/index_meta_page.h"
#include "quor/core/catalog/row_size.h"
#include "quor/core/catalog/testing/table_records.h"
#include "quor/core/util/testing/byte_strings.h"

namespace quor::core {
namespace {

using testing::B;
using testing::Cat;
using testing::Col;
using testing::Padded;
using util::Bytes;

FieldValue V(std::string_view name, TaggedValue v) { return FieldValue{B(name), std::move(v)}; }

// The row of version 1 of the id/name table for id 7 and name bob.
Bytes BobRow() {
  // Version byte 1, then id 7 as eight big-endian bytes, then the start of the name.
  Bytes row = {1, 0, 0, 0, 0, 0, 0, 0, 7, 'b', 'o', 'b'};
  // 1 + 8 + 32 = 41 bytes; the rest of the name's width is zero.
  row.resize(41, 0);
  return row;
}

// The id/name table: new, with name dropped, and with name added again.
Schema IdName() { return InitialSchema({Col(4, "id"), Col(6, "name")}); }
// 0x86 is type 6 with the high bit set, which marks the column dropped. It keeps index 1, because
// version 1 still refers to it.
Schema NameDropped() {
  return Schema{2, {Col(4, "id"), Col(0x86, "name")}, {{1, {0, 1}}, {2, {0}}}};
}
// Type 6 without the mark makes index 1 live again; version 2 goes on describing rows written
// while the column was gone.
Schema NameRevived() {
  return Schema{3, {Col(4, "id"), Col(6, "name")}, {{1, {0, 1}}, {2, {0}}, {3, {0, 1}}}};
}

Bytes Encode(const RowCodec& codec, const std::vector<FieldValue>& values) {
  Result<Bytes> row = codec.serializeRow(values);
  EXPECT_QUOR_OK(row);
  return row.ok() ? *row : Bytes{};
}

// The decoded row; a decoding error fails the test.
Row Decode(const RowCodec& codec, const Bytes& row) {
  Result<Row> decoded = codec.deserializeRow(row);
  EXPECT_QUOR_OK(decoded);
  return decoded.ok() ? *decoded : Row{};
}

std::vector<std::string> Names(const Row& row) {
  std::vector<std::string> names;
  for (const FieldValue& v : row) names.push_back(BytesToString(v.FieldName));
  return names;
}

TEST(RowCodec, EncodesTheActiveVersion) {
  const RowCodec codec(IdName());
  struct Case {
    const char* name;
    std::vector<FieldValue> values;
    Bytes row;
  };
  // The name begins at offset 9, after the version byte and the eight bytes of id, so clearing
  // from there leaves version and id.
  Bytes id_only = BobRow();
  std::fill(id_only.begin() + 9, id_only.end(), 0);
  // No id is supplied in the matching case, so bytes 1 to 8 stay zero, and 32 of the 40 supplied
  // characters fill the name.
  Bytes long_name(41, 0);
  long_name[0] = 1;
  std::fill(long_name.begin() + 9, long_name.end(), 'x');
  Bytes empty(41, 0);
  empty[0] = 1;
  // Names match by exact bytes: "Name" differs in case and "id" followed by a zero byte is longer
  // than "id", so neither entry reaches a column.
  const Case cases[] = {
      {"values in any order", {V("name", B("bob")), V("id", uint64_t{7})}, BobRow()},
      {"first matching entry wins",
       {V("name", B("bob")), V("id", uint64_t{7}), V("id", uint64_t{9})},
       BobRow()},
      {"other names pass over, missing columns stay zero",
       {V("id", uint64_t{7}), V("nope", B("zzz")), V("Name", B("zzz")),
        FieldValue{Bytes{'i', 'd', 0}, uint64_t{9}}},
       id_only},
      {"a longer value is cut at the column's width", {V("name", Bytes(40, 'x'))}, long_name},
      {"no values", {}, empty},
  };
  EXPECT_EQ(codec.calcRowDataSize(), 41u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(codec, c.values), c.row);
  }
}

TEST(RowCodec, ValueCutAtItsWidthLeavesTheNextColumnAlone) {
  const RowCodec codec(
      Schema{2, {Col(4, "id"), Col(6, "name"), Col(1, "flag")}, {{1, {0, 1}}, {2, {0, 1, 2}}}});
  // Version 2 places id at 1, name at 9 and flag at 41, for 42 bytes in all. The entries come in
  // another order than the columns, and the name is twice its width.
  Bytes row = Encode(codec, {V("flag", uint8_t{0xAA}), V("name", Bytes(64, 'x'))});
  ASSERT_EQ(row.size(), 42u);
  EXPECT_EQ(row[0], 2);
  EXPECT_EQ(Bytes(row.begin() + 9, row.begin() + 41), Bytes(32, 'x'));
  EXPECT_EQ(row[41], 0xAA);
}

TEST(RowCodec, DecodesOlderRowsAfterADrop) {
  const RowCodec dropped(NameDropped());
  // The row names version 1, whose layout still has a slot for name, but the column's current type
  // carries the dropped mark, so only id comes back.
  Row old = Decode(dropped, BobRow());
  ASSERT_EQ(Names(old), std::vector<std::string>{"id"});
  EXPECT_EQ(old[0].Value, TaggedValue{uint64_t{7}});

  // The name entry still finds its column, since lookups include dropped ones, but version 2 has
  // no slot for it. The row is 1 + 8 = 9 bytes.
  Bytes fresh = Encode(dropped, {V("name", B("bob")), V("id", uint64_t{7})});
  EXPECT_EQ(fresh, (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 7}));
  EXPECT_EQ(dropped.calcRowDataSize(), 9u);

  const RowCodec revived(NameRevived());
  // The drop never touched the stored bytes, so once the type loses its mark the old name is
  // readable again.
  Row back = Decode(revived, BobRow());
  ASSERT_EQ(Names(back), (std::vector<std::string>{"id", "name"}));
  const Bytes bob = BobRow();
  // The decoded value is the full 32-byte field, zero padding included, not just the three
  // letters.
  EXPECT_EQ(back[1].Value, TaggedValue{Bytes(bob.begin() + 9, bob.end())});
  // A row written under version 2 has no place for a name, so reviving the column adds nothing to
  // it.
  EXPECT_EQ(Names(Decode(revived, fresh)), std::vector<std::string>{"id"});
}

TEST(RowCodec, DecodesOnlyRowsItCouldHaveWritten) {
  const RowCodec codec(IdName());
  struct Case {
    const char* name;
    Bytes row;
    std::optional<std::vector<std::string>> names;  // nullopt: damage
  };
  const Bytes bob = BobRow();
  Bytes longer = BobRow();
  longer.push_back(0xFF);
  // The damaged rows fail for three reasons: no version byte, a version the schema lacks, or a
  // length other than 41. Lengths 1, 40 and 42 are all refused, so a surplus byte counts as damage
  // just as a missing one does.
  const Case cases[] = {
      {"empty row", {}, std::nullopt},
      {"unknown version", {9, 0, 0, 0, 0, 0, 0, 0, 7}, std::nullopt},
      {"version without columns' bytes", {1}, std::nullopt},
      {"row cut inside the second column", Bytes(bob.begin(), bob.begin() + 40), std::nullopt},
      {"whole row", BobRow(), std::vector<std::string>{"id", "name"}},
      {"longer row", longer, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status checked = codec.CheckRow(c.row);
    Result<Row> decoded = codec.deserializeRow(c.row);
    ASSERT_EQ(decoded.ok(), c.names.has_value());
    ASSERT_EQ(checked.ok(), c.names.has_value());
    if (c.names) {
      EXPECT_EQ(Names(*decoded), *c.names);
    } else {
      EXPECT_TRUE(Is(decoded.error(), ErrCorrupt)) << decoded.error().Message();
      // Equal messages show that deserializeRow passes on the error of CheckRow unchanged.
      EXPECT_EQ(decoded.error().Message(), checked.error().Message());
    }
  }
}

TEST(RowCodec, RoundTripsEveryTypeThroughARow) {
  const RowCodec codec(InitialSchema(
      {Col(1, "u8"), Col(2, "i16"), Col(3, "i32"), Col(4, "u64"), Col(5, "b16"), Col(10, "dyn")}));
  // The byte strings have exactly the widths of their columns, 16 and 12. A shorter one would come
  // back zero-padded and not compare equal.
  std::vector<FieldValue> values = {
      V("u8", uint8_t{255}),
      V("i16", int16_t{-2}),
      V("i32", std::numeric_limits<int32_t>::min()),
      V("u64", std::numeric_limits<uint64_t>::max()),
      V("b16", Bytes(16, 0x42)),
      V("dyn", Bytes(12, 0x43)),
  };
  Result<Bytes> row = codec.serializeRow(values);
  ASSERT_QUOR_OK(row);
  EXPECT_EQ(row->size(), 1u + 1 + 2 + 4 + 8 + 16 + 12);
  // Byte 0 is the version and byte 1 the u8 column, so the int16 fills bytes 2 and 3; -2 is FF FE
  // in big-endian two's complement.
  EXPECT_EQ((*row)[2], 0xFF);
  EXPECT_EQ((*row)[3], 0xFE);
  Row back = Decode(codec, *row);
  ASSERT_EQ(back.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(back[i].FieldName, values[i].FieldName);
    EXPECT_EQ(back[i].Value, values[i].Value) << BytesToString(values[i].FieldName);
  }
}

TEST(RowCodec, RefusesAValueOfAnotherKindNamingTheColumn) {
  const RowCodec codec(IdName());
  struct Case {
    std::vector<FieldValue> values;
    const char* column;
  };
  // An int64 is refused for a uint64 column even when it holds 7, and a std::string is refused
  // where a byte string is expected. The second case has a valid id, so the error must come from
  // the name.
  const Case cases[] = {
      {{V("id", int64_t{7})}, "id"},
      {{V("id", uint64_t{7}), V("name", std::string("bob"))}, "name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    Result<Bytes> row = codec.serializeRow(c.values);
    ASSERT_FALSE(row.ok());
    EXPECT_TRUE(Is(row.error(), ErrValueKind));
    // rfind with start position 0 can match only at the beginning, so this checks that the message
    // starts with the column's name.
    EXPECT_EQ(row.error().Message().rfind(std::string("column ") + c.column + ": ", 0), 0u)
        << row.error().Message();
  }
  // Only the entry a column takes is checked: a later duplicate is passed over.
  EXPECT_QUOR_OK(codec.serializeRow({V("id", uint64_t{7}), V("id", int64_t{9})}));
}

TEST(RowCodec, ColumnBytesReadsTheColumnUnderTheRowsOwnVersion) {
  // Versions 1: id, name, age; 2: id, age (name dropped).
  const RowCodec codec(
      Schema{2,
             {Col(FieldType_8byte, "id"), Col(DroppedMark | FieldType_16byte, "name"),
              Col(FieldType_4byte, "age")},
             {{1, {0, 1, 2}}, {2, {0, 2}}}});
  // 1 + 8 + 16 + 4 = 29 bytes, with age at offset 25.
  const Bytes v1 = Cat({{1}, util::EncodeBE64(1), Padded("bob", 16), {0, 0, 0, 30}});
  // Without the name, age moves up to offset 9, so reading it at version 1's offset would run past
  // the end of this 13-byte row.
  const Bytes v2 = Cat({{2}, util::EncodeBE64(2), {0, 0, 0, 40}});
  Bytes cut = v1;
  cut.resize(cut.size() - 1);
  // Copies the borrowed span into owned bytes so that the optionals can be compared directly with
  // expected values.
  auto bytes = [&](const Bytes& row, uint8_t field) -> std::optional<Bytes> {
    std::optional<std::span<const uint8_t>> column = codec.ColumnBytes(row, field);
    if (!column) return std::nullopt;
    return Bytes(column->begin(), column->end());
  };
  EXPECT_EQ(bytes(v1, 2), Bytes({0, 0, 0, 30}));
  EXPECT_EQ(bytes(v2, 2), Bytes({0, 0, 0, 40}));
  EXPECT_EQ(bytes(v1, 1), Padded("bob", 16));  // dropped since, still stored
  EXPECT_EQ(bytes(v2, 1), std::nullopt);       // version 2 lacks it
  EXPECT_EQ(bytes(cut, 2), std::nullopt);      // row ends inside it
  EXPECT_EQ(bytes(Bytes{}, 0), std::nullopt);
  EXPECT_EQ(bytes(Bytes{9, 0, 0, 0, 0, 0, 0, 0, 1}, 0), std::nullopt);
  EXPECT_EQ(bytes(v1, 3), std::nullopt);  // beyond the columns
}

// Odd schemas the reader never yields, but a codec must not misread: a version
// listing a column twice, and one listing a field index beyond the columns.
Schema OddVersions() {
  // The type codes give widths 8, 2 and 4. Version number 1 also appears twice, the second time
  // with b alone, to show that the first entry is used.
  return Schema{3,
                {Col(4, "id"), Col(2, "a"), Col(3, "b")},
                {{1, {0, 1, 2}}, {2, {1, 0, 1}}, {3, {0, 7, 2}}, {1, {2}}}};
}

TEST(RowCodec, AgreesWithTheIndexCatalogOnEveryColumnOfEveryRow) {
  const std::vector<Schema> schemas = {IdName(), NameDropped(), NameRevived(), OddVersions()};
  for (const Schema& schema : schemas) {
    const RowCodec codec(schema);
    // Rows of every version number in use and one unknown, at every length up to
    // one past the longest layout.
    for (uint8_t version : {0, 1, 2, 3, 9}) {
      // Short lengths end inside each column in turn, and ColumnBytes must give up exactly where
      // the catalog does. Rows longer than their layout are included too, since neither side needs
      // an exact length.
      for (size_t len = 0; len <= 43; ++len) {
        Bytes row(len);
        // Multiplying by 7 gives each position in a row a different byte, even after wrapping at
        // 256, so a column read from the wrong offset shows up in the comparison.
        for (size_t i = 0; i < len; ++i) row[i] = static_cast<uint8_t>(i * 7 + 1);
        if (len > 0) row[0] = version;
        // The range goes past the three columns of the largest schema and includes 7, which a
        // version of OddVersions lists although no such column exists.
        for (uint8_t field = 0; field < 9; ++field) {
          IndexMeta meta;
          meta.FieldCnt = 1;
          // An index over a single column has that column's bytes as its whole key, which is what
          // ColumnBytes should return.
          meta.FieldIDs[0] = field;
          const std::optional<Bytes> want = IndexMetaPage::extractIndexKey(
              row, meta, schema.Field, schema.activeVersion, schema.versions);
          const std::optional<std::span<const uint8_t>> got = codec.ColumnBytes(row, field);
          ASSERT_EQ(got.has_value(), want.has_value())
              << "version " << int{version} << " length " << len << " field " << int{field};
          if (got) {
            EXPECT_EQ(Bytes(got->begin(), got->end()), *want);
          }
        }
      }
    }
  }
}

TEST(RowCodec, OddVersionsLayOutAsTheRowSizeCountsThem) {
  const Schema odd = OddVersions();
  const RowCodec codec(odd);
  // Version 3 lists an unknown column between id and b: it adds no width, and rows
  // decode only up to it.
  EXPECT_EQ(codec.calcRowDataSize(), rowDataSizeOf(odd.Field, odd.versions[2]));
  EXPECT_EQ(codec.calcRowDataSize(), 1u + 8 + 4);
  Bytes row = Encode(codec, {V("id", uint64_t{5}), V("b", int32_t{6})});
  // b is written at offset 9, straight after id, even though decoding stops before it:
  // serializeRow goes through all slots, deserializeRow only through the readable ones.
  EXPECT_EQ(row, Cat({{3}, util::EncodeBE64(5), {0, 0, 0, 6}}));
  EXPECT_EQ(Names(Decode(codec, row)), std::vector<std::string>{"id"});
  // A column listed twice decodes twice; the first version numbered 1 is the one.
  const Bytes v2 = Cat({{2}, {0, 1}, util::EncodeBE64(9), {0, 2}});
  EXPECT_EQ(Names(Decode(codec, v2)), (std::vector<std::string>{"a", "id", "a"}));
  EXPECT_EQ(codec.getVersion(1)->FieldIndices.size(), 3u);
  // Fifteen bytes of 1 form a valid version 1 row, as 1 + 8 + 2 + 4 = 15. Under the later entry
  // numbered 1 a row would be 5 bytes and this one would be refused.
  EXPECT_EQ(Names(Decode(codec, Bytes(15, 1))), (std::vector<std::string>{"id", "a", "b"}));
}

TEST(RowCodec, NameLookups) {
  const RowCodec codec(
      Schema{1,
             {Col(4, "id"), Col(0x82, "gone"), Col(1, std::string("id\0x", 4)), Col(3, "id")},
             {{1, {0, 2, 3}}}});
  struct Case {
    std::string name;
    int exact;     // findFieldIndex
    int upToZero;  // FieldPosByName
  } cases[] = {
      {"id", 0, 0},
      {std::string("id\0x", 4), 2, 0},
      {std::string("id\0", 3), -1, 0},
      {"gone", 1, 1},
      {"i", -1, -1},
      {"", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    EXPECT_EQ(codec.findFieldIndex(c.name), c.exact);
    EXPECT_EQ(codec.findFieldIndex(util::ToBytes(c.name)), c.exact);
    EXPECT_EQ(codec.FieldPosByName(util::ToBytes(c.name)), c.upToZero);
    std::optional<FieldInfo> found = codec.findFieldByName(util::ToBytes(c.name));
    ASSERT_EQ(found.has_value(), c.upToZero >= 0);
    if (found) {
      EXPECT_EQ(found->FieldName, codec.Columns()[c.upToZero].FieldName);
    }
  }
  // Names come back with their full bytes, the embedded zero included, and a repeated name is
  // listed twice.
  EXPECT_EQ(codec.GetActiveFieldNames(),
            (std::vector<std::string>{"id", std::string("id\0x", 4), "id"}));
}

TEST(RowCodec, WithoutTheActiveVersionRowsHoldOnlyTheVersionByte) {
  // Version 4 is active but has no entry; only version 1 does.
  const RowCodec missing(Schema{4, {Col(4, "id")}, {{1, {0}}}});
  EXPECT_EQ(missing.getVersion(4), nullptr);
  EXPECT_EQ(missing.calcRowDataSize(), 1u);
  // With no layout to follow, the id value is passed over and the row is just the active version
  // number.
  EXPECT_EQ(Encode(missing, {V("id", uint64_t{1})}), Bytes{4});
  EXPECT_TRUE(missing.ActiveIndices().empty());
  EXPECT_TRUE(missing.GetActiveFieldNames().empty());
  const RowCodec none;
  EXPECT_EQ(none.calcRowDataSize(), 1u);
  // A codec without versions knows no version 0 either, so a row starting with 0 is damage and not
  // an empty result.
  Result<Row> unknown = none.deserializeRow(Bytes{0, 1, 2});
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(Is(unknown.error(), ErrCorrupt)) << unknown.error().Message();
  EXPECT_EQ(none.ColumnBytes(Bytes{0, 1, 2}, 0), std::nullopt);
}

}  // namespace
}  // namespace quor::core
