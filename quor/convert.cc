/*
 * Converts between records, reached through their field descriptions, and the values of a stored
 * row. On the way in, structToFieldValues finds each column's field with findField and fits its
 * value to the column type with normalizeValue. On the way out, fieldValuesToStruct matches values
 * to columns by name, and setFieldFromValue picks the setter for the value's type. Integers pass
 * through both ways as 64-bit patterns, cut to their low bits at the end. A value that does not
 * suit its target becomes zero or empty, or leaves the field alone, rather than raising an error.
 */
#include "quor/convert.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace quor {
namespace {

using core::TaggedValue;
using core::util::Bytes;

// On IEEE 754 platforms narrowing a double to float rounds to nearest and
// overflows to infinity, which is the float32 rule we want.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

// 2^63 is exact as a double while 2^63 - 1 is not, so range tests compare with `<` against this
// value.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr uint64_t kBit63 = uint64_t{1} << 63;

// f truncated toward zero as a signed 64-bit pattern; NaN and values outside the
// signed range give 0x8000000000000000.
uint64_t truncToInt64Pattern(double f) {
  // Written as a negated range test because NaN fails every comparison and so lands here too.
  // Casting a value outside the range to int64_t would be undefined behaviour. In range, -1.5
  // becomes -1, the pattern 0xFFFFFFFFFFFFFFFF.
  if (!(f >= -kTwoPow63 && f < kTwoPow63)) return kBit63;
  return static_cast<uint64_t>(static_cast<int64_t>(f));
}

// Below 2^63 a float converts as a signed number; from 2^63 on as (f - 2^63) with
// bit 63 set. NaN and values from 2^64 on give 0x8000000000000000.
uint64_t floatToUint64(double f) {
  // The negation sends NaN to truncToInt64Pattern, which gives kBit63 for it. Negative values go
  // there as well and keep their two's complement pattern.
  if (!(f >= kTwoPow63)) return truncToInt64Pattern(f);
  double rest = f - kTwoPow63;  // exact: f and 2^63 share their exponent range
  if (!(rest < kTwoPow63)) return kBit63;
  // `rest` is below 2^63, so its bit 63 is clear and the OR adds 2^63 back: for f = 2^63 + 2048,
  // rest is 2048 and the result 0x8000000000000800.
  return static_cast<uint64_t>(static_cast<int64_t>(rest)) | kBit63;
}

// The value of an integer kind holding the low bits of `pattern`; nothing for
// other kinds.
std::optional<TaggedValue> integerOfKind(NativeKind kind, uint64_t pattern) {
  // The value's C++ type follows the kind's width and sign. Higher bits are dropped without an
  // error: pattern 300 gives 44 for Uint8, and 200 gives -56 for Int8.
  switch (kind) {
    case NativeKind::Int:
    case NativeKind::Int64:
      return TaggedValue(static_cast<int64_t>(pattern));
    case NativeKind::Int8:
      return TaggedValue(static_cast<int8_t>(pattern));
    case NativeKind::Int16:
      return TaggedValue(static_cast<int16_t>(pattern));
    case NativeKind::Int32:
      return TaggedValue(static_cast<int32_t>(pattern));
    case NativeKind::Uint:
    case NativeKind::Uint64:
    case NativeKind::Uintptr:
      return TaggedValue(pattern);
    case NativeKind::Uint8:
      return TaggedValue(static_cast<uint8_t>(pattern));
    case NativeKind::Uint16:
      return TaggedValue(static_cast<uint16_t>(pattern));
    case NativeKind::Uint32:
      return TaggedValue(static_cast<uint32_t>(pattern));
    default:
      return std::nullopt;
  }
}

bool isSignedIntKind(NativeKind kind) {
  return kind == NativeKind::Int || kind == NativeKind::Int8 || kind == NativeKind::Int16 ||
         kind == NativeKind::Int32 || kind == NativeKind::Int64;
}

template <class V>
inline constexpr bool kIsSignedInt = std::is_integral_v<V>&& std::is_signed_v<V>;
template <class V>
inline constexpr bool kIsUnsignedInt = std::is_integral_v<V>&& std::is_unsigned_v<V>;

// ---- field lookup --------------------------------------------------------------

// Written once for read-only (const void*) and writable (void*) instances.
template <class Ptr>
struct Located {
  // Record is the instance that directly holds Field, which may be an embedded one and not the
  // record the search began with.
  const FieldDescription* Field;
  Ptr Record;
};

// Null when the field has no accessor for this kind of pointer or the accessor gives null; callers
// then pass over the embedded record.
template <class Ptr>
Ptr innerOf(const FieldDescription& field, Ptr record) {
  if constexpr (std::is_same_v<Ptr, void*>) {
    return field.MutableInner ? field.MutableInner(record) : nullptr;
  } else {
    return field.Inner ? field.Inner(record) : nullptr;
  }
}

// The RecordType test matters, as callers go on to dereference it.
bool isEmbeddedRecord(const FieldDescription& field) {
  return field.Embedded && field.Kind == NativeKind::Record && field.RecordType != nullptr;
}

// The unique field of that name at the shallowest depth that has one; nullopt when
// there is none or that depth has two.
template <class Ptr>
std::optional<Located<Ptr>> findShallowest(const RecordDescription& record_type, Ptr record,
                                           std::string_view name) {
  // Searches breadth first: `level` holds the records at one depth, each type paired with its
  // instance, and `deeper` collects those embedded in them.
  std::vector<std::pair<const RecordDescription*, Ptr>> level = {{&record_type, record}};
  while (!level.empty()) {
    std::vector<std::pair<const RecordDescription*, Ptr>> deeper;
    std::optional<Located<Ptr>> match;
    int matches = 0;
    for (const auto& [type, instance] : level) {
      for (const FieldDescription& field : type->Fields) {
        if (field.Name == name) {
          ++matches;
          match = Located<Ptr>{&field, instance};
        }
        // An embedded record can match by its own name and still be searched for deeper fields.
        if (!isEmbeddedRecord(field)) continue;
        if (Ptr inner = innerOf(field, instance))
          deeper.emplace_back(field.RecordType.get(), inner);
      }
    }
    // Decided only after the whole level is scanned, since a second match may come from a later
    // record. The next depth is tried only when this one has no match, so an outer field hides
    // embedded ones of its name.
    if (matches == 1) return match;
    if (matches > 1) return std::nullopt;
    level = std::move(deeper);
  }
  return std::nullopt;
}

// Tries findShallowest, then each embedded record in order of declaration. The second step settles
// names that are ambiguous there: if embedded A and B both have "Name" and the outer record has
// none, the first search gives nothing and the loop returns the field of whichever is declared
// first.
template <class Ptr>
std::optional<Located<Ptr>> findFieldIn(const RecordDescription& record_type, Ptr record,
                                        std::string_view name) {
  if (auto found = findShallowest(record_type, record, name)) return found;
  for (const FieldDescription& field : record_type.Fields) {
    if (!isEmbeddedRecord(field)) continue;
    Ptr inner = innerOf(field, record);
    if (inner == nullptr) continue;
    const RecordDescription& embedded = *field.RecordType;
    // In these model records only the direct fields are compared; other embedded records are
    // searched recursively.
    if (IsBaseModel(embedded) || IsTimeSeriesModel(embedded)) {
      for (const FieldDescription& model_field : embedded.Fields) {
        if (model_field.Name == name) return Located<Ptr>{&model_field, inner};
      }
    } else if (auto found = findFieldIn(embedded, inner, name)) {
      return found;
    }
  }
  return std::nullopt;
}

bool refersToRecord(const RecordDescription* description, const void* instance) {
  return description != nullptr && description->Kind == NativeKind::Record && instance != nullptr;
}

// The implicit key column is filled by the table, never from or into a field.
bool isImplicitKey(const ModelInfo& model, size_t position) {
  // A negative PKIndex turns into a huge size_t and so matches no position.
  return !model.PKInStruct && position == static_cast<size_t>(model.PKIndex);
}

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// ---- record <-> row values -------------------------------------------------------

Result<core::Row> structToFieldValues(ConstRecordRef obj, const ModelInfo& model,
                                      const ColumnSet* activeColumns) {
  if (!refersToRecord(obj.Description, obj.Instance)) {
    const char* kind = obj.Description == nullptr || obj.Instance == nullptr
                           ? "invalid"
                           : NativeKindName(obj.Description->Kind);
    return Error::Format("quor: expected struct, got %s", kind);
  }
  core::Row values;
  for (size_t i = 0; i < model.AllFields.size(); ++i) {
    const FieldDef& fd = model.AllFields[i];
    // A null activeColumns means all columns; otherwise columns outside the set are left out of
    // the row.
    if (activeColumns != nullptr && !activeColumns->contains(fd.ColName)) continue;
    // Zero stays in place for the implicit key and for a column whose field is not found, so each
    // selected column still has an entry.
    TaggedValue value = zeroValue(fd.FieldType);
    if (!isImplicitKey(model, i)) {
      // The field is looked up by fd.Name, but the row entry is stored under fd.ColName; the two
      // may differ.
      if (auto field = findField(obj, fd.Name)) value = normalizeValue(field->Get(), fd);
    }
    values.push_back({core::util::ToBytes(fd.ColName), std::move(value)});
  }
  return values;
}

Status fieldValuesToStruct(const core::Row& values, const ModelInfo& model, RecordRef obj) {
  if (!refersToRecord(obj.Description, obj.Instance)) {
    return Error::New("quor: obj must be a pointer to struct");
  }
  // The pointers refer into `values`, which outlives the map. If a name occurs twice, the last
  // value wins.
  std::unordered_map<std::string, const TaggedValue*> by_name;
  for (const core::FieldValue& value : values) by_name[textOf(value.FieldName)] = &value.Value;

  for (size_t i = 0; i < model.AllFields.size(); ++i) {
    const FieldDef& fd = model.AllFields[i];
    if (isImplicitKey(model, i)) continue;
    auto value = by_name.find(fd.ColName);
    // A column absent from the row leaves its field as it was, so a partial row can be read into a
    // filled record.
    if (value == by_name.end()) continue;
    std::optional<FieldRef> field = findField(obj, fd.Name);
    if (!field || !field->CanSet()) continue;
    if (Status set = setFieldFromValue(*field, *value->second); !set.ok()) {
      return Error::Wrapf(set.error(), "quor: set field %s: ", fd.Name.c_str());
    }
  }
  return core::OkStatus();
}

std::optional<ConstFieldRef> findField(ConstRecordRef obj, std::string_view name) {
  if (!refersToRecord(obj.Description, obj.Instance)) return std::nullopt;
  auto found = findFieldIn<const void*>(*obj.Description, obj.Instance, name);
  if (!found) return std::nullopt;
  return ConstFieldRef{found->Field, found->Record};
}

// Goes through MutableInner where the const overload uses Inner, so an embedded record without
// MutableInner can be read but not reached for writing.
std::optional<FieldRef> findField(RecordRef obj, std::string_view name) {
  if (!refersToRecord(obj.Description, obj.Instance)) return std::nullopt;
  auto found = findFieldIn<void*>(*obj.Description, obj.Instance, name);
  if (!found) return std::nullopt;
  return FieldRef{found->Field, found->Record};
}

// ---- values for the row layer ----------------------------------------------------

TaggedValue normalizeValue(const TaggedValue& value, const FieldDef& fd) {
  // Numbers are reduced to the column's low bits, and the sign of the stored type need not match
  // the field's. A uint32_t of 3000000000 in a 4-byte column is kept as -1294967296, and
  // setIntField gets 3000000000 back from the same 32 bits.
  switch (fd.FieldType) {
    case core::FieldType_1byte:
      return static_cast<uint8_t>(toUint64(value));
    case core::FieldType_2byte:
      return static_cast<int16_t>(toUint64(value));
    case core::FieldType_4byte:
      return static_cast<int32_t>(toUint64(value));
    case core::FieldType_8byte:
      return toUint64(value);
    case core::FieldType_16byte:
    case core::FieldType_32byte:
    case core::FieldType_64byte:
    case core::FieldType_128byte:
    case core::FieldType_256byte:
      return toFixedBytes(value, core::GetSize(fd.FieldType));
    case core::FieldType_Dynamicbyte:
      if (const auto* bytes = std::get_if<Bytes>(&value)) return *bytes;
      if (const auto* text = std::get_if<std::string>(&value)) return core::util::ToBytes(*text);
      // Values that are neither bytes nor text become empty here, without an error.
      return Bytes{};
    default:
      return value;
  }
}

TaggedValue zeroValue(core::FieldType type) {
  switch (type) {
    case core::FieldType_1byte:
      return uint8_t{0};
    case core::FieldType_2byte:
      return int16_t{0};
    case core::FieldType_4byte:
      return int32_t{0};
    case core::FieldType_8byte:
      return uint64_t{0};
    default: {
      uint16_t size = core::GetSize(type);
      // A type whose GetSize is 0 gets 12 zero bytes; the others get their full size.
      return Bytes(size == 0 ? 12 : size, 0);
    }
  }
}

uint64_t toUint64(const TaggedValue& value) {
  return std::visit(
      [](const auto& v) -> uint64_t {
        using V = std::decay_t<decltype(v)>;
        if constexpr (kIsSignedInt<V>) {
          // Widening through int64_t extends the sign: an int8_t of -1 gives 0xFFFFFFFFFFFFFFFF,
          // so its low bits are right for every width.
          return static_cast<uint64_t>(static_cast<int64_t>(v));
        } else if constexpr (kIsUnsignedInt<V>) {
          return static_cast<uint64_t>(v);
        } else if constexpr (std::is_floating_point_v<V>) {
          return floatToUint64(static_cast<double>(v));
        } else {
          // Text, bytes and an absent value have no number and count as 0.
          return 0;
        }
      },
      value);
}

Bytes toFixedBytes(const TaggedValue& value, size_t size) {
  // Starts as zeros, so short input is padded at the end and long input is cut: "abc" at size 16
  // is three bytes and then 13 zeros. Floating-point and absent values leave it all zero.
  Bytes out(size, 0);
  auto copy_in = [&out](std::span<const uint8_t> bytes) {
    std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
  };
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          copy_in(std::span(reinterpret_cast<const uint8_t*>(v.data()), v.size()));
        } else if constexpr (std::is_same_v<V, Bytes>) {
          copy_in(v);
        } else if constexpr (std::is_integral_v<V>) {
          uint8_t pattern[8];
          // Integers go in as eight big-endian bytes at the front: 1 becomes seven zero bytes,
          // then 01, then the padding.
          core::util::StoreBE64(pattern, toUint64(value));
          copy_in(pattern);
        }
      },
      value);
  return out;
}

