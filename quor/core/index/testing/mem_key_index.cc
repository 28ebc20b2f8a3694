/*
 * Answers inserts, range scans and exact lookups from ordered sets in memory, one set per entry
 * page number. Inserts go through AddEntry; scans and lookups read the same sets and return only
 * encoded primary keys, leaving the page store untouched.
 */
#include "quor/core/index/testing/mem_key_index.h"

#include <algorithm>

namespace quor::core::testing {
namespace {

// Calls visit for each entry of [first, last) until it returns false or an error.
template <class It, class Visit>
Status visitUntilStop(It first, It last, const Visit& visit) {
  for (; first != last; ++first) {
    Result<bool> more = visit(*first);
    if (!more.ok()) return more.error();
    if (!*more) break;
  }
  return OkStatus();
}

}  // namespace

Result<uint32_t> MemKeyIndex::Insert(PageStore&, uint32_t& entryPage,
                                     std::span<const uint8_t> indexKey, uint64_t pkID,
                                     std::span<const uint8_t>, int) const {
  // Page 0 means the index has no number yet. AddEntry then creates its set, so the size grows and
  // the next new index gets another number: 1, then 2.
  if (entryPage == 0) entryPage = static_cast<uint32_t>(indexes_.size() + 1);
  AddEntry(entryPage, util::Bytes(indexKey.begin(), indexKey.end()), pkID);
  return entryPage;
}

void MemKeyIndex::AddEntry(uint32_t entryPage, util::Bytes key, uint64_t pkID) const {
  // A repeated (key, pkID) pair is kept once; equal keys with different pkIDs all stay.
  indexes_[entryPage].emplace(std::move(key), pkID);
}

Status MemKeyIndex::scanRange(PageStore&, uint32_t entryPage, const index::KeyRange& range,
                              const index::ScanSink& sink) const {
  // Uses find, since operator[] would create a set and shift the numbers given to later indexes.
  auto index = indexes_.find(entryPage);
  if (index == indexes_.end()) return OkStatus();
  const Entries& entries = index->second;
  auto visit = [&](const std::pair<util::Bytes, uint64_t>& e) -> Result<bool> {
    if (!range.Contains(e.first)) return true;
    return sink(util::EncodeBE64(e.second));
  };
  if (range.Descending()) return visitUntilStop(entries.rbegin(), entries.rend(), visit);
  return visitUntilStop(entries.begin(), entries.end(), visit);
}

Result<std::optional<util::Bytes>> MemKeyIndex::Search(PageStore&, uint32_t entryPage,
                                                       std::span<const uint8_t> indexKey,
                                                       int) const {
  using Hit = std::optional<util::Bytes>;
  auto index = indexes_.find(entryPage);
  if (index == indexes_.end()) return Hit();
  const util::Bytes key(indexKey.begin(), indexKey.end());
  // Zero is the lowest pkID, so this lands on the key's smallest one: 5 for entries 5 and 9. A
  // missing key lands on a larger key or the end.
  auto it = index->second.lower_bound({key, 0});
  if (it == index->second.end() || it->first != key) return Hit();
  return Hit(util::EncodeBE64(it->second));
}

}  // namespace quor::core::testing
