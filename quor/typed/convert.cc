/*
 * Converts the members of a described record to the values of a table row and back, guided by the
 * column types in the record's model. On the way in, structToFieldValues finds the field of each
 * column, lets checkStorable refuse what the column would not give back, and has normalizeView
 * cast the rest; the check must come first because the cast cuts silently. On the way back,
 * fieldValuesToStruct pairs columns with row entries, and setFieldFromValue picks a setter by the
 * decoded value's kind. Numbers pass between the two sides as 64-bit patterns, built by patternOf
 * and read by integerOfKind. No state is kept between calls.
 */
#include "quor/typed/convert.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quor/core/table/row_value.h"
#include "quor/core/util/format.h"
#include "quor/typed/field_lookup.h"

namespace quor::typed {
namespace {

using core::TaggedValue;
using core::util::Bytes;

// On IEEE 754 platforms narrowing a double to float rounds to nearest and
// overflows to infinity, which is the float32 rule we want.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

// 2^63 is exact as a double while 2^63 - 1 is not (it rounds up to 2^63), so the range tests use
// this as an exclusive upper bound.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr uint64_t kBit63 = uint64_t{1} << 63;

// f truncated toward zero as a signed 64-bit pattern; NaN and values outside the
// signed range give 0x8000000000000000.
uint64_t truncToInt64Pattern(double f) {
  // Written as a negated "in range" test so that NaN, which fails every comparison, is caught too.
  // Casting such a value to int64_t would be undefined behavior.
  if (!(f >= -kTwoPow63 && f < kTwoPow63)) return kBit63;
  return static_cast<uint64_t>(static_cast<int64_t>(f));
}

// Below 2^63 a float converts as a signed number; from 2^63 on as (f - 2^63) with
// bit 63 set. NaN and values from 2^64 on give 0x8000000000000000.
uint64_t floatToUint64(double f) {
  // NaN also takes this branch and gets its 0x8000000000000000 from truncToInt64Pattern. A
  // negative value keeps its two's complement pattern: -3.5 gives that of -3.
  if (!(f >= kTwoPow63)) return truncToInt64Pattern(f);
  double rest = f - kTwoPow63;  // exact: f and 2^63 share their exponent range
  // Catches f from 2^64 on, infinity included. Below that, f = 2^63 + 2048 leaves rest = 2048 and
  // gives 0x8000000000000800.
  if (!(rest < kTwoPow63)) return kBit63;
  return static_cast<uint64_t>(static_cast<int64_t>(rest)) | kBit63;
}

// The value of an integer kind holding the low bits of `pattern`; nothing for
// other kinds.
std::optional<ValueView> integerOfKind(NativeKind kind, uint64_t pattern) {
  // The casts keep the low bits and read them by the kind's own sign: pattern 0x1FF gives -1 for
  // Int8 and 255 for Uint8. Bool is not listed and so yields nothing; setIntField handles it
  // before coming here.
  switch (kind) {
    case NativeKind::Int:
    case NativeKind::Int64:
      return ValueView(static_cast<int64_t>(pattern));
    case NativeKind::Int8:
      return ValueView(static_cast<int8_t>(pattern));
    case NativeKind::Int16:
      return ValueView(static_cast<int16_t>(pattern));
    case NativeKind::Int32:
      return ValueView(static_cast<int32_t>(pattern));
    case NativeKind::Uint:
    case NativeKind::Uint64:
    case NativeKind::Uintptr:
      return ValueView(pattern);
    case NativeKind::Uint8:
      return ValueView(static_cast<uint8_t>(pattern));
    case NativeKind::Uint16:
      return ValueView(static_cast<uint16_t>(pattern));
    case NativeKind::Uint32:
      return ValueView(static_cast<uint32_t>(pattern));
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

// toUint64 for a view.
uint64_t patternOf(const ValueView& value) {
  return std::visit(
      [](const auto& v) -> uint64_t {
        using V = std::decay_t<decltype(v)>;
        // The path through int64_t sign-extends, so int8_t -1 becomes 0xFFFFFFFFFFFFFFFF.
        // checkInteger depends on this to get the value back from the pattern.
        if constexpr (kIsSignedInt<V>) {
          return static_cast<uint64_t>(static_cast<int64_t>(v));
        } else if constexpr (kIsUnsignedInt<V>) {
          return static_cast<uint64_t>(v);
        } else if constexpr (std::is_floating_point_v<V>) {
          return floatToUint64(static_cast<double>(v));
        } else {
          return 0;
        }
      },
      value);
}

bool isByteColumn(core::FieldType type) {
  // Relies on the byte types having consecutive codes from FieldType_16byte up to
  // FieldType_Dynamicbyte.
  return type >= core::FieldType_16byte && type <= core::FieldType_Dynamicbyte;
}

// The bytes a byte column takes from `value`, before it is zero-filled or cut to
// the column's width: a text's or byte sequence's own bytes; an integer's 64-bit
// pattern, big-endian, written into `pattern`, except for a dynamic column, which
// takes nothing from a number; nothing from any other value.
std::span<const uint8_t> columnBytesOf(const ValueView& value, bool dynamic,
                                       uint8_t (&pattern)[8]) {
  // The span returned points either into the memory `value` refers to or into the caller's
  // `pattern`, so it must not outlive either one.
  return std::visit(
      [&](const auto& v) -> std::span<const uint8_t> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string_view>) {
          return {reinterpret_cast<const uint8_t*>(v.data()), v.size()};
        } else if constexpr (std::is_same_v<V, std::span<const uint8_t>>) {
          return v;
        } else if constexpr (std::is_integral_v<V>) {
          if (dynamic) return {};
          // All 8 bytes are written whatever the integer's own width: 258 becomes 00 00 00 00 00
          // 00 01 02, and int16_t -2 becomes FF seven times, then FE.
          core::util::StoreBE64(pattern, patternOf(value));
          return pattern;
        } else {
          return {};
        }
      },
      value);
}

// `size` bytes: columnBytesOf a fixed-width column, zero-filled or cut.
Bytes fixedBytesOf(const ValueView& value, size_t size) {
  // Left uninitialized on purpose of cost alone: it is read only through the span, which covers it
  // only after columnBytesOf has filled it.
  uint8_t pattern[8];
  const std::span<const uint8_t> bytes = columnBytesOf(value, false, pattern);
  Bytes out(size, 0);
  // The smaller size bounds the copy: a short source leaves the zeros of `out` behind it, a long
  // one is cut at the end. Cutting an integer therefore drops its low bytes: 258 in 4 bytes gives
  // four zeros.
  std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
  return out;
}

// normalizeValue for a view.
TaggedValue normalizeView(const ValueView& value, const FieldDef& fd) {
  // Each case returns the exact C++ type that stands for the column type in a row value, so the
  // casts choose the kind as well as the width. Excess bits are dropped without an error: 300
  // becomes 44 in a 1-byte column, 40000 becomes -25536 in a 2-byte one.
  switch (fd.FieldType) {
    case core::FieldType_1byte:
      return static_cast<uint8_t>(patternOf(value));
    case core::FieldType_2byte:
      return static_cast<int16_t>(patternOf(value));
    case core::FieldType_4byte:
      return static_cast<int32_t>(patternOf(value));
    case core::FieldType_8byte:
      return patternOf(value);
    case core::FieldType_16byte:
    case core::FieldType_32byte:
    case core::FieldType_64byte:
    case core::FieldType_128byte:
    case core::FieldType_256byte:
      return fixedBytesOf(value, core::GetSize(fd.FieldType));
    case core::FieldType_Dynamicbyte: {
      uint8_t pattern[8];
      const std::span<const uint8_t> bytes = columnBytesOf(value, true, pattern);
      // Copied into an owning byte string because the span only borrows its bytes. Nothing is
      // zero-filled or cut here, so the length stays that of the source.
      return Bytes(bytes.begin(), bytes.end());
    }
    default:
      return ValueOf(value);
  }
}

// ---- what a column can hold as given ---------------------------------------------

// The width and signedness of an integer: a field's member, or what a column
// gives back (types 2 and 3 are signed; type 1 reads back as 0 to 255; type 4 as
// the whole 64-bit pattern, which a float field reads as a signed number).
struct IntShape {
  unsigned Width;  // bytes
  bool Signed;
};

// An empty result means the kind has no integer range to check. Bool counts as one unsigned byte,
// the form in which setIntField assigns it.
std::optional<IntShape> fieldShape(NativeKind kind) {
  switch (kind) {
    case NativeKind::Bool:
    case NativeKind::Uint8:
      return IntShape{1, false};
    case NativeKind::Int8:
      return IntShape{1, true};
    case NativeKind::Int16:
      return IntShape{2, true};
    case NativeKind::Uint16:
      return IntShape{2, false};
    case NativeKind::Int32:
      return IntShape{4, true};
    case NativeKind::Uint32:
      return IntShape{4, false};
    case NativeKind::Int:
    case NativeKind::Int64:
      return IntShape{8, true};
    case NativeKind::Uint:
    case NativeKind::Uint64:
    case NativeKind::Uintptr:
      return IntShape{8, false};
    default:
      return std::nullopt;
  }
}

// The signed shape of the 8-byte column matters for floats only: checkFloat takes its range from
// here, while integerRange finds no integer field wider than 8 bytes and returns the field's own
// range.
IntShape columnShape(core::FieldType type) {
  switch (type) {
    case core::FieldType_1byte:
      return {1, false};
    case core::FieldType_2byte:
      return {2, true};
    case core::FieldType_4byte:
      return {4, true};
    default:
      return {8, true};
  }
}

// Inclusive bounds; Lo is never above 0 and Hi never below it.
struct IntRange {
  int64_t Lo;
  uint64_t Hi;
};

IntRange rangeOf(IntShape shape) {
  const unsigned bits = shape.Width * 8;
  if (shape.Signed) {
    // For 64 bits top is 2^63, which int64_t cannot hold, so Lo is built from top - 1, which it
    // can. With 16 bits: top = 32768, Lo = -32767 - 1 = -32768, Hi = 32767.
    const uint64_t top = uint64_t{1} << (bits - 1);
    return {static_cast<int64_t>(-static_cast<int64_t>(top - 1) - 1), top - 1};
  }
  // Shifting a 64-bit value by 64 is undefined, hence the separate case for the full width.
  return {0, bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1};
}

// The values of an integer field its column gives back unchanged. A column at
// least as wide as the field keeps every value: reading back restores the
// field's own bytes. A narrower one keeps what it reads back as, within the
// field's range.
IntRange integerRange(IntShape field, core::FieldType type) {
  const IntRange own = rangeOf(field);
  const IntShape column = columnShape(type);
  // Equal width is enough even when the signs differ: an Int8 field's -1 is stored as 255 in a
  // 1-byte column and is cut back to -1 on reading.
  if (field.Width <= column.Width) return own;
  const IntRange held = rangeOf(column);
  // Both bounds take the tighter side. A Uint32 field in a 2-byte column gets 0 to 32767: the low
  // end from the field, the high end from the signed column. An Int16 field in a 1-byte column
  // gets 0 to 255.
  return {std::max(own.Lo, held.Lo), std::min(own.Hi, held.Hi)};
}

bool isIntegerColumn(core::FieldType type) {
  return type >= core::FieldType_1byte && type <= core::FieldType_8byte;
}

// Tries rising precisions until the text parses back to the same double, so 0.1 prints as 0.1 and
// 1234567 needs the second try, with 7 digits.
std::string shortestDouble(double f) {
  for (int precision = 6; precision < 17; ++precision) {
    std::string text = core::util::Format("%.*g", precision, f);
    if (std::strtod(text.c_str(), nullptr) == f) return text;
  }
  // Seventeen significant digits identify any finite double. NaN ends up here as well, since it
  // never compares equal to itself in the loop.
  return core::util::Format("%.17g", f);
}

// The start of every message: the field, its kind, and its column when that has
// a name of its own.
std::string fieldLabel(const FieldDef& fd) {
  std::string label = "field " + fd.Name + " (" + NativeKindName(fd.NativeKind);
  if (fd.ColName != fd.Name) label += ", column " + fd.ColName;
  return label + ")";
}

std::string columnWidth(core::FieldType type) {
  return std::to_string(core::getFieldSize(type)) + "-byte";
}

Error doesNotFit(const FieldDef& fd, const std::string& why) {
  // The format ends in ": " because the text of the wrapped error follows it.
  return Error::Wrapf(ErrValueDoesNotFit, "%s: %s: ", fieldLabel(fd).c_str(), why.c_str());
}

// `value` comes with its article and `column` without one, giving for example "a text cannot be
// stored in its 4-byte integer column".
Error wrongKind(const FieldDef& fd, const char* value, const char* column) {
  return Error::Wrapf(core::ErrValueKind,
                      "%s: %s cannot be stored in its %s %s column: ", fieldLabel(fd).c_str(),
                      value, columnWidth(fd.FieldType).c_str(), column);
}

Status checkInteger(const ValueView& value, const FieldDef& fd) {
  std::optional<IntShape> shape = fieldShape(fd.NativeKind);
  if (!shape) return core::OkStatus();  // a hand-built value: stored by its pattern
  const IntRange range = integerRange(*shape, fd.FieldType);
  // toUint64 sign-extends the signed kinds: their pattern read as int64_t is the
  // value.
  const bool is_signed = std::visit(
      [](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // Signedness comes from the type held in the view, not from the field's kind; without it a
        // uint64_t of 2^63 or more would be taken for a negative number.
        return kIsSignedInt<V>;
      },
      value);
  const uint64_t pattern = patternOf(value);
  const auto as_signed = static_cast<int64_t>(pattern);
  const bool negative = is_signed && as_signed < 0;
  // Each sign is compared in its own type, which avoids mixing signed and unsigned operands. One
  // bound is enough per side, as Lo is at most 0 and Hi at least 0: -5 for a 1-byte column fails
  // against Lo = 0, and 300 fails against Hi = 255.
  const bool fits = negative ? as_signed >= range.Lo : pattern <= range.Hi;
  // Every stored value passes here: the texts are made only for a refusal.
  if (fits) return core::OkStatus();
  const std::string text = negative ? std::to_string(as_signed) : std::to_string(pattern);
  return doesNotFit(fd, text + " is outside " + std::to_string(range.Lo) + " to " +
                            std::to_string(range.Hi) + ", what its " + columnWidth(fd.FieldType) +
                            " column holds for it");
}

Status checkFloat(double f, const FieldDef& fd) {
  // A lambda, so that this text too is built only for a refusal.
  auto whole = [&fd] { return "its " + columnWidth(fd.FieldType) + " column holds whole numbers"; };
  // Must precede the fraction test: NaN differs from its own truncation and would be reported as
  // having a fraction.
  if (std::isnan(f) || std::isinf(f))
    return doesNotFit(fd, shortestDouble(f) + " cannot be stored, " + whole());
  // From here on the truncated value is what counts, since that is what gets stored. With
  // truncation accepted, 255.9 fits a 1-byte column as 255, and -0.5 fits as zero.
  const double t = std::trunc(f);
  if (t != f && !fd.AcceptsTruncation) {
    return doesNotFit(fd, shortestDouble(f) + " has a fraction, and " + whole() +
                              " (the tag keyword \"" + std::string(TruncateTag) +
                              "\" lets the field store it as " + shortestDouble(t) + ")");
  }
  // The column alone sets the range, because a float field has no integer width of its own to
  // narrow it.
  const IntRange range = rangeOf(columnShape(fd.FieldType));
  // Exact in double: Lo is 0 or -2^(n-1), and Hi + 1 is 256 or 2^(n-1).
  const double lo = static_cast<double>(range.Lo);
  // The upper test is exclusive because, for an 8-byte column, Hi itself would round up to 2^63 as
  // a double and t <= Hi would let 2^63 pass.
  const double above = static_cast<double>(range.Hi + 1);  // Hi is below 2^63 here
  if (t >= lo && t < above) return core::OkStatus();
  return doesNotFit(fd, shortestDouble(f) + " is outside " + std::to_string(range.Lo) + " to " +
                            std::to_string(range.Hi) + ", what its " + columnWidth(fd.FieldType) +
                            " column holds");
}

}  // namespace

// ---- record <-> row values -------------------------------------------------------

bool isImplicitKey(const ModelInfo& model, size_t position) {
  // A negative PKIndex turns into a huge size_t here and so matches no column position.
  return !model.PKInStruct && position == static_cast<size_t>(model.PKIndex);
}

bool isColumnNamed(std::span<const uint8_t> name, std::string_view column) {
  // This form of std::equal compares the lengths too, so a name that is only a prefix of the other
  // does not match. The cast matters where char is signed: byte 0xC3 would otherwise be compared
  // with -61.
  return std::equal(name.begin(), name.end(), column.begin(), column.end(),
                    [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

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
    // Selection goes by column name, while the record's field is looked up below by field name. A
    // column left out is not checked either, so an unstorable value in it does not fail the call.
    if (activeColumns != nullptr && !activeColumns->contains(fd.ColName)) continue;
    // Stays in place for the implicit key and for a column without a field, so that the row still
    // has an entry for it.
    TaggedValue value = zeroValue(fd.FieldType);
    if (!isImplicitKey(model, i)) {
      if (auto field = findField(obj, fd.Name)) {
        // Declared outside the view and kept until normalizeView is done, because View receives it
        // by reference and `given` may refer to what it holds.
        TaggedValue holder;
        const ValueView given = field->View(holder);
        // The first refused value ends the whole conversion and the entries gathered so far are
        // dropped; no partial row is returned.
        QUOR_RETURN_IF_ERROR(checkStorable(given, fd));
        value = normalizeView(given, fd);
      }
    }
    values.push_back({core::util::ToBytes(fd.ColName), std::move(value)});
  }
  return values;
}

Status fieldValuesToStruct(const core::Row& values, const ModelInfo& model, RecordRef obj) {
  if (!refersToRecord(obj.Description, obj.Instance)) {
    return Error::New("quor: obj must be a pointer to struct");
  }
  auto named = [&values](size_t entry, const std::string& column) {
    return isColumnNamed(values[entry].FieldName, column);
  };
  // forEachColumnEntry leaves out the implicit key and passes the column's position in the model
  // together with the index of its entry in `values`.
  return forEachColumnEntry(model, values.size(), named, [&](size_t column, size_t entry) {
    const FieldDef& fd = model.AllFields[column];
    std::optional<FieldRef> field = findField(obj, fd.Name);
    // A column whose field is absent or cannot be set is passed over without an error, and the
    // remaining columns are still read.
    if (!field || !field->CanSet()) return core::OkStatus();
    if (Status set = setFieldFromValue(*field, values[entry].Value); !set.ok()) {
      return Status(Error::Wrapf(set.error(), "quor: set field %s: ", fd.Name.c_str()));
    }
    return core::OkStatus();
  });
}

// ---- values for the row layer ----------------------------------------------------

Status checkStorable(const ValueView& value, const FieldDef& fd) {
  const bool integer_column = isIntegerColumn(fd.FieldType);
  const bool byte_column = isByteColumn(fd.FieldType);
  // Other column types are not judged here; normalizeView hands their values on unchanged.
  if (!integer_column && !byte_column) return core::OkStatus();
  const char* column = integer_column                                ? "integer"
                       : fd.FieldType == core::FieldType_Dynamicbyte ? "dynamic"
                                                                     : "byte";
  return std::visit(
      [&](const auto& v) -> Status {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_integral_v<V>) {
          if (byte_column) return wrongKind(fd, "an integer", column);
          // Passes the view itself rather than v, since checkInteger works from the pattern and
          // from the type the view holds.
          return checkInteger(value, fd);
        } else if constexpr (std::is_floating_point_v<V>) {
          if (byte_column) return wrongKind(fd, "a float", column);
          return checkFloat(static_cast<double>(v), fd);
        } else if constexpr (std::is_same_v<V, std::string_view> ||
                             std::is_same_v<V, std::span<const uint8_t>>) {
          constexpr bool kText = std::is_same_v<V, std::string_view>;
          if (integer_column) return wrongKind(fd, kText ? "a text" : "a byte sequence", column);
          const size_t width = core::getFieldSize(fd.FieldType);
          // A length equal to the width is allowed: no terminator is stored, and setBytesField
          // takes the whole column when it finds no zero byte.
          if (v.size() > width) {
            return doesNotFit(fd, std::string(kText ? "a text of " : "a byte sequence of ") +
                                      std::to_string(v.size()) + " bytes is longer than its " +
                                      columnWidth(fd.FieldType) + " column");
          }
          // Only texts are searched, since a byte sequence reads back with its zero bytes
          // included.
          if constexpr (kText) {
            const size_t zero = v.find('\0');
            if (zero != std::string_view::npos) {
              return doesNotFit(fd, "the text has a zero byte at byte " + std::to_string(zero) +
                                        ", and a text reads back only up to its first zero byte");
            }
          }
          return core::OkStatus();
        } else {
          // A value that is no number, text or byte sequence passes, and normalizeView turns it
          // into zeros, or into no bytes for a dynamic column.
          return core::OkStatus();
        }
      },
      value);
}

Status writeStoredValue(std::span<uint8_t> place, const ValueView& value, const FieldDef& fd) {
  // No range check happens here: a value that does not fit is cut, so a caller that wants it
  // refused has to call checkStorable first. A type code that is neither integer nor byte column
  // also takes this branch and is left for core::writeFieldValue to judge.
  if (!isByteColumn(fd.FieldType)) {
    // A number of the column's kind: nothing is allocated on the way.
    return core::writeFieldValue(place, fd.FieldType, normalizeView(value, fd));
  }
  uint8_t pattern[8];
  const std::span<const uint8_t> bytes =
      columnBytesOf(value, fd.FieldType == core::FieldType_Dynamicbyte, pattern);
  // Only the value's own bytes are written, so the filler is whatever `place` held: a 3-byte text
  // in a 16-byte column relies on the other 13 bytes being zero already.
  std::copy_n(bytes.begin(), std::min(bytes.size(), place.size()), place.begin());
  return core::OkStatus();
}

TaggedValue normalizeValue(const TaggedValue& value, const FieldDef& fd) {
  return normalizeView(ViewOf(value), fd);
}

TaggedValue zeroValue(core::FieldType type) {
  // The integer cases return the same C++ types as normalizeView, so a row entry has the same kind
  // whether or not the record had the field.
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
      return Bytes(size == 0 ? 12 : size, 0);
    }
  }
}

