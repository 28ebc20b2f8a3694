#include "quor/typed/model_parse.h"

#include <gtest/gtest.h>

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

using core::Is;
using core::util::ToBytes;

// ---- record types used below -----------------------------------------------------

struct AllKinds {
  bool B = false;
  int8_t I8 = 0;
  int16_t I16 = 0;
  int32_t I32 = 0;
  int64_t I64 = 0;
  long long LL = 0;  // NOLINT: a signed 64-bit type spelled differently
  uint8_t U8 = 0;
  uint16_t U16 = 0;
  uint32_t U32 = 0;
  uint64_t U64 = 0;
  float F32 = 0;
  double F64 = 0;
  std::string Text;
  std::vector<uint8_t> Blob;
  int64_t Count = 0;  // declared with the kind Int
};

struct WithUint {
  BaseModel Base;
  uint64_t Count = 0;  // declared with the kind Uint
};

struct WithUintptr {
  BaseModel Base;
  uint64_t Address = 0;  // declared with the kind Uintptr
};

struct Series {
  TimeSeriesModel Time;
  double Value = 0;
  std::string Sensor;
};

struct BaseThenSeries {
  BaseModel Base;
  TimeSeriesModel Time;
  int32_t X = 0;
};

struct SeriesThenBase {
  TimeSeriesModel Time;
  BaseModel Base;
  int32_t X = 0;
};

struct NoModel {
  std::string Name;
  int32_t Age = 0;
};

struct ModelLast {
  std::string Name;
  int32_t Age = 0;
  BaseModel Base;
};

struct Address {
  std::string City;
  std::string Street;
};

struct WithAddress {  // Address embedded: its fields become columns
  BaseModel Base;
  Address Home;
  int32_t Zip = 0;
};

struct BadAddress {
  uint64_t Number = 0;  // declared with the kind Uint
};

struct WithBadAddress {
  BaseModel Base;
  BadAddress Home;
};

struct WithAddressField {  // Address as an ordinary (not embedded) field
  BaseModel Base;
  Address Home;
};

struct KeyedPart {  // a model inside an embedded record becomes an ordinary column
  BaseModel Base;
  std::string Note;
};

struct WithKeyedPart {
  KeyedPart Part;
  int32_t X = 0;
};

struct DuplicateColumns {
  BaseModel Base;
  std::string First;
  std::string Second;
};

struct ShadowsKey {
  BaseModel Base;
  uint64_t MyID = 0;  // tagged "_id"
};

struct Undescribed {
  int X = 0;
};

struct Indexed {
  BaseModel Base;
  std::string Mail;
  int64_t Age = 0;
  Bytes Blob;
};

struct IndexOnUndeclared {
  BaseModel Base;
  int32_t X = 0;
  int32_t Y = 0;
};

}  // namespace

template <>
struct Describe<Indexed> {
  static RecordDescription Get() {
    return DescribeRecord<Indexed>(
        "Indexed", UniqueIndex("by_mail", &Indexed::Mail), Embed(&Indexed::Base),
        Field("Mail", &Indexed::Mail, "email,64byte"), Field("Age", &Indexed::Age),
        Field("Blob", &Indexed::Blob), Index("by_age", &Indexed::Age));
  }
};
template <>
struct Describe<IndexOnUndeclared> {
  static RecordDescription Get() {
    return DescribeRecord<IndexOnUndeclared>("IndexOnUndeclared", Embed(&IndexOnUndeclared::Base),
                                             Field("X", &IndexOnUndeclared::X),
                                             Index("by_y", &IndexOnUndeclared::Y));
  }
};

