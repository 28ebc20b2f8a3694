/*
 * Tests the conversions between described C++ records and engine rows, plus the field lookup and
 * value helpers beneath them. The record types and their Describe specializations come first,
 * because the models and record references are built from those descriptions. A typical case fills
 * a record, turns it into a row with structToFieldValues, compares the stored values, then reads
 * the row into a fresh record with fieldValuesToStruct. Later tests drive findField,
 * setFieldFromValue and the value helpers directly from tables of cases. No mutable state is
 * shared between tests.
 */
#include "quor/typed/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/util/bytes.h"
#include "quor/testing/records.h"

namespace quor {

// The typed layer's internals are what these tests are about.
using namespace typed;  // NOLINT(google-build-using-namespace)

namespace {

using core::Row;
using core::TaggedValue;
using core::util::Bytes;
using core::util::ToBytes;
using testing::ParsedModel;

// A power of two, so the double holds it exactly and the boundary cases built from it are free of
// rounding.
constexpr double kTwoPow63 = 9223372036854775808.0;
// The same magnitude as an integer. It is also the bit pattern of the lowest int64_t, so -2^63 and
// 2^63 both convert to it.
constexpr uint64_t kBit63 = uint64_t{1} << 63;

// ---- record types used below -----------------------------------------------------

struct Numbers {  // every member untagged: the column type follows the kind
  BaseModel Base;
  double F64 = 0;
  float F32 = 0;
  int8_t I8 = 0;
  uint8_t U8 = 0;
  int16_t I16 = 0;
  uint16_t U16 = 0;
  int32_t I32 = 0;
  uint32_t U32 = 0;
  int64_t I64 = 0;
  uint64_t U64 = 0;
  bool B = false;
  std::vector<uint8_t> Blob;
};

struct Targets {  // fields that setFieldFromValue writes into
  std::string Text;
  std::vector<uint8_t> Blob;
  int8_t I8 = 0;
  uint8_t U8 = 0;
  uint16_t U16 = 0;
  int32_t I32 = 0;
  bool B = false;
  // Being const, this member also removes copy assignment from Targets, so a test needs a new
  // object to get back to the defaults.
  const int64_t Fixed = 7;  // read-only
};

struct Stamped {
  // The embedded model supplies the key: its TS member backs a "_ts" column that takes the place
  // of "_id".
  TimeSeriesModel Time;
  int32_t Level = 0;
};

struct Unkeyed {  // no model: the key column is implicit, and "ID" is an ordinary field
  uint64_t ID = 0;
  std::string Name;
};

struct InnerA {
  std::string Name;
  std::string X;
};
struct InnerB {
  std::string Name;
};
struct IdHolder {
  uint64_t ID = 0;
};
struct Shallow {  // "Name" at depth 0 hides InnerA's
  InnerA A;
  std::string Name;
};
struct Twin {  // "Name" twice at depth 1
  InnerA A;
  InnerB B;
};
struct KeyTwin {  // "ID" twice at depth 1, in BaseModel first
  BaseModel Base;
  IdHolder Holder;
};
struct HolderFirst {  // "ID" twice at depth 1, in IdHolder first
  IdHolder Holder;
  BaseModel Base;
};

}  // namespace

// An explicit specialization cannot be declared inside the unnamed namespace, so that namespace is
// closed before this block and reopened after it.
template <>
struct Describe<Numbers> {
  static RecordDescription Get() {
    return DescribeRecord<Numbers>(
        "Numbers", Embed(&Numbers::Base), Field("F64", &Numbers::F64), Field("F32", &Numbers::F32),
        Field("I8", &Numbers::I8), Field("U8", &Numbers::U8), Field("I16", &Numbers::I16),
        Field("U16", &Numbers::U16), Field("I32", &Numbers::I32), Field("U32", &Numbers::U32),
        Field("I64", &Numbers::I64), Field("U64", &Numbers::U64), Field("B", &Numbers::B),
        Field("Blob", &Numbers::Blob));
  }
};
template <>
struct Describe<Targets> {
  static RecordDescription Get() {
    // Text carries a column size while Blob carries none, so Blob gets a dynamic column and keeps
    // its trailing zero bytes.
    return DescribeRecord<Targets>(
        "Targets", Field("Text", &Targets::Text, "32byte"), Field("Blob", &Targets::Blob),
        Field("I8", &Targets::I8), Field("U8", &Targets::U8), Field("U16", &Targets::U16),
        Field("I32", &Targets::I32), Field("B", &Targets::B), Field("Fixed", &Targets::Fixed));
  }
};
template <>
struct Describe<Stamped> {
  static RecordDescription Get() {
    return DescribeRecord<Stamped>("Stamped", Embed(&Stamped::Time),
                                   Field("Level", &Stamped::Level));
  }
};
template <>
struct Describe<Unkeyed> {
  static RecordDescription Get() {
    return DescribeRecord<Unkeyed>("Unkeyed", Field("ID", &Unkeyed::ID),
                                   Field("Name", &Unkeyed::Name, "16byte"));
  }
};
// The records from here to HolderFirst are used for lookups by name and are not parsed into a
// model in these tests.
template <>
struct Describe<InnerA> {
  static RecordDescription Get() {
    return DescribeRecord<InnerA>("InnerA", Field("Name", &InnerA::Name), Field("X", &InnerA::X));
  }
};
template <>
struct Describe<InnerB> {
  static RecordDescription Get() {
    return DescribeRecord<InnerB>("InnerB", Field("Name", &InnerB::Name));
  }
};
template <>
struct Describe<IdHolder> {
  static RecordDescription Get() {
    return DescribeRecord<IdHolder>("IdHolder", Field("ID", &IdHolder::ID));
  }
};
template <>
struct Describe<Shallow> {
  static RecordDescription Get() {
    return DescribeRecord<Shallow>("Shallow", Embed(&Shallow::A), Field("Name", &Shallow::Name));
  }
};
template <>
struct Describe<Twin> {
  static RecordDescription Get() {
    // Lookup walks the description's fields in order, so the Embed calls must follow the order of
    // the members: A before B is what makes "Name" resolve to A's.
    return DescribeRecord<Twin>("Twin", Embed(&Twin::A), Embed(&Twin::B));
  }
};
template <>
struct Describe<KeyTwin> {
  static RecordDescription Get() {
    return DescribeRecord<KeyTwin>("KeyTwin", Embed(&KeyTwin::Base), Embed(&KeyTwin::Holder));
  }
};
template <>
struct Describe<HolderFirst> {
  static RecordDescription Get() {
    return DescribeRecord<HolderFirst>("HolderFirst", Embed(&HolderFirst::Holder),
                                       Embed(&HolderFirst::Base));
  }
};

namespace {

// Expected content of a fixed-size column: the text followed by zero bytes up to size. A literal
// passed here ends at its first zero byte, so callers whose bytes contain zeros pass a std::string
// with an explicit length.
Bytes padded(std::string_view text, size_t size) {
  Bytes out = ToBytes(text);
  out.resize(size, 0);
  return out;
}

// Returns the first value under that column name, or nullptr when the row has none. The pointer
// leads into the row, so the row must outlive it and stay unmodified.
const TaggedValue* valueOf(const Row& row, std::string_view column) {
  for (const core::FieldValue& value : row) {
    if (value.FieldName == ToBytes(column)) return &value.Value;
  }
  return nullptr;
}

// Keeps the order of the row, so comparing the result checks the column order as well as the
// selection.
std::vector<std::string> columnNames(const Row& row) {
  std::vector<std::string> names;
  for (const core::FieldValue& value : row)
    names.emplace_back(core::BytesToString(value.FieldName));
  return names;
}

// Uses EXPECT_TRUE because gtest's ASSERT macros need a function returning void. A missing field
// is reported and yields an empty TaggedValue, so the caller carries on.
template <class T>
TaggedValue fieldValue(const T& record, std::string_view name) {
  auto field = findField(ConstRecordRefOf(record), name);
  EXPECT_TRUE(field.has_value()) << name;
  return field ? field->Get() : TaggedValue{};
}

// Writes through the accessor, so one parameterized test can fill a field of any kind. A failed
// ASSERT leaves just this helper, not the calling test.
template <class T>
void setField(T& record, std::string_view name, const TaggedValue& value) {
  auto field = findField(RecordRefOf(record), name);
  ASSERT_TRUE(field.has_value()) << name;
  field->Set(value);
  // Reading the value back catches a table entry written in the wrong kind, which would otherwise
  // test the field's default instead of the intended number.
  ASSERT_EQ(field->Get(), value) << "the case must give " << name << " its own kind";
}

// ---- the driver's record ---------------------------------------------------------

TEST(ConvertTest, DriverRecordToValuesAndBack) {
  ModelInfo model = ParsedModel<testing::Record>();
  testing::Record alice;
  alice.Name = "alice";
  alice.Age = 30;
  alice.Score = -5;
  alice.Dept = "eng";
  // A fresh record has key 0, and the key must be set before the conversion for "_id" to carry it.
  EXPECT_EQ(getPKValue(alice, model), 0u);
  setPKValue(alice, model, 1);  // what the table does with a zero key
  EXPECT_EQ(alice.Base.ID, 1u);
  EXPECT_EQ(getPKValue(alice, model), 1u);

  Result<Row> row = structToFieldValues(alice, model);
  ASSERT_QUOR_OK(row);
  // The key column leads, then the fields in declaration order. Texts are padded to their column
  // size, and integers widen to 64 bits with their sign: -5 becomes 2^64 - 5, which is
  // 0xFFFFFFFFFFFFFFFB.
  const Row expected = {
      {ToBytes("_id"), uint64_t{1}},        {ToBytes("Name"), padded("alice", 32)},
      {ToBytes("Age"), uint64_t{30}},       {ToBytes("Score"), uint64_t{0xFFFFFFFFFFFFFFFB}},
      {ToBytes("Dept"), padded("eng", 16)},
  };
  // Has to be fatal, because the loop below indexes the row by the expected size.
  ASSERT_EQ(row->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*row)[i].FieldName, expected[i].FieldName) << i;
    EXPECT_EQ((*row)[i].Value, expected[i].Value) << i;
  }

