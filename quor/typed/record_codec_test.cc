// The record codec against the reference conversions: for random records of
// every field kind the description API supports, the row bytes it writes are
// serializeRow(structToFieldValues(...)) and its errors are theirs, and the
// records it reads back are those fieldValuesToStruct gives, also for rows of
// older schema versions. Typed queries and Find, which read through the codec,
// give what decoding the rows gives.
//
// Replay one seed with QUOR_TEST_SEED=<seed>.
#include "quor/typed/record_codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/index/stored_row.h"
#include "quor/core/util/testing/test_seed.h"
#include "quor/table.h"
#include "quor/testing/typed_db.h"
#include "quor/typed/engine_access.h"

namespace quor {

// The typed layer's internals are what these tests are about.
using namespace typed;  // NOLINT(google-build-using-namespace)

namespace {

// Every integer kind into every integer column width, the kinds only an
// explicit declaration gives, and bools.
struct IntWidths {
  // The key comes with Base, so random filling and comparison cover it along with the width
  // columns.
  BaseModel Base{};
  // The digit in a name is the width in bytes of its column, as Describe sets it, while the C++
  // type stays the same down the row. A1 fits its column exactly, A8 has to be widened, and D1
  // puts eight bytes into one, so a value such as 256 cannot be held there.
  int8_t A1{}, A2{}, A4{}, A8{};
  int16_t B1{}, B2{}, B4{}, B8{};
  int32_t C1{}, C2{}, C4{}, C8{};
  int64_t D1{}, D2{}, D4{}, D8{};
  uint8_t E1{}, E2{}, E4{}, E8{};
  uint16_t F1{}, F2{}, F4{}, F8{};
  uint32_t G1{}, G2{}, G4{}, G8{};
  uint64_t H1{}, H2{}, H4{}, H8{};
  // Field alone would derive the kind from the C++ type. These three are declared with
  // FieldOfKind, which is how Int, Uint and Uintptr get tested; AsPtr also has a column of only
  // four bytes for its eight-byte value.
  int64_t AsInt{};
  uint64_t AsUint{}, AsPtr{};
  bool Flag{}, WideFlag{};
};

// Floats into every integer column width, with and without "truncate".
struct FloatWidths {
  BaseModel Base{};
  float F1{}, F2{}, F4{}, F8{};
  double D1{}, D2{}, D4{}, D8{};
  // TruncF and TruncD leave the column width to the default for their type, and TruncNarrow adds a
  // renamed two-byte column, so "truncate" is tested with and without a range that is easily
  // exceeded.
  float TruncF{};
  double TruncD{}, TruncNarrow{};
};

// Texts and byte sequences of every byte column width, dynamic included.
struct Sequences {
  BaseModel Base{};
  // SDyn asks for a dynamic column by tag, while SPlain has no tag and takes whatever column the
  // model gives a text by default. BDyn and BPlain do the same for bytes.
  std::string S16, S32, S64, S128, S256, SDyn, SPlain;
  std::vector<uint8_t> B16, B32, B64, B128, B256, BDyn, BPlain;
};

// Values whose columns cannot hold their kind at all: every insert fails.
struct WrongKinds {
  BaseModel Base{};
  std::string TextInInt;
  std::vector<uint8_t> BytesInInt;
  int32_t IntInBytes{};
  double FloatInDynamic{};
};

// Embedded records two levels deep; the inner Name's column is filled from the
// outer Name, which findField finds first.
struct Inner {
  int32_t X{};
  // Its column is named InnerName in Describe because Embedding has a Name of its own; two fields
  // thus share a field name but not a column, which is the case where a lookup by field name and
  // one by column differ.
  std::string Name;
};
struct Middle {
  Inner In;
  uint16_t Y{};
};
struct Embedding {
  BaseModel Base{};
  std::string Name;
  Middle Mid;
  int64_t Z{};
};

// No key field: the table fills the implicit key column.
struct KeyLess {
  std::string Label;
  int32_t N{};
  bool On{};
};

// A time series, keyed by its time.
struct Reading {
  TimeSeriesModel Series{};
  double Value{};
  int16_t Quality{};
  std::string Unit;
};

}  // namespace
}  // namespace quor

