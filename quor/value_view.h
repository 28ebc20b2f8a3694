// ValueView: a field's value as the conversions read and write it without copying
// a text or byte sequence. It has TaggedValue's alternatives (quor/
// record_description.h), except that a text is a std::string_view and a byte
// sequence a span of bytes, both pointing at storage someone else owns (a
// record's member, a row's bytes): a view is valid as long as that storage is
// unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

namespace quor {

using ValueView =
    std::variant<std::monostate, int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t,
                 uint64_t, float, double, std::string_view, std::span<const uint8_t>>;

}  // namespace quor