  testing::Record back;
  ASSERT_QUOR_OK(fieldValuesToStruct(*row, model, &back));
  EXPECT_EQ(back.Base.ID, 1u);
  EXPECT_EQ(back.Name, "alice");
  EXPECT_EQ(back.Age, 30);
  EXPECT_EQ(back.Score, -5);
  EXPECT_EQ(back.Dept, "eng");
}

// A text that fits its column comes back whole, also one that fills the column
// and so has no zero byte after it; longer ones are refused (see below).
TEST(ConvertTest, TextThatFitsComesBackWhole) {
  // Exactly the 32 bytes of the Name column, so reading must stop at the column's end rather than
  // look for a terminator.
  const std::string full(32, 'n');
  ModelInfo model = ParsedModel<testing::Record>();
  for (const std::string& name : {full, std::string("alice"), std::string()}) {
    SCOPED_TRACE(name);
    testing::Record record;
    record.Name = name;
    Result<Row> row = structToFieldValues(record, model);
    ASSERT_QUOR_OK(row);
    // For the empty name this is 32 zero bytes, which read back as an empty text because the first
    // zero byte ends it.
    EXPECT_EQ(*valueOf(*row, "Name"), TaggedValue(padded(name, 32)));
    testing::Record back;
    ASSERT_QUOR_OK(fieldValuesToStruct(*row, model, &back));
    EXPECT_EQ(back.Name, name);
  }
}