// A specialization of quor::Describe cannot be declared inside the unnamed namespace, so both
// namespaces are closed first. The record types can still be named as quor::IntWidths from here,
// because they are in the same source file.
template <>
struct quor::Describe<quor::IntWidths> {
  static RecordDescription Get() {
    using R = quor::IntWidths;
    return DescribeRecord<R>(
        "IntWidths", Embed(&R::Base), Field("A1", &R::A1, "1byte"), Field("A2", &R::A2, "2byte"),
        Field("A4", &R::A4, "4byte"), Field("A8", &R::A8, "8byte"), Field("B1", &R::B1, "1byte"),
        Field("B2", &R::B2, "2byte"), Field("B4", &R::B4, "4byte"), Field("B8", &R::B8, "8byte"),
        Field("C1", &R::C1, "1byte"), Field("C2", &R::C2, "2byte"), Field("C4", &R::C4, "4byte"),
        Field("C8", &R::C8, "8byte"), Field("D1", &R::D1, "1byte"), Field("D2", &R::D2, "2byte"),
        Field("D4", &R::D4, "4byte"), Field("D8", &R::D8, "8byte"), Field("E1", &R::E1, "1byte"),
        Field("E2", &R::E2, "2byte"), Field("E4", &R::E4, "4byte"), Field("E8", &R::E8, "8byte"),
        Field("F1", &R::F1, "1byte"), Field("F2", &R::F2, "2byte"), Field("F4", &R::F4, "4byte"),
        Field("F8", &R::F8, "8byte"), Field("G1", &R::G1, "1byte"), Field("G2", &R::G2, "2byte"),
        Field("G4", &R::G4, "4byte"), Field("G8", &R::G8, "8byte"), Field("H1", &R::H1, "1byte"),
        Field("H2", &R::H2, "2byte"), Field("H4", &R::H4, "4byte"), Field("H8", &R::H8, "8byte"),
        FieldOfKind<NativeKind::Int>("AsInt", &R::AsInt, "8byte"),
        FieldOfKind<NativeKind::Uint>("AsUint", &R::AsUint, "8byte"),
        FieldOfKind<NativeKind::Uintptr>("AsPtr", &R::AsPtr, "4byte"), Field("Flag", &R::Flag),
        Field("WideFlag", &R::WideFlag, "8byte"));
  }
};
template <>
struct quor::Describe<quor::FloatWidths> {
  static RecordDescription Get() {
    using R = quor::FloatWidths;
    return DescribeRecord<R>(
        "FloatWidths", Embed(&R::Base), Field("F1", &R::F1, "1byte"), Field("F2", &R::F2, "2byte"),
        Field("F4", &R::F4), Field("F8", &R::F8, "8byte"), Field("D1", &R::D1, "1byte"),
        Field("D2", &R::D2, "2byte"), Field("D4", &R::D4, "4byte"), Field("D8", &R::D8),
        Field("TruncF", &R::TruncF, "truncate"), Field("TruncD", &R::TruncD, "truncate"),
        Field("TruncNarrow", &R::TruncNarrow, "Narrow,2byte,truncate"));
  }
};
template <>
struct quor::Describe<quor::Sequences> {
  static RecordDescription Get() {
    using R = quor::Sequences;
    return DescribeRecord<R>("Sequences", Embed(&R::Base), Field("S16", &R::S16, "16byte"),
                             Field("S32", &R::S32, "32byte"), Field("S64", &R::S64, "64byte"),
                             Field("S128", &R::S128, "128byte"), Field("S256", &R::S256, "256byte"),
                             Field("SDyn", &R::SDyn, "dynamic"), Field("SPlain", &R::SPlain),
                             Field("B16", &R::B16, "16byte"), Field("B32", &R::B32, "32byte"),
                             Field("B64", &R::B64, "64byte"), Field("B128", &R::B128, "128byte"),
                             Field("B256", &R::B256, "256byte"), Field("BDyn", &R::BDyn, "dynamic"),
                             Field("BPlain", &R::BPlain));
  }
};
template <>
struct quor::Describe<quor::WrongKinds> {
  static RecordDescription Get() {
    using R = quor::WrongKinds;
    return DescribeRecord<R>(
        "WrongKinds", Embed(&R::Base), Field("TextInInt", &R::TextInInt, "8byte"),
        Field("BytesInInt", &R::BytesInInt, "2byte"), Field("IntInBytes", &R::IntInBytes, "16byte"),
        Field("FloatInDynamic", &R::FloatInDynamic, "dynamic"));
  }
};
// Inner is described before Middle and Middle before Embedding, since a specialization must be
// declared before the first use that would instantiate it. Keep this order when adding another
// level.
template <>
struct quor::Describe<quor::Inner> {
  static RecordDescription Get() {
    return DescribeRecord<quor::Inner>("Inner", Field("X", &quor::Inner::X),
                                       Field("Name", &quor::Inner::Name, "InnerName,16byte"));
  }
};
template <>
struct quor::Describe<quor::Middle> {
  static RecordDescription Get() {
    return DescribeRecord<quor::Middle>("Middle", Embed(&quor::Middle::In),
                                        Field("Y", &quor::Middle::Y));
  }
};
template <>
struct quor::Describe<quor::Embedding> {
  static RecordDescription Get() {
    using R = quor::Embedding;
    return DescribeRecord<R>("Embedding", Embed(&R::Base), Field("Name", &R::Name, "32byte"),
                             Embed(&R::Mid), Field("Z", &R::Z));
  }
};
template <>
struct quor::Describe<quor::KeyLess> {
  static RecordDescription Get() {
    using R = quor::KeyLess;
    // Nothing is embedded here and no field is marked as a key, so PKInStruct is false for this
    // type and the tests take their branches for an implicit key.
    return DescribeRecord<R>("KeyLess", Field("Label", &R::Label, "16byte"), Field("N", &R::N),
                             Field("On", &R::On));
  }
};
template <>
struct quor::Describe<quor::Reading> {
  static RecordDescription Get() {
    using R = quor::Reading;
    return DescribeRecord<R>("Reading", Embed(&R::Series), Field("Value", &R::Value, "8byte"),
                             Field("Quality", &R::Quality), Field("Unit", &R::Unit, "16byte"));
  }
};