// ---- row values -> fields --------------------------------------------------------

Status setFieldFromValue(const FieldRef& target, const TaggedValue& value) {
  // Dispatches on the type of the stored value; the setter then looks at the kind of the field. A
  // pair that does not fit leaves the field unchanged, and the status is still OK.
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          // An absent value keeps what the field already holds.
          return;
        } else if constexpr (kIsSignedInt<V> || std::is_same_v<V, uint8_t> ||
                             std::is_same_v<V, uint64_t>) {
          // uint8_t and uint64_t are what normalizeValue stores for 1-byte and 8-byte columns. The
          // cast keeps all 64 bits, so an unsigned 64-bit field gets its large values back.
          setIntField(target, static_cast<int64_t>(v));
        } else if constexpr (std::is_floating_point_v<V>) {
          setFloatField(target, static_cast<double>(v));
        } else if constexpr (std::is_same_v<V, Bytes>) {
          setBytesField(target, v);
        } else {
          target.Set(value);  // stored only into a field of exactly this kind
        }
      },
      value);
  return core::OkStatus();
}

void setIntField(const FieldRef& target, int64_t v) {
  if (target.Description == nullptr) return;
  NativeKind kind = target.Description->Kind;
  switch (kind) {
    case NativeKind::Bool:
      // Tested on the whole number before narrowing: 256 gives 1, though its low byte is 0.
      target.Set(TaggedValue(static_cast<uint8_t>(v != 0 ? 1 : 0)));
      return;
    case NativeKind::Float32:
      target.Set(TaggedValue(static_cast<float>(v)));
      return;
    case NativeKind::Float64:
      target.Set(TaggedValue(static_cast<double>(v)));
      return;
    default:
      // Text, bytes and record fields get nothing from integerOfKind and stay unchanged.
      if (auto cut = integerOfKind(kind, static_cast<uint64_t>(v))) target.Set(*cut);
      return;
  }
}

