#include "quor/core/index/time_handler.h"

#include <algorithm>
#include <queue>
#include <unordered_set>
#include <utility>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/index/entry_chain.h"
#include "quor/core/index/stored_row.h"
#include "quor/core/index/timedatapage/time_data_page.h"

namespace quor::core::index {
namespace {

using L = IndexTimeEntryLayout;

// The chain, loaded and checked to hold time entries.
Result<std::vector<IndexEntryPage>> loadTimeChain(PageStore& handle, uint32_t entryPage) {
  Result<std::vector<IndexEntryPage>> chain = LoadEntryChain(handle, entryPage);
  if (!chain.ok()) return chain.error();
  for (const IndexEntryPage& page : *chain) QUOR_RETURN_IF_ERROR(CheckTimeEntryPage(page));
  return chain;
}

// Every entry of the chain, chain page by chain page, in entry order.
Result<std::vector<TimeEntry>> loadTimeEntries(PageStore& handle, uint32_t entryPage) {
  Result<std::vector<IndexEntryPage>> chain = loadTimeChain(handle, entryPage);
  if (!chain.ok()) return chain.error();
  std::vector<TimeEntry> entries;
  for (const IndexEntryPage& page : *chain) {
    for (uint32_t i = 0; i < page.Count(); ++i) entries.push_back(ReadTimeEntry(page.Entry(i)));
  }
  return entries;
}

// One end of a KeyRange, compared with a row's time as util::CompareBytes
// orders the time's 8 big-endian bytes against the key: an 8-byte key as the
// number it encodes, read once, since a scan asks this twice a row; a key of
// another length byte by byte.
class TimeBound {
 public:
  explicit TimeBound(const std::optional<util::Bytes>& key) : key_(key) {
    if (key && key->size() == L::TimeSize) number_ = util::LoadBE64(key->data());
  }
  bool Open() const { return !key_; }
  // <0, 0 or >0 as t lies below, at or above the key (which must be present).
  int Compare(uint64_t t) const {
    if (number_) return t < *number_ ? -1 : (t > *number_ ? 1 : 0);
    uint8_t encoded[L::TimeSize];
    util::StoreBE64(encoded, t);
    return util::CompareBytes(encoded, *key_);
  }

 private:
  const std::optional<util::Bytes>& key_;
  std::optional<uint64_t> number_;
};

// A KeyRange read as bounds on times.
struct TimeBounds {
  explicit TimeBounds(const KeyRange& range)
      : start(range.startKey),
        end(range.endKey),
        startInclusive(range.startInclusive),
        endInclusive(range.endInclusive) {}

  TimeBound start;
  TimeBound end;
  bool startInclusive;
  bool endInclusive;

