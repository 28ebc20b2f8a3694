// The input is one page (cut or padded to 16384 bytes), served under the page
// number its PageID field names, and read three ways:
//   - as an index entry page, with its EntryLen (and UseSize to match) set in turn
//     to every entry length the time and composite indexes use: a page that loads
//     keeps what Load promises, its entries are read as time or composite entries,
//     and an entry inserted in key order keeps sorted entries sorted;
//   - as the first page of a time chain and of a composite chain, through both
//     handlers' read paths (search, range scan, count, data page lists and rows
//     by number), and one insert each: rows a scan delivers lie within its bounds,
//     and a composite count equals the hits of the scan with the same bounds;
//   - as a time-ordered data page, named by one entry spanning its rows' times: a
//     page that loads gives each of its rows' times to a search and all its rows to
//     a scan, before and after a row is placed.
// Links from the page to pages the input does not hold lead back to the page.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "quor/core/index/compose_handler.h"
#include "quor/core/index/composepage/compose_entry_page.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/index/entry_chain.h"
#include "quor/core/index/stored_row.h"
#include "quor/core/index/time_handler.h"
#include "quor/core/index/timedatapage/time_data_page.h"

using namespace quor;  // NOLINT(google-build-using-namespace)
using core::index::IndexEntryPage;
using core::index::TimeEntry;

