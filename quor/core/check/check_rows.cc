/*
 * Walks the records of one data page and compares them with what the page header, the table's
 * schema and the index entries naming the page say about them. The same walk serves both kinds of
 * primary index; whether a Naming carries a span decides how a row's first field is judged. Each
 * page adds its live rows to a tally shared by the whole index. Duplicate row numbers can span
 * pages, so the uniqueness check belongs after the last data page has been tallied.
 */
#include "quor/core/check/check_rows.h"

#include <algorithm>
#include <cinttypes>
#include <optional>

#include "quor/core/index/datapage/data_page.h"
#include "quor/core/index/stored_row.h"
#include "quor/core/index/timedatapage/time_data_page.h"
#include "quor/core/types/field_type.h"
#include "quor/core/util/format.h"

namespace quor::core::check {
namespace {

using index::DataPageHdrSize;
using index::DataPageMaxKeyOffset;
using index::DataPageMinKeyOffset;
using index::DataPageRowCountOffset;
using index::DeletedFlag;
using index::RowLenMask;
using index::RowLenWordSize;

// Where rows are found again: the 8 bytes of the row's first field.
constexpr size_t KeyFieldEnd = StoredFirstFieldOffset + StoredRowKeySize;

// The length of a row written under `version` of `schema`: the version byte and
// each listed column's width; nullopt when the version is not in the schema.
std::optional<size_t> rowLength(const Schema& schema, uint8_t version) {
  // The count starts at 1 for the version byte and leaves out the key prefix, which row()
  // subtracts before comparing. Columns of 4 and 8 bytes give 13. A field index beyond the
  // schema's fields adds nothing.
  for (const SchemaVersion& v : schema.versions) {
    if (v.Version != version) continue;
    size_t len = 1;
    for (uint8_t index : v.FieldIndices) {
      if (index < schema.Field.size()) len += getFieldSize(schema.Field[index].FieldType);
    }
    return len;
  }
  return std::nullopt;
}

// What names a data page: the leaf entries of a primary tree, by the rows' key
// field, or one time index entry, by the span of the rows' times.
struct Naming {
  const std::vector<uint64_t>& keys;  // empty for a time entry
  const index::TimeEntry* span = nullptr;
  uint32_t entry_page = 0;
  uint32_t entry_index = 0;
};

// Checks one page and is used once: the matches, the key range and the last key seen build up
// during Run and are not reset.
class DataPageCheck {
 public:
  DataPageCheck(CheckContext& ctx, const std::string& structure, uint32_t pid, const Naming& naming,
                const RowSchema& table, RowTally& tally)
      : ctx_(ctx),
        structure_(structure),
        pid_(pid),
        keys_(naming.keys),
        naming_(naming),
        matched_(naming.keys.size(), false),
        table_(table),
        tally_(tally) {}

  // The records are walked first because the row count, the key range and the unmatched entries
  // can be judged only from what the walk gathered. If the walk breaks off early, those
  // comparisons still run on the records read so far.
  void Run(const PageBuf& page) {
    if (!header(page)) return;
    const uint32_t use = UseSizeOf(page);
    uint32_t off = DataPageHdrSize;
    uint32_t records = 0;
    // header() has already bounded UseSize by the page size, so staying below it keeps each load
    // inside the buffer.
    while (off < use) {
      if (use - off < RowLenWordSize) {
        problem(util::Format("record at %u: its length word runs past UseSize %u", off, use));
        break;
      }
      const uint32_t word = util::LoadLE32(page.data() + off);
      const uint32_t len = word & RowLenMask;
      // Comparing with the space left, instead of adding len to off, cannot overflow, and the test
      // above keeps the subtraction from wrapping. With UseSize 100, off 90 and a 4-byte length
      // word, a record may hold at most 6 bytes.
      if (len > use - off - RowLenWordSize) {
        problem(util::Format("record at %u: length %u runs past UseSize %u", off, len, use));
        break;
      }
      ++records;
      std::span<const uint8_t> stored(page.data() + off + RowLenWordSize, len);
      // Deleted records take part in the key order and range, so this comes before the flag is
      // tested; they skip the row checks and the live count.
      noteKey(off, stored);
      if ((word & DeletedFlag) == 0) row(off, stored);
      off += RowLenWordSize + len;
    }
    const uint32_t count = util::LoadLE32(page.data() + DataPageRowCountOffset);
    if (count != records) {
      problem(util::Format("row count %u, but the page holds %u row records", count, records));
    }
    minMax(page);
    // The first unmatched entry is reported and the rest are passed over, so a page that lost its
    // rows does not flood the report.
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (matched_[i]) continue;
      problem(util::Format("a leaf entry with key %" PRIu64
                           " names this page, but no live row has that key field",
                           keys_[i]));
      break;
    }
  }

