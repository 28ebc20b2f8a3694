// Time-ordered data pages: the row side of a time index. A time index keeps one
// entry per data page (IndexTimeEntryLayout in page/layout.h): the page's time
// span [begin, last] and its number. Rows are appended to data pages (the data
// pages of datapage/data_page.h) in arrival order; a full page is followed by a
// new one with an entry of its own.
//
// A row's time is its first field, the 8 bytes at StoredFirstFieldOffset of the
// stored row, compared as an unsigned big-endian number (the order of the index's
// keys). Stored rows carry the table's row number as their 8-byte prefix, which
// grows with every insert, so inside one data page the prefixes ascend.
//
// Invariant kept by every insert: each row of a data page lies within its entry's
// [begin, last]. An entry without a last time (ShortSize entries, written by other
// writers) is open above.
//
// Stateless functions and a stateless data-entry object; thread-safe as far as
// the page store is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "quor/core/base/errors.h"
#include "quor/core/index/entry_chain.h"
#include "quor/core/index/index_handler.h"
#include "quor/core/page/page_store.h"
#include "quor/core/util/bytes.h"

namespace quor::core::index {

// Asks the caller for a new index entry: the row went into a new data page.
inline const Error errNeedNewEntry = Error::New("need new index entry");

// One time entry as read from a page.
struct TimeEntry {
  uint64_t begin = 0;
  std::optional<uint64_t> last;  // none: open above
  uint32_t page = 0;

  // The span the entry vouches for. An entry without a last time comes from a
  // writer that may store earlier rows under it too: it vouches for nothing.
  uint64_t Low() const { return last ? begin : 0; }
  uint64_t High() const { return last ? *last : UINT64_MAX; }
  bool Covers(uint64_t t) const { return Low() <= t && t <= High(); }
};

// Whether `entryLen` is a time entry length (Size or ShortSize).
bool IsTimeEntryLen(uint32_t entryLen);
// ErrCorrupt naming the page when `page` holds entries of another length.
Status CheckTimeEntryPage(const IndexEntryPage& page);
// Reads a time entry of `entry.size()` bytes (Size or ShortSize).
TimeEntry ReadTimeEntry(std::span<const uint8_t> entry);
// Writes `e` over a time entry of `entry.size()` bytes (a ShortSize entry keeps no
// last time).
void WriteTimeEntry(std::span<uint8_t> entry, const TimeEntry& e);
// A full-size entry, held by value: the insert path writes one per row.
using TimeEntryBytes = std::array<uint8_t, IndexTimeEntryLayout::Size>;
// A full-size entry for `e`.
TimeEntryBytes EncodeTimeEntry(const TimeEntry& e);

// The time of a stored row: its first field, or none when the row is too short.
std::optional<uint64_t> RowTime(std::span<const uint8_t> stored);

// The position of the entry whose data page takes a row of time `t` among `count`
// entries of `entryLen` bytes in begin order (equal begins newest first): the
// newest of the entries with the greatest begin at most t, or the first entry
// when t is earlier than all. Requires count > 0.
uint32_t findDataPageByTime(std::span<const uint8_t> entries, uint32_t entryLen, uint32_t count,
                            uint64_t t);

// What placing a row did to the entries it was given.
struct TimePlacement {
  bool entryChanged = false;            // the chosen entry's span grew
  uint32_t entryPos = 0;                // when it did: that entry's position
  TimeEntry entry;                      // and its widened span
  std::optional<uint32_t> newDataPage;  // the row went into this new data page
};

// Places a row of time `t`, stored as (pkID big-endian, rowData), among the
// `count` entries of `entries` (count may be 0): into the data page of the entry
// findDataPageByTime picks when it has room (widening that entry's span in
// `entries` to take t), else into a new data page, which then needs an entry of
// its own. Fails with the chosen data page's load error, writing nothing, or
// ErrNoPageLeft.
Result<TimePlacement> PlaceTimeRow(PageStore& handle, std::span<uint8_t> entries, uint32_t entryLen,
                                   uint32_t count, uint64_t t, uint64_t pkID,
                                   std::span<const uint8_t> rowData);
// PlaceTimeRow leaving `entries` as they are: a widened entry is only reported
// (entryPos, entry), for the caller to write into its entry page. A data page
// that takes the row takes it in place in the pool when nobody else holds it
// (DataPage::AppendRowAndSave).
Result<TimePlacement> PlaceTimeRowLeavingEntries(PageStore& handle,
                                                 std::span<const uint8_t> entries,
                                                 uint32_t entryLen, uint32_t count, uint64_t t,
                                                 uint64_t pkID, std::span<const uint8_t> rowData);

// The earliest inserted stored row (smallest prefix) of time `t` in the data pages
// of those of the `count` entries that cover t, or none. Fails with a data page's
// load error, or with ErrCorrupt for a row too short to hold a time.
Result<std::optional<util::Bytes>> SearchTimeRow(PageStore& handle,
                                                 std::span<const uint8_t> entries,
                                                 uint32_t entryLen, uint32_t count, uint64_t t);

// The data-entry object of time indexes, over one page's entries.
class TimeDataPage final : public IDateEntry {
 public:
  // A new data page holding the row (pkID big-endian, then rowData).
  Result<uint32_t> CreateDataPage(PageStore& handle, std::span<const uint8_t> key, uint64_t pkID,
                                  std::span<const uint8_t> rowData) override;
  // PlaceTimeRow over the first 8 bytes of `key`: OK when an existing data page
  // took the row, errNeedNewEntry when a new one did, its number then written
  // big-endian behind the entries when `indexEntries` has 4 bytes of room there.
  Status Insert(PageStore& handle, std::span<uint8_t> indexEntries, int entryLen, int count,
                std::span<const uint8_t> key, uint64_t pkID,
                std::span<const uint8_t> rowData) override;
  // SearchTimeRow over the whole entries of `indexEntries`.
  Result<std::optional<util::Bytes>> Search(PageStore& handle,
                                            std::span<const uint8_t> indexEntries, int entryLen,
                                            std::span<const uint8_t> key) override;
};

}  // namespace quor::core::index