uint64_t toUint64(const TaggedValue& value) { return patternOf(ViewOf(value)); }

Bytes toFixedBytes(const TaggedValue& value, size_t size) {
  return fixedBytesOf(ViewOf(value), size);
}

// ---- row values -> fields --------------------------------------------------------

Status setFieldFromValue(const FieldRef& target, const TaggedValue& value) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // A decoded value that holds nothing leaves the field as it was, rather than resetting it
        // to zero.
        if constexpr (std::is_same_v<V, std::monostate>) {
          return;
        } else if constexpr (kIsSignedInt<V> || std::is_same_v<V, uint8_t> ||
                             std::is_same_v<V, uint64_t>) {
          // The cast keeps all 64 bits of a uint64_t, so an unsigned 64-bit field gets its value
          // back in full, while a float field sees a signed number: a pattern of all ones arrives
          // there as -1.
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
      // Tests the whole number before any cut: 256 gives 1, whereas its low byte alone would give
      // 0.
      target.Assign(ValueView(static_cast<uint8_t>(v != 0 ? 1 : 0)));
      return;
    case NativeKind::Float32:
      target.Assign(ValueView(static_cast<float>(v)));
      return;
    case NativeKind::Float64:
      target.Assign(ValueView(static_cast<double>(v)));
      return;
    default:
      // For kinds that are not integers, such as text, integerOfKind returns nothing and the field
      // is not touched.
      if (auto cut = integerOfKind(kind, static_cast<uint64_t>(v))) target.Assign(*cut);
      return;
  }
}

