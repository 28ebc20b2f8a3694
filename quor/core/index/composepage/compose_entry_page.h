// Composite entries inside one index entry page: (key, primary key) pairs kept in
// key order. A key is the K bytes of the indexed column as the row stores them
// (K = EntryLen - 8); keys compare on every byte, as unsigned bytes, which is the
// order of encoded keys everywhere else (1-, 2- and 4-byte keys, and the bytes of a
// 12-byte key past its first 8, are told apart like any other).
//
// Stateless; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "quor/core/index/index_handler.h"

namespace quor::core::index {

// Compares the key parts (first entryLen - 8 bytes) of two composite entries or of
// an entry and a key cut or zero-padded to the same width: <0, 0 or >0.
int compareComposeKey(std::span<const uint8_t> a, std::span<const uint8_t> b, uint32_t keyLen);

// The position of the first of `count` entries whose key is not less than `key`
// (of keyLen bytes).
uint32_t composeLowerBound(std::span<const uint8_t> entries, uint32_t entryLen, uint32_t count,
                           std::span<const uint8_t> key);

// A composite entry: `key` cut or zero-padded to keyLen bytes, then pkID big-endian.
util::Bytes EncodeComposeEntry(std::span<const uint8_t> key, uint32_t keyLen, uint64_t pkID);

class ComposeEntryPage final : public IDateEntry {
 public:
  // Composite indexes hold no rows: always fails.
  Result<uint32_t> CreateDataPage(PageStore& handle, std::span<const uint8_t> key, uint64_t pkID,
                                  std::span<const uint8_t> rowData) override;
  // Inserts (key, pkID) among the `count` sorted entries, before equal keys;
  // `indexEntries` must have room for one more entry. Fails only for arguments
  // that do not describe such an array.
  Status Insert(PageStore& handle, std::span<uint8_t> indexEntries, int entryLen, int count,
                std::span<const uint8_t> key, uint64_t pkID,
                std::span<const uint8_t> rowData) override;
  // The 8-byte primary key of an entry whose key equals `key`, by binary search
  // over the whole entries of `indexEntries`; none when no entry has it.
  Result<std::optional<util::Bytes>> Search(PageStore& handle,
                                            std::span<const uint8_t> indexEntries, int entryLen,
                                            std::span<const uint8_t> key) override;
};

}  // namespace quor::core::index