namespace quor {
namespace {

using core::util::Bytes;
using quor::testing::Must;

// Random field values: tame ones, which every column holds (small whole numbers,
// short texts without a zero byte), or wild ones: the edges of the column ranges,
// fractions, NaN and infinities, long texts, zero bytes.
class Values {
 public:
  explicit Values(uint32_t seed) : rng_(seed) {}

  // Each call uses up one draw, even for 0 or 100 percent. Adding or removing a call therefore
  // changes all later values for a given seed. The remainder lies in 0 to 99, so 0 never succeeds
  // and 100 always does.
  bool Chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }

  // Gives a value in the form that Set takes for a field of this kind. The casts matter: they
  // choose the alternative that TaggedValue holds, and they keep only the low bits, so the edge
  // 255 becomes -1 for Int8 and stays 255 for Uint8.
  TaggedValue Of(NativeKind kind, bool wild) {
    // Drawn before the kind is known, so floats, texts and bytes use up this draw as well. Tame
    // values stop at 99, which fits even a signed one-byte column.
    const uint64_t bits = wild ? wildBits() : rng_() % 100;
    switch (kind) {
      case NativeKind::Bool:
        // A bool travels as a uint8_t of 0 or 1, not as a bool alternative.
        return static_cast<uint8_t>(bits & 1);
      case NativeKind::Int8:
        return static_cast<int8_t>(bits);
      case NativeKind::Int16:
        return static_cast<int16_t>(bits);
      case NativeKind::Int32:
        return static_cast<int32_t>(bits);
      case NativeKind::Int:
      case NativeKind::Int64:
        return static_cast<int64_t>(bits);
      case NativeKind::Uint8:
        return static_cast<uint8_t>(bits);
      case NativeKind::Uint16:
        return static_cast<uint16_t>(bits);
      case NativeKind::Uint32:
        return static_cast<uint32_t>(bits);
      case NativeKind::Uint:
      case NativeKind::Uint64:
      case NativeKind::Uintptr:
        return bits;
      case NativeKind::Float32:
        return static_cast<float>(number(wild));
      case NativeKind::Float64:
        return number(wild);
      case NativeKind::Text: {
        Bytes b = bytes(wild);
        // In a tame text each zero byte becomes 'z'. In a wild one a zero byte survives with a
        // chance of 10 percent, so some texts carry zeros inside or at the end. Chance is called
        // only for zero bytes of wild texts.
        for (uint8_t& c : b) c = c == 0 && !(wild && Chance(10)) ? 'z' : c;
        return std::string(b.begin(), b.end());
      }
      case NativeKind::Bytes:
        // Unlike texts, byte sequences keep their zero bytes even when tame.
        return bytes(wild);
      default:
        return {};
    }
  }

