// CRC-32 with the IEEE 802.3 polynomial (the checksum zlib computes), used to
// verify write-ahead log entries.
#pragma once

#include <cstdint>
#include <span>

namespace quor::core::util {

// The CRC-32 of `data`.
uint32_t Crc32(std::span<const uint8_t> data);
// Continues a running CRC-32: Crc32Update(Crc32(a), b) == Crc32(a + b).
uint32_t Crc32Update(uint32_t crc, std::span<const uint8_t> data);

}  // namespace quor::core::util