template <>
struct Describe<AllKinds> {
  static RecordDescription Get() {
    return DescribeRecord<AllKinds>(
        "AllKinds", Field("B", &AllKinds::B), Field("I8", &AllKinds::I8),
        Field("I16", &AllKinds::I16), Field("I32", &AllKinds::I32), Field("I64", &AllKinds::I64),
        Field("LL", &AllKinds::LL), Field("U8", &AllKinds::U8), Field("U16", &AllKinds::U16),
        Field("U32", &AllKinds::U32), Field("U64", &AllKinds::U64), Field("F32", &AllKinds::F32),
        Field("F64", &AllKinds::F64), Field("Text", &AllKinds::Text),
        Field("Blob", &AllKinds::Blob), FieldOfKind<NativeKind::Int>("Count", &AllKinds::Count));
  }
};
template <>
struct Describe<WithUint> {
  static RecordDescription Get() {
    return DescribeRecord<WithUint>("WithUint", Embed(&WithUint::Base),
                                    FieldOfKind<NativeKind::Uint>("Count", &WithUint::Count));
  }
};
template <>
struct Describe<WithUintptr> {
  static RecordDescription Get() {
    return DescribeRecord<WithUintptr>(
        "WithUintptr", Embed(&WithUintptr::Base),
        FieldOfKind<NativeKind::Uintptr>("Address", &WithUintptr::Address));
  }
};
template <>
struct Describe<Series> {
  static RecordDescription Get() {
    return DescribeRecord<Series>("Series", Embed(&Series::Time), Field("Value", &Series::Value),
                                  Field("Sensor", &Series::Sensor, "16byte"));
  }
};
template <>
struct Describe<BaseThenSeries> {
  static RecordDescription Get() {
    return DescribeRecord<BaseThenSeries>("BaseThenSeries", Embed(&BaseThenSeries::Base),
                                          Embed(&BaseThenSeries::Time),
                                          Field("X", &BaseThenSeries::X));
  }
};
template <>
struct Describe<SeriesThenBase> {
  static RecordDescription Get() {
    return DescribeRecord<SeriesThenBase>("SeriesThenBase", Embed(&SeriesThenBase::Time),
                                          Embed(&SeriesThenBase::Base),
                                          Field("X", &SeriesThenBase::X));
  }
};
template <>
struct Describe<NoModel> {
  static RecordDescription Get() {
    return DescribeRecord<NoModel>("NoModel", Field("Name", &NoModel::Name, "32byte"),
                                   Field("Age", &NoModel::Age));
  }
};
template <>
struct Describe<ModelLast> {
  static RecordDescription Get() {
    return DescribeRecord<ModelLast>("ModelLast", Field("Name", &ModelLast::Name, "32byte"),
                                     Field("Age", &ModelLast::Age), Embed(&ModelLast::Base));
  }
};
template <>
struct Describe<Address> {
  static RecordDescription Get() {
    return DescribeRecord<Address>("Address", Field("City", &Address::City, "32byte"),
                                   Field("Street", &Address::Street, "Road,64byte"));
  }
};
template <>
struct Describe<WithAddress> {
  static RecordDescription Get() {
    return DescribeRecord<WithAddress>("WithAddress", Embed(&WithAddress::Base),
                                       Embed(&WithAddress::Home), Field("Zip", &WithAddress::Zip));
  }
};
template <>
struct Describe<BadAddress> {
  static RecordDescription Get() {
    return DescribeRecord<BadAddress>("BadAddress",
                                      FieldOfKind<NativeKind::Uint>("Number", &BadAddress::Number));
  }
};
template <>
struct Describe<WithBadAddress> {
  static RecordDescription Get() {
    return DescribeRecord<WithBadAddress>("WithBadAddress", Embed(&WithBadAddress::Base),
                                          Embed(&WithBadAddress::Home));
  }
};
template <>
struct Describe<WithAddressField> {
  static RecordDescription Get() {
    return DescribeRecord<WithAddressField>("WithAddressField", Embed(&WithAddressField::Base),
                                            Field("Home", &WithAddressField::Home));
  }
};
template <>
struct Describe<KeyedPart> {
  static RecordDescription Get() {
    return DescribeRecord<KeyedPart>("KeyedPart", Embed(&KeyedPart::Base),
                                     Field("Note", &KeyedPart::Note, "16byte"));
  }
};
template <>
struct Describe<WithKeyedPart> {
  static RecordDescription Get() {
    return DescribeRecord<WithKeyedPart>("WithKeyedPart", Embed(&WithKeyedPart::Part),
                                         Field("X", &WithKeyedPart::X));
  }
};
template <>
struct Describe<DuplicateColumns> {
  static RecordDescription Get() {
    return DescribeRecord<DuplicateColumns>(
        "DuplicateColumns", Embed(&DuplicateColumns::Base),
        Field("First", &DuplicateColumns::First, "Label"),
        Field("Second", &DuplicateColumns::Second, "16byte,Label"),  // column "Second"
        Field("Third", &DuplicateColumns::Second, "Label,16byte"));
  }
};
template <>
struct Describe<ShadowsKey> {
  static RecordDescription Get() {
    return DescribeRecord<ShadowsKey>("ShadowsKey", Embed(&ShadowsKey::Base),
                                      Field("MyID", &ShadowsKey::MyID, "_id"));
  }
};

