/*
 * Converts between owned values and views by visiting the alternative in use. Text and byte
 * sequences are borrowed one way and copied the other; numbers and the empty alternative pass
 * through with their type unchanged.
 */
#include "quor/typed/view_of.h"

#include <string>
#include <type_traits>

#include "quor/core/util/bytes.h"

namespace quor::typed {

ValueView ViewOf(const core::TaggedValue& value) {
  return std::visit(
      [](const auto& v) -> ValueView {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          // Refers to the string inside `value` itself; visiting by reference matters, as a view
          // of a copy would dangle.
          return std::string_view(v);
        } else if constexpr (std::is_same_v<V, core::util::Bytes>) {
          return std::span<const uint8_t>(v);
        } else {
          return v;
        }
      },
      value);
}

core::TaggedValue ValueOf(const ValueView& view) {
  return std::visit(
      [](const auto& v) -> core::TaggedValue {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string_view>) {
          return std::string(v);
        } else if constexpr (std::is_same_v<V, std::span<const uint8_t>>) {
          return core::util::Bytes(v.begin(), v.end());
        } else {
          return v;
        }
      },
      view);
}

}  // namespace quor::typed