 private:
  uint64_t wildBits() {
    // Each edge sits on or next to the limit of an integer width. The last three read as -1, -128
    // and -32768 when taken as signed 64-bit values, which gives the negative limits of one and
    // two bytes.
    static constexpr uint64_t kEdges[] = {0,
                                          1,
                                          127,
                                          128,
                                          255,
                                          256,
                                          32767,
                                          32768,
                                          65535,
                                          65536,
                                          0x7fffffff,
                                          0x80000000,
                                          0xffffffff,
                                          0x7fffffffffffffff,
                                          0x8000000000000000,
                                          ~uint64_t{0},
                                          ~uint64_t{0} - 127,
                                          ~uint64_t{0} - 32767};
    return Chance(70) ? kEdges[rng_() % std::size(kEdges)] : rng_();
  }
  double number(bool wild) {
    // The pairs straddle limits: 255 and 256 for an unsigned byte, 2147483647 and 2147483648 for a
    // signed four-byte column. -32769 is one below the two-byte range, and 9223372036854775808 is
    // the first whole number above the signed eight-byte range.
    static constexpr double kEdges[] = {std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        0.5,
                                        -3.9,
                                        255,
                                        256,
                                        -1,
                                        32767,
                                        -32769,
                                        2147483647,
                                        2147483648.0,
                                        -9223372036854775808.0,
                                        9223372036854775808.0,
                                        1e300};
    if (!wild) return static_cast<double>(rng_() % 100);
    if (Chance(70)) return kEdges[rng_() % std::size(kEdges)];
    // The random bits are read as signed, so about half of these numbers are negative, and most
    // are far too large for the narrow columns.
    return static_cast<double>(static_cast<int64_t>(rng_())) / (Chance(50) ? 1 : 7);
  }
  Bytes bytes(bool wild) {
    // Tame lengths are 0 to 11, below the narrowest byte column used here, 16. Wild lengths reach
    // 299, beyond the widest fixed one, 256. Both can be empty.
    Bytes b(rng_() % (wild ? 300 : 12));
    // One byte in five is forced to zero, far more often than chance alone would give, so that
    // trailing zeros, which are hard to tell from padding in a fixed column, turn up regularly.
    for (uint8_t& c : b) c = static_cast<uint8_t>(Chance(20) ? 0 : rng_());
    return b;
  }

  // One generator feeds every choice, so the seed alone fixes the records, the fillers and their
  // order.
  std::mt19937_64 rng_;
};

// Every scalar field of a record instance, embedded records included.
template <class Ptr, class Visit>
void ForEachScalar(const RecordDescription& type, Ptr record, const Visit& visit) {
  // Visits fields in the order of the description, going into an embedded record where it stands.
  // Two walks over the same type therefore meet the same fields at the same positions, which lets
  // ValuesOf results be compared as plain vectors.
  for (const FieldDescription& field : type.Fields) {
    if (field.Embedded && field.RecordType) {
      // A mutable walk needs a mutable pointer to the inner record and a const walk a const one.
      // Only the branch for Ptr may be compiled, because the two accessors give different pointer
      // types.
      if constexpr (std::is_same_v<Ptr, void*>) {
        ForEachScalar(*field.RecordType, field.MutableInner(record), visit);
      } else {
        ForEachScalar(*field.RecordType, field.Inner(record), visit);
      }
    } else if (field.Get) {
      visit(field, record);
    }
  }
}

template <DescribedRecord T>
T RandomRecord(Values& values, int wild_percent) {
  T record{};
  ForEachScalar(*DescriptionOf<T>(), static_cast<void*>(&record),
                [&](const FieldDescription& field, void* instance) {
                  // Wildness is decided for each field separately, so one record usually mixes
                  // tame and wild values. Embedded fields are filled too, the key among them; a
                  // test that inserts the record has to reset the key first.
                  field.Set(instance, values.Of(field.Kind, values.Chance(wild_percent)));
                });
  return record;
}

// The values of a record, floats by their bits (a NaN equals itself).
template <DescribedRecord T>
std::vector<TaggedValue> ValuesOf(const T& record) {
  std::vector<TaggedValue> out;
  ForEachScalar(*DescriptionOf<T>(), static_cast<const void*>(&record),
                [&](const FieldDescription& field, const void* instance) {
                  TaggedValue v = field.Get(instance);
                  // Comparing doubles directly would fail for NaN and would treat 0.0 and -0.0 as
                  // equal. The bits are read through d before v is assigned and changes its
                  // alternative; v then holds a uint64_t, so the float check below finds nothing.
                  if (const double* d = std::get_if<double>(&v)) v = std::bit_cast<uint64_t>(*d);
                  if (const float* f = std::get_if<float>(&v)) v = std::bit_cast<uint32_t>(*f);
                  out.push_back(std::move(v));
                });
  return out;
}

// The error texts of a failed result, or "" for success.
std::string Failure(const Status& status) { return status.ok() ? "" : status.error().Message(); }

// A typed table of T with the reference conversions and a record codec beside it.
template <DescribedRecord T>
class Subject {
 public:
  // The table must be in place before Refresh, which reads its model, its active columns and its
  // engine's schema.
  explicit Subject(Table<T> table) : table_(std::move(table)) { Refresh(); }