 private:
  void problem(std::string message) { ctx_.Problem(pid_, structure_, std::move(message)); }

  // The page header; false when the rows cannot be read.
  bool header(const PageBuf& page) {
    // A wrong type or an impossible UseSize stops the check, because record positions would mean
    // nothing. A wrong PageID or a chain link is reported, and the rows are still read.
    PageHdr hdr = PageHdr::Read(page);
    if (hdr.Type != DataIndex) {
      problem(util::Format("Type %u is not a data page", hdr.Type));
      return false;
    }
    if (hdr.PageID != pid_) problem(util::Format("PageID field holds %u", hdr.PageID));
    if (hdr.PrePage != NoPage || hdr.NextPage != NoPage) {
      problem(util::Format("PrePage %u and NextPage %u, data pages are not chained", hdr.PrePage,
                           hdr.NextPage));
    }
    if (hdr.UseSize < DataPageHdrSize || hdr.UseSize > PageSize) {
      problem(util::Format("UseSize %u outside %u..%u", hdr.UseSize, DataPageHdrSize, PageSize));
      return false;
    }
    return true;
  }

  // Every record with a key prefix counts for the page's min and max keys; rows
  // are taken to ascend by it (the finder stops at the first larger key).
  void noteKey(uint32_t off, std::span<const uint8_t> stored) {
    if (stored.size() < StoredRowKeySize) return;
    const uint64_t key = util::LoadBE64(stored.data());
    // Equal neighbours pass, and one report per page is enough. For keys 5, 9, 7, 6 the 7 is
    // reported against 9 and the 6 goes unreported.
    if (last_key_ && key < *last_key_ && !order_reported_) {
      problem(util::Format("record at %u: key %" PRIu64 " below the previous record's %" PRIu64,
                           off, key, *last_key_));
      order_reported_ = true;
    }
    last_key_ = key;
    min_ = min_ ? std::min(*min_, key) : key;
    max_ = max_ ? std::max(*max_, key) : key;
  }

  void minMax(const PageBuf& page) {
    const uint64_t min = util::LoadBE64(page.data() + DataPageMinKeyOffset);
    const uint64_t max = util::LoadBE64(page.data() + DataPageMaxKeyOffset);
    // A page without any key prefix must store 0 for both bounds.
    const uint64_t want_min = min_.value_or(0);
    const uint64_t want_max = max_.value_or(0);
    if (min != want_min || max != want_max) {
      problem(util::Format("min and max keys %" PRIu64 " and %" PRIu64
                           ", but the rows' keys span %" PRIu64 " to %" PRIu64,
                           min, max, want_min, want_max));
    }
  }

  void row(uint32_t off, std::span<const uint8_t> stored) {
    // Counted before any test, so malformed live rows are part of the total.
    ++tally_.live_rows;
    // Guards the loads of the row number and the version byte below.
    if (stored.size() < StoredFirstFieldOffset) {
      problem(util::Format("row at %u: %zu bytes, too short for a key prefix and a version", off,
                           stored.size()));
      return;
    }
    const uint64_t number = util::LoadBE64(stored.data());
    // Recorded before the range test, so a number out of range still takes part in the search for
    // duplicates.
    tally_.numbers.push_back(RowNumber{number, pid_});
    if (number == 0 || number > table_.total_rows) {
      problem(util::Format("row at %u: row number %" PRIu64 " outside 1..TotalRows %" PRIu64, off,
                           number, table_.total_rows));
    }
    const uint8_t version = stored[StoredRowKeySize];
    if (table_.schema != nullptr) {
      std::optional<size_t> want = rowLength(*table_.schema, version);
      // The prefix is not part of the schema's length: a stored record of 21 bytes with an 8-byte
      // prefix has 13 row bytes.
      const size_t have = stored.size() - StoredRowKeySize;
      if (!want) {
        problem(util::Format("row at %u: schema version %u does not exist", off, version));
      } else if (have != *want) {
        problem(util::Format("row at %u: %zu row bytes, rows of schema version %u have %zu", off,
                             have, version, *want));
      }
    }
    // Needed even after the length comparison, which reports a mismatch without returning and is
    // skipped when there is no schema.
    if (stored.size() < KeyFieldEnd) {
      problem(util::Format("row at %u: %zu bytes, too short for its %s", off, stored.size(),
                           naming_.span != nullptr ? "time" : "key field"));
      return;
    }
    const uint64_t key = util::LoadBE64(stored.data() + StoredFirstFieldOffset);
    // Rows of a time page leave before the tally of keys, so that list stays empty for a time
    // index.
    if (naming_.span != nullptr) {
      timeWithinSpan(off, key);
      return;
    }
    // Added even when no leaf entry matches, so a row with a bad entry still counts as existing
    // when keys are looked up later.
    tally_.keys.push_back(key);
    auto it = std::find(keys_.begin(), keys_.end(), key);
    if (it == keys_.end()) {
      problem(util::Format("row at %u: key field %" PRIu64
                           " is the key of no leaf entry naming this page (the first names %" PRIu64
                           ")",
                           off, key, keys_.empty() ? 0 : keys_.front()));
      return;
    }
    matched_[static_cast<size_t>(it - keys_.begin())] = true;
  }

