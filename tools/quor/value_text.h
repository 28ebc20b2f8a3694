// Column values as text, and the quoting of CSV fields and JSON strings, for the
// dump. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quor/core/types/field_value.h"

namespace quor::tools {

// A value written out: its text, and whether it is a number (JSON leaves numbers
// unquoted) or nothing (JSON null, an empty CSV field).
struct ValueText {
  enum Kind { Null, Number, Text } kind = Null;
  std::string text;
};

// The text of a decoded column value. Integers are written in decimal. A byte
// string loses the zero bytes that pad it to its column's width; what is left is
// written as text when it is UTF-8 without zero bytes, and otherwise as "0x"
// followed by two lowercase hex digits per byte.
ValueText FormatValue(const core::TaggedValue& value);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF) without a zero byte.
bool IsUtf8Text(std::span<const uint8_t> bytes);

// `text` as one CSV field: unchanged unless it holds a comma, a double quote, a
// line break or a leading or trailing space, and then in double quotes with every
// double quote doubled.
std::string CsvField(std::string_view text);

// `text` (UTF-8) as a JSON string in double quotes: the quote, the backslash and
// every control character escaped.
std::string JsonString(std::string_view text);

}  // namespace quor::tools