  // A new codec for the table's schema now.
  void Refresh() {
    // The codec takes the row model as an argument, so this has to come first. Both sides then
    // work with the same stored types: the codec here and ReferenceRow through rowModel_.
    rowModel_ = withStoredTypes(Model(), Engine());
    // A RecordCodec cannot be copied or assigned, so a new schema means a new object in the
    // pointer. References from Codec() do not survive a Refresh.
    codec_ =
        std::make_unique<RecordCodec>(Model(), rowModel_, table_.ActiveColumns(), Engine().Codec());
  }

  Table<T>& Typed() { return table_; }
  core::Table& Engine() const { return EngineOf(table_); }
  const ModelInfo& Model() const { return table_.Model(); }
  const RecordCodec& Codec() const { return *codec_; }

  // The row bytes the reference conversions give, with `key` in the implicit key
  // column.
  Result<Bytes> ReferenceRow(const T& record, uint64_t key) const {
    Result<core::Row> values = structToFieldValues(record, rowModel_, &table_.ActiveColumns());
    if (!values.ok()) return values.error();
    const ModelInfo& model = Model();
    // Without a key in the record the conversion has no key to put into the row, so it is written
    // into the matching column here, as Encode does with its implicitKey. For the other types the
    // key argument is not used.
    if (!model.PKInStruct) {
      const Bytes key_column = core::util::ToBytes(model.AllFields[model.PKIndex].ColName);
      for (core::FieldValue& v : *values) {
        if (v.FieldName == key_column) v.Value = key;
      }
    }
    return Engine().Codec().serializeRow(*values);
  }

  // `filler` with the values of `row` written over it, by the reference.
  T ReferenceRecord(std::span<const uint8_t> row, T filler) const {
    // The filler is taken by value, so the caller can hand the same one to the codec and to the
    // reference. If the row does not decode, the failure is recorded and the filler comes back
    // unchanged.
    Result<core::Row> decoded = Engine().Codec().deserializeRow(row);
    EXPECT_QUOR_OK(decoded);
    if (decoded.ok()) {
      Status filled = fieldValuesToStruct(*decoded, Model(), &filler);
      EXPECT_QUOR_OK(filled);
    }
    return filler;
  }
  // The same by the codec.
  T CodecRecord(std::span<const uint8_t> row, T filler) const {
    Status decoded = codec_->Decode(row, RecordRefOf(filler));
    EXPECT_QUOR_OK(decoded);
    return filler;
  }

  // The row bytes of every stored row, in key order.
  std::vector<Bytes> StoredRows() const {
    // Rows are collected as raw bytes, with the version byte in front, because the codec and the
    // reference must each decode the same input themselves.
    std::vector<Bytes> rows;
    Status scanned = Engine().Query().scanStoredRows([&](std::span<const uint8_t> row) {
      rows.emplace_back(row.begin(), row.end());
      return Result<bool>(true);
    });
    EXPECT_QUOR_OK(scanned);
    return rows;
  }

