/*
 * Finds a named value in a decoded row and orders two values of a column. The alternative held by
 * `a` selects the comparison, and compareAs serves the integer kinds.
 */
#include "quor/core/table/value_compare.h"

#include <algorithm>
#include <variant>

#include "quor/core/util/bytes.h"

namespace quor::core {
namespace {

// `a` must hold a T, or std::get throws; the caller has tested that. Using < instead of
// subtraction keeps int32 extremes from overflowing.
template <class T>
int compareAs(const TaggedValue& a, const TaggedValue& b) {
  const T* y = std::get_if<T>(&b);
  if (y == nullptr) return 0;
  const T& x = std::get<T>(a);
  if (x < *y) return -1;
  return *y < x ? 1 : 0;
}

}  // namespace

const TaggedValue* findFieldValue(const Row& row, std::string_view name) {
  auto it = std::find_if(row.begin(), row.end(), [name](const FieldValue& v) {
    // The cast makes name bytes from 0x80 up match where char is signed.
    return std::equal(v.FieldName.begin(), v.FieldName.end(), name.begin(), name.end(),
                      [](uint8_t x, char y) { return x == static_cast<uint8_t>(y); });
  });
  return it == row.end() ? nullptr : &it->Value;
}

int compareFieldValues(const TaggedValue& a, const TaggedValue& b) {
  if (std::holds_alternative<uint8_t>(a)) return compareAs<uint8_t>(a, b);
  if (std::holds_alternative<int16_t>(a)) return compareAs<int16_t>(a, b);
  if (std::holds_alternative<int32_t>(a)) return compareAs<int32_t>(a, b);
  if (std::holds_alternative<uint64_t>(a)) return compareAs<uint64_t>(a, b);
  if (std::holds_alternative<util::Bytes>(a)) {
    const util::Bytes* y = std::get_if<util::Bytes>(&b);
    return y == nullptr ? 0 : util::CompareBytes(std::get<util::Bytes>(a), *y);
  }
  return 0;
}

}  // namespace quor::core
