// Explicit little- and big-endian reads and writes of fixed-width integers in byte
// buffers. Page-resident records are little-endian; values inside rows, index keys
// and the free-page link are big-endian so that byte order equals numeric order.
//
// The callers check bounds: every function here reads or writes exactly
// sizeof(T) bytes at `p`.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace quor::core::util {

using Bytes = std::vector<uint8_t>;

template <class T>
constexpr T ByteSwap(T v) {
  static_assert(std::is_integral_v<T>);
  if constexpr (sizeof(T) == 1) {
    return v;
  } else if constexpr (sizeof(T) == 2) {
    return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
  } else if constexpr (sizeof(T) == 4) {
    return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
  } else {
    static_assert(sizeof(T) == 8);
    return static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(v)));
  }
}

template <class T>
inline T LoadLE(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
  return v;
}

template <class T>
inline void StoreLE(uint8_t* p, T v) {
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
  std::memcpy(p, &v, sizeof(T));
}

template <class T>
inline T LoadBE(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::little) v = ByteSwap(v);
  return v;
}

template <class T>
inline void StoreBE(uint8_t* p, T v) {
  if constexpr (std::endian::native == std::endian::little) v = ByteSwap(v);
  std::memcpy(p, &v, sizeof(T));
}

inline uint16_t LoadLE16(const uint8_t* p) { return LoadLE<uint16_t>(p); }
inline uint32_t LoadLE32(const uint8_t* p) { return LoadLE<uint32_t>(p); }
inline uint64_t LoadLE64(const uint8_t* p) { return LoadLE<uint64_t>(p); }
inline void StoreLE16(uint8_t* p, uint16_t v) { StoreLE(p, v); }
inline void StoreLE32(uint8_t* p, uint32_t v) { StoreLE(p, v); }
inline void StoreLE64(uint8_t* p, uint64_t v) { StoreLE(p, v); }
inline uint32_t LoadBE32(const uint8_t* p) { return LoadBE<uint32_t>(p); }
inline uint64_t LoadBE64(const uint8_t* p) { return LoadBE<uint64_t>(p); }
inline void StoreBE32(uint8_t* p, uint32_t v) { StoreBE(p, v); }
inline void StoreBE64(uint8_t* p, uint64_t v) { StoreBE(p, v); }

// The 8-byte big-endian form of a 64-bit key.
inline Bytes EncodeBE64(uint64_t v) {
  Bytes out(8);
  StoreBE64(out.data(), v);
  return out;
}

// Byte-wise comparison of unsigned bytes; a proper prefix is smaller.
inline int CompareBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Whether every byte of `b` is zero: what a region never written reads as.
inline bool AllZero(std::span<const uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
}

}  // namespace quor::core::util