namespace {

static_assert(DescribedRecord<testing::Record>);
static_assert(DescribedRecord<BaseModel> && DescribedRecord<TimeSeriesModel>);
static_assert(!DescribedRecord<int>, "a non-record is refused at compile time");
static_assert(!DescribedRecord<Undescribed>, "a struct without a description is refused");

// Field name, column name and type of every column of a model, in row order.
struct Column {
  std::string Name;
  std::string ColName;
  int Type;
  bool operator==(const Column&) const = default;
};

void PrintTo(const Column& c, std::ostream* os) {
  *os << c.Name << "/" << c.ColName << "/" << c.Type;
}

std::vector<Column> columnsOf(const std::vector<FieldDef>& fields) {
  std::vector<Column> out;
  for (const FieldDef& f : fields) out.push_back({f.Name, f.ColName, f.FieldType});
  return out;
}

template <class T>
std::string parseError() {
  Result<ModelInfo> model = ParseModel<T>();
  EXPECT_FALSE(model.ok());
  return model.ok() ? std::string() : model.error().Message();
}

// ---- parseTag ----------------------------------------------------------------------

TEST(ParseTagTest, SplitsAtCommas) {
  struct Case {
    const char* text;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"Name,32byte", {"Name", "32byte"}},
      {"32byte", {"32byte"}},
      {",16byte", {"", "16byte"}},
      {"Name,", {"Name"}},
      {"a,,b", {"a", "", "b"}},
      {",", {""}},
      {"", {}},
      {" a , b ", {" a ", " b "}},  // nothing is trimmed
  };
  for (const Case& c : cases) EXPECT_EQ(parseTag(c.text), c.parts) << "tag \"" << c.text << "\"";
}

// ---- parseField --------------------------------------------------------------------

FieldDescription declared(NativeKind kind, std::string tag) {
  FieldDescription field;
  field.Name = "Nick";
  field.Kind = kind;
  field.TypeName = NativeKindName(kind);
  field.Tag = std::move(tag);
  return field;
}

TEST(ParseFieldTest, TagGivesColumnNameAndType) {
  struct Case {
    NativeKind kind;
    const char* tag;
    const char* col_name;
    core::FieldType type;
  };
  const Case cases[] = {
      {NativeKind::Text, "Alias,64byte", "Alias", core::FieldType_64byte},
      {NativeKind::Text, "64byte,Alias", "Nick", core::FieldType_64byte},  // name must be first
      {NativeKind::Int32, "Alias", "Alias", core::FieldType_4byte},
      {NativeKind::Text, ",16byte", "Nick", core::FieldType_16byte},
      {NativeKind::Text, "Alias,", "Alias", core::FieldType_256byte},
      {NativeKind::Text, "Alias,extra,32byte", "Alias", core::FieldType_32byte},
      {NativeKind::Int64, "dynamic", "Nick", core::FieldType_Dynamicbyte},
      {NativeKind::Int64, "Alias,2byte,8byte", "Alias", core::FieldType_2byte},  // first wins
      {NativeKind::Uint64, "_id", "_id", core::FieldType_8byte},
      {NativeKind::Uint, "8byte", "Nick", core::FieldType_8byte},  // a keyword rescues uint
      {NativeKind::Record, "Home,128byte", "Home", core::FieldType_128byte},
      {NativeKind::Bytes, "", "Nick", core::FieldType_Dynamicbyte},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("tag \"") + c.tag + "\" on " + NativeKindName(c.kind));
    Result<FieldDef> column = parseField(declared(c.kind, c.tag));
    ASSERT_QUOR_OK(column);
    EXPECT_EQ(column->Name, "Nick");
    EXPECT_EQ(column->ColName, c.col_name);
    EXPECT_EQ(column->FieldType, c.type);
    EXPECT_EQ(column->NativeKind, c.kind);
  }
}

