/*
 * Pins the schema byte layout in both directions: fixed sequences are compared with the output of
 * serializeSchema, then parsed and serialized again. Further cases probe the one-byte limits on
 * the writing side, and cut, padded or inconsistent bytes on the parsing side. serializeSchema
 * checks sizes only, so some limit cases use schemas that parseSchema would refuse.
 */
#include "quor/core/catalog/schema_bytes.h"

#include <gtest/gtest.h>

#include <string>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/catalog/testing/table_records.h"
#include "quor/core/util/testing/byte_strings.h"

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

TEST(SchemaBytes, KnownLayouts) {
  // In the first row, 1, 2 means active version 1 and two columns; 4, 2 is type 4 with a two-byte
  // name; the closing 1, 1, 2, 0, 1 is one version, number 1, listing the two indices 0 and 1. In
  // the second row 0x86 is type 6 with the dropped mark, and version 2 lists index 0 alone.
  const SchemaBytesCase cases[] = {
      {"new id/name table", InitialSchema({Col(4, "id"), Col(6, "name")}),
       Cat({{1, 2, 4, 2}, B("id"), {6, 4}, B("name"), {1, 1, 2, 0, 1}})},
      {"name dropped", Schema{2, {Col(4, "id"), Col(0x86, "name")}, {{1, {0, 1}}, {2, {0}}}},
       Cat({{2, 2, 4, 2}, B("id"), {0x86, 4}, B("name"), {2, 1, 2, 0, 1, 2, 1, 0}})},
  };
  for (const SchemaBytesCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Bytes> bytes = serializeSchema(c.schema);
    ASSERT_QUOR_OK(bytes);
    EXPECT_EQ(*bytes, c.bytes);
    Result<Schema> back = parseSchema(*bytes);
    ASSERT_QUOR_OK(back);
    // Serializing the parsed schema again compares its columns, versions and active version in one
    // step.
    EXPECT_EQ(serializeSchema(*back).value(), c.bytes);
  }
  // 2 leading bytes + (2 + 2) for id + (2 + 4) for name + 1 version count + (2 + 2) for the
  // version = 17.
  EXPECT_EQ(serializeSchema(cases[0].schema)->size(), 17u);
}

struct LimitCase {
  const char* name;
  Schema schema;
  bool fits;
};

Schema WithColumns(size_t n) {
  std::vector<FieldInfo> fields(n, Col(1, "c"));
  return Schema{1, fields, {}};
}
Schema WithNameOf(size_t len) { return Schema{1, {Col(1, std::string(len, 'x'))}, {}}; }
// The default entries have Version 0, so active version 1 is not among them; only their number
// matters to serializeSchema.
Schema WithVersions(size_t n) { return Schema{1, {}, std::vector<SchemaVersion>(n)}; }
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

TEST(SchemaBytes, LargestSchemaHasMaxSchemaSize) {
  Schema s;
  s.Field.assign(MaxFieldCount, Col(1, std::string(MaxFieldNameSize, 'x')));
  s.versions.assign(MaxVersionCount, SchemaVersion{1, std::vector<uint8_t>(MaxFieldCount, 0)});
  // 2 + 255 * 257 + 1 + 255 * 257 = 131073 bytes.
  EXPECT_EQ(serializeSchema(s)->size(), MaxSchemaSize);
}

// A schema of every item kind: dropped and live columns, three versions.
Bytes ThreeVersions() {
  return Cat({{3, 2, 4, 2}, B("id"), {6, 4}, B("name"), {3, 1, 2, 0, 1, 2, 1, 0, 3, 2, 0, 1}});
}

TEST(SchemaBytes, BytesCutAnywhereAreCorruption) {
  const Bytes whole = ThreeVersions();
  ASSERT_QUOR_OK(parseSchema(whole));
  // The whole is 24 bytes and ends with the last index of version 3, so no shorter prefix is
  // complete: n = 0 fails at the active version, n = 23 inside the third version entry.
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    Result<Schema> s = parseSchema(std::span<const uint8_t>(whole).first(n));
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(Is(s.error(), ErrSchemaCorrupt)) << s.error().Message();
  }
}

TEST(SchemaBytes, BytesBehindTheLastVersionAreIgnored) {
  const Bytes whole = ThreeVersions();
  // The last trailer has the shape of a further version entry, so it shows that parsing stops at
  // the announced count of three.
  const Bytes trailers[] = {Bytes(6, 0), Bytes(200, 0), Bytes(50, 0xEE), Bytes{3, 9, 9}};
  for (const Bytes& trailer : trailers) {
    Result<Schema> s = parseSchema(Cat({whole, trailer}));
    ASSERT_QUOR_OK(s);
    EXPECT_EQ(serializeSchema(*s).value(), whole);
  }
}

struct CorruptCase {
  const char* name;
  Bytes bytes;
};

TEST(SchemaBytes, InconsistentBytesAreCorruption) {
  // Zero padding reads as column entries of two bytes each: 248 zeros yield 124 of the 200
  // announced columns before the bytes run out. In the last row even index 0 is out of range, as
  // there are no columns.
  const CorruptCase cases[] = {
      {"zero-filled block area: no versions", Bytes(250, 0)},
      {"active version not among the versions", Cat({{2, 1, 4, 2}, B("id"), {1, 1, 1, 0}})},
      {"active version 0 with only version 1", Cat({{0, 1, 4, 2}, B("id"), {1, 1, 1, 0}})},
      {"column count runs past zero padding", Cat({{1, 200}, Bytes(248, 0)})},
      {"field index beyond the column list",
       Cat({{1, 2, 4, 2}, B("id"), {6, 4}, B("name"), {1, 1, 2, 0, 2}})},
      {"field index with no columns", {1, 0, 1, 1, 1, 0}},
  };
  for (const CorruptCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Schema> s = parseSchema(c.bytes);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(Is(s.error(), ErrSchemaCorrupt)) << s.error().Message();
  }
}

}  // namespace
}  // namespace quor::core
