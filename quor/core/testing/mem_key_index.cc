/*
 * Keeps index entries as ordered pairs of key and row id in memory and answers index calls from
 * them, without using the database handle. Insert and AddEntry fill the shared entries_, which
 * RangeScan walks and Search probes. The entry page number selects nothing: zero stands for an
 * index without entries, and Insert hands out kEntryPage so that later calls look into entries_.
 */
#include "quor/core/testing/mem_key_index.h"

#include <algorithm>

namespace quor::core::testing {
namespace {

bool inRange(const util::Bytes& key, const std::optional<util::Bytes>& start,
             const std::optional<util::Bytes>& end, bool startInclusive, bool endInclusive) {
  if (start) {
    const int c = util::CompareBytes(key, *start);
    if (c < 0 || (c == 0 && !startInclusive)) return false;
  }
  if (end) {
    const int c = util::CompareBytes(key, *end);
    if (c > 0 || (c == 0 && !endInclusive)) return false;
  }
  return true;
}

// Calls visit for each entry of [first, last) until it returns false.
template <class It, class Visit>
void visitUntilStop(It first, It last, const Visit& visit) {
  for (; first != last; ++first) {
    if (!visit(*first)) return;
  }
}

}  // namespace

Result<uint32_t> MemKeyIndex::Insert(const HandleDb&, uint32_t& entryPage,
                                     std::span<const uint8_t> indexKey, uint64_t pkID,
                                     std::span<const uint8_t>, int) const {
  AddEntry(util::Bytes(indexKey.begin(), indexKey.end()), pkID);
  entryPage = kEntryPage;
  return entryPage;
}

// Sets no entry page, so the entry is seen only by calls that pass a nonzero one.
void MemKeyIndex::AddEntry(util::Bytes key, uint64_t pkID) const {
  entries_.emplace(std::move(key), pkID);
}

Status MemKeyIndex::RangeScan(const HandleDb&, uint32_t entryPage,
                              const std::optional<util::Bytes>& startKey,
                              const std::optional<util::Bytes>& endKey, bool startInclusive,
                              bool endInclusive, bool reverse,
                              const index::ScanCallback& callback) const {
  if (entryPage == 0) return OkStatus();
  auto visit = [&](const std::pair<util::Bytes, uint64_t>& e) {
    // True skips the entry and goes on. A forward scan begins at the smallest key, so stopping at
    // the first key outside the range would lose the matches after it.
    if (!inRange(e.first, startKey, endKey, startInclusive, endInclusive)) return true;
    return callback(util::EncodeBE64(e.second));
  };
  if (reverse) {
    visitUntilStop(entries_.rbegin(), entries_.rend(), visit);
  } else {
    visitUntilStop(entries_.begin(), entries_.end(), visit);
  }
  return OkStatus();
}

std::optional<util::Bytes> MemKeyIndex::Search(const HandleDb&, uint32_t entryPage,
                                               std::span<const uint8_t> indexKey, int) const {
  if (entryPage == 0) return std::nullopt;
  // Zero is the smallest row id, so the bound lands on the first entry of a key that has several.
  // It can also land on a larger key, hence the comparison that follows.
  auto it = entries_.lower_bound({util::Bytes(indexKey.begin(), indexKey.end()), 0});
  if (it == entries_.end() ||
      !std::equal(it->first.begin(), it->first.end(), indexKey.begin(), indexKey.end())) {
    return std::nullopt;
  }
  return util::EncodeBE64(it->second);
}

}  // namespace quor::core::testing