TEST(ParseFieldTest, KindWithoutColumnTypeIsRefused) {
  for (NativeKind kind : {NativeKind::Uint, NativeKind::Uintptr, NativeKind::Other}) {
    Result<FieldDef> column = parseField(declared(kind, "Alias"));
    ASSERT_FALSE(column.ok());
    EXPECT_EQ(column.error().Message(), std::string("unsupported type: ") + NativeKindName(kind));
  }
}

TEST(ParseFieldTest, TruncateKeywordIsForFloatFields) {
  struct Case {
    NativeKind kind;
    const char* tag;
    const char* col_name;  // nullptr: refused
    core::FieldType type;
    bool truncates;
  };
  const Case cases[] = {
      {NativeKind::Float64, "truncate", "Nick", core::FieldType_8byte, true},
      {NativeKind::Float32, "Alias,truncate", "Alias", core::FieldType_4byte, true},
      {NativeKind::Float64, "truncate,1byte", "Nick", core::FieldType_1byte, true},
      {NativeKind::Float64, "", "Nick", core::FieldType_8byte, false},
      {NativeKind::Float64, "Truncate", "Truncate", core::FieldType_8byte, false},
      {NativeKind::Int64, "truncate", nullptr, 0, false},
      {NativeKind::Text, "32byte,truncate", nullptr, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("tag \"") + c.tag + "\" on " + NativeKindName(c.kind));
    Result<FieldDef> column = parseField(declared(c.kind, c.tag));
    if (c.col_name == nullptr) {
      ASSERT_FALSE(column.ok());
      EXPECT_EQ(column.error().Message(), std::string("the tag keyword \"truncate\" is for float "
                                                      "fields, not ") +
                                              NativeKindName(c.kind));
      continue;
    }
    ASSERT_QUOR_OK(column);
    EXPECT_EQ(column->ColName, c.col_name);
    EXPECT_EQ(column->FieldType, c.type);
    EXPECT_EQ(column->AcceptsTruncation, c.truncates);
  }
}

// ---- ParseModel --------------------------------------------------------------------

