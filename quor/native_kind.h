// NativeKind: the kind of a record field as the application declared it, and the
// rule that derives it from a member's C++ type.
//
// Derivation (NativeKindOf<M>), checked by the compiler:
//   bool                                   -> Bool
//   signed integers of 1, 2, 4, 8 bytes    -> Int8, Int16, Int32, Int64
//   unsigned integers of 1, 2, 4, 8 bytes  -> Uint8, Uint16, Uint32, Uint64
//   float, double                          -> Float32, Float64
//   std::string                            -> Text
//   std::vector<uint8_t>                   -> Bytes
//   a described record (see record_description.h) -> Record
// The character types (char, char8_t, ...) and every other type are refused at
// compile time. The kinds Int (signed 64-bit), Uint (unsigned 64-bit) and Uintptr
// are never derived: a field gets them only when its declaration asks for them
// explicitly (quor::FieldOfKind), on a member of matching width and signedness.
// This keeps "uint" distinguishable from "uint64" although C++ spells both with
// the same type on common platforms; Uint and Uintptr have no column type.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace quor {

enum class NativeKind : uint8_t {
  Bool,
  Int,
  Int8,
  Int16,
  Int32,
  Int64,
  Uint,
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  Uintptr,
  Float32,
  Float64,
  Text,
  Bytes,
  Record,
  Other,
};

// The kind's name as used in error messages ("bool", "int64", "uint", "string",
// "bytes", "struct", ...). Never null; thread-safe.
const char* NativeKindName(NativeKind kind);

namespace detail {

template <class T>
inline constexpr bool kIsCharType =
    std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
    std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

template <class T>
inline constexpr bool kIsPlainInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !kIsCharType<T>;

template <class T>
inline constexpr bool kAlwaysFalse = false;

}  // namespace detail

// The scalar C++ types a field may have (records are handled separately).
template <class M>
inline constexpr bool kIsScalarMember =
    std::is_same_v<M, bool> || detail::kIsPlainInteger<M> || std::is_same_v<M, float> ||
    std::is_same_v<M, double> || std::is_same_v<M, std::string> ||
    std::is_same_v<M, std::vector<uint8_t>>;

// The kind derived from a scalar member type (see the table above).
template <class M>
constexpr NativeKind ScalarKindOf() {
  if constexpr (std::is_same_v<M, bool>) {
    return NativeKind::Bool;
  } else if constexpr (detail::kIsPlainInteger<M>) {
    static_assert(sizeof(M) <= 8, "quor: integer members wider than 64 bits are not supported");
    constexpr bool kSigned = std::is_signed_v<M>;
    if constexpr (sizeof(M) == 1) return kSigned ? NativeKind::Int8 : NativeKind::Uint8;
    if constexpr (sizeof(M) == 2) return kSigned ? NativeKind::Int16 : NativeKind::Uint16;
    if constexpr (sizeof(M) == 4) return kSigned ? NativeKind::Int32 : NativeKind::Uint32;
    return kSigned ? NativeKind::Int64 : NativeKind::Uint64;
  } else if constexpr (std::is_same_v<M, float>) {
    return NativeKind::Float32;
  } else if constexpr (std::is_same_v<M, double>) {
    return NativeKind::Float64;
  } else if constexpr (std::is_same_v<M, std::string>) {
    return NativeKind::Text;
  } else if constexpr (std::is_same_v<M, std::vector<uint8_t>>) {
    return NativeKind::Bytes;
  } else {
    static_assert(detail::kAlwaysFalse<M>,
                  "quor: a record field must be bool, a fixed-width integer, float, double, "
                  "std::string, std::vector<uint8_t> or a described record");
    return NativeKind::Other;
  }
}

// The TaggedValue alternative that carries a scalar member's value: the fixed-width
// integer of the member's width and signedness (uint8_t for bool, holding 1 or 0),
// float, double, std::string or util::Bytes.
template <class M>
struct CarrierOf {
  using type = M;
};
template <>
struct CarrierOf<bool> {
  using type = uint8_t;
};
template <class M>
requires detail::kIsPlainInteger<M>
struct CarrierOf<M> {
  using type = std::conditional_t<
      std::is_signed_v<M>,
      std::conditional_t<sizeof(M) == 1, int8_t,
                         std::conditional_t<sizeof(M) == 2, int16_t,
                                            std::conditional_t<sizeof(M) == 4, int32_t, int64_t>>>,
      std::conditional_t<
          sizeof(M) == 1, uint8_t,
          std::conditional_t<sizeof(M) == 2, uint16_t,
                             std::conditional_t<sizeof(M) == 4, uint32_t, uint64_t>>>>;
};

// Can a member of type M be declared with the explicit kind K (Int, Uint, Uintptr)?
template <NativeKind K, class M>
inline constexpr bool kKindOverrideFits = detail::kIsPlainInteger<M> && sizeof(M) == 8 &&
                                          ((K == NativeKind::Int && std::is_signed_v<M>) ||
                                           ((K == NativeKind::Uint || K == NativeKind::Uintptr) &&
                                            std::is_unsigned_v<M>));

}  // namespace quor