// ---- numbers through untagged columns ----------------------------------------------

struct RoundTrip {
  const char* field;
  TaggedValue input;     // the field's value (in the field's own kind)
  TaggedValue stored;    // the row value
  TaggedValue restored;  // the field's value after reading the row back
};

// gtest finds this by argument-dependent lookup and uses it to print the parameter, so a failure
// names the field and the kind of its input.
void PrintTo(const RoundTrip& c, std::ostream* os) {
  *os << c.field << " <- " << core::ValueKindName(c.input);
}

class NumberRoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

// Checks the stored value as well as the restored one: a wrong stored form that happened to be
// undone on reading would pass a plain round trip. The other members keep their defaults and go
// through the same conversion.
TEST_P(NumberRoundTripTest, StoredAndRestored) {
  const RoundTrip& c = GetParam();
  ModelInfo model = ParsedModel<Numbers>();
  Numbers record;
  setField(record, c.field, c.input);

  Result<Row> row = structToFieldValues(record, model);
  ASSERT_QUOR_OK(row);
  const TaggedValue* stored = valueOf(*row, c.field);
  // Fatal, since the next line dereferences the pointer.
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored, c.stored);

  Numbers back;
  ASSERT_QUOR_OK(fieldValuesToStruct(*row, model, &back));
  EXPECT_EQ(fieldValue(back, c.field), c.restored);
}