void setFloatField(const FieldRef& target, double f) {
  if (target.Description == nullptr) return;
  NativeKind kind = target.Description->Kind;
  switch (kind) {
    case NativeKind::Float32:
      target.Assign(ValueView(static_cast<float>(f)));
      return;
    case NativeKind::Float64:
      target.Assign(ValueView(f));
      return;
    default: {
      // The two rules differ only from 2^63 on, where the unsigned one still keeps the value.
      // Below that a negative number wraps in an unsigned field: -1.5 becomes -1, and a Uint8
      // field gets 255. A Bool field is left alone, as integerOfKind has no case for it.
      uint64_t pattern = isSignedIntKind(kind) ? truncToInt64Pattern(f) : floatToUint64(f);
      if (auto cut = integerOfKind(kind, pattern)) target.Assign(*cut);
      return;
    }
  }
}

void setBytesField(const FieldRef& target, std::span<const uint8_t> bytes) {
  if (target.Description == nullptr) return;
  switch (target.Description->Kind) {
    case NativeKind::Bytes:
      target.Assign(ValueView(bytes));
      return;
    case NativeKind::Text: {
      // Without a zero byte the search ends at bytes.end() and the text takes the full length; a
      // zero in first place gives an empty text.
      const auto zero = std::find(bytes.begin(), bytes.end(), uint8_t{0});
      const auto* text = reinterpret_cast<const char*>(bytes.data());
      target.Assign(ValueView(std::string_view(text, static_cast<size_t>(zero - bytes.begin()))));
      return;
    }
    default:
      return;
  }
}

