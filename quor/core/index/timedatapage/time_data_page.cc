#include "quor/core/index/timedatapage/time_data_page.h"

#include <algorithm>
#include <array>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/index/stored_row.h"

namespace quor::core::index {
namespace {

using L = IndexTimeEntryLayout;

// A stored row (pkID big-endian, then the row) built once per insert: in a buffer
// of its own on the stack when it is short, as the rows of time-series tables
// are, else on the heap. Views stay valid while the object lives; not movable,
// since they may point into it.
class StoredRow {
 public:
  StoredRow(uint64_t pkID, std::span<const uint8_t> rowData)
      : size_(StoredRowKeySize + rowData.size()) {
    uint8_t* out = inline_.data();
    if (size_ > inline_.size()) {
      heap_.resize(size_);
      out = heap_.data();
    }
    util::StoreBE64(out, pkID);
    std::copy(rowData.begin(), rowData.end(), out + StoredRowKeySize);
  }
  StoredRow(const StoredRow&) = delete;
  StoredRow& operator=(const StoredRow&) = delete;

  std::span<const uint8_t> view() const {
    return {heap_.empty() ? inline_.data() : heap_.data(), size_};
  }

 private:
  static constexpr size_t InlineSize = 256;
  size_t size_;
  std::array<uint8_t, InlineSize> inline_;
  util::Bytes heap_;
};

uint64_t keyTime(std::span<const uint8_t> key) {
  uint8_t padded[L::TimeSize] = {};
  std::copy_n(key.begin(), std::min<size_t>(key.size(), L::TimeSize), padded);
  return util::LoadBE64(padded);
}

}  // namespace

bool IsTimeEntryLen(uint32_t entryLen) { return entryLen == L::Size || entryLen == L::ShortSize; }

Status CheckTimeEntryPage(const IndexEntryPage& page) {
  if (IsTimeEntryLen(page.EntryLen())) return OkStatus();
  return Error::Wrapf(ErrCorrupt,
                      "index entry page %u: EntryLen %u is no time entry length: ", page.PageID(),
                      unsigned{page.EntryLen()});
}

TimeEntry ReadTimeEntry(std::span<const uint8_t> entry) {
  TimeEntry e;
  e.begin = util::LoadBE64(entry.data() + L::BeginTimeOffset);
  if (entry.size() == L::Size) {
    e.last = util::LoadBE64(entry.data() + L::LastTimeOffset);
    e.page = util::LoadBE32(entry.data() + L::PageIDOffset);
  } else {
    e.page = util::LoadBE32(entry.data() + L::ShortPageIDOffset);
  }
  return e;
}

void WriteTimeEntry(std::span<uint8_t> entry, const TimeEntry& e) {
  util::StoreBE64(entry.data() + L::BeginTimeOffset, e.begin);
  if (entry.size() == L::Size) {
    util::StoreBE64(entry.data() + L::LastTimeOffset, e.last.value_or(e.begin));
    util::StoreBE32(entry.data() + L::PageIDOffset, e.page);
  } else {
    util::StoreBE32(entry.data() + L::ShortPageIDOffset, e.page);
  }
}

TimeEntryBytes EncodeTimeEntry(const TimeEntry& e) {
  TimeEntryBytes out{};
  WriteTimeEntry(out, e);
  return out;
}

std::optional<uint64_t> RowTime(std::span<const uint8_t> stored) {
  if (stored.size() < StoredFirstFieldOffset + L::TimeSize) return std::nullopt;
  return util::LoadBE64(stored.data() + StoredFirstFieldOffset);
}

uint32_t findDataPageByTime(std::span<const uint8_t> entries, uint32_t entryLen, uint32_t count,
                            uint64_t t) {
  auto beginAt = [&](uint32_t i) {
    return util::LoadBE64(entries.data() + static_cast<size_t>(i) * entryLen);
  };
  // The number of entries whose begin is at most t. Rows mostly arrive in time
  // order, for the last entry, whose begin is the greatest: it is asked first.
  uint32_t lo = 0;
  uint32_t hi = count;
  if (beginAt(count - 1) <= t) lo = count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (t < beginAt(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  if (lo == 0) return 0;
  // Entries of equal begin are kept newest first, and an older one was full when
  // a newer one was started: take the first entry with the greatest begin at most
  // t. The last of them is the oldest, long full, and would give every further
  // row of that time a data page of its own.
  const uint64_t begin = beginAt(lo - 1);
  if (lo == 1 || beginAt(lo - 2) < begin) return lo - 1;  // a begin of its own
  uint32_t first = 0;
  hi = lo - 1;
  while (first < hi) {
    const uint32_t mid = first + (hi - first) / 2;
    if (beginAt(mid) < begin) {
      first = mid + 1;
    } else {
      hi = mid;
    }
  }
  return first;
}

Result<TimePlacement> PlaceTimeRowLeavingEntries(PageStore& handle,
                                                 std::span<const uint8_t> entries,
                                                 uint32_t entryLen, uint32_t count, uint64_t t,
                                                 uint64_t pkID, std::span<const uint8_t> rowData) {
  const StoredRow row(pkID, rowData);
  const std::span<const uint8_t> stored = row.view();
  TimePlacement placed;
  if (count > 0) {
    const uint32_t pos = findDataPageByTime(entries, entryLen, count, t);
    TimeEntry entry = ReadTimeEntry(entries.subspan(static_cast<size_t>(pos) * entryLen, entryLen));
    Result<DataPage> page = DataPage::Load(handle, entry.page);
    if (!page.ok()) return Error::Wrapf(page.error(), "time index entry of page %u: ", entry.page);
    if (!page->IsFull(static_cast<uint32_t>(stored.size()))) {
      // The data page was saved here before the entry, so it may as well take the
      // row in place: a failed entry save leaves it saved either way.
      page->AppendRowAndSave(stored);
      // Only the first entry can be chosen for a time before its begin, so
      // lowering that begin keeps the entries in begin order.
      if (t < entry.begin || (entry.last && t > *entry.last)) {
        entry.begin = std::min(entry.begin, t);
        if (entry.last) entry.last = std::max(*entry.last, t);
        placed.entryChanged = true;
        placed.entryPos = pos;
        placed.entry = entry;
      }
      return placed;
    }
  }
  Result<DataPage> fresh = DataPage::New(handle);
  if (!fresh.ok()) return fresh.error();
  fresh->AppendRow(stored);
  fresh->Save();
  placed.newDataPage = fresh->PageID();
  return placed;
}

Result<TimePlacement> PlaceTimeRow(PageStore& handle, std::span<uint8_t> entries, uint32_t entryLen,
                                   uint32_t count, uint64_t t, uint64_t pkID,
                                   std::span<const uint8_t> rowData) {
  Result<TimePlacement> placed =
      PlaceTimeRowLeavingEntries(handle, entries, entryLen, count, t, pkID, rowData);
  if (placed.ok() && placed->entryChanged) {
    WriteTimeEntry(entries.subspan(static_cast<size_t>(placed->entryPos) * entryLen, entryLen),
                   placed->entry);
  }
  return placed;
}

Result<std::optional<util::Bytes>> SearchTimeRow(PageStore& handle,
                                                 std::span<const uint8_t> entries,
                                                 uint32_t entryLen, uint32_t count, uint64_t t) {
  std::optional<util::Bytes> best;
  // Entries are in begin order: none past the first one that begins after t
  // covers it. Rows with repeated or late times may lie in any entry before it.
  for (uint32_t i = 0; i < count; ++i) {
    const TimeEntry entry =
        ReadTimeEntry(entries.subspan(static_cast<size_t>(i) * entryLen, entryLen));
    if (entry.last && entry.begin > t) break;
    if (!entry.Covers(t) || entry.page == NoPage) continue;
    Result<DataPage> page = DataPage::Load(handle, entry.page);
    if (!page.ok()) return Error::Wrapf(page.error(), "time index entry of page %u: ", entry.page);
    if (best && page->Count() > 0 && page->MinPK() > util::LoadBE64(best->data())) continue;
    // Rows are read in place; only the match is copied.
    std::optional<size_t> shortRow;
    page->VisitRows([&](std::span<const uint8_t> row) {
      std::optional<uint64_t> rt = RowTime(row);
      if (!rt) {
        shortRow = row.size();
        return false;
      }
      if (*rt != t) return true;
      // Prefixes ascend inside a page: the first match is the page's earliest.
      if (!best || util::LoadBE64(row.data()) < util::LoadBE64(best->data())) {
        best = util::Bytes(row.begin(), row.end());
      }
      return false;
    });
    if (shortRow) {
      return Error::Wrapf(ErrCorrupt,
                          "data page %u: a stored row of %zu bytes holds no time: ", entry.page,
                          *shortRow);
    }
  }
  return best;
}

Result<uint32_t> TimeDataPage::CreateDataPage(PageStore& handle, std::span<const uint8_t> /*key*/,
                                              uint64_t pkID, std::span<const uint8_t> rowData) {
  Result<DataPage> page = DataPage::New(handle);
  if (!page.ok()) return page.error();
  const StoredRow row(pkID, rowData);
  page->AppendRow(row.view());
  page->Save();
  return page->PageID();
}

Status TimeDataPage::Insert(PageStore& handle, std::span<uint8_t> indexEntries, int entryLen,
                            int count, std::span<const uint8_t> key, uint64_t pkID,
                            std::span<const uint8_t> rowData) {
  if (entryLen <= 0 || count < 0 ||
      indexEntries.size() < static_cast<size_t>(entryLen) * static_cast<size_t>(count) ||
      !IsTimeEntryLen(static_cast<uint32_t>(entryLen))) {
    return Error::Format("time entries: %d entries of %d bytes in %zu bytes", count, entryLen,
                         indexEntries.size());
  }
  const auto e = static_cast<uint32_t>(entryLen);
  const auto n = static_cast<uint32_t>(count);
  Result<TimePlacement> placed =
      PlaceTimeRow(handle, indexEntries, e, n, keyTime(key), pkID, rowData);
  if (!placed.ok()) return placed.error();
  if (!placed->newDataPage) return OkStatus();
  const size_t behind = static_cast<size_t>(e) * n;
  if (indexEntries.size() >= behind + 4) {
    util::StoreBE32(indexEntries.data() + behind, *placed->newDataPage);
  }
  return errNeedNewEntry;
}

Result<std::optional<util::Bytes>> TimeDataPage::Search(PageStore& handle,
                                                        std::span<const uint8_t> indexEntries,
                                                        int entryLen,
                                                        std::span<const uint8_t> key) {
  if (entryLen <= 0 || !IsTimeEntryLen(static_cast<uint32_t>(entryLen))) {
    return std::optional<util::Bytes>();
  }
  const auto e = static_cast<uint32_t>(entryLen);
  return SearchTimeRow(handle, indexEntries, e, static_cast<uint32_t>(indexEntries.size() / e),
                       keyTime(key));
}

}  // namespace quor::core::index
