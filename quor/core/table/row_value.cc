/*
 * Converts one column value to and from its bytes in a row, switching on the type code left after
 * masking. Integer codes go through the two templates; the remaining registered codes are copied
 * as raw bytes. Writing reports failure through Status, while reading answers with an empty value.
 */
#include "quor/core/table/row_value.h"

#include <algorithm>
#include <variant>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/util/bytes.h"

namespace quor::core {
namespace {

// Dereferences the registry entry unchecked, so `code` must have been looked up first, as
// writeFieldValue does.
Error wrongKind(const TaggedValue& value, FieldType code) {
  return Error::Wrapf(ErrValueKind, "%s value for a column of type %s: ", ValueKindName(value),
                      std::string(LookupType(code)->Name).c_str());
}

// Writes an integer of kind T in big-endian order.
template <class T>
Status writeInteger(std::span<uint8_t> place, FieldType code, const TaggedValue& value) {
  // get_if matches the exact alternative and converts nothing: an int64_t 3 is refused for a
  // 4-byte column although it would fit.
  const T* v = std::get_if<T>(&value);
  if (v == nullptr) return wrongKind(value, code);
  if (place.size() < sizeof(T)) {
    return Error::Format("column slot of %zu bytes is too narrow for type %u", place.size(), code);
  }
  util::StoreBE(place.data(), *v);
  return OkStatus();
}

template <class T>
TaggedValue readInteger(std::span<const uint8_t> bytes) {
  if (bytes.size() < sizeof(T)) return std::monostate{};
  return util::LoadBE<T>(bytes.data());
}

}  // namespace

Status writeFieldValue(std::span<uint8_t> place, FieldType type, const TaggedValue& value) {
  FieldType code = type & TypeCodeMask;
  if (LookupType(code) == nullptr) return Error::Format("column type %u is unknown", type);
  // Tested after the registry lookup, so an empty value still fails for an unknown type.
  if (std::holds_alternative<std::monostate>(value)) return OkStatus();
  switch (code) {
    case FieldType_1byte:
      return writeInteger<uint8_t>(place, code, value);
    case FieldType_2byte:
      return writeInteger<int16_t>(place, code, value);
    case FieldType_4byte:
      return writeInteger<int32_t>(place, code, value);
    case FieldType_8byte:
      return writeInteger<uint64_t>(place, code, value);
    default: {
      const util::Bytes* b = std::get_if<util::Bytes>(&value);
      if (b == nullptr) return wrongKind(value, code);
      // A 3-byte value in a 16-byte slot sets 3 bytes and leaves the other 13 as the caller had
      // them.
      std::copy_n(b->begin(), std::min(b->size(), place.size()), place.begin());
      return OkStatus();
    }
  }
}

TaggedValue readFieldValue(std::span<const uint8_t> bytes, FieldType type, uint16_t width) {
  FieldType code = type & TypeCodeMask;
  switch (code) {
    case FieldType_1byte:
      return readInteger<uint8_t>(bytes);
    case FieldType_2byte:
      return readInteger<int16_t>(bytes);
    case FieldType_4byte:
      return readInteger<int32_t>(bytes);
    case FieldType_8byte:
      return readInteger<uint64_t>(bytes);
    default:
      // The integer cases ignore `width`; here it is both the length required and the length
      // returned.
      if (LookupType(code) == nullptr || bytes.size() < width) return std::monostate{};
      return util::Bytes(bytes.begin(), bytes.begin() + width);
  }
}

}  // namespace quor::core
