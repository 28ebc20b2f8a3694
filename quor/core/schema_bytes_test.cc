/*
 * Pins the stored schema format from both sides. Fixed byte strings are compared with the writer's
 * output and parsed back, and pairs of 255 and 256 probe each one-byte limit. Hand-cut inputs then
 * show how much the parser keeps when bytes run out, and which results it refuses as corrupt.
 */
#include "quor/core/schema_bytes.h"

#include <gtest/gtest.h>

#include <string>

#include "quor/core/sentinel_errors.h"
#include "quor/core/testing/byte_strings.h"
#include "quor/core/testing/table_pages.h"

namespace quor::core {
namespace {

using testing::B;
using testing::Cat;
using testing::Col;
using util::Bytes;

struct SchemaBytesCase {
  const char* name;
  Schema schema;
  Bytes bytes;
};

// In the dropped-column case the column entry stays in the list and only version 2 leaves out its
// index, so version 1 can still refer to position 1.
TEST(SchemaBytes, KnownLayouts) {
  const SchemaBytesCase cases[] = {
      {"new id/name table", InitialSchema({Col(4, "id"), Col(6, "name")}),
       Cat({{1, 2, 4, 2}, B("id"), {6, 4}, B("name"), {1, 1, 2, 0, 1}})},
      {"name dropped", Schema{2, {Col(4, "id"), Col(0x86, "name")}, {{1, {0, 1}}, {2, {0}}}},
       Cat({{2, 2, 4, 2}, B("id"), {0x86, 4}, B("name"), {2, 1, 2, 0, 1, 2, 1, 0}})},
      {"empty schema", Schema{}, {0, 0, 0}},
  };
  for (const SchemaBytesCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Bytes> bytes = serializeSchema(c.schema);
    ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
    EXPECT_EQ(*bytes, c.bytes);
    Result<Schema> back = parseSchema(*bytes);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    // Compares the parsed schema by writing it again, which covers every stored field without
    // needing equality on Schema.
    EXPECT_EQ(serializeSchema(*back).value(), c.bytes);
  }
  // 3 bytes for the active version and the two counts, 4 for "id", 6 for "name" and 4 for the
  // version with two indices.
  EXPECT_EQ(serializeSchema(cases[0].schema)->size(), 17u);
}

// One schema on either side of a limit; fits tells whether serializeSchema must accept it.
struct LimitCase {
  const char* name;
  Schema schema;
  bool fits;
};

// This and the next builders stretch one dimension and keep the others small, so a refusal can
// only come from the limit under test.
Schema WithColumns(size_t n) {
  std::vector<FieldInfo> fields(n, Col(1, "c"));
  return Schema{1, fields, {}};
}
Schema WithNameOf(size_t len) { return Schema{1, {Col(1, std::string(len, 'x'))}, {}}; }
Schema WithVersions(size_t n) { return Schema{1, {}, std::vector<SchemaVersion>(n)}; }
// Repeats index 0, since the writer checks how many indices a version has, not whether they
// differ.
Schema WithIndices(size_t n) {
  return Schema{1, {Col(1, "c")}, {SchemaVersion{1, std::vector<uint8_t>(n, 0)}}};
}

TEST(SchemaBytes, OneByteLimits) {
  const LimitCase cases[] = {
      {"255 columns", WithColumns(255), true},
      {"256 columns", WithColumns(256), false},
      {"255-byte name", WithNameOf(255), true},
      {"256-byte name", WithNameOf(256), false},
      {"255 versions", WithVersions(255), true},
      {"256 versions", WithVersions(256), false},
      {"version of 255 columns", WithIndices(255), true},
      {"version of 256 columns", WithIndices(256), false},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Bytes> bytes = serializeSchema(c.schema);
    EXPECT_EQ(bytes.ok(), c.fits);
    if (!c.fits) {
      EXPECT_TRUE(Is(bytes.error(), ErrSchemaLimit)) << bytes.error().Message();
    }
  }
}

// With every limit at 255, columns and versions each take 255 * (2 + 255) = 65535 bytes; the 3
// single bytes bring the total to 131073.
TEST(SchemaBytes, LargestSchemaHasMaxSchemaSize) {
  Schema s;
  s.Field.assign(MaxFieldCount, Col(1, std::string(MaxFieldNameSize, 'x')));
  s.versions.assign(MaxVersionCount, SchemaVersion{1, std::vector<uint8_t>(MaxFieldCount, 0)});
  EXPECT_EQ(serializeSchema(s)->size(), MaxSchemaSize);
}

// Input bytes and what must survive parsing: the active version, the column names and the index
// list of each version.
struct ParseCase {
  const char* name;
  Bytes bytes;
  uint8_t active;
  std::vector<std::string> columns;
  std::vector<std::vector<uint8_t>> versions;
};

// Every input here must parse without error. In the cut-name case the parser steps over the header
// to the "n", takes it as a version count and finds just one byte after it, so no version appears.
TEST(SchemaBytes, ParsesShortBytesAsFarAsTheyGo) {
  const ParseCase cases[] = {
      {"no bytes", {}, 0, {}, {}},
      {"one byte", {7}, 0, {}, {}},
      {"zero-filled block area", Bytes(250, 0), 0, {}, {}},
      {"column header cut", Cat({{1, 2, 4, 2}, B("id"), {6}}), 1, {"id"}, {}},
      {"column name cut", Cat({{1, 2, 4, 2}, B("id"), {6, 4}, B("na")}), 1, {"id"}, {}},
      {"no version count", Cat({{1, 1, 4, 2}, B("id")}), 1, {"id"}, {}},
      {"version cut before its count", Cat({{1, 1, 4, 2}, B("id"), {2, 1}}), 1, {"id"}, {}},
      {"indices cut: zero indices",
       Cat({{1, 1, 4, 2}, B("id"), {2, 1, 3, 0}}),
       1,
       {"id"},
       {{0, 0, 0}}},
      {"fewer versions than counted", Cat({{1, 1, 4, 2}, B("id"), {3, 1, 1, 0}}), 1, {"id"}, {{0}}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Schema> s = parseSchema(c.bytes);
    ASSERT_TRUE(s.ok()) << s.error().Message();
    EXPECT_EQ(s->activeVersion, c.active);
    std::vector<std::string> names;
    for (const FieldInfo& f : s->Field) names.push_back(BytesToString(f.FieldName));
    EXPECT_EQ(names, c.columns);
    // Only the index lists are compared; version numbers are not checked here.
    std::vector<std::vector<uint8_t>> versions;
    for (const SchemaVersion& v : s->versions) versions.push_back(v.FieldIndices);
    EXPECT_EQ(versions, c.versions);
  }
}

// The first input lists index 2 with two columns, one past the last valid position. The others
// have no columns, so even index 0 is out of range.
TEST(SchemaBytes, FieldIndexBeyondTheColumnListIsCorruption) {
  const Bytes cases[] = {
      Cat({{1, 2, 4, 2}, B("id"), {6, 4}, B("name"), {1, 1, 2, 0, 2}}), Cat({{1, 0}, {1, 1, 1, 0}}),
      Cat({{1, 0}, {1, 1, 3}}),  // indices cut short read as zeros, but there is no column 0
  };
  for (const Bytes& bytes : cases) {
    Result<Schema> s = parseSchema(bytes);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(Is(s.error(), ErrSchemaCorrupt)) << s.error().Message();
  }
}

}  // namespace
}  // namespace quor::core
