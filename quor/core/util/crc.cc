#include "quor/core/util/crc.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace quor::core::util {

uint32_t Crc32Update(uint32_t crc, std::span<const uint8_t> data) {
  uLong running = crc;
  const uint8_t* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    // zlib takes the length as uInt; feed very large spans in pieces.
    size_t chunk = std::min<size_t>(left, std::numeric_limits<uInt>::max());
    running = crc32(running, p, static_cast<uInt>(chunk));
    p += chunk;
    left -= chunk;
  }
  return static_cast<uint32_t>(running);
}

uint32_t Crc32(std::span<const uint8_t> data) { return Crc32Update(0, data); }

}  // namespace quor::core::util