// The stored kind follows the column width: uint8_t for 1 byte, int16_t for 2, int32_t for 4 and
// uint64_t for 8. The bits are kept while the sign may change, and the field's own kind restores
// it. U16 65535 is 0xFFFF, stored as -1 and read as 65535; U32 4000000000 is stored as 4000000000
// - 2^32 = -294967296.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NumberRoundTripTest,
    ::testing::Values(
        // Floats are stored as whole numbers (a fraction is refused, see below).
        RoundTrip{"F64", 3.0, uint64_t{3}, 3.0}, RoundTrip{"F64", -1.0, ~uint64_t{0}, -1.0},
        RoundTrip{"F64", -3.0, uint64_t(-3), -3.0},
        // -2^63 is the lowest a float reads back from an 8-byte column.
        RoundTrip{"F64", -kTwoPow63, kBit63, -kTwoPow63}, RoundTrip{"F32", 2.0f, int32_t{2}, 2.0f},
        RoundTrip{"F32", -7.0f, int32_t{-7}, -7.0f},
        RoundTrip{"I8", int8_t{-1}, uint8_t{0xFF}, int8_t{-1}},
        RoundTrip{"U8", uint8_t{200}, uint8_t{200}, uint8_t{200}},
        RoundTrip{"I16", int16_t{-2}, int16_t{-2}, int16_t{-2}},
        RoundTrip{"U16", uint16_t{65535}, int16_t{-1}, uint16_t{65535}},
        RoundTrip{"I32", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(),
                  std::numeric_limits<int32_t>::min()},
        RoundTrip{"U32", uint32_t{4000000000}, static_cast<int32_t>(uint32_t{4000000000}),
                  uint32_t{4000000000}},
        RoundTrip{"I64", int64_t{-5}, uint64_t{0xFFFFFFFFFFFFFFFB}, int64_t{-5}},
        RoundTrip{"U64", ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}},
        // bool: stored as 1 or 0 (read as uint8_t 1 or 0 through the accessor).
        RoundTrip{"B", uint8_t{1}, uint8_t{1}, uint8_t{1}},
        RoundTrip{"B", uint8_t{0}, uint8_t{0}, uint8_t{0}},
        // A byte sequence goes to the dynamic column whole; the row codec keeps 12 bytes.
        RoundTrip{"Blob", Bytes{1, 2, 3}, Bytes{1, 2, 3}, Bytes{1, 2, 3}}));

// ---- the column set and the value list ---------------------------------------------

TEST(ConvertTest, ActiveColumnsSelectTheValues) {
  ModelInfo model = ParsedModel<testing::Record>();
  testing::Record record;
  record.Dept = "eng";
  // Leaves out "Dept", which is set in the record, so its absence from the row comes from the set
  // and not from an empty field.
  const ColumnSet active = {"_id", "Name", "Age", "Score"};
  Result<Row> row = structToFieldValues(record, model, &active);
  ASSERT_QUOR_OK(row);
  EXPECT_EQ(columnNames(*row), (std::vector<std::string>{"_id", "Name", "Age", "Score"}));

  // An empty set is not the same as passing no set: it selects nothing, not even the key, while
  // the call without a set yields the full row.
  const ColumnSet none;
  EXPECT_TRUE(structToFieldValues(record, model, &none)->empty());
}

