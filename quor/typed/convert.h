// Conversion between record instances and row values.
//
// structToFieldValues turns a record into one FieldValue per column of its model,
// each already in the value kind and width the row codec expects for the column's
// type; fieldValuesToStruct writes decoded values back into a record.
//
// structToFieldValues refuses every value its column would not give back as
// given, naming the field, the value (or its length) and the column's width:
//   - ErrValueDoesNotFit: an integer outside the range the column gives back for
//     the field (a 1-byte column reads back 0 to 255, a 2-byte one -32768 to
//     32767, a 4-byte one the signed 32-bit range; a column at least as wide as
//     the field keeps all of its values); a float that is NaN or infinite,
//     outside the column's signed range (0 to 255 for a 1-byte column), or with a
//     fraction unless its tag has "truncate"; a text or byte sequence longer than
//     the column (12 bytes for a dynamic one); a text with a zero byte;
//   - ErrValueKind: a value of a kind the column cannot hold at all (a text or
//     byte sequence in an integer column, a number in a byte column).
// The lower functions (normalizeValue, toUint64, toFixedBytes, ...) still cut, as
// the row codec does.
//
// Value rules:
//   - integers travel as their 64-bit pattern (signed kinds sign-extended) cut to
//     the column's width; reading back cuts the pattern to the field's width;
//   - floats stored in integer columns are stored as whole numbers, truncated
//     toward zero (only a field tagged "truncate" gets there with a fraction); in
//     normalizeValue a value of 2^63 or more becomes (value - 2^63) with bit 63
//     set, and NaN and values outside [-2^63, 2^64) become 0x8000000000000000;
//   - bool is stored as 1 or 0 and read back as true for any non-zero value;
//   - texts and byte sequences are zero-filled to the column's width; a text
//     reads back up to its first zero byte, a byte sequence as the whole column,
//     zero filler included.
//
// The per-value helpers below (checkStorable, writeStoredValue, the set*Field
// functions) are shared with the record codec (quor/record_codec.h), which applies
// the same rules without building rows; findField is in quor/field_lookup.h.
//
// All functions are thread-safe as long as no other thread writes the same record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "quor/core/base/errors.h"
#include "quor/core/types/field_type.h"
#include "quor/core/types/field_value.h"
#include "quor/core/util/bytes.h"
#include "quor/model.h"
#include "quor/record_description.h"
#include "quor/typed/field_lookup.h"
#include "quor/typed/model_parse.h"
#include "quor/typed/view_of.h"
#include "quor/value_view.h"