 private:
  Table<T> table_;
  ModelInfo rowModel_;
  std::unique_ptr<RecordCodec> codec_;
};

template <class T>
class RecordCodecTest : public quor::testing::TypedDbTest {};

using RecordTypes =
    ::testing::Types<IntWidths, FloatWidths, Sequences, WrongKinds, Embedding, KeyLess, Reading>;
// Each typed test below runs once for each of these seven types, so its body has to hold for
// keyless records and for WrongKinds too.
TYPED_TEST_SUITE(RecordCodecTest, RecordTypes);

TYPED_TEST(RecordCodecTest, WritesAndReadsWhatTheReferenceDoes) {
  using T = TypeParam;
  // The base class depends on T, so the compiler needs both this-> and the word template to read
  // Use<T> as a member template.
  std::optional<Table<T>> table = this->template Use<T>("t");
  ASSERT_TRUE(table);
  Subject<T> subject(std::move(*table));
  // Encode requires a write plan. This holds for WrongKinds as well: its values are refused one by
  // one while encoding, not when the codec is built.
  ASSERT_TRUE(subject.Codec().CanEncode());
  Values values(::quor::core::testing::TestSeed(20261218));
  // Shared by all rounds on purpose: the buffer still holds bytes of an earlier row, so anything
  // Encode fails to overwrite shows in the byte comparison.
  Bytes row;
  int encoded = 0;
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    // About 30 percent of the records are wholly tame, and in the rest each field is wild with 8
    // percent. IntWidths has 37 fields besides its base, so at 8 percent each fewer than one
    // record in twenty would be wholly tame; the tame share, about 90 of 300, keeps enough rows
    // encodable.
    const T record = RandomRecord<T>(values, values.Chance(30) ? 0 : 8);
    const uint64_t key = i + 1;
    EXPECT_EQ(subject.Codec().KeyOf(ConstRecordRefOf(record)), getPKValue(record, subject.Model()));
    // Two copies, so that each way of setting the key starts from the same record. The comparison
    // covers all fields and would also show a key written to the wrong place.
    T keyed = record;
    T keyed_by_reference = record;
    subject.Codec().SetKey(RecordRefOf(keyed), key);
    setPKValue(keyed_by_reference, subject.Model(), key);
    EXPECT_EQ(ValuesOf(keyed), ValuesOf(keyed_by_reference));
    Result<Bytes> want = subject.ReferenceRow(record, key);
    Status got = subject.Codec().Encode(ConstRecordRefOf(record), key, row);
    // One comparison covers both outcomes: success is the empty text, so a codec that accepts what
    // the reference refuses fails here as surely as one with another message.
    ASSERT_EQ(Failure(got), want.ok() ? "" : want.error().Message());
    if (!want.ok()) {
      // Equal texts do not prove equal error classes, and callers test with Is, so the two classes
      // are compared as well.
      EXPECT_EQ(Is(got.error(), ErrValueDoesNotFit), Is(want.error(), ErrValueDoesNotFit));
      EXPECT_EQ(Is(got.error(), ErrValueKind), Is(want.error(), ErrValueKind));
      continue;
    }
    ++encoded;
    ASSERT_EQ(row, *want);
    // Read back over another record, so that fields a row leaves alone show.
    const T filler = RandomRecord<T>(values, 50);
    // Both decode the reference's bytes over the same filler, so a difference can only come from
    // reading.
    EXPECT_EQ(ValuesOf(subject.CodecRecord(*want, filler)),
              ValuesOf(subject.ReferenceRecord(*want, filler)));
  }
  // WrongKinds is expected to encode nothing. For the others this guards against a test that
  // passes because nearly all rounds ended at the error comparison.
  if (!std::is_same_v<T, WrongKinds>) {
    EXPECT_GT(encoded, 30) << "most records were refused";
  }
}