  bool belowStart(uint64_t t) const {
    if (start.Open()) return false;
    const int c = start.Compare(t);
    return c < 0 || (c == 0 && !startInclusive);
  }
  bool aboveEnd(uint64_t t) const {
    if (end.Open()) return false;
    const int c = end.Compare(t);
    return c > 0 || (c == 0 && !endInclusive);
  }
  bool within(uint64_t t) const { return !belowStart(t) && !aboveEnd(t); }
};

// A row waiting for its turn in a time-ordered scan.
struct PendingRow {
  uint64_t time;
  uint64_t pk;
  util::Bytes stored;
};
struct Earlier {
  bool operator()(const PendingRow& a, const PendingRow& b) const {
    return a.time != b.time ? a.time > b.time : a.pk > b.pk;  // min-heap
  }
};
struct Later {
  bool operator()(const PendingRow& a, const PendingRow& b) const {
    return a.time != b.time ? a.time < b.time : a.pk < b.pk;  // max-heap
  }
};

// Reads the rows of `entries` (sorted so that the next page's rows are never on
// the `done` side of any row pending before it), holding rows back in `heap` until
// no later page can hold one before them. `Before` orders two times as the scan
// delivers them.
//
// Rows usually arrive in time order, so a page's rows mostly lie in scan order
// already: while nothing is held back, such a page's rows that no later page can
// precede go to the callback straight from the page, without the heap.
template <class Heap, class Ready, class Before>
Status mergePages(PageStore& handle, const std::vector<TimeEntry>& entries,
                  const TimeBounds& bounds, bool reverse, const Ready& ready, const Before& before,
                  const ScanSink& sink) {
  Heap heap;
  // Hands over the rows held back that come before `next` (all of them without
  // one); false once the sink wants no more.
  auto drain = [&](const TimeEntry* next) -> Result<bool> {
    while (!heap.empty() && (next == nullptr || ready(heap.top().time, *next))) {
      Result<bool> more = sink(heap.top().stored);
      heap.pop();
      if (!more.ok() || !*more) return more;
    }
    return true;
  };
  struct View {
    uint64_t time;
    std::span<const uint8_t> stored;
  };
  std::vector<View> rows;  // the page's rows within the bounds, in scan order
  for (size_t i = 0; i < entries.size(); ++i) {
    const TimeEntry& entry = entries[i];
    Result<bool> more = drain(&entry);
    if (!more.ok()) return more.error();
    if (!*more) return OkStatus();
    // Rows go to the callback as views of this page's image, which the page holds
    // unchanged until the next one is loaded.
    Result<DataPage> page = DataPage::Load(handle, entry.page);
    if (!page.ok()) return Error::Wrapf(page.error(), "time index entry of page %u: ", entry.page);
    rows.clear();
    QUOR_RETURN_IF_ERROR(page->VisitRows([&](std::span<const uint8_t> row) -> Result<bool> {
      std::optional<uint64_t> t = RowTime(row);
      if (!t) {
        return Error::Wrapf(ErrCorrupt,
                            "data page %u: a stored row of %zu bytes holds no time: ", entry.page,
                            row.size());
      }
      if (bounds.within(*t)) rows.push_back(View{*t, row});
      return true;
    }));
    // Rows of equal time keep page order, which is insertion order.
    if (reverse) std::reverse(rows.begin(), rows.end());
    const bool inOrder =
        heap.empty() && std::is_sorted(rows.begin(), rows.end(), [&](const View& a, const View& b) {
          return before(a.time, b.time);
        });
    const TimeEntry* next = i + 1 < entries.size() ? &entries[i + 1] : nullptr;
    size_t direct = 0;
    if (inOrder) {
      while (direct < rows.size() && (next == nullptr || ready(rows[direct].time, *next))) {
        Result<bool> more = sink(rows[direct++].stored);
        if (!more.ok()) return more.error();
        if (!*more) return OkStatus();
      }
    }
    // The rest wait for later pages, as copies: this page's image goes with it.
    for (size_t r = direct; r < rows.size(); ++r) {
      const std::span<const uint8_t> row = rows[r].stored;
      heap.push(PendingRow{rows[r].time, util::LoadBE64(row.data()),
                           util::Bytes(row.begin(), row.end())});
    }
  }
  Result<bool> more = drain(nullptr);
  if (!more.ok()) return more.error();
  return OkStatus();
}

}  // namespace

Result<std::vector<uint32_t>> TimeIndexHandler::GetDataPageIDs(PageStore& handle,
                                                               uint32_t entryPage) const {
  Result<std::vector<TimeEntry>> entries = loadTimeEntries(handle, entryPage);
  if (!entries.ok()) return entries.error();
  std::vector<uint32_t> ids;
  for (const TimeEntry& e : *entries) {
    if (e.page != NoPage) ids.push_back(e.page);
  }
  return ids;
}

Result<uint32_t> TimeIndexHandler::Insert(PageStore& handle, uint32_t& entryPage,
                                          std::span<const uint8_t> indexKey, uint64_t pkID,
                                          std::span<const uint8_t> rowData, int keyLen) const {
  InsertHint none;
  return InsertWithHint(handle, entryPage, indexKey, pkID, rowData, keyLen, none);
}

Result<uint32_t> TimeIndexHandler::InsertWithHint(PageStore& handle, uint32_t& entryPage,
                                                  std::span<const uint8_t> indexKey, uint64_t pkID,
                                                  std::span<const uint8_t> rowData, int keyLen,
                                                  InsertHint& hint) const {
  Result<uint32_t> inserted = insertRow(handle, entryPage, indexKey, pkID, rowData, keyLen, hint);
  // A failure may have stopped between pages: the next insert finds the chain again.
  if (!inserted.ok()) hint.Drop();
  return inserted;
}

Result<uint32_t> TimeIndexHandler::insertRow(PageStore& handle, uint32_t& entryPage,
                                             std::span<const uint8_t> indexKey, uint64_t pkID,
                                             std::span<const uint8_t> rowData, int keyLen,
                                             InsertHint& hint) {
  Status fits = CheckStoredRowSize(rowData.size());
  if (!fits.ok()) return Error::Wrap("time index insert: ", fits.error());
  // Scans and searches read a row's time from its first field.
  const size_t first = StoredFirstFieldOffset - StoredRowKeySize;
  if (keyLen != static_cast<int>(L::TimeSize) || indexKey.size() != L::TimeSize ||
      rowData.size() < first + L::TimeSize ||
      !std::equal(indexKey.begin(), indexKey.end(), rowData.begin() + first)) {
    return Error::Wrap("time index insert: the row's first field is not its 8-byte time: ",
                       ErrPrimaryKeyField);
  }
  const uint64_t t = util::LoadBE64(indexKey.data());
  uint32_t root = entryPage;
  if (root == NoPage) {
    TimeDataPage rows;
    Result<uint32_t> dp = rows.CreateDataPage(handle, indexKey, pkID, rowData);
    if (!dp.ok()) return dp.error();
    Result<uint32_t> made = writeToNewIndexPage(handle, root, EncodeTimeEntry({t, t, *dp}), NoPage);
    if (!made.ok()) return made.error();
    entryPage = root;
    hint = InsertHint{root, root};
    return root;
  }
  // Rows arrive mostly in time order: the chain page that covers t is then the last
  // one, which the hint names. The hint serves only while that page still ends the
  // chain and its first entry begins at or before t (so no later page exists that
  // could cover t); otherwise the whole chain is read.
  if (hint.entryPage == root && hint.lastChainPage != NoPage) {
    Result<IndexEntryPage> tail = IndexEntryPage::Load(handle, hint.lastChainPage);
    if (tail.ok() && CheckTimeEntryPage(*tail).ok() && tail->NextPage() == NoPage &&
        tail->Count() > 0 && ReadTimeEntry(std::as_const(*tail).Entry(0)).begin <= t) {
      return placeInChain(handle, root, &*tail, *tail, t, indexKey, pkID, rowData, hint);
    }
  }
  Result<std::vector<IndexEntryPage>> chain = loadTimeChain(handle, root);
  if (!chain.ok()) return chain.error();
  // The chain page that covers t: the last whose first entry begins at or before
  // it, else the first page with entries.
  IndexEntryPage* chosen = nullptr;
  for (IndexEntryPage& page : *chain) {
    if (page.Count() == 0) continue;
    if (chosen == nullptr || ReadTimeEntry(std::as_const(page).Entry(0)).begin <= t) {
      chosen = &page;
    }
  }
  return placeInChain(handle, root, chosen, chain->back(), t, indexKey, pkID, rowData, hint);
}

Result<uint32_t> TimeIndexHandler::placeInChain(PageStore& handle, uint32_t root,
                                                IndexEntryPage* chosen, IndexEntryPage& last,
                                                uint64_t t, std::span<const uint8_t> indexKey,
                                                uint64_t pkID, std::span<const uint8_t> rowData,
                                                InsertHint& hint) {
  std::optional<uint32_t> newDataPage;
  if (chosen != nullptr) {
    // The entries are read, not copied: a widened entry is written as the insert's
    // last step, in place in the pool when nobody else holds the page.
    Result<TimePlacement> placed =
        PlaceTimeRowLeavingEntries(handle, std::as_const(*chosen).Entries(), chosen->EntryLen(),
                                   chosen->Count(), t, pkID, rowData);
    if (!placed.ok()) return placed.error();
    if (placed->entryChanged) {
      // A checked page's entries are time entries, of at most TimeEntryBytes.
      TimeEntryBytes widened{};
      const std::span<uint8_t> entry(widened.data(), chosen->EntryLen());
      WriteTimeEntry(entry, placed->entry);
      QUOR_RETURN_IF_ERROR(chosen->SetEntryAndSave(handle, placed->entryPos, entry));
    }
    newDataPage = placed->newDataPage;
  } else {
    TimeDataPage rows;
    Result<uint32_t> dp = rows.CreateDataPage(handle, indexKey, pkID, rowData);
    if (!dp.ok()) return dp.error();
    newDataPage = *dp;
  }
  hint = InsertHint{root, last.PageID()};
  if (!newDataPage) return root;
  const TimeEntryBytes entry = EncodeTimeEntry({t, t, *newDataPage});
  if (last.EntryLen() == L::Size && last.HasRoom()) {
    QUOR_RETURN_IF_ERROR(last.InsertEntrySortedAndSave(handle, entry, L::TimeSize));
    return root;
  }
  // `last` is linked as the caller holds it: no second load, and no copy of it
  // when nobody else holds its image.
  Result<uint32_t> made = linkNewIndexPage(handle, last, entry);
  if (!made.ok()) return made.error();
  hint = InsertHint{root, *made};
  return root;
}

Status TimeIndexHandler::scanRange(PageStore& handle, uint32_t entryPage, const KeyRange& range,
                                   const ScanSink& sink) const {
  if (entryPage == NoPage) return OkStatus();
  Result<std::vector<TimeEntry>> all = loadTimeEntries(handle, entryPage);
  if (!all.ok()) return all.error();
  const TimeBounds bounds(range);
  // A page whose span lies wholly outside the bounds is not read.
  std::vector<TimeEntry> entries;
  std::unordered_set<uint32_t> seen;
  for (const TimeEntry& e : *all) {
    if (e.page == NoPage || bounds.belowStart(e.High()) || bounds.aboveEnd(e.Low())) continue;
    if (seen.insert(e.page).second) entries.push_back(e);
  }
  if (!range.Descending()) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TimeEntry& a, const TimeEntry& b) { return a.Low() < b.Low(); });
    // A row earlier than the next page's low end comes before all of its rows.
    return mergePages<std::priority_queue<PendingRow, std::vector<PendingRow>, Earlier>>(
        handle, entries, bounds, false,
        [](uint64_t t, const TimeEntry& next) { return t < next.Low(); },
        [](uint64_t a, uint64_t b) { return a < b; }, sink);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TimeEntry& a, const TimeEntry& b) { return a.High() > b.High(); });
  return mergePages<std::priority_queue<PendingRow, std::vector<PendingRow>, Later>>(
      handle, entries, bounds, true,
      [](uint64_t t, const TimeEntry& next) { return t > next.High(); },
      [](uint64_t a, uint64_t b) { return a > b; }, sink);
}

