/*
 * Turns one column value into the fixed-width bytes an index compares. encodeIndexKey first asks
 * valueFitsType whether the variant holds the expected kind, then fills a zeroed key of the
 * column's width, through storeInteger for integers or by copying for byte strings.
 */
#include "quor/core/table/index_key.h"

#include <algorithm>
#include <variant>

#include "quor/core/base/sentinel_errors.h"

namespace quor::core {
namespace {

template <class T>
void storeInteger(util::Bytes& key, const TaggedValue& value) {
  // std::get throws on any other alternative, so the kind must be checked before this is called.
  if (key.size() >= sizeof(T)) util::StoreBE(key.data(), std::get<T>(value));
}

}  // namespace

bool valueFitsType(const TaggedValue& value, FieldType ft) {
  switch (ft) {
    case FieldType_1byte:
      return std::holds_alternative<uint8_t>(value);
    case FieldType_2byte:
      return std::holds_alternative<int16_t>(value);
    case FieldType_4byte:
      return std::holds_alternative<int32_t>(value);
    case FieldType_8byte:
      return std::holds_alternative<uint64_t>(value);
    default:
      return std::holds_alternative<util::Bytes>(value);
  }
}

Result<util::Bytes> encodeIndexKey(const TaggedValue& value, FieldType ft) {
  if (!valueFitsType(value, ft)) {
    return Error::Wrapf(ErrValueKind,
                        "%s value for a column of type code %u: ", ValueKindName(value), ft);
  }
  util::Bytes key(GetSize(ft), 0);
  switch (ft) {
    case FieldType_1byte:
      storeInteger<uint8_t>(key, value);
      break;
    case FieldType_2byte:
      storeInteger<int16_t>(key, value);
      break;
    case FieldType_4byte:
      storeInteger<int32_t>(key, value);
      break;
    case FieldType_8byte:
      storeInteger<uint64_t>(key, value);
      break;
    default: {
      const util::Bytes& bytes = std::get<util::Bytes>(value);
      // Copying the smaller length pads or cuts: "bob" in 16 bytes leaves 13 zeros, and 40 bytes
      // in 32 lose 8.
      std::copy_n(bytes.begin(), std::min(bytes.size(), key.size()), key.begin());
    }
  }
  return key;
}

}  // namespace quor::core
