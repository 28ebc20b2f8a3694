// Test support: an index kind that keeps (key, primary key) entries in memory,
// ordered by key bytes and then by primary key, and answers like an index that
// holds primary keys only (hits are 8-byte big-endian primary keys). It stands in
// for a secondary index in tests of planning and scanning.
//
// Each index gets an entry page number of its own on its first insert; the entries
// are kept per entry page in the handler object, so one instance serves every
// index of its kind in a test. Single-threaded.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "quor/core/index/index_handler.h"

namespace quor::core::testing {

class MemKeyIndex final : public index::IndexHandler {
 public:
  Result<std::vector<uint32_t>> GetDataPageIDs(PageStore&, uint32_t) const override {
    return std::vector<uint32_t>();
  }
  Result<uint32_t> Insert(PageStore& handle, uint32_t& entryPage, std::span<const uint8_t> indexKey,
                          uint64_t pkID, std::span<const uint8_t> rowData,
                          int keyLen) const override;
  Result<std::optional<util::Bytes>> Search(PageStore& handle, uint32_t entryPage,
                                            std::span<const uint8_t> indexKey,
                                            int keyLen) const override;

  // Adds an entry to the index whose entry page is `entryPage`, as an insert would,
  // without a row behind it.
  void AddEntry(uint32_t entryPage, util::Bytes key, uint64_t pkID) const;

 protected:
  Status scanRange(PageStore& handle, uint32_t entryPage, const index::KeyRange& range,
                   const index::ScanSink& sink) const override;

 private:
  using Entries = std::set<std::pair<util::Bytes, uint64_t>>;
  mutable std::map<uint32_t, Entries> indexes_;  // by entry page
};

}  // namespace quor::core::testing
