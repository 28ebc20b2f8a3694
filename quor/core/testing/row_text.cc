/*
 * Renders a value by the type its variant holds and joins a row's columns into one line, cutting
 * column names at their first zero as well.
 */
#include "quor/core/testing/row_text.h"

#include <type_traits>
#include <variant>

#include "quor/core/types/field_type.h"

namespace quor::core::testing {

std::string ValueText(const TaggedValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, util::Bytes>) {
          return BytesToString(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, std::monostate>) {
          return "-";
        } else {
          return std::to_string(x);
        }
      },
      v);
}

std::string RowText(const Row& row) {
  std::string s;
  for (const FieldValue& v : row) {
    // The text is empty only before the first column, since each column adds at least "=": id 1
    // and name bob give "id=1 name=bob".
    s += (s.empty() ? "" : " ") + BytesToString(v.FieldName) + "=" + ValueText(v.Value);
  }
  return s;
}

}  // namespace quor::core::testing