TEST(ConvertTest, LaterValueOfTheSameNameWins) {
  ModelInfo model = ParsedModel<testing::Record>();
  // The two "Age" values are kept apart by "Name", so the values must be applied in order: Age
  // becomes 1, then 2, with no error for the repeat.
  const Row values = {{ToBytes("Age"), uint64_t{1}},
                      {ToBytes("Name"), padded("bob", 32)},
                      {ToBytes("Age"), uint64_t{2}}};
  testing::Record record;
  ASSERT_QUOR_OK(fieldValuesToStruct(values, model, &record));
  EXPECT_EQ(record.Age, 2);
  EXPECT_EQ(record.Name, "bob");
}

TEST(ConvertTest, MissingAndUnknownValuesLeaveTheRecordAlone) {
  ModelInfo model = ParsedModel<testing::Record>();
  testing::Record record;
  record.Name = "keep";
  record.Score = 9;
  // "Nope" matches no column and is skipped without an error. Name and Score have no value here,
  // and they keep what they held instead of being reset to zero.
  const Row values = {{ToBytes("Nope"), uint64_t{1}}, {ToBytes("Age"), uint64_t{4}}};
  ASSERT_QUOR_OK(fieldValuesToStruct(values, model, &record));
  EXPECT_EQ(record.Name, "keep");
  EXPECT_EQ(record.Score, 9);
  EXPECT_EQ(record.Age, 4);
}

TEST(ConvertTest, ReadOnlyFieldIsReadButNotWritten) {
  ModelInfo model = ParsedModel<Targets>();
  Targets record;
  Result<Row> row = structToFieldValues(record, model);
  ASSERT_QUOR_OK(row);
  EXPECT_EQ(*valueOf(*row, "Fixed"), TaggedValue(uint64_t{7}));
  // The row's value is dropped and the call still reports success, so a row holding a read-only
  // column can be read in full.
  const Row values = {{ToBytes("Fixed"), uint64_t{99}}};
  ASSERT_QUOR_OK(fieldValuesToStruct(values, model, &record));
  EXPECT_EQ(record.Fixed, 7);
}

// The implicit key column of a record without a model is never read from or
// written to a record field, even one called "ID".
TEST(ConvertTest, ImplicitKeyColumnIsNotARecordField) {
  ModelInfo model = ParsedModel<Unkeyed>();
  Unkeyed record;
  record.ID = 42;
  record.Name = "x";
  Result<Row> row = structToFieldValues(record, model);
  ASSERT_QUOR_OK(row);
  EXPECT_EQ(columnNames(*row), (std::vector<std::string>{"_id", "ID", "Name"}));
  // The implicit key reads as 0 although the record's ID is 42; that 42 appears under the separate
  // "ID" column.
  EXPECT_EQ((*row)[0].Value, TaggedValue(uint64_t{0}));
  EXPECT_EQ((*row)[1].Value, TaggedValue(uint64_t{42}));

  // Different numbers for the two columns show which one reaches the field: 77 has no field to go
  // to, 5 lands in ID.
  const Row stored = {{ToBytes("_id"), uint64_t{77}}, {ToBytes("ID"), uint64_t{5}}};
  Unkeyed back;
  ASSERT_QUOR_OK(fieldValuesToStruct(stored, model, &back));
  EXPECT_EQ(back.ID, 5u);

  // The key accessors follow the same rule: reading gives 0, and setting 9 changes nothing in the
  // record.
  EXPECT_EQ(getPKValue(record, model), 0u);
  setPKValue(record, model, 9);
  EXPECT_EQ(record.ID, 42u);
}

TEST(ConvertTest, TimeSeriesKey) {
  ModelInfo model = ParsedModel<Stamped>();
  Stamped record;
  // The key accessors work on TS here, so the same calls serve both kinds of model.
  setPKValue(record, model, 1700000000);
  EXPECT_EQ(record.Time.TS, 1700000000u);
  EXPECT_EQ(getPKValue(record, model), 1700000000u);
  Result<Row> row = structToFieldValues(record, model);
  ASSERT_QUOR_OK(row);
  EXPECT_EQ(columnNames(*row), (std::vector<std::string>{"_ts", "Level"}));
  EXPECT_EQ((*row)[0].Value, TaggedValue(uint64_t{1700000000}));
}

// ---- errors ------------------------------------------------------------------------