TYPED_TEST(RecordCodecTest, TypedReadsGiveWhatDecodingTheRowsGives) {
  using T = TypeParam;
  std::optional<Table<T>> table = this->template Use<T>("t");
  ASSERT_TRUE(table);
  Subject<T> subject(std::move(*table));
  Values values(::quor::core::testing::TestSeed(1812));
  for (int i = 0; i < 120; ++i) {
    T record = RandomRecord<T>(values, 0);
    // Random tame keys lie in 0 to 99, so 120 inserts would be bound to repeat one. Key 0 is used
    // instead, and the row count checked below shows that each insert got a row of its own.
    if (subject.Model().PKInStruct) setPKValue(record, subject.Model(), 0);
    Status inserted = subject.Typed().Insert(record);
    // The first insert must already fail, and with no rows there is nothing to read, so the test
    // ends here for this type.
    if (std::is_same_v<T, WrongKinds>) {
      ASSERT_FALSE(inserted.ok());
      return;
    }
    ASSERT_QUOR_OK(inserted);
  }
  const std::vector<Bytes> rows = subject.StoredRows();
  ASSERT_EQ(rows.size(), 120u);
  std::vector<std::vector<TaggedValue>> want;
  // Queries build fresh records, so the expected ones are decoded over T{} and not over a random
  // filler.
  for (const Bytes& row : rows) want.push_back(ValuesOf(subject.ReferenceRecord(row, T{})));

  std::vector<std::vector<TaggedValue>> all;
  for (const T& r : Must(subject.Typed().Query().All())) all.push_back(ValuesOf(r));
  EXPECT_EQ(all, want) << "All";
  std::vector<std::vector<TaggedValue>> each;
  ASSERT_QUOR_OK(subject.Typed().Query().Each([&](T&& r) {
    each.push_back(ValuesOf(r));
    // The record is stored before the answer is given, so the 50th call returns 50 < 50, false,
    // and exactly 50 records are seen.
    return each.size() < 50;
  }));
  EXPECT_EQ(each, std::vector<std::vector<TaggedValue>>(want.begin(), want.begin() + 50))
      << "Each stops when asked";
  for (size_t i : {size_t{0}, rows.size() / 2, rows.size() - 1}) {
    // Byte 0 of a row is its schema version and the key follows as eight big-endian bytes. Reading
    // it from the row works for KeyLess too, whose records do not show their key.
    const uint64_t pk = core::util::LoadBE64(rows[i].data() + 1);
    EXPECT_EQ(ValuesOf(Must(subject.Typed().Find(pk))), want[i]) << "Find " << pk;
  }
  // Sorted in memory: the last column of the model, descending, then paged.
  const std::string last = subject.Model().AllFields.back().Name;
  // Of 120 rows this skips 7 and keeps 40, the 8th to the 47th in order. The last column is a bool
  // for IntWidths and KeyLess, so ties are many and both paths must also agree on the order among
  // equals.
  auto sorted = subject.Typed().Query().OrderBy(last, true).Offset(7).Limit(40);
  // Taken from the same built query, so order, offset and limit are shared and only the way rows
  // become records differs.
  core::Query reference = EngineOf(sorted);
  std::vector<std::vector<TaggedValue>> sorted_want;
  for (const core::Row& row : Must(reference.Rows())) {
    T r{};
    ASSERT_QUOR_OK(fieldValuesToStruct(row, subject.Model(), &r));
    sorted_want.push_back(ValuesOf(r));
  }
  std::vector<std::vector<TaggedValue>> sorted_got;
  for (const T& r : Must(sorted.All())) sorted_got.push_back(ValuesOf(r));
  EXPECT_EQ(sorted_got, sorted_want) << "ordered by " << last;
  // Keeps the comparison above from passing on two results that are equally short.
  EXPECT_EQ(sorted_got.size(), 40u);
}

// ---- rows of older schema versions --------------------------------------------

// One table, opened by three record types in turn: V2 drops B and adds D, V3
// drops C, revives B and adds E.
struct V1 {
  BaseModel Base{};
  int32_t A{};
  std::string B;
  int64_t C{};
};
struct V2 {
  BaseModel Base{};
  int32_t A{};
  int64_t C{};
  std::vector<uint8_t> D;
};
struct V3 {
  BaseModel Base{};
  int32_t A{};
  std::string B;
  std::vector<uint8_t> D;
  double E{};
};

}  // namespace
}  // namespace quor

template <>
struct quor::Describe<quor::V1> {
  static RecordDescription Get() {
    using R = quor::V1;
    return DescribeRecord<R>("V1", Embed(&R::Base), Field("A", &R::A), Field("B", &R::B, "16byte"),
                             Field("C", &R::C));
  }
};
template <>
struct quor::Describe<quor::V2> {
  static RecordDescription Get() {
    using R = quor::V2;
    return DescribeRecord<R>("V2", Embed(&R::Base), Field("A", &R::A), Field("C", &R::C),
                             Field("D", &R::D, "32byte"));
  }
};
template <>
struct quor::Describe<quor::V3> {
  static RecordDescription Get() {
    using R = quor::V3;
    // B has the same width tag as in V1, so the column comes back with the type it had before it
    // was dropped.
    return DescribeRecord<R>("V3", Embed(&R::Base), Field("A", &R::A), Field("B", &R::B, "16byte"),
                             Field("D", &R::D, "32byte"), Field("E", &R::E, "8byte"));
  }
};

