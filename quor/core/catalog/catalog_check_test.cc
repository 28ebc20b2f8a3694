/*
 * Tests the catalog checks by building a sound schema or record, confirming that it passes, then
 * applying one small damage per case and expecting a refusal. Each case starts from a fresh value,
 * so damage does not add up, and SCOPED_TRACE names the case when an expectation fails. Errors are
 * matched by identity through Is, which leaves the wording of messages free to change. Unusual but
 * valid values, such as dropped columns, deleted indexes and overflow chains, are checked for
 * acceptance too.
 */
#include "quor/core/catalog/catalog_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/catalog/testing/table_records.h"
#include "quor/core/util/bytes.h"

namespace quor::core {
namespace {

using testing::Col;
using util::Bytes;

TEST(CatalogCheck, NamesAreZeroFilled) {
  // The explicit lengths keep the zero bytes; built from a plain literal, a std::string would stop
  // at the first one.
  struct Case {
    std::string name;
    bool zero_filled;
  } cases[] = {
      {"", true},
      {"users", true},
      {std::string("ab\0\0", 4), true},
      {std::string(3, '\0'), true},
      {std::string("a\0b", 3), false},
      {std::string("\0a", 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    EXPECT_EQ(NameIsZeroFilled(util::ToBytes(c.name)), c.zero_filled);
    // One expectation drives both functions, so the rule for new names and the one for stored
    // names cannot drift apart unnoticed.
    Status fresh = CheckNewName(util::ToBytes(c.name), "table");
    EXPECT_EQ(fresh.ok(), c.zero_filled);
    if (!fresh.ok()) {
      EXPECT_TRUE(Is(fresh.error(), ErrInvalidName)) << fresh.error().Message();
    }
  }
}

// A table of id and name whose name was dropped and added again, then whose age
// was added: versions 1 {id, name}, 2 {id}, 3 {id, name}, 4 {id, name, age}.
Schema ThreeChanges() {
  // A column keeps its index when it is dropped and revived, which is why name is index 1 in
  // versions 1, 3 and 4.
  return Schema{4,
                {Col(4, "id"), Col(6, "name"), Col(3, "age")},
                {{1, {0, 1}}, {2, {0}}, {3, {0, 1}}, {4, {0, 1, 2}}}};
}

TEST(CatalogCheck, StoredSchemaMustBeOneTheWritersMake) {
  ASSERT_QUOR_OK(CheckStoredSchema(ThreeChanges()));
  ASSERT_QUOR_OK(CheckStoredSchema(InitialSchema({Col(4, "id")})));
  // 0x86 is code 6 with the dropped mark. The column stays in Field and in version 1; the active
  // version 2 leaves it out.
  ASSERT_QUOR_OK(
      CheckStoredSchema(Schema{2, {Col(4, "id"), Col(0x86, "gone")}, {{1, {0, 1}}, {2, {0}}}}));
  // In the 0x8b case masking leaves code 11, so checkColumns refuses it before the version checks
  // get to see the dropped mark.
  struct Case {
    const char* what;
    std::function<void(Schema&)> damage;
  } cases[] = {
      {"type code 0", [](Schema& s) { s.Field[2].FieldType = 0; }},
      {"type code 11", [](Schema& s) { s.Field[2].FieldType = 11; }},
      {"unknown code with the dropped mark", [](Schema& s) { s.Field[2].FieldType = 0x8b; }},
      {"zero byte inside a name",
       [](Schema& s) {
         s.Field[1].FieldName = {'n', 0, 'm', 'e'};
       }},
      {"a taken name", [](Schema& s) { s.Field[2].FieldName = util::ToBytes("id"); }},
      {"a taken name up to a zero",
       [](Schema& s) {
         // This name is zero-filled and so valid by itself; it fails because it reads as "id", the
         // name of column 0.
         s.Field[2].FieldName = {'i', 'd', 0};
       }},
      {"a version skipped", [](Schema& s) { s.versions[1].Version = 5; }},
      {"versions out of order", [](Schema& s) { std::swap(s.versions[1], s.versions[2]); }},
      {"active version not the last", [](Schema& s) { s.activeVersion = 3; }},
      {"a column listed twice",
       [](Schema& s) {
         // Version 3 is not the active one, so the duplicate test in checkVersions is what must
         // catch this.
         s.versions[2].FieldIndices = {0, 1, 1};
       }},
      {"active version lists a dropped column", [](Schema& s) { s.Field[2].FieldType |= 0x80; }},
      {"active version lacks a live column",
       [](Schema& s) {
         // Column 2 carries no dropped mark, so it is live yet missing from version 4.
         s.versions[3].FieldIndices = {0, 1};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Schema schema = ThreeChanges();
    c.damage(schema);
    Status st = CheckStoredSchema(schema);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(Is(st.error(), ErrSchemaCorrupt)) << st.error().Message();
    // ErrSchemaCorrupt wraps ErrCorrupt, so callers that test only for general damage must match
    // as well.
    EXPECT_TRUE(Is(st.error(), ErrCorrupt)) << st.error().Message();
  }
}

// The record table creation writes for ThreeChanges' table, with its counters
// saved after the changes.
TableInfo SoundRecord() {
  TableInfo info;
  const std::string name = "users";
  std::copy(name.begin(), name.end(), info.Name.begin());
  info.FieldCount = 3;
  info.ActiveFieldCount = 3;
  info.TotalRows = 12;
  // The page numbers are arbitrary: CheckTableRecord compares them with each other and reads no
  // page.
  info.FirstData = info.LastData = 3;
  info.FirstHeap = info.LastHeap = 4;
  info.FirstIndexID = info.LastIndexID = 5;
  info.FieldAllocateSize = 256;
  return info;
}

TEST(CatalogCheck, TableRecordMustAgreeWithItselfAndItsSchema) {
  ASSERT_QUOR_OK(CheckTableRecord(SoundRecord(), ThreeChanges()));
  TableInfo dropped = SoundRecord();
  dropped.Flag = 0x80;
  EXPECT_QUOR_OK(CheckTableFlag(dropped)) << "a dropped table is sound";
  TableInfo overflow = SoundRecord();
  overflow.FirstOverflow = 9;
  overflow.LastOverflow = 11;
  EXPECT_QUOR_OK(CheckTableRecord(overflow, ThreeChanges())) << "a chain of overflow pages";
  // "users" takes five bytes, so Name[10] lies in the zero filling. Cases about a pair change one
  // end, except FirstIndexID 0, which clears both so that the equality test alone would let it
  // through.
  struct Case {
    const char* what;
    std::function<void(TableInfo&)> damage;
  } cases[] = {
      {"Flag bit 0", [](TableInfo& t) { t.Flag = 0x01; }},
      {"Flag bit 6 beside the dropped mark", [](TableInfo& t) { t.Flag = 0xc0; }},
      {"a byte behind the name's end", [](TableInfo& t) { t.Name[10] = 'x'; }},
      {"FieldCount", [](TableInfo& t) { t.FieldCount = 4; }},
      {"ActiveFieldCount", [](TableInfo& t) { t.ActiveFieldCount = 2; }},
      {"FirstIndexID 0", [](TableInfo& t) { t.FirstIndexID = t.LastIndexID = 0; }},
      {"FirstIndexID apart from LastIndexID", [](TableInfo& t) { t.FirstIndexID = 6; }},
      {"FirstData apart from LastData", [](TableInfo& t) { t.LastData = 7; }},
      {"FirstHeap apart from LastHeap", [](TableInfo& t) { t.FirstHeap = 0; }},
      {"only LastOverflow", [](TableInfo& t) { t.LastOverflow = 8; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableInfo info = SoundRecord();
    c.damage(info);
    Status st = CheckTableRecord(info, ThreeChanges());
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(Is(st.error(), ErrCorrupt)) << st.error().Message();
  }
}

// The record index creation writes for "pk_users" over field 0.
Bytes SoundIndexRecord() {
  IndexMeta m;
  const std::string name = "pk_users";
  std::copy(name.begin(), name.end(), m.IndexName.begin());
  m.IndexType = IndexTypePrimary;
  m.FieldCnt = 1;
  m.EntryPage = 7;
  Bytes rec(IndexMeta::Size);
  // Storing the record as bytes lets the cases patch it by offset, which also reaches the padding
  // that IndexMeta has no field for.
  m.Write(rec);
  return rec;
}

TEST(CatalogCheck, IndexRecordMustBeOneIndexCreationWrites) {
  ASSERT_QUOR_OK(CheckIndexRecord(SoundIndexRecord()));
  for (uint8_t kind = IndexTypeTime; kind <= IndexTypeBTree; ++kind) {
    Bytes rec = SoundIndexRecord();
    // Changing the kind byte alone is enough, as the check ties no other field to the kind.
    rec[IndexMeta::IndexTypeOffset] = kind;
    EXPECT_QUOR_OK(CheckIndexRecord(rec)) << "kind " << int{kind};
  }
  Bytes deleted = SoundIndexRecord();
  deleted[IndexMeta::FlagOffset] = IndexMeta::DeletedFlag;
  EXPECT_QUOR_OK(CheckIndexRecord(deleted)) << "a deleted index is sound";
  Bytes full = SoundIndexRecord();
  // With 16 fields no unused entry is left to be zero, and field 3 may repeat because the check
  // does not compare entries.
  full[IndexMeta::FieldCntOffset] = 16;
  std::fill_n(full.begin() + IndexMeta::FieldIDsOffset, 16, uint8_t{3});
  EXPECT_QUOR_OK(CheckIndexRecord(full)) << "16 fields";

  // The sound record has one field, so FieldIDsOffset + 1 is its first unused entry. The
  // NextMetaID case sets a byte other than the first, which a check of the first byte alone would
  // miss.
  struct Case {
    const char* what;
    uint32_t offset;
    uint8_t value;
  } cases[] = {
      {"IndexType 0", IndexMeta::IndexTypeOffset, 0},
      {"IndexType 6", IndexMeta::IndexTypeOffset, 6},
      {"IndexType 0x42", IndexMeta::IndexTypeOffset, 0x42},
      {"Flag bit 0", IndexMeta::FlagOffset, 0x01},
      {"Flag bits 7 and 6", IndexMeta::FlagOffset, 0xc0},
      {"FieldCnt 0", IndexMeta::FieldCntOffset, 0},
      {"FieldCnt 17", IndexMeta::FieldCntOffset, 17},
      {"a field past FieldCnt", IndexMeta::FieldIDsOffset + 1, 2},
      {"padding behind FieldIDs", IndexMeta::FieldIDsOffset + 16, 1},
      {"padding behind Flag", IndexMeta::FlagOffset + 3, 1},
      {"PrevMetaID", IndexMeta::PrevMetaIDOffset, 1},
      {"NextMetaID", IndexMeta::NextMetaIDOffset + 3, 1},
      {"a byte behind the name's end", 20, 'x'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes rec = SoundIndexRecord();
    rec[c.offset] = c.value;
    Status st = CheckIndexRecord(rec);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(Is(st.error(), ErrCorrupt)) << st.error().Message();
  }
}

}  // namespace
}  // namespace quor::core