TEST(ConvertTest, NotARecordIsRefused) {
  ModelInfo model = ParsedModel<testing::Record>();
  // A hand-made description whose Kind is not Record. Its Name is what the error message quotes as
  // the type received.
  RecordDescription scalar;
  scalar.Name = "float64";
  scalar.Kind = NativeKind::Float64;
  const double number = 1;

  Result<Row> from_scalar = structToFieldValues(ConstRecordRef{&scalar, &number}, model);
  ASSERT_FALSE(from_scalar.ok());
  EXPECT_EQ(from_scalar.error().Message(), "quor: expected struct, got float64");
  // A default reference has no description to take a name from, so the message says "invalid".
  Result<Row> from_nothing = structToFieldValues(ConstRecordRef{}, model);
  ASSERT_FALSE(from_nothing.ok());
  EXPECT_EQ(from_nothing.error().Message(), "quor: expected struct, got invalid");

  // The cast gives the null pointer a record type for the call to work with. The row is empty, so
  // the error can come from the target alone and not from a value.
  Status into_null = fieldValuesToStruct(Row{}, model, static_cast<testing::Record*>(nullptr));
  ASSERT_FALSE(into_null.ok());
  EXPECT_EQ(into_null.error().Message(), "quor: obj must be a pointer to struct");
  double target = 0;
  Status into_scalar = fieldValuesToStruct(Row{}, model, RecordRef{&scalar, &target});
  ASSERT_FALSE(into_scalar.ok());
  EXPECT_EQ(into_scalar.error().Message(), "quor: obj must be a pointer to struct");
}

// ---- findField ---------------------------------------------------------------------

TEST(FindFieldTest, ShallowestFieldWins) {
  Shallow record;
  record.Name = "outer";
  record.A.Name = "inner";
  record.A.X = "x";
  // "Name" occurs at depth 0 and depth 1. The search ends at the first depth with a single match,
  // so the inner one is not considered; "X" exists at depth 1 alone and is found there.
  EXPECT_EQ(fieldValue(record, "Name"), TaggedValue(std::string("outer")));
  EXPECT_EQ(fieldValue(record, "X"), TaggedValue(std::string("x")));
  EXPECT_FALSE(findField(ConstRecordRefOf(record), "Missing").has_value());
  // The embedded record itself is a field (named after its type) without a value.
  EXPECT_EQ(fieldValue(record, "InnerA"), TaggedValue{});
}

TEST(FindFieldTest, SameDepthTwiceSearchesEmbeddedInDeclarationOrder) {
  Twin twin;
  twin.A.Name = "a";
  twin.B.Name = "b";
  // Depth 1 has two matches, so the shallowest-field rule gives no answer and the embedded records
  // are searched one by one, A first.
  EXPECT_EQ(fieldValue(twin, "Name"), TaggedValue(std::string("a")));

  KeyTwin key_twin;
  key_twin.Base.ID = 1;
  key_twin.Holder.ID = 2;
  // BaseModel is described first, so its ID of 1 wins. The record below swaps the order with the
  // same numbers and must give 2.
  EXPECT_EQ(fieldValue(key_twin, "ID"), TaggedValue(uint64_t{1}));

  HolderFirst holder_first;
  holder_first.Base.ID = 1;
  holder_first.Holder.ID = 2;
  EXPECT_EQ(fieldValue(holder_first, "ID"), TaggedValue(uint64_t{2}));
}

TEST(FindFieldTest, WritesReachEmbeddedRecords) {
  Twin twin;
  // The writable reference leads into twin itself, not into a copy, so the result can be checked
  // on the member directly.
  auto field = findField(RecordRefOf(twin), "X");
  ASSERT_TRUE(field.has_value());
  field->Set(std::string("set"));
  EXPECT_EQ(twin.A.X, "set");
}

// ---- setFieldFromValue -------------------------------------------------------------