Status TimeIndexHandler::VisitDataPageRows(PageStore& handle, uint32_t dpID,
                                           const ScanSink& sink) const {
  return index::VisitDataPageRows(handle, dpID, sink);
}

Result<std::optional<util::Bytes>> TimeIndexHandler::Search(PageStore& handle, uint32_t entryPage,
                                                            std::span<const uint8_t> indexKey,
                                                            int /*keyLen*/) const {
  using Hit = std::optional<util::Bytes>;
  if (entryPage == NoPage || indexKey.size() < L::TimeSize) return Hit();
  const uint64_t t = util::LoadBE64(indexKey.data());
  Hit best;
  QUOR_RETURN_IF_ERROR(WalkEntryChain(handle, entryPage, [&](IndexEntryPage& page) -> Result<bool> {
    QUOR_RETURN_IF_ERROR(CheckTimeEntryPage(page));
    Result<Hit> hit =
        SearchTimeRow(handle, std::as_const(page).Entries(), page.EntryLen(), page.Count(), t);
    if (!hit.ok()) return hit.error();
    if (*hit && (!best || util::LoadBE64((*hit)->data()) < util::LoadBE64(best->data()))) {
      best = std::move(*hit);
    }
    return true;
  }));
  return best;
}

Result<std::vector<TimeIndexHandler::PageKeys>> TimeIndexHandler::DataPageKeys(PageStore& handle,
                                                                               uint32_t entryPage) {
  std::vector<PageKeys> out;
  if (entryPage == NoPage) return out;
  Result<std::vector<TimeEntry>> entries = loadTimeEntries(handle, entryPage);
  if (!entries.ok()) return entries.error();
  for (const TimeEntry& e : *entries) {
    if (e.page == NoPage) continue;
    Result<DataPage> page = DataPage::Load(handle, e.page);
    if (!page.ok()) return Error::Wrapf(page.error(), "time index entry of page %u: ", e.page);
    if (page->Count() > 0) out.push_back(PageKeys{e.page, page->MinPK(), page->MaxPK()});
  }
  return out;
}

Result<std::optional<util::Bytes>> TimeIndexHandler::ResolveByPK(PageStore& handle,
                                                                 const std::vector<PageKeys>& pages,
                                                                 uint64_t pkID) {
  using Hit = std::optional<util::Bytes>;
  const util::Bytes key = util::EncodeBE64(pkID);
  for (const PageKeys& p : pages) {
    if (pkID < p.minPK || pkID > p.maxPK) continue;
    Result<DataPage> page = DataPage::Load(handle, p.page);
    if (!page.ok()) return Error::Wrapf(page.error(), "time index data page %u: ", p.page);
    if (Hit row = page->FindRowByPK(key)) return row;
  }
  return Hit();
}

Result<std::optional<util::Bytes>> TimeIndexHandler::ResolveByPK(PageStore& handle,
                                                                 uint32_t entryPage,
                                                                 uint64_t pkID) {
  Result<std::vector<PageKeys>> pages = DataPageKeys(handle, entryPage);
  if (!pages.ok()) return pages.error();
  return ResolveByPK(handle, *pages, pkID);
}

}  // namespace quor::core::index
