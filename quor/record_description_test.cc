/*
 * Checks the description of a sample record against the struct itself: first the metadata of its
 * fields, then the accessors that reach an instance through untyped pointers. Fields are picked by
 * position, 0 being the embedded BaseModel, 1 Name and 2 Age, so reordering the description breaks
 * these tests. An embedded record's fields are read with the pointer MutableInner returns, not
 * with the outer record's.
 */
#include "quor/record_description.h"

#include <gtest/gtest.h>

#include <span>
#include <string_view>
#include <variant>

#include "quor/model.h"
#include "quor/testing/records.h"
#include "quor/typed/view_of.h"

namespace quor {
namespace {

TEST(RecordDescriptionTest, DescribesFieldsInDeclarationOrder) {
  const RecordDescription& record = *DescriptionOf<testing::Record>();
  EXPECT_EQ(record.Name, "Record");
  EXPECT_EQ(record.Kind, NativeKind::Record);
  EXPECT_EQ(record.Type, typeid(testing::Record));
  struct Expected {
    const char* name;
    NativeKind kind;
    const char* type_name;
    const char* tag;
    bool embedded;
  };
  const Expected expected[] = {
      {"BaseModel", NativeKind::Record, "BaseModel", "", true},
      {"Name", NativeKind::Text, "string", "32byte", false},
      {"Age", NativeKind::Int64, "int64", "8byte", false},
      {"Score", NativeKind::Int64, "int64", "8byte", false},
      {"Dept", NativeKind::Text, "string", "16byte", false},
  };
  // Stops the test on a size mismatch, so the loop cannot index past record.Fields.
  ASSERT_EQ(record.Fields.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const FieldDescription& field = record.Fields[i];
    SCOPED_TRACE(field.Name);
    EXPECT_EQ(field.Name, expected[i].name);
    EXPECT_EQ(field.Kind, expected[i].kind);
    EXPECT_EQ(field.TypeName, expected[i].type_name);
    EXPECT_EQ(field.Tag, expected[i].tag);
    EXPECT_EQ(field.Embedded, expected[i].embedded);
    EXPECT_EQ(bool(field.Get), !expected[i].embedded);
    EXPECT_EQ(bool(field.MutableInner), expected[i].embedded);
  }
  // Shared pointers compare by address, so this passes only because DescriptionOf hands out one
  // object per type.
  EXPECT_EQ(record.Fields[0].RecordType, DescriptionOf<BaseModel>());
}

TEST(RecordDescriptionTest, AccessorsReadAndWriteTheMember) {
  testing::Record record;
  record.Age = -3;
  record.Base.ID = 11;
  const RecordDescription& description = *DescriptionOf<testing::Record>();
  const FieldDescription& age = description.Fields[2];
  EXPECT_EQ(age.Get(&record), TaggedValue(int64_t{-3}));
  age.Set(&record, TaggedValue(int64_t{8}));
  EXPECT_EQ(record.Age, 8);
  // The variant holds int32_t, so get_if for the member's int64_t gives null and Set returns
  // without converting.
  age.Set(&record, TaggedValue(int32_t{9}));  // not the member's own kind
  EXPECT_EQ(record.Age, 8);

  void* base = description.Fields[0].MutableInner(&record);
  EXPECT_EQ(base, &record.Base);
  EXPECT_EQ(DescriptionOf<BaseModel>()->Fields[0].Get(base), TaggedValue(uint64_t{11}));
}

// View and Assign see and store what Get and Set do, without copies: a view of a
// text or byte sequence points into the member.
TEST(RecordDescriptionTest, ViewsShowTheMemberAndAssignStoresItsOwnKindOnly) {
  testing::Record record;
  record.Name = "a name longer than the short-string buffer";
  record.Age = -3;
  const RecordDescription& description = *DescriptionOf<testing::Record>();
  const FieldDescription& name = description.Fields[1];
  const FieldDescription& age = description.Fields[2];
  const ValueView shown = name.View(&record);
  ASSERT_TRUE(std::holds_alternative<std::string_view>(shown));
  // Equal data pointers show that the view refers to the member; a view of a copy would point
  // elsewhere.
  EXPECT_EQ(std::get<std::string_view>(shown).data(), record.Name.data());
  EXPECT_EQ(typed::ValueOf(shown), name.Get(&record));
  EXPECT_EQ(typed::ValueOf(age.View(&record)), age.Get(&record));

  name.Assign(&record, ValueView(std::string_view("other")));
  EXPECT_EQ(record.Name, "other");
  age.Assign(&record, ValueView(int64_t{8}));
  EXPECT_EQ(record.Age, 8);
  age.Assign(&record, ValueView(int32_t{9}));  // not the member's own kind
  // An empty span is still the byte-sequence alternative, so it must leave the text alone rather
  // than clear it.
  name.Assign(&record, ValueView(std::span<const uint8_t>()));
  EXPECT_EQ(record.Age, 8);
  EXPECT_EQ(record.Name, "other");
}

}  // namespace
}  // namespace quor
