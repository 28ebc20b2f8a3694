#include "quor/core/query/column_order.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "quor/core/table/value_compare.h"

namespace quor::core {
namespace {

constexpr uint8_t SignBit = 0x80;

// The bit pattern and width in bytes of a decoded integer of the kinds rows carry.
struct Pattern {
  uint64_t bits = 0;
  unsigned width = 0;
};

std::optional<Pattern> patternOf(const TaggedValue& v) {
  if (const auto* x = std::get_if<uint8_t>(&v)) return Pattern{*x, 1};
  if (const auto* x = std::get_if<int16_t>(&v)) return Pattern{static_cast<uint16_t>(*x), 2};
  if (const auto* x = std::get_if<int32_t>(&v)) return Pattern{static_cast<uint32_t>(*x), 4};
  if (const auto* x = std::get_if<uint64_t>(&v)) return Pattern{*x, 8};
  return std::nullopt;
}

// The pattern moved into unsigned order: for a signed number, the sign bit of its
// width flipped, so that the smallest negative number maps to 0.
uint64_t ordered(Pattern p, bool asSigned) {
  if (!asSigned) return p.bits;
  return p.bits ^ (uint64_t{1} << (p.width * 8 - 1));
}

}  // namespace

ColumnOrder ColumnOrder::Numeric(std::set<std::string> signedColumns) {
  ColumnOrder order;
  order.numeric_ = true;
  order.signed_ = std::move(signedColumns);
  return order;
}

bool ColumnOrder::signedKeys(const FieldInfo& column) const {
  if (!numeric_ || signed_.empty()) return false;
  switch (column.FieldType) {
    case FieldType_1byte:
    case FieldType_2byte:
    case FieldType_4byte:
    case FieldType_8byte:
      break;
    default:
      return false;  // a byte string, or a dropped column
  }
  return signed_.count(std::string(column.FieldName.begin(), column.FieldName.end())) != 0;
}

int compareKeys(std::span<const uint8_t> a, std::span<const uint8_t> b, bool signedKeys) {
  if (!signedKeys || a.empty() || b.empty()) return util::CompareBytes(a, b);
  const uint8_t x = a[0] ^ SignBit;
  const uint8_t y = b[0] ^ SignBit;
  if (x != y) return x < y ? -1 : 1;
  return util::CompareBytes(a.subspan(1), b.subspan(1));
}

util::Bytes flipSign(util::Bytes key) {
  if (!key.empty()) key[0] ^= SignBit;
  return key;
}

int compareNumbers(const TaggedValue& a, const TaggedValue& b, bool asSigned) {
  std::optional<Pattern> x = patternOf(a);
  std::optional<Pattern> y = patternOf(b);
  if (!x || !y || x->width != y->width) return compareFieldValues(a, b);
  const uint64_t p = ordered(*x, asSigned);
  const uint64_t q = ordered(*y, asSigned);
  if (p < q) return -1;
  return p > q ? 1 : 0;
}

}  // namespace quor::core