void setFloatField(const FieldRef& target, double f) {
  if (target.Description == nullptr) return;
  NativeKind kind = target.Description->Kind;
  switch (kind) {
    case NativeKind::Float32:
      target.Set(TaggedValue(static_cast<float>(f)));
      return;
    case NativeKind::Float64:
      target.Set(TaggedValue(f));
      return;
    default: {
      // The field's sign picks the rule: 1e19 fits a Uint64 field, but in an Int64 field it
      // becomes the lowest int64_t. Narrower kinds take the low bits of the pattern, so NaN gives
      // 0 in an Int32 field.
      uint64_t pattern = isSignedIntKind(kind) ? truncToInt64Pattern(f) : floatToUint64(f);
      if (auto cut = integerOfKind(kind, pattern)) target.Set(*cut);
      return;
    }
  }
}

// Only Bytes and Text fields accept bytes; a field of another kind is left as it is.
void setBytesField(const FieldRef& target, std::span<const uint8_t> bytes) {
  if (target.Description == nullptr) return;
  switch (target.Description->Kind) {
    case NativeKind::Bytes:
      target.Set(TaggedValue(Bytes(bytes.begin(), bytes.end())));
      return;
    case NativeKind::Text:
      target.Set(TaggedValue(core::BytesToString(bytes)));
      return;
    default:
      return;
  }
}

// ---- the key ---------------------------------------------------------------------

namespace {

// Null when the key is implicit or PKIndex lies outside AllFields. The negative test must come
// before the cast to size_t.
const FieldDef* keyColumn(const ModelInfo& model) {
  if (!model.PKInStruct || model.PKIndex < 0) return nullptr;
  if (static_cast<size_t>(model.PKIndex) >= model.AllFields.size()) return nullptr;
  return &model.AllFields[model.PKIndex];
}

}  // namespace

// Returns 0 both for a key of zero and when the record has no key field to read, so a caller
// cannot tell these apart.
uint64_t getPKValue(ConstRecordRef obj, const ModelInfo& model) {
  const FieldDef* key = keyColumn(model);
  if (key == nullptr) return 0;
  auto field = findField(obj, key->Name);
  return field ? toUint64(field->Get()) : 0;
}

// Does nothing when the record has no key field of its own; a key inside an embedded model is
// written in place.
void setPKValue(RecordRef obj, const ModelInfo& model, uint64_t key) {
  const FieldDef* column = keyColumn(model);
  if (column == nullptr) return;
  if (auto field = findField(obj, column->Name)) field->Set(TaggedValue(key));
}

}  // namespace quor