// A column name is read back up to its first zero byte, so one holding a zero
// byte could never be found again: refused, naming the field.
TEST(ParseModelTest, ColumnNameWithAZeroByteIsRefused) {
  struct Case {
    std::string field;
    std::string tag;
    std::string message;
  };
  const Case cases[] = {
      {"Nick", std::string("Ni\0ck,16byte", 12),
       "field Nick: column name \"Ni\\0ck\" has a zero byte at byte 2: "},
      {std::string("Ni\0ck", 5), "16byte",
       "field Ni\\0ck: column name \"Ni\\0ck\" has a zero byte at byte 2: "},
      {"Nick", std::string("Nick\0,16byte", 12),
       "field Nick: column name \"Nick\\0\" has a zero byte at byte 4: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    auto record = std::make_shared<RecordDescription>(*DescriptionOf<NoModel>());
    FieldDescription field = declared(NativeKind::Text, c.tag);
    field.Name = c.field;
    record->Fields.push_back(field);
    Result<ModelInfo> model = ParseModel(record);
    ASSERT_FALSE(model.ok());
    EXPECT_EQ(model.error().Message(), c.message + ErrInvalidName.Message());
    EXPECT_TRUE(Is(model.error(), ErrInvalidName));
  }
}

TEST(ParseModelTest, DriverRecord) {
  ModelInfo model = testing::ParsedModel<testing::Record>();
  EXPECT_EQ(columnsOf(model.AllFields), (std::vector<Column>{{"ID", "_id", 4},
                                                             {"Name", "Name", 6},
                                                             {"Age", "Age", 4},
                                                             {"Score", "Score", 4},
                                                             {"Dept", "Dept", 5}}));
  EXPECT_EQ(model.Fields,
            std::vector<FieldDef>(model.AllFields.begin() + 1, model.AllFields.end()));
  EXPECT_EQ(model.AllFields[0].NativeKind, NativeKind::Uint64);
  EXPECT_EQ(model.AllFields[1].NativeKind, NativeKind::Text);
  EXPECT_EQ(model.AllFields[2].NativeKind, NativeKind::Int64);
  EXPECT_EQ(model.PKField, "_id");
  EXPECT_EQ(model.PKIndex, 0);
  EXPECT_EQ(CoreKeyFieldOf(model), 0);
  EXPECT_TRUE(model.PKInStruct);
  EXPECT_FALSE(model.IsTimeSeries);
  EXPECT_EQ(model.StructType, DescriptionOf<testing::Record>());
  ASSERT_EQ(CoreFieldsOf(model).size(), 5u);
  const std::pair<core::FieldType, const char*> core_fields[] = {
      {4, "_id"}, {6, "Name"}, {4, "Age"}, {4, "Score"}, {5, "Dept"}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(CoreFieldsOf(model)[i].FieldType, core_fields[i].first);
    EXPECT_EQ(CoreFieldsOf(model)[i].FieldName, ToBytes(core_fields[i].second));
  }
}

TEST(ParseModelTest, UntaggedKindsFromMemberTypes) {
  ModelInfo model = testing::ParsedModel<AllKinds>();
  const std::pair<const char*, core::FieldType> expected[] = {
      {"B", 1},   {"I8", 1},  {"I16", 2},  {"I32", 3},   {"I64", 4},
      {"LL", 4},  {"U8", 1},  {"U16", 2},  {"U32", 3},   {"U64", 4},
      {"F32", 3}, {"F64", 4}, {"Text", 9}, {"Blob", 10}, {"Count", 4}};
  ASSERT_EQ(model.Fields.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(model.Fields[i].ColName, expected[i].first);
    EXPECT_EQ(model.Fields[i].FieldType, expected[i].second) << expected[i].first;
  }
  EXPECT_EQ(model.Fields[0].NativeKind, NativeKind::Bool);
  EXPECT_EQ(model.Fields[5].NativeKind, NativeKind::Int64);
  EXPECT_EQ(model.Fields[14].NativeKind, NativeKind::Int);
}

TEST(ParseModelTest, UintFieldIsRefusedWithItsName) {
  Result<ModelInfo> model = ParseModel<WithUint>();
  ASSERT_FALSE(model.ok());
  EXPECT_EQ(model.error().Message(), "field Count: unsupported type: uint");
  ASSERT_TRUE(model.error().Cause().has_value());
  EXPECT_EQ(model.error().Cause()->Message(), "unsupported type: uint");

  EXPECT_EQ(parseError<WithUintptr>(), "field Address: unsupported type: uintptr");
  EXPECT_EQ(parseError<WithAddressField>(), "field Home: unsupported type: Address");
}

TEST(ParseModelTest, ErrorInsideEmbeddedRecordIsNotPrefixed) {
  EXPECT_EQ(parseError<WithBadAddress>(), "unsupported type: uint");
}

TEST(ParseModelTest, TimeSeriesModelFirst) {
  ModelInfo model = testing::ParsedModel<Series>();
  EXPECT_EQ(
      columnsOf(model.AllFields),
      (std::vector<Column>{{"TS", "_ts", 4}, {"Value", "Value", 4}, {"Sensor", "Sensor", 5}}));
  EXPECT_EQ(model.PKField, "_ts");
  EXPECT_TRUE(model.IsTimeSeries);
  EXPECT_TRUE(model.PKInStruct);
  EXPECT_EQ(model.PKIndex, 0);
  EXPECT_EQ(model.Fields.size(), 2u);
}

// Both models give key columns; the one declared last is the key, and the key
// column is the row's first.
TEST(ParseModelTest, BothModelsLastDecidesAndLeadsTheRow) {
  ModelInfo series_last = testing::ParsedModel<BaseThenSeries>();
  EXPECT_EQ(columnsOf(series_last.AllFields),
            (std::vector<Column>{{"TS", "_ts", 4}, {"ID", "_id", 4}, {"X", "X", 3}}));
  EXPECT_EQ(series_last.PKField, "_ts");
  EXPECT_TRUE(series_last.IsTimeSeries);
  EXPECT_EQ(series_last.PKIndex, 0);
  EXPECT_EQ(CoreKeyFieldOf(series_last), 0);

  ModelInfo base_last = testing::ParsedModel<SeriesThenBase>();
  EXPECT_EQ(columnsOf(base_last.AllFields),
            (std::vector<Column>{{"ID", "_id", 4}, {"TS", "_ts", 4}, {"X", "X", 3}}));
  EXPECT_EQ(base_last.PKField, "_id");
  EXPECT_FALSE(base_last.IsTimeSeries);
  EXPECT_EQ(base_last.Fields.size(), 1u);
}

// The key index reads a stored row's first field: a model declared after other
// fields still puts its key column first.
TEST(ParseModelTest, ModelDeclaredLastIsMovedFirst) {
  ModelInfo model = testing::ParsedModel<ModelLast>();
  EXPECT_EQ(columnsOf(model.AllFields),
            (std::vector<Column>{{"ID", "_id", 4}, {"Name", "Name", 6}, {"Age", "Age", 3}}));
  EXPECT_EQ(model.PKIndex, 0);
  EXPECT_EQ(CoreKeyFieldOf(model), 0);
  EXPECT_TRUE(model.PKInStruct);
  EXPECT_EQ(CoreFieldsOf(model)[0].FieldName, ToBytes("_id"));
}

// A record without a model gets the implicit key column at position 0, held by no
// record field.
TEST(ParseModelTest, RecordWithoutModelGetsImplicitKeyFirst) {
  ModelInfo model = testing::ParsedModel<NoModel>();
  EXPECT_EQ(columnsOf(model.AllFields),
            (std::vector<Column>{{"ID", "_id", 4}, {"Name", "Name", 6}, {"Age", "Age", 3}}));
  EXPECT_EQ(columnsOf(model.Fields), (std::vector<Column>{{"Name", "Name", 6}, {"Age", "Age", 3}}));
  EXPECT_EQ(model.PKField, "_id");
  EXPECT_EQ(model.PKIndex, 0);
  EXPECT_EQ(CoreKeyFieldOf(model), 0);
  EXPECT_FALSE(model.PKInStruct);
  EXPECT_FALSE(model.IsTimeSeries);
}

TEST(ParseModelTest, EmbeddedRecordIsFlattenedInPlace) {
  ModelInfo model = testing::ParsedModel<WithAddress>();
  EXPECT_EQ(columnsOf(model.AllFields),
            (std::vector<Column>{
                {"ID", "_id", 4}, {"City", "City", 6}, {"Street", "Road", 7}, {"Zip", "Zip", 3}}));
  EXPECT_EQ(model.Fields.size(), 3u);
}

// A model inside an embedded record is an ordinary column; the record itself has no
// model, so its implicit key column would be a second "_id".
TEST(ParseModelTest, ModelInsideEmbeddedRecordCollidesWithImplicitKey) {
  EXPECT_EQ(parseError<WithKeyedPart>(), "quor: duplicate column name \"_id\" (fields ID and ID)");
}

TEST(ParseModelTest, DuplicateColumnNamesAreRefused) {
  EXPECT_EQ(parseError<DuplicateColumns>(),
            "quor: duplicate column name \"Label\" (fields First and Third)");
  EXPECT_EQ(parseError<ShadowsKey>(), "quor: duplicate column name \"_id\" (fields ID and MyID)");
}

// Only a description built by hand can be of another kind than a record.
TEST(ParseModelTest, DescriptionOfAnotherKindIsRefused) {
  auto scalar = std::make_shared<RecordDescription>();
  scalar->Name = "int";
  scalar->Kind = NativeKind::Int;
  Result<ModelInfo> model = ParseModel(scalar);
  ASSERT_FALSE(model.ok());
  EXPECT_EQ(model.error().Message(), "quor: obj must be a struct, got int");

  Result<ModelInfo> none = ParseModel(nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "quor: obj must be a struct, got invalid");
}

TEST(ParseModelTest, EmbeddedValueOfAnotherKindIsPassedOver) {
  auto record = std::make_shared<RecordDescription>(*DescriptionOf<NoModel>());
  FieldDescription opaque;
  opaque.Name = "Lock";
  opaque.Kind = NativeKind::Other;
  opaque.TypeName = "std::mutex";
  opaque.Embedded = true;
  record->Fields.insert(record->Fields.begin() + 1, opaque);
  Result<ModelInfo> model = ParseModel(record);
  ASSERT_QUOR_OK(model);
  EXPECT_EQ(columnsOf(model->AllFields),
            (std::vector<Column>{{"ID", "_id", 4}, {"Name", "Name", 6}, {"Age", "Age", 3}}));
}

// ---- declared indexes ----------------------------------------------------------

TEST(ParseModelTest, DeclaredIndexesNameTheColumnsOfTheirFields) {
  const ModelInfo model = testing::ParsedModel<Indexed>();
  EXPECT_EQ(model.Indexes, (std::vector<IndexDef>{{"by_mail", "Mail", "email", true},
                                                  {"by_age", "Age", "Age", false}}));
  EXPECT_EQ(columnsOf(model.AllFields),
            (std::vector<Column>{
                {"ID", "_id", 4}, {"Mail", "email", 7}, {"Age", "Age", 4}, {"Blob", "Blob", 10}}))
      << "indexes are no columns";
}

TEST(ParseModelTest, IndexesThatCannotBeMadeAreRefused) {
  const IndexDescription by_age{"by_age", "Age", false};
  struct Case {
    const char* what;
    std::vector<IndexDescription> indexes;
    const char* message;  // the start of the error
    const Error* cause;   // a sentinel it carries, if any
  } cases[] = {
      {"a member that is no declared field",
       {{"by_z", "", false}},
       "quor: index by_z: its member is not a declared field of Indexed",
       nullptr},
      {"a name given twice",
       {by_age, {"by_age", "Mail", true}},
       "quor: index by_age is declared twice",
       &ErrIndexExists},
      {"a name over 24 bytes",
       {{"by_a_rather_long_index_na", "Age", false}},
       "quor: index by_a_rather_long_index_na: 25 bytes, at most 24 fit",
       &ErrIndexNameTooLong},
      {"an empty name", {{"", "Age", false}}, "quor: index \"\"", &ErrInvalidName},
      {"a dynamic column",
       {{"by_blob", "Blob", false}},
       "quor: index by_blob: field Blob has the dynamic type",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto record = std::make_shared<RecordDescription>(*DescriptionOf<Indexed>());
    record->Indexes = c.indexes;
    Result<ModelInfo> model = ParseModel(record);
    ASSERT_FALSE(model.ok());
    EXPECT_EQ(model.error().Message().rfind(c.message, 0), 0u) << model.error().Message();
    if (c.cause != nullptr) {
      EXPECT_TRUE(Is(model.error(), *c.cause)) << model.error().Message();
    }
  }
  // The same refusal for a description written in code.
  EXPECT_EQ(parseError<IndexOnUndeclared>(),
            "quor: index by_y: its member is not a declared field of IndexOnUndeclared");
}

}  // namespace
}  // namespace quor
