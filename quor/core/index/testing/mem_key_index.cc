#include "quor/core/index/testing/mem_key_index.h"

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

Result<uint32_t> MemKeyIndex::Insert(PageStore&, uint32_t& entryPage,
                                     std::span<const uint8_t> indexKey, uint64_t pkID,
                                     std::span<const uint8_t>, int) const {
  if (entryPage == 0) entryPage = static_cast<uint32_t>(indexes_.size() + 1);
  AddEntry(entryPage, util::Bytes(indexKey.begin(), indexKey.end()), pkID);
  return entryPage;
}

void MemKeyIndex::AddEntry(uint32_t entryPage, util::Bytes key, uint64_t pkID) const {
  indexes_[entryPage].emplace(std::move(key), pkID);
}

Status MemKeyIndex::RangeScan(PageStore&, uint32_t entryPage,
                              const std::optional<util::Bytes>& startKey,
                              const std::optional<util::Bytes>& endKey, bool startInclusive,
                              bool endInclusive, bool reverse,
                              const index::ScanCallback& callback) const {
  auto index = indexes_.find(entryPage);
  if (index == indexes_.end()) return OkStatus();
  const Entries& entries = index->second;
  auto visit = [&](const std::pair<util::Bytes, uint64_t>& e) {
    if (!inRange(e.first, startKey, endKey, startInclusive, endInclusive)) return true;
    return callback(util::EncodeBE64(e.second));
  };
  if (reverse) {
    visitUntilStop(entries.rbegin(), entries.rend(), visit);
  } else {
    visitUntilStop(entries.begin(), entries.end(), visit);
  }
  return OkStatus();
}

Result<std::optional<util::Bytes>> MemKeyIndex::Search(PageStore&, uint32_t entryPage,
                                                       std::span<const uint8_t> indexKey,
                                                       int) const {
  using Hit = std::optional<util::Bytes>;
  auto index = indexes_.find(entryPage);
  if (index == indexes_.end()) return Hit();
  const util::Bytes key(indexKey.begin(), indexKey.end());
  auto it = index->second.lower_bound({key, 0});
  if (it == index->second.end() || it->first != key) return Hit();
  return Hit(util::EncodeBE64(it->second));
}

}  // namespace quor::core::testing
