/*
 * Keeps composite entries in a chain of pages, each sorted by itself while the chain as a whole is
 * not. Insert walks the chain to the first page with room and adds a page when none took the
 * entry. Scans and counts load the whole chain, check it, and cut each page to the run of entries
 * inside the range; a scan then merges those runs through a heap, while a count only adds up their
 * widths. Search needs no merging and stops at the first page with a match.
 */
#include "quor/core/index/compose_handler.h"

#include <algorithm>
#include <queue>
#include <utility>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/index/composepage/compose_entry_page.h"
#include "quor/core/index/entry_chain.h"

namespace quor::core::index {
namespace {

constexpr uint32_t PKIDSize = ComposeEntryLayout::PKIDSize;

Status checkComposePage(const IndexEntryPage& page) {
  // keyOf subtracts PKIDSize from EntryLen without a test of its own, so a shorter entry must be
  // refused before any key is taken.
  if (page.EntryLen() > PKIDSize) return OkStatus();
  return Error::Wrapf(ErrCorrupt,
                      "index entry page %u: EntryLen %u leaves no room for a composite key: ",
                      page.PageID(), unsigned{page.EntryLen()});
}

// One page's entries within the bounds: positions [lo, hi).
struct Run {
  // Points into the loaded chain vector, which must outlive the runs and not be resized while they
  // are in use.
  const IndexEntryPage* page;
  uint32_t lo;
  uint32_t hi;
};

std::span<const uint8_t> keyOf(const IndexEntryPage& page, uint32_t i) {
  return page.Entry(i).first(page.EntryLen() - PKIDSize);
}

Result<std::vector<IndexEntryPage>> loadComposeChain(PageStore& handle, uint32_t entryPage) {
  Result<std::vector<IndexEntryPage>> chain = LoadEntryChain(handle, entryPage);
  if (!chain.ok()) return chain.error();
  for (const IndexEntryPage& page : *chain) QUOR_RETURN_IF_ERROR(checkComposePage(page));
  return chain;
}

std::vector<Run> runsWithin(const std::vector<IndexEntryPage>& chain, const KeyRange& range) {
  std::vector<Run> runs;
  for (const IndexEntryPage& page : chain) {
    // Key parts against the bounds: unsigned bytes over the shorter length, then
    // the shorter is smaller.
    auto partition = [&](auto&& before) {
      uint32_t lo = 0;
      uint32_t hi = page.Count();
      while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (before(keyOf(page, mid))) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      return lo;
    };
    // Both searches rely on the page being sorted. For keys 2, 4, 4, 7 and a range taking in 4 to
    // 5, one key lies before the start, so lo is 1, and three are not past the end, so hi is 3:
    // the run is positions 1 and 2.
    const uint32_t lo = partition([&](std::span<const uint8_t> k) { return range.BeforeStart(k); });
    const uint32_t hi = partition([&](std::span<const uint8_t> k) { return !range.AfterEnd(k); });
    // Dropping empty runs lets the scan take a head from each run, and hi - 1, without a further
    // test.
    if (lo < hi) runs.push_back(Run{&page, lo, hi});
  }
  return runs;
}

}  // namespace

Result<std::vector<uint32_t>> ComposeChainHandler::GetDataPageIDs(PageStore& /*handle*/,
                                                                  uint32_t /*entryPage*/) const {
  return std::vector<uint32_t>();
}

Result<uint32_t> ComposeChainHandler::Insert(PageStore& handle, uint32_t& entryPage,
                                             std::span<const uint8_t> indexKey, uint64_t pkID,
                                             std::span<const uint8_t> /*rowData*/,
                                             int keyLen) const {
  // The sign is tested first, so the cast only sees positive lengths and the sum cannot wrap.
  if (keyLen <= 0 || static_cast<uint32_t>(keyLen) + PKIDSize > IndexEntryPageLayout::EntryArea) {
    return Error::Format("composite index insert: a key of %d bytes", keyLen);
  }
  const auto k = static_cast<uint32_t>(keyLen);
  const util::Bytes entry = EncodeComposeEntry(indexKey, k, pkID);
  // Work goes on in a copy, so that every error return leaves the caller's entryPage as it was.
  uint32_t root = entryPage;
  uint32_t last = NoPage;
  bool placed = false;
  QUOR_RETURN_IF_ERROR(WalkEntryChain(handle, root, [&](IndexEntryPage& page) -> Result<bool> {
    last = page.PageID();
    // Tested before the room check, so a full page with entries of another length is reported too,
    // not passed over.
    if (page.EntryLen() != entry.size()) {
      return Error::Wrapf(ErrCorrupt,
                          "index entry page %u: EntryLen %u, but the index's entries have %zu "
                          "bytes: ",
                          page.PageID(), unsigned{page.EntryLen()}, entry.size());
    }
    // True moves the walk on to the next page; false, after the insert, ends it.
    if (!page.HasRoom()) return true;
    QUOR_RETURN_IF_ERROR(page.InsertEntrySortedAndSave(handle, entry, k));
    placed = true;
    return false;
  }));
  if (!placed) {
    // Reached when no visited page had room, or none was visited; last is then the final page
    // walked, or still NoPage.
    Result<uint32_t> made = writeToNewIndexPage(handle, root, entry, last);
    if (!made.ok()) return made.error();
  }
  entryPage = root;
  return root;
}

Status ComposeChainHandler::scanRange(PageStore& handle, uint32_t entryPage, const KeyRange& range,
                                      const ScanSink& sink) const {
  if (entryPage == NoPage) return OkStatus();
  Result<std::vector<IndexEntryPage>> chain = loadComposeChain(handle, entryPage);
  if (!chain.ok()) return chain.error();
  const std::vector<Run> runs = runsWithin(*chain, range);
  const bool reverse = range.Descending();
  // The head of each run: its next entry (the last one when walking backwards).
  std::vector<uint32_t> pos(runs.size());
  for (size_t r = 0; r < runs.size(); ++r) pos[r] = reverse ? runs[r].hi - 1 : runs[r].lo;
  auto key = [&](size_t r) { return keyOf(*runs[r].page, pos[r]); };
  // Which run's head comes later in the walk's order; ties go by chain order.
  auto after = [&](size_t a, size_t b) {
    // The queue keeps on top the run that comes after no other. On equal keys a forward walk takes
    // the earlier page first and a backward walk the later one, so a backward scan gives the exact
    // reverse of a forward one.
    const int c = util::CompareBytes(key(a), key(b));
    if (c != 0) return reverse ? c < 0 : c > 0;
    return reverse ? a < b : a > b;
  };
  std::priority_queue<size_t, std::vector<size_t>, decltype(after)> heads(after);
  for (size_t r = 0; r < runs.size(); ++r) heads.push(r);
  while (!heads.empty()) {
    const size_t r = heads.top();
    // The run leaves the heap before its position moves, because the heap compares through pos and
    // a change to a queued run would break its order.
    heads.pop();
    std::span<const uint8_t> e = runs[r].page->Entry(pos[r]);
    Result<bool> more = sink(e.last(PKIDSize));
    if (!more.ok()) return more.error();
    if (!*more) return OkStatus();
    if (reverse) {
      // Compared before the decrement: positions are unsigned, and lo may be 0.
      if (pos[r] > runs[r].lo) {
        --pos[r];
        heads.push(r);
      }
    } else if (++pos[r] < runs[r].hi) {
      heads.push(r);
    }
  }
  return OkStatus();
}

Result<uint64_t> ComposeChainHandler::CountRange(PageStore& handle, uint32_t entryPage,
                                                 const KeyRange& range) const {
  if (entryPage == NoPage) return uint64_t{0};
  Result<std::vector<IndexEntryPage>> chain = loadComposeChain(handle, entryPage);
  if (!chain.ok()) return chain.error();
  uint64_t n = 0;
  for (const Run& run : runsWithin(*chain, range)) n += run.hi - run.lo;
  // A limit of 0 means no limit. Runs of 3 and 4 entries give 7, or 5 under a limit of 5.
  return range.limit == 0 ? n : std::min(n, range.limit);
}

Result<std::optional<util::Bytes>> ComposeChainHandler::Search(PageStore& handle,
                                                               uint32_t entryPage,
                                                               std::span<const uint8_t> indexKey,
                                                               int /*keyLen*/) const {
  using Hit = std::optional<util::Bytes>;
  Hit found;
  ComposeEntryPage entries;
  QUOR_RETURN_IF_ERROR(WalkEntryChain(handle, entryPage, [&](IndexEntryPage& page) -> Result<bool> {
    // The key width comes from each page's EntryLen, not from the caller's keyLen, so the page
    // must pass this check first.
    QUOR_RETURN_IF_ERROR(checkComposePage(page));
    Result<Hit> hit =
        entries.Search(handle, std::as_const(page).Entries(), page.EntryLen(), indexKey);
    if (!hit.ok()) return hit.error();
    found = std::move(*hit);
    return !found;
  }));
  return found;
}

}  // namespace quor::core::index