namespace {

using L = core::IndexTimeEntryLayout;
constexpr uint32_t PKIDSize = core::ComposeEntryLayout::PKIDSize;

// The entry lengths of time indexes, then of composite indexes over every column
// width (1, 2, 4, 8, 12, 16, 32, 64, 128 and 256 bytes).
constexpr uint16_t EntryLens[] = {L::ShortSize, L::Size, 9, 10, 12, 16, 20, 24, 40, 72, 136, 264};

// Entries read, searched and scanned at most, so that a run stays short.
constexpr uint32_t MaxEntriesRead = 512;
constexpr size_t MaxRowsChecked = 256;

// The page with `entryLen` set and UseSize made to match its count, when the count
// fits the field at all.
core::PageBuf withEntryLen(const core::PageBuf& image, uint16_t entryLen) {
  core::PageBuf page = image;
  core::util::StoreLE16(page.data() + core::IndexHead::EntryLenOffset, entryLen);
  const uint64_t count = core::util::LoadLE32(page.data() + core::IndexHead::CountOffset);
  core::SetUseSize(page, static_cast<uint32_t>(core::IndexEntryPageLayout::EntriesOffset +
                                               std::min<uint64_t>(count * entryLen, UINT32_MAX)));
  return page;
}

bool composeSorted(const IndexEntryPage& page) {
  const uint32_t k = page.EntryLen() - PKIDSize;
  for (uint32_t i = 1; i < page.Count(); ++i) {
    if (core::index::compareComposeKey(page.Entry(i - 1), page.Entry(i), k) > 0) return false;
  }
  return true;
}

bool timeSorted(const IndexEntryPage& page) {
  for (uint32_t i = 1; i < page.Count(); ++i) {
    if (core::index::ReadTimeEntry(page.Entry(i - 1)).begin >
        core::index::ReadTimeEntry(page.Entry(i)).begin) {
      return false;
    }
  }
  return true;
}

// Reads the page as an index entry page of `entryLen`-byte entries.
void asEntryPage(const core::PageBuf& image, uint32_t pid, uint16_t entryLen) {
  fuzz::PageServer server;
  server.Put(pid, withEntryLen(image, entryLen));
  core::PageStore& h = server;
  core::Result<IndexEntryPage> page = IndexEntryPage::Load(h, pid);
  if (!page.ok()) return;
  if (page->PageID() != pid || page->EntryLen() != entryLen ||
      core::IndexEntryPageLayout::EntriesOffset + uint64_t{page->Count()} * entryLen >
          core::PageSize ||
      page->Entries().size() != size_t{page->Count()} * entryLen) {
    fuzz::Fail("page %u: loaded with EntryLen %u and Count %u", pid, unsigned{page->EntryLen()},
               page->Count());
  }
  const uint32_t n = std::min(page->Count(), MaxEntriesRead);
  const bool time = core::index::IsTimeEntryLen(entryLen);
  const bool sorted = time ? timeSorted(*page) : composeSorted(*page);
  for (uint32_t i = 0; i < n; ++i) {
    std::span<const uint8_t> e = page->Entry(i);
    if (time) {
      const TimeEntry te = core::index::ReadTimeEntry(e);
      const uint32_t at =
          core::index::findDataPageByTime(page->Entries(), entryLen, page->Count(), te.begin);
      if (at >= page->Count()) fuzz::Fail("page %u: entry %u chosen of %u", pid, at, page->Count());
      // The data pages named lead back to this page, which is no data page.
      (void)core::index::SearchTimeRow(h, page->Entries(), entryLen, n, te.begin);
    } else {
      const uint32_t at =
          core::index::composeLowerBound(page->Entries(), entryLen, page->Count(), e);
      if (sorted && (at > i || core::index::compareComposeKey(page->Entry(at), e,
                                                              entryLen - PKIDSize) != 0)) {
        fuzz::Fail("page %u: entry %u's key found at %u", pid, i, at);
      }
    }
  }
  if (!page->HasRoom()) return;
  // An entry of the first entry's key (or zeros), inserted in key order.
  fuzz::Bytes fresh(entryLen, 0);
  if (page->Count() > 0) std::copy_n(page->Entry(0).begin(), entryLen, fresh.begin());
  fresh.back() ^= 0x5a;
  const uint32_t count = page->Count();
  page->insertEntrySorted(fresh, time ? L::TimeSize : entryLen - PKIDSize);
  if (!page->Save(h).ok()) fuzz::Fail("page %u: save failed", pid);
  core::Result<IndexEntryPage> again = IndexEntryPage::Load(h, pid);
  if (!again.ok()) {
    fuzz::Fail("page %u does not load after an insert: %s", pid, again.error().Message().c_str());
  }
  if (again->Count() != count + 1) fuzz::Fail("page %u: count %u after an insert", pid, count);
  if (sorted && !(time ? timeSorted(*again) : composeSorted(*again))) {
    fuzz::Fail("page %u: sorted entries are out of order after an insert", pid);
  }
}

// The first 8 bytes of the page's first few entries, as keys and bounds.
std::vector<uint64_t> probeTimes(const core::PageBuf& image) {
  std::vector<uint64_t> times = {0, UINT64_MAX};
  for (uint32_t off = core::IndexEntryPageLayout::EntriesOffset;
       off + 8 <= core::PageSize && times.size() < 6; off += L::Size) {
    times.push_back(core::util::LoadBE64(image.data() + off));
  }
  return times;
}

// Reads the page as the first page of a time chain and of a composite chain.
void asChain(const core::PageBuf& image, uint32_t pid) {
  const std::vector<uint64_t> times = probeTimes(image);
  {
    fuzz::PageServer server;
    server.Put(pid, image);
    server.SetMirror(image);
    core::PageStore& h = server;
    core::index::TimeIndexHandler handler;
    (void)handler.GetDataPageIDs(h, pid);
    for (uint64_t t : times) (void)handler.Search(h, pid, core::util::EncodeBE64(t), 8);
    const std::optional<fuzz::Bytes> lo = core::util::EncodeBE64(times[2]);
    const std::optional<fuzz::Bytes> hi = core::util::EncodeBE64(times[3]);
    for (bool reverse : {false, true}) {
      size_t seen = 0;
      (void)handler.RangeScan(h, pid, lo, hi, true, false, reverse, [&](fuzz::Bytes row) {
        std::optional<uint64_t> t = core::index::RowTime(row);
        if (!t || *t < times[2] || *t >= times[3]) {
          fuzz::Fail("page %u: a time scan of [%llu, %llu) delivered a row outside it", pid,
                     static_cast<unsigned long long>(times[2]),
                     static_cast<unsigned long long>(times[3]));
        }
        return ++seen < MaxRowsChecked;
      });
    }
    (void)core::index::TimeIndexHandler::ResolveByPK(h, pid, 1);
    (void)handler.ReadDataPageRows(h, pid);
    uint32_t root = pid;
    fuzz::Bytes row = {1};
    const fuzz::Bytes t = core::util::EncodeBE64(times[2]);
    row.insert(row.end(), t.begin(), t.end());
    (void)handler.Insert(h, root, t, 7, row, 8);
  }
  {
    fuzz::PageServer server;
    server.Put(pid, image);
    server.SetMirror(image);
    core::PageStore& h = server;
    core::index::ComposeChainHandler handler;
    for (uint64_t t : times) (void)handler.Search(h, pid, core::util::EncodeBE64(t), 8);
    const std::optional<fuzz::Bytes> lo = core::util::EncodeBE64(times[2]);
    const std::optional<fuzz::Bytes> hi = core::util::EncodeBE64(times[3]);
    for (bool reverse : {false, true}) {
      uint64_t hits = 0;
      core::Status scanned =
          handler.RangeScan(h, pid, lo, hi, true, true, reverse, [&](fuzz::Bytes pk) {
            if (pk.size() != PKIDSize) fuzz::Fail("page %u: a hit of %zu bytes", pid, pk.size());
            ++hits;
            return true;
          });
      core::Result<uint64_t> counted =
          handler.CountRange(h, pid, core::index::KeyRange::Of(lo, hi, true, true));
      if (scanned.ok() && counted.ok() && *counted != hits) {
        fuzz::Fail("page %u: a composite count of %llu, its scan %llu hits", pid,
                   static_cast<unsigned long long>(*counted),
                   static_cast<unsigned long long>(hits));
      }
    }
    uint32_t root = pid;
    (void)handler.Insert(h, root, core::util::EncodeBE64(times[2]), 7, {}, 8);
  }
}

// Reads the page as a time-ordered data page named by one entry of its rows' span.
void asTimeDataPage(const core::PageBuf& image, uint32_t pid) {
  fuzz::PageServer server;
  // Pages made here are numbered from NextFree(): they must not replace this one.
  if (pid >= server.NextFree()) return;
  server.Put(pid, image);
  core::PageStore& h = server;
  core::Result<core::index::DataPage> page = core::index::DataPage::Load(h, pid);
  if (!page.ok() || page->MaxPK() == UINT64_MAX) return;
  std::vector<uint64_t> times;
  for (const fuzz::Bytes& row : page->GetAllRows()) {
    std::optional<uint64_t> t = core::index::RowTime(row);
    if (!t) return;  // a row without a time: searches report the page as corrupt
    times.push_back(*t);
  }
  if (times.empty()) return;
  const auto [lo, hi] = std::minmax_element(times.begin(), times.end());
  core::index::TimeEntryBytes entries = core::index::EncodeTimeEntry(TimeEntry{*lo, *hi, pid});
  const size_t n = std::min(times.size(), MaxRowsChecked);
  for (size_t i = 0; i < n; ++i) {
    core::Result<std::optional<fuzz::Bytes>> hit =
        core::index::SearchTimeRow(h, entries, L::Size, 1, times[i]);
    if (!hit.ok() || !*hit || core::index::RowTime(**hit) != times[i]) {
      fuzz::Fail("page %u: no row of time %llu found", pid,
                 static_cast<unsigned long long>(times[i]));
    }
  }
  // The whole page through a chain of one entry page naming it.
  uint32_t first = core::NoPage;
  if (!core::index::writeToNewIndexPage(h, first, entries, core::NoPage).ok()) {
    fuzz::Fail("a chain page for data page %u cannot be written", pid);
  }
  size_t delivered = 0;
  core::index::TimeIndexHandler handler;
  core::Status scanned = handler.RangeScan(h, first, std::nullopt, std::nullopt, false, false,
                                           false, [&](fuzz::Bytes) {
                                             ++delivered;
                                             return true;
                                           });
  if (!scanned.ok() || delivered != times.size()) {
    fuzz::Fail("page %u: a scan of its chain delivered %zu of %zu rows", pid, delivered,
               times.size());
  }
  // A row placed at the span's upper end lands in this page or a new one; either
  // way a search finds a row of its time.
  fuzz::Bytes row = {1};
  const fuzz::Bytes t = core::util::EncodeBE64(*hi);
  row.insert(row.end(), t.begin(), t.end());
  core::Result<core::index::TimePlacement> placed =
      core::index::PlaceTimeRow(h, entries, L::Size, 1, *hi, page->MaxPK() + 1, row);
  if (!placed.ok()) fuzz::Fail("page %u: a row cannot be placed", pid);
  core::Result<std::optional<fuzz::Bytes>> hit =
      core::index::SearchTimeRow(h, entries, L::Size, 1, *hi);
  if (!hit.ok() || !*hit) fuzz::Fail("page %u: the span's last time is not found", pid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const core::PageBuf image = fuzz::PageFromInput({data, size});
  const uint32_t pid = fuzz::PageIDOf(image);
  for (uint16_t len : EntryLens) asEntryPage(image, pid, len);
  asChain(image, pid);
  asTimeDataPage(image, pid);
  return 0;
}