  // A row's time must lie within the span of the entry naming its page: searches
  // and scans read a page only for times its entry covers.
  void timeWithinSpan(uint32_t off, uint64_t t) {
    const index::TimeEntry& e = *naming_.span;
    if (e.Covers(t)) return;
    problem(util::Format("row at %u: time %" PRIu64 " lies outside [%" PRIu64 ", %" PRIu64
                         "], the span of entry %u of index entry page %u naming this page",
                         off, t, e.Low(), e.High(), naming_.entry_index, naming_.entry_page));
  }

  CheckContext& ctx_;
  const std::string& structure_;
  const uint32_t pid_;
  const std::vector<uint64_t>& keys_;
  const Naming& naming_;
  // Parallel to keys_: slot i turns true once a live row carries keys_[i].
  std::vector<bool> matched_;
  const RowSchema& table_;
  RowTally& tally_;
  // Empty until the first key prefix is seen, which keeps a real key of 0 apart from no key at
  // all.
  std::optional<uint64_t> last_key_;
  std::optional<uint64_t> min_;
  std::optional<uint64_t> max_;
  bool order_reported_ = false;
};

}  // namespace

void CheckDataPage(CheckContext& ctx, const std::string& structure, uint32_t pid,
                   const std::vector<uint64_t>& keys, const RowSchema& table, RowTally& tally) {
  std::unique_ptr<PageBuf> page = ctx.Read(pid, structure);
  if (page == nullptr) return;
  // The checker keeps a reference to the temporary Naming, which lives until the end of this
  // statement, so Run has to be chained here and the checker must not be stored.
  DataPageCheck(ctx, structure, pid, Naming{keys}, table, tally).Run(*page);
}

void CheckTimeDataPage(CheckContext& ctx, const std::string& structure, uint32_t pid,
                       const index::TimeEntry& entry, uint32_t entry_page, uint32_t entry_index,
                       const RowSchema& table, RowTally& tally) {
  std::unique_ptr<PageBuf> page = ctx.Read(pid, structure);
  if (page == nullptr) return;
  // An empty key list leaves nothing to match after the walk. It is static because Naming holds a
  // reference to it.
  static const std::vector<uint64_t> no_keys;
  DataPageCheck(ctx, structure, pid, Naming{no_keys, &entry, entry_page, entry_index}, table, tally)
      .Run(*page);
}

void CheckRowNumbersUnique(CheckContext& ctx, const std::string& structure, RowTally& tally) {
  std::vector<RowNumber>& numbers = tally.numbers;
  // Sorting by number puts duplicates side by side, and the page as second key makes the reports
  // come out in a fixed order. Number 7 in pages 12, 15 and 20 gives two problems: one at 15
  // naming 12 and one at 20 naming 15.
  std::sort(numbers.begin(), numbers.end(), [](const RowNumber& a, const RowNumber& b) {
    return a.number != b.number ? a.number < b.number : a.page < b.page;
  });
  for (size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i].number != numbers[i - 1].number) continue;
    ctx.Problem(numbers[i].page, structure,
                util::Format("row number %" PRIu64 " is also the number of a row in data page %u",
                             numbers[i].number, numbers[i - 1].page));
  }
}

}  // namespace quor::core::check
