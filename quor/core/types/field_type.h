// Column types. Every column carries a one-byte FieldType: the type code (1 to 10)
// in bits 0..6 and the dropped mark in bit 7. The code fixes the column's width in
// every row (all columns are fixed-width) and the kind of value that carries it.
//
// The registry of type names and sizes is a constant table: any thread may read it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/util/bytes.h"

namespace quor::core {

using FieldType = uint8_t;

inline constexpr FieldType FieldType_1byte = 1;         // "int8", travels as uint8
inline constexpr FieldType FieldType_2byte = 2;         // "int16", signed
inline constexpr FieldType FieldType_4byte = 3;         // "int32", signed
inline constexpr FieldType FieldType_8byte = 4;         // "int64", travels as uint64
inline constexpr FieldType FieldType_16byte = 5;        // byte string
inline constexpr FieldType FieldType_32byte = 6;        // byte string
inline constexpr FieldType FieldType_64byte = 7;        // byte string
inline constexpr FieldType FieldType_128byte = 8;       // byte string
inline constexpr FieldType FieldType_256byte = 9;       // byte string
inline constexpr FieldType FieldType_Dynamicbyte = 10;  // a fixed 12-byte slot

// Bit 7 of a stored column type: the column was dropped.
inline constexpr uint8_t DroppedMark = 0x80;
inline constexpr uint8_t TypeCodeMask = 0x7f;

struct TypeInfo {
  std::string_view Name;
  uint16_t Size = 0;
  bool IsDynamic = false;
};

// The registry entry for `ft` itself (no masking), or nullptr when there is none.
const TypeInfo* LookupType(FieldType ft);

// Size of the entry for ft itself; 0 when ft has none (any value with bit 7 set).
uint16_t GetSize(FieldType ft);
// True only for the dynamic type.
bool IsDynamic(FieldType ft);
// Width of a stored column whether or not it is marked dropped.
uint16_t getFieldSize(FieldType ft);
// Bit 7: the dropped or deleted mark of columns, table records and index records.
constexpr bool IsHighBitSet(uint8_t b) { return (b & 0x80) != 0; }
// The bytes before the first zero byte, or all of them: reads zero-filled names.
std::string BytesToString(std::span<const uint8_t> b);

// One column of a table's field list.
struct FieldInfo {
  uint8_t FieldType = 0;  // a FieldType code; may carry the dropped mark
  util::Bytes FieldName;  // exactly as the caller supplied it
};

// Sum of the column widths (12 for a dynamic type), with 16-bit wrap-around.
uint16_t CalcRowSize(std::span<const FieldInfo> fields);

}  // namespace quor::core