namespace quor {
namespace {

class RecordCodecVersionsTest : public quor::testing::TypedDbTest {
 protected:
  template <DescribedRecord T>
  void InsertSome(Subject<T>& subject, Values& values, int n) {
    // An ASSERT in a helper leaves only the helper, so after a failed insert the test itself goes
    // on with fewer rows.
    for (int i = 0; i < n; ++i) {
      T record = RandomRecord<T>(values, 0);
      record.Base.ID = 0;
      ASSERT_QUOR_OK(subject.Typed().Insert(record));
    }
  }
  // Every stored row read by T's codec and by the reference, over a random filler.
  template <DescribedRecord T>
  void ExpectSameReads(Subject<T>& subject, Values& values) {
    // The table may have gained versions since the Subject was made. A codec built now knows them
    // all, so its Decode can be tried on each stored row.
    subject.Refresh();
    const std::vector<Bytes> rows = subject.StoredRows();
    std::vector<std::vector<TaggedValue>> want;
    for (const Bytes& row : rows) {
      // The cast makes the version print as a number; a plain uint8_t would print as a character.
      SCOPED_TRACE(::testing::Message() << "version " << unsigned{row[0]});
      const T filler = RandomRecord<T>(values, 0);
      EXPECT_EQ(ValuesOf(subject.CodecRecord(row, filler)),
                ValuesOf(subject.ReferenceRecord(row, filler)));
      // Decoded a second time over T{}, since All() knows nothing of the filler used just above.
      want.push_back(ValuesOf(subject.ReferenceRecord(row, T{})));
    }
    // The typed table reads through its own codec while the schema is the one it
    // opened, and through the reference path after a later change.
    std::vector<std::vector<TaggedValue>> all;
    for (const T& r : Must(subject.Typed().Query().All())) all.push_back(ValuesOf(r));
    EXPECT_EQ(all, want);
  }
};

TEST_F(RecordCodecVersionsTest, RowsOfEveryVersionReadAsTheReferenceReadsThem) {
  Values values(::quor::core::testing::TestSeed(333));
  std::optional<Table<V1>> t1 = Use<V1>("t");
  ASSERT_TRUE(t1);
  // The Subject takes over the handle, which keeps V1 open while V2 and V3 change the same table.
  // The later insert and reads through v1 depend on that.
  Subject<V1> v1(std::move(*t1));
  InsertSome(v1, values, 20);
  std::optional<Table<V2>> t2 = Use<V2>("t");
  ASSERT_TRUE(t2);
  Subject<V2> v2(std::move(*t2));
  ASSERT_EQ(v2.Typed().Changes().Dropped, std::vector<std::string>{"B"});
  InsertSome(v2, values, 20);
  std::optional<Table<V3>> t3 = Use<V3>("t");
  ASSERT_TRUE(t3);
  Subject<V3> v3(std::move(*t3));
  ASSERT_EQ(v3.Typed().Changes().Added, (std::vector<std::string>{"B", "E"}));
  InsertSome(v3, values, 20);
  // The V1 handle's codec no longer fits the table: its insert takes the
  // reference path and writes a row of the active version.
  InsertSome(v1, values, 5);

  std::set<unsigned> versions;
  for (const Bytes& row : v3.StoredRows()) versions.insert(row[0]);
  // Three batches under three schemas give three version bytes among the 65 rows. The late V1
  // insert adds none, which shows that it wrote under the version already active.
  EXPECT_EQ(versions.size(), 3u);
  {
    SCOPED_TRACE("V1");
    // Each type reads rows both older and newer than its own opening: V1 meets rows written after
    // B was dropped and rows written after C was, so fields without a slot occur in both
    // directions.
    ExpectSameReads(v1, values);
  }
  {
    SCOPED_TRACE("V2");
    ExpectSameReads(v2, values);
  }
  {
    SCOPED_TRACE("V3");
    ExpectSameReads(v3, values);
  }
}

}  // namespace
}  // namespace quor