TEST(SetFieldFromValueTest, ValueKindMeetsFieldKind) {
  struct Case {
    const char* field;
    TaggedValue value;
    TaggedValue result;  // the field afterwards (from its default)
  };
  // Cutting keeps the low bits: 300 is 0x12C, so its low byte is 0x2C = 44, and 0x1FF leaves 0xFF,
  // which is -1 as int8_t. Floats lose their fraction first: -129.5 becomes -129, whose low byte
  // 0x7F is 127. A bool is tested before any cutting, otherwise 256 would give false.
  const Case cases[] = {
      // Kinds without a conversion are stored only into a field of the same kind.
      {"Text", std::string("hi"), std::string("hi")},
      {"Text", uint16_t{5}, std::string()},
      {"U16", uint16_t{5}, uint16_t{5}},
      {"I32", uint16_t{5}, int32_t{0}},
      {"I32", uint32_t{5}, int32_t{0}},
      {"I32", TaggedValue{}, int32_t{0}},
      {"I32", Bytes{1}, int32_t{0}},
      {"Text", 1.5, std::string()},
      // Integers and floats are cut to the field's width.
      {"U8", int64_t{300}, uint8_t{44}},
      {"I8", uint64_t{0x1FF}, int8_t{-1}},
      {"U8", 300.7, uint8_t{44}},
      {"I8", -129.5, int8_t{127}},
      {"I8", 1e30, int8_t{0}},  // out of range: 0x8000000000000000, cut
      {"I32", 3.99f, int32_t{3}},
      // bool: any non-zero integer is true.
      {"B", uint8_t{2}, uint8_t{1}},
      {"B", uint64_t{256}, uint8_t{1}},
      {"B", int32_t{0}, uint8_t{0}},
      {"B", 1.0, uint8_t{0}},  // floats do not set a bool
      // Byte strings: a text up to its first zero byte, a byte sequence whole.
      {"Text", Bytes{'a', 'b', 0, 'c'}, std::string("ab")},
      {"Blob", Bytes{'a', 0, 0}, Bytes{'a', 0, 0}},
      {"I32", Bytes{'1'}, int32_t{0}},
  };
  for (const Case& c : cases) {
    // A new record for each case, so a value that is not stored shows up as the field's default
    // and not as a leftover.
    Targets record;
    auto field = findField(RecordRefOf(record), c.field);
    ASSERT_TRUE(field.has_value()) << c.field;
    // Success is expected even for the pairs that store nothing; a mismatch of kinds is not an
    // error at this level.
    ASSERT_QUOR_OK(setFieldFromValue(*field, c.value));
    EXPECT_EQ(field->Get(), c.result) << c.field << " <- " << core::ValueKindName(c.value);
  }
}

// ---- value helpers -----------------------------------------------------------------

