/*
 * Turns decoded column values into text and quotes that text for CSV or JSON. FormatValue picks a
 * form by the value's type and asks IsUtf8Text whether a byte string can be shown as text or needs
 * hex. CsvField and JsonString work on any text and know nothing of value kinds, so a caller must
 * check the kind to leave numbers unquoted.
 */
#include "tools/quor/value_text.h"

#include <cstdio>
#include <type_traits>
#include <variant>

namespace quor::tools {
namespace {

std::string hexBytes(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "0x";
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xf];
  }
  return text;
}

// Bytes of the UTF-8 sequence that `lead` starts, 0 for a byte that starts none.
size_t sequenceLength(uint8_t lead) {
  // The gaps are deliberate: 0x80 to 0xbf are continuation bytes, 0xc0 and 0xc1 could only start
  // overlong forms, and 0xf5 upwards would pass U+10FFFF.
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

}  // namespace

bool IsUtf8Text(std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t lead = bytes[i];
    if (lead == 0) return false;
    const size_t len = sequenceLength(lead);
    // `i` is below the size here, so the subtraction cannot wrap, and the check keeps the reads of
    // the continuation bytes in range.
    if (len == 0 || len > bytes.size() - i) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((bytes[i + k] & 0xc0) != 0x80) return false;
    }
    if (len > 1) {
      const uint8_t second = bytes[i + 1];
      // Overlong three- and four-byte forms, surrogates and code points past
      // U+10FFFF are not UTF-8.
      if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) ||
          (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f)) {
        return false;
      }
    }
    i += len;
  }
  return true;
}

ValueText FormatValue(const core::TaggedValue& value) {
  return std::visit(
      [](const auto& v) -> ValueText {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return ValueText{};
        } else if constexpr (std::is_same_v<V, std::string>) {
          return ValueText{ValueText::Text, v};
        } else if constexpr (std::is_same_v<V, core::util::Bytes>) {
          // Only trailing zeros go: ff 00 01 00 becomes 0xff0001. A zero further in stays and
          // makes IsUtf8Text refuse the value, so 'a' 0 'b' 0 becomes 0x610062. All zeros leave an
          // empty text, not a Null.
          size_t end = v.size();
          while (end > 0 && v[end - 1] == 0) --end;
          const std::span<const uint8_t> kept(v.data(), end);
          if (IsUtf8Text(kept)) {
            return ValueText{ValueText::Text, std::string(kept.begin(), kept.end())};
          }
          return ValueText{ValueText::Text, hexBytes(kept)};
        } else if constexpr (std::is_floating_point_v<V>) {
          // Seventeen significant digits let a double be read back exactly, at the price of 0.1
          // appearing as 0.10000000000000001.
          char buf[40];
          std::snprintf(buf, sizeof(buf), "%.17g", static_cast<double>(v));
          return ValueText{ValueText::Number, buf};
        } else if constexpr (std::is_signed_v<V>) {
          return ValueText{ValueText::Number, std::to_string(static_cast<int64_t>(v))};
        } else {
          // Unsigned values have their own branch because a uint64_t above the int64_t maximum
          // would turn negative in the signed one.
          return ValueText{ValueText::Number, std::to_string(static_cast<uint64_t>(v))};
        }
      },
      value);
}

std::string CsvField(std::string_view text) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the u < 0x20 test;
    // unsigned, they are copied through as UTF-8.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace quor::tools
