/*
 * Answers size and kind queries from a table indexed by type code; a code without an entry has
 * size 0 and is not dynamic.
 */
#include "quor/core/types/field_type.h"

#include <algorithm>
#include <array>

namespace quor::core {
namespace {

// The position is the type code, so moving an entry changes what codes mean. Slot 0 is a
// placeholder that LookupType rejects.
constexpr std::array<TypeInfo, 11> kTypeRegistry = {{
    {},
    {"int8", 1, false},
    {"int16", 2, false},
    {"int32", 4, false},
    {"int64", 8, false},
    {"16byte", 16, false},
    {"32byte", 32, false},
    {"64byte", 64, false},
    {"128byte", 128, false},
    {"256byte", 256, false},
    {"dynamic", 12, true},
}};

}  // namespace

const TypeInfo* LookupType(FieldType ft) {
  if (ft == 0 || ft >= kTypeRegistry.size()) return nullptr;
  return &kTypeRegistry[ft];
}

uint16_t GetSize(FieldType ft) {
  const TypeInfo* info = LookupType(ft);
  return info ? info->Size : 0;
}

bool IsDynamic(FieldType ft) {
  const TypeInfo* info = LookupType(ft);
  return info ? info->IsDynamic : false;
}

// Masks first because GetSize looks up the whole value, extra bits included.
uint16_t getFieldSize(FieldType ft) { return GetSize(ft & TypeCodeMask); }

std::string BytesToString(std::span<const uint8_t> b) {
  auto end = std::find(b.begin(), b.end(), uint8_t{0});
  return std::string(b.begin(), end);
}

uint16_t CalcRowSize(std::span<const FieldInfo> fields) {
  uint16_t total = 0;
  for (const FieldInfo& f : fields) {
    // A dynamic column counts 12 whatever its value's length, as in the registry: int64, 32byte
    // and dynamic give 8 + 32 + 12 = 52.
    total = static_cast<uint16_t>(total + (IsDynamic(f.FieldType) ? 12 : GetSize(f.FieldType)));
  }
  return total;
}

}  // namespace quor::core