TEST(ToUint64Test, PatternsByKind) {
  struct Case {
    TaggedValue value;
    uint64_t pattern;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Signed integers are sign-extended, and floats are truncated toward zero, so -3.9 gives the
  // pattern of -3 and -0.5 gives 0. Doubles from 2^63 up to 2^64 keep their magnitude: 1.5 * 2^63
  // sets the top two bits. Neighbouring doubles are 1024 apart just below 2^63 and 2048 apart from
  // there on, hence those two offsets. Texts, byte sequences and the empty value give 0.
  const Case cases[] = {
      {int8_t{-1}, ~uint64_t{0}},
      {int16_t{-2}, ~uint64_t{1}},
      {int32_t{-3}, uint64_t(-3)},
      {int64_t{-4}, uint64_t(-4)},
      {uint8_t{200}, 200},
      {uint16_t{65535}, 65535},
      {uint32_t{0xFFFFFFFF}, 0xFFFFFFFF},
      {~uint64_t{0}, ~uint64_t{0}},
      {3.9f, 3},
      {-3.9, uint64_t(-3)},
      {-0.5, 0},
      {kTwoPow63 - 1024, 0x7FFFFFFFFFFFFC00},  // the largest double below 2^63
      {kTwoPow63, kBit63},
      {kTwoPow63 + 2048, kBit63 | 2048},
      {1.5 * kTwoPow63, 0xC000000000000000},
      {-kTwoPow63, kBit63},
      // Outside [-2^63, 2^64) and NaN: bit 63 alone.
      {2 * kTwoPow63, kBit63},
      {-2 * kTwoPow63, kBit63},
      {inf, kBit63},
      {-inf, kBit63},
      {nan, kBit63},
      {std::string("12"), 0},
      {Bytes{1}, 0},
      {TaggedValue{}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toUint64(c.value), c.pattern) << core::ValueKindName(c.value);
  }
}

TEST(ToFixedBytesTest, CopiesOrWritesBigEndian) {
  struct Case {
    TaggedValue value;
    size_t size;
    Bytes bytes;
  };
  // Texts and bytes are copied from the front, cut or zero-padded to the size. Integers are
  // widened to 8 bytes, most significant first, and placed at the front: 0x1234 gives six zero
  // bytes, then 12 34, then padding. With size 4 the leading bytes survive, so 0x0102030405060708
  // gives 1, 2, 3, 4. A float is not converted and leaves zeros.
  const Case cases[] = {
      {std::string("abc"), 16, padded("abc", 16)},
      {std::string(20, 'z'), 16, Bytes(16, 'z')},
      {Bytes{1, 2}, 16, padded("\x01\x02", 16)},
      {int8_t{-1}, 16, padded("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 16)},
      {uint16_t{0x1234}, 16, padded(std::string("\0\0\0\0\0\0\x12\x34", 8), 16)},
      {1.5, 16, Bytes(16, 0)},
      {TaggedValue{}, 32, Bytes(32, 0)},
      {uint64_t{0x0102030405060708}, 4, Bytes{1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toFixedBytes(c.value, c.size), c.bytes) << core::ValueKindName(c.value);
  }
}

TEST(NormalizeValueTest, ValueForColumnType) {
  struct Case {
    TaggedValue value;
    core::FieldType type;
    TaggedValue result;
  };
  // Numeric columns take the low bits of the widened value: 0x12345 in 2 bytes is 0x2345. A text
  // in a numeric column becomes 0, an integer in a wide fixed column is written big-endian, and an
  // integer in a dynamic column becomes an empty byte sequence.
  const Case cases[] = {
      {int64_t{-1}, core::FieldType_1byte, uint8_t{0xFF}},
      {uint64_t{0x12345}, core::FieldType_2byte, int16_t{0x2345}},
      {int8_t{-2}, core::FieldType_4byte, int32_t{-2}},
      {int16_t{-3}, core::FieldType_8byte, uint64_t(-3)},
      {std::string("hi"), core::FieldType_8byte, uint64_t{0}},
      {std::string("hi"), core::FieldType_16byte, padded("hi", 16)},
      {std::string("hi"), core::FieldType_256byte, padded("hi", 256)},
      {uint32_t{1}, core::FieldType_32byte, padded(std::string("\0\0\0\0\0\0\0\x01", 8), 32)},
      {Bytes(20, 7), core::FieldType_Dynamicbyte, Bytes(20, 7)},
      {std::string("hello"), core::FieldType_Dynamicbyte, ToBytes("hello")},
      {int32_t{5}, core::FieldType_Dynamicbyte, Bytes{}},
      {int32_t{5}, 11, int32_t{5}},  // no such type: unchanged
  };
  for (const Case& c : cases) {
    // The native kind stays the same for every case, so the column type alone decides the result.
    FieldDef fd{"F", "F", c.type, NativeKind::Other};
    EXPECT_EQ(normalizeValue(c.value, fd), c.result)
        << core::ValueKindName(c.value) << " for type " << int(c.type);
  }
}

TEST(ZeroValueTest, ZeroOfTheColumnKind) {
  struct Case {
    core::FieldType type;
    TaggedValue value;
  };
  // The kind matters as much as the zero, since each entry matches what a column of that type
  // stores. A dynamic column gets 12 zero bytes, and so do type numbers that name no column type.
  const Case cases[] = {
      {core::FieldType_1byte, uint8_t{0}},
      {core::FieldType_2byte, int16_t{0}},
      {core::FieldType_4byte, int32_t{0}},
      {core::FieldType_8byte, uint64_t{0}},
      {core::FieldType_16byte, Bytes(16, 0)},
      {core::FieldType_256byte, Bytes(256, 0)},
      {core::FieldType_Dynamicbyte, Bytes(12, 0)},
      {0, Bytes(12, 0)},
      {0x86, Bytes(12, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(zeroValue(c.type), c.value) << int(c.type);
}

}  // namespace
}  // namespace quor