namespace quor::typed {

// One FieldValue per column of model.AllFields, in that order, skipping columns
// not in `activeColumns` when it is given. A column whose field the record lacks
// gets zeroValue; so does the implicit key column of a model without one in the
// record (the caller supplies the key). Fails with "field <name> (<kind>...): ..."
// (ErrValueDoesNotFit or ErrValueKind, see above) for the first value its column
// cannot hold as given, and with "quor: expected struct, got <kind>" when `obj`
// does not refer to a record instance (only a hand-built reference can: the
// typed overload accepts described records only).
Result<core::Row> structToFieldValues(ConstRecordRef obj, const ModelInfo& model,
                                      const ColumnSet* activeColumns = nullptr);

template <DescribedRecord T>
Result<core::Row> structToFieldValues(const T& obj, const ModelInfo& model,
                                      const ColumnSet* activeColumns = nullptr) {
  return structToFieldValues(ConstRecordRefOf(obj), model, activeColumns);
}

// Writes into `obj` the value of every model column found in `values` (a later
// value of the same name wins); columns without a value and values without a
// column leave the record unchanged, and so does the implicit key column. Fails
// with "quor: obj must be a pointer to struct" when `obj` refers to no record
// instance (for the typed overload: a null pointer).
Status fieldValuesToStruct(const core::Row& values, const ModelInfo& model, RecordRef obj);

template <DescribedRecord T>
Status fieldValuesToStruct(const core::Row& values, const ModelInfo& model, T* obj) {
  RecordRef ref{DescriptionOf<T>().get(), obj};
  return fieldValuesToStruct(values, model, ref);
}

// Whether the column at `position` of model.AllFields is the implicit key column,
// which the table fills: it is never written from or into a record field.
bool isImplicitKey(const ModelInfo& model, size_t position);

// Whether a row entry's or a stored column's name, its bytes exactly, is `column`.
bool isColumnNamed(std::span<const uint8_t> name, std::string_view column);

// The row entry fieldValuesToStruct takes for each model column: in model order,
// calls take(position in model.AllFields, entry) for every column but the implicit
// key whose name some entry has, and returns the first error take returns.
// `entries` is the row's entry count; named(entry, column name) tells whether the
// entry has the name. A row names each column once (a table refuses a column name
// twice), mostly in the model's order: each column looks first behind the entry
// found last, and searches the whole row only when its entry is not there. A map
// of the names, built for every row, cost more than decoding the row.
template <class Named, class Take>
Status forEachColumnEntry(const ModelInfo& model, size_t entries, const Named& named,
                          const Take& take) {
  size_t next = 0;
  for (size_t i = 0; i < model.AllFields.size(); ++i) {
    if (isImplicitKey(model, i)) continue;
    const std::string& column = model.AllFields[i].ColName;
    size_t entry = entries;
    if (next < entries && named(next, column)) {
      entry = next;
    } else {
      for (size_t j = 0; j < entries; ++j) {
        if (named(j, column)) {
          entry = j;
          break;
        }
      }
    }
    if (entry == entries) continue;
    next = entry + 1;
    QUOR_RETURN_IF_ERROR(take(i, entry));
  }
  return core::OkStatus();
}

// Whether `value`, the field fd's, comes back from its column as given (the rules
// above): what structToFieldValues checks for each value, with its errors.
Status checkStorable(const ValueView& value, const FieldDef& fd);

// Writes normalizeValue(value, fd) into `place`, the column's zero-filled bytes in
// the row, as RowCodec::serializeRow writes it; a text or byte sequence is copied
// straight from the view. Fails as core::writeFieldValue for a column type that
// is no column type code.
Status writeStoredValue(std::span<uint8_t> place, const ValueView& value, const FieldDef& fd);

// A field's value in the kind and width of the column type fd.FieldType: uint8_t,
// int16_t, int32_t or uint64_t for types 1 to 4, a byte string of the column's
// width for types 5 to 9, the bytes of a text or byte sequence (others: empty) for
// the dynamic type; any other type returns `value` unchanged.
core::TaggedValue normalizeValue(const core::TaggedValue& value, const FieldDef& fd);

// The value of a column the record has no field for: 0 of the column's kind for
// types 1 to 4, else zero bytes of the column's width (12 for an unknown type).
core::TaggedValue zeroValue(core::FieldType type);

// The 64-bit pattern of an integer (signed kinds sign-extended) or of a float
// (rules above); 0 for any other value.
uint64_t toUint64(const core::TaggedValue& value);

// `size` bytes: a text or byte string copied and zero-filled or cut; an integer as
// its 64-bit pattern (signed kinds sign-extended), big-endian in the first 8 bytes
// (fewer when size < 8); zeros for any other value.
core::util::Bytes toFixedBytes(const core::TaggedValue& value, size_t size);

// Stores a decoded value into a field: integers through setIntField, floats
// through setFloatField, byte strings through setBytesField; other values (uint16,
// uint32, text) only into a field of exactly that kind. Never fails; returns a
// Status so that a failure could be reported as "quor: set field <name>: <cause>".
Status setFieldFromValue(const FieldRef& target, const core::TaggedValue& value);

// Integer fields get v cut to their width, float fields v converted, bool fields
// v != 0; other fields are left unchanged.
void setIntField(const FieldRef& target, int64_t v);
// Signed integer fields get f truncated toward zero, unsigned ones f by the
// toUint64 rule, both cut to their width; float fields get f (float32: the nearest
// float); other fields are left unchanged.
void setFloatField(const FieldRef& target, double f);
// Byte-sequence fields get all the bytes, text fields the bytes before the first
// zero byte; other fields are left unchanged.
void setBytesField(const FieldRef& target, std::span<const uint8_t> bytes);

// The record's key: 0 when the model's key is not in the record (PKInStruct false)
// or the record has no field of that name.
uint64_t getPKValue(ConstRecordRef obj, const ModelInfo& model);
// Stores `key` into the record's key field when the model's key is in the record.
void setPKValue(RecordRef obj, const ModelInfo& model, uint64_t key);

template <DescribedRecord T>
uint64_t getPKValue(const T& obj, const ModelInfo& model) {
  return getPKValue(ConstRecordRefOf(obj), model);
}
template <DescribedRecord T>
void setPKValue(T& obj, const ModelInfo& model, uint64_t key) {
  setPKValue(RecordRefOf(obj), model, key);
}

}  // namespace quor::typed