// ---- the key ---------------------------------------------------------------------

namespace {

const FieldDef* keyColumn(const ModelInfo& model) {
  // The sign is tested before the cast to size_t in the next check. The pointer returned refers
  // into model.AllFields and is good only while that list is unchanged.
  if (!model.PKInStruct || model.PKIndex < 0) return nullptr;
  if (static_cast<size_t>(model.PKIndex) >= model.AllFields.size()) return nullptr;
  return &model.AllFields[model.PKIndex];
}

}  // namespace

uint64_t getPKValue(ConstRecordRef obj, const ModelInfo& model) {
  const FieldDef* key = keyColumn(model);
  if (key == nullptr) return 0;
  auto field = findField(obj, key->Name);
  // Any integer kind works as a key field, with signed ones sign-extended: -1 reads as
  // 0xFFFFFFFFFFFFFFFF. A stored key of 0 cannot be told from a missing one.
  return field ? toUint64(field->Get()) : 0;
}

void setPKValue(RecordRef obj, const ModelInfo& model, uint64_t key) {
  const FieldDef* column = keyColumn(model);
  if (column == nullptr) return;
  // A record without the key field is left as it is, and the caller gets no sign of it.
  if (auto field = findField(obj, column->Name)) field->Set(TaggedValue(key));
}

}  // namespace quor::typed
