#include "quor/core/index/time_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/index/entry_chain.h"
#include "quor/core/index/timedatapage/time_data_page.h"
#include "quor/core/page/testing/faulty_stores.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/pool/testing/pooled_pages.h"

namespace quor::core::index {
namespace {

using util::Bytes;

// A row as a time-series table writes it: schema version 1, the time, filler.
Bytes rowOf(uint64_t t, size_t payload) {
  Bytes row{1};
  const Bytes key = util::EncodeBE64(t);
  row.insert(row.end(), key.begin(), key.end());
  row.insert(row.end(), payload, 0x5A);
  return row;
}

uint64_t timeOf(const Bytes& stored) { return *RowTime(stored); }
uint64_t pkOf(const Bytes& stored) { return util::LoadBE64(stored.data()); }

// The (time, row number) of every row the scan delivers between the bounds (none:
// open), in its order.
std::vector<std::pair<uint64_t, uint64_t>> scanRows(const TimeIndexHandler& handler,
                                                    PageStore& handle, uint32_t root,
                                                    std::optional<uint64_t> start = std::nullopt,
                                                    std::optional<uint64_t> end = std::nullopt,
                                                    bool startInc = false, bool endInc = false,
                                                    bool reverse = false) {
  auto bound = [](std::optional<uint64_t> t) -> std::optional<Bytes> {
    if (!t) return std::nullopt;
    return util::EncodeBE64(*t);
  };
  std::vector<std::pair<uint64_t, uint64_t>> out;
  Status s = handler.RangeScan(handle, root, bound(start), bound(end), startInc, endInc, reverse,
                               [&](Bytes stored) {
                                 out.emplace_back(timeOf(stored), pkOf(stored));
                                 return true;
                               });
  EXPECT_QUOR_OK(s);
  return out;
}

class TimeHandlerTest : public ::testing::Test {
 protected:
  // Inserts a row of time t as row number ++rows_.
  void insert(uint64_t t, size_t payload = 16) {
    const Bytes key = util::EncodeBE64(t);
    ++rows_;
    Result<uint32_t> done = handler_.Insert(handle_, root_, key, rows_, rowOf(t, payload), 8);
    ASSERT_QUOR_OK(done) << "row " << rows_ << ": ";
  }
  std::vector<TimeEntry> entries() {
    std::vector<TimeEntry> out;
    Status walked = WalkEntryChain(handle_, root_, [&](IndexEntryPage& p) {
      for (uint32_t i = 0; i < p.Count(); ++i) out.push_back(ReadTimeEntry(p.Entry(i)));
      return true;
    });
    EXPECT_QUOR_OK(walked);
    return out;
  }
  // Rows of a scan as (time, row number) pairs.
  std::vector<std::pair<uint64_t, uint64_t>> scan(std::optional<uint64_t> start,
                                                  std::optional<uint64_t> end, bool startInc,
                                                  bool endInc, bool reverse) {
    return scanRows(handler_, handle_, root_, start, end, startInc, endInc, reverse);
  }
  std::optional<Bytes> search(uint64_t t) {
    Result<std::optional<Bytes>> hit = handler_.Search(handle_, root_, util::EncodeBE64(t), 8);
    EXPECT_QUOR_OK(hit);
    return hit.ok() ? *hit : std::nullopt;
  }

  testing::MemPages pages_;
  PageStore& handle_ = pages_;
  TimeIndexHandler handler_;
  uint32_t root_ = 0;
  uint64_t rows_ = 0;
};

TEST_F(TimeHandlerTest, FirstInsertMakesOneDataPageAndOneEntryOfTwentyBytes) {
  insert(500);
  ASSERT_NE(root_, 0u);
  Result<IndexEntryPage> page = IndexEntryPage::Load(handle_, root_);
  ASSERT_QUOR_OK(page);
  EXPECT_EQ(page->EntryLen(), IndexTimeEntryLen);
  ASSERT_EQ(page->Count(), 1u);
  const TimeEntry e = ReadTimeEntry(page->Entry(0));
  EXPECT_EQ(e.begin, 500u);
  EXPECT_EQ(e.last, 500u);
  Result<std::vector<Bytes>> rows = handler_.ReadDataPageRows(handle_, e.page);
  ASSERT_QUOR_OK(rows);
  ASSERT_EQ(rows->size(), 1u);
  // The stored row's prefix is its row number, not a piece of the row.
  EXPECT_EQ(pkOf((*rows)[0]), 1u);
}

// The first row's data page is found by row number (a primary key lookup through
// the time index), as a secondary index on the table needs.
TEST_F(TimeHandlerTest, ResolveByRowNumberFindsRowsOfTheFirstDataPage) {
  for (uint64_t t : {300, 100, 200}) insert(t);
  for (uint64_t pk = 1; pk <= 3; ++pk) {
    Result<std::optional<Bytes>> row = TimeIndexHandler::ResolveByPK(handle_, root_, pk);
    ASSERT_QUOR_OK(row);
    ASSERT_TRUE(row->has_value()) << pk;
    EXPECT_EQ(pkOf(**row), pk);
  }
  Result<std::optional<Bytes>> none = TimeIndexHandler::ResolveByPK(handle_, root_, 4);
  ASSERT_QUOR_OK(none);
  EXPECT_FALSE(none->has_value());
}

// Once the first chain page is full, rows must still go to the newest data page:
// each data page stays full and the chain grows by one page per 817 data pages.
TEST_F(TimeHandlerTest, RowsKeepFillingDataPagesAfterTheFirstChainPageIsFull) {
  const size_t payload = 5400;  // three rows a page
  const uint64_t n = 3 * 900;   // 900 data pages: more than one chain page holds
  for (uint64_t i = 1; i <= n; ++i) insert(i * 10, payload);
  Result<std::vector<uint32_t>> chain = EntryChainPages(handle_, root_);
  ASSERT_QUOR_OK(chain);
  EXPECT_EQ(chain->size(), 2u);
  Result<std::vector<uint32_t>> dps = handler_.GetDataPageIDs(handle_, root_);
  ASSERT_QUOR_OK(dps);
  EXPECT_EQ(dps->size(), 900u);
  EXPECT_EQ(pages_.Count(), 902u) << "data pages and chain pages only";
  EXPECT_EQ(scan(std::nullopt, std::nullopt, false, false, false).size(), n);
}

TEST_F(TimeHandlerTest, EntrySpanCoversEveryRowOfItsPage) {
  for (uint64_t t : {100, 150, 120, 90, 200}) insert(t);
  std::vector<TimeEntry> e = entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].begin, 90u);
  EXPECT_EQ(e[0].last, 200u);
}

TEST_F(TimeHandlerTest, RangeScanKeepsToItsBoundsInTimeOrder) {
  // Two rows a page, out of order, with repeats.
  const uint64_t times[] = {100, 900, 500, 500, 1000, 50, 1000, 700, 300, 999, 1001, 500};
  for (uint64_t t : times) insert(t, 7000);
  struct Case {
    std::optional<uint64_t> start, end;
    bool startInc, endInc;
  };
  const Case cases[] = {{1000, std::nullopt, true, false},
                        {std::nullopt, 500, false, false},
                        {500, 500, true, true},
                        {500, 1000, false, true},
                        {std::nullopt, std::nullopt, false, false},
                        {2000, std::nullopt, true, false}};
  for (const Case& c : cases) {
    for (bool reverse : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "start " << c.start.value_or(0) << " end "
                                        << c.end.value_or(0) << " reverse " << reverse);
      std::vector<std::pair<uint64_t, uint64_t>> want;
      for (size_t i = 0; i < std::size(times); ++i) {
        const uint64_t t = times[i];
        if (c.start && (t < *c.start || (t == *c.start && !c.startInc))) continue;
        if (c.end && (t > *c.end || (t == *c.end && !c.endInc))) continue;
        want.emplace_back(t, i + 1);
      }
      std::sort(want.begin(), want.end());
      if (reverse) std::reverse(want.begin(), want.end());
      EXPECT_EQ(scan(c.start, c.end, c.startInc, c.endInc, reverse), want);
    }
  }
}

TEST_F(TimeHandlerTest, RangeScanReadsOnlyThePagesOfItsWindow) {
  for (uint64_t t = 1; t <= 40; ++t) insert(t * 100, 7000);  // 20 data pages
  std::vector<TimeEntry> e = entries();
  ASSERT_EQ(e.size(), 20u);
  // Every page but the one holding 1500 and 1600 is unreadable.
  for (const TimeEntry& entry : e) {
    if (!entry.Covers(1500)) pages_.FailReads(entry.page);
  }
  EXPECT_EQ(scan(1500, 1600, true, true, false),
            (std::vector<std::pair<uint64_t, uint64_t>>{{1500, 15}, {1600, 16}}));
}

TEST_F(TimeHandlerTest, EntriesWithoutLastTimeAreOpenAbove) {
  insert(100);
  insert(300);
  // Rewrite the page as another writer keeps it: 12-byte entries.
  std::vector<TimeEntry> e = entries();
  ASSERT_EQ(e.size(), 1u);
  PageBuf& img = pages_.Page(root_);
  util::StoreLE16(img.data() + IndexHead::EntryLenOffset, IndexTimeEntryLayout::ShortSize);
  SetUseSize(img, 32 + IndexTimeEntryLayout::ShortSize);
  util::StoreBE64(img.data() + 32, 100);
  util::StoreBE32(img.data() + 40, e[0].page);
  EXPECT_EQ(scan(200, std::nullopt, true, false, false),
            (std::vector<std::pair<uint64_t, uint64_t>>{{300, 2}}));
  ASSERT_TRUE(search(300).has_value());
}

// A row that arrived late lies in a page whose entry begins before later
// entries; an exact lookup still finds it, and the earliest inserted of equal
// times wins.
TEST_F(TimeHandlerTest, ExactTimeFindsLateRowsAndTheEarliestInserted) {
  insert(100, 7000);
  insert(200, 7000);  // page A: 100, 200
  insert(300, 7000);  // page B begins at 300
  insert(150, 7000);  // A is full: page C begins at 150
  insert(300, 7000);  // into B
  std::optional<Bytes> hit = search(200);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(pkOf(*hit), 2u);
  hit = search(300);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(pkOf(*hit), 3u);
  EXPECT_FALSE(search(250).has_value());
  EXPECT_FALSE(search(99).has_value());
}

// Bounds of other lengths than a time's 8 bytes compare as bytes, the shorter
// below when equal so far: an empty start lets every row in, a 7-byte prefix of a
// time lies below it, a 9-byte key whose first 8 bytes are a time lies above it.
TEST_F(TimeHandlerTest, RangeScanComparesBoundsOfOtherLengthsAsBytes) {
  const uint64_t times[] = {0x0100000000000000, 5,
                            0x01000000000000FF, 0x0200000000000000,
                            0x01FFFFFFFFFFFFFF, 0x0100000000000000};
  for (uint64_t t : times) insert(t, 7000);
  const Bytes time0 = util::EncodeBE64(times[0]);
  Bytes prefix7(time0.begin(), time0.begin() + 7);
  Bytes longer9 = util::EncodeBE64(times[2]);
  longer9.push_back(0);
  struct Case {
    std::optional<Bytes> start, end;
    bool startInc, endInc;
  };
  const Case cases[] = {
      {Bytes{}, std::nullopt, false, false},
      {std::nullopt, Bytes{}, false, true},
      {Bytes{0x01}, Bytes{0x02}, true, false},
      {Bytes{0x01}, Bytes{0x02}, false, true},
      {prefix7, longer9, true, true},
      {longer9, std::nullopt, true, false},
      {std::nullopt, prefix7, false, true},
      {time0, longer9, false, false},
      {Bytes(12, 0xFF), std::nullopt, true, true},
  };
  for (size_t ci = 0; ci < std::size(cases); ++ci) {
    const Case& c = cases[ci];
    for (bool reverse : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "case " << ci << " reverse " << reverse);
      std::vector<std::pair<uint64_t, uint64_t>> want;
      for (size_t i = 0; i < std::size(times); ++i) {
        const Bytes t = util::EncodeBE64(times[i]);
        if (c.start) {
          const int cmp = util::CompareBytes(t, *c.start);
          if (cmp < 0 || (cmp == 0 && !c.startInc)) continue;
        }
        if (c.end) {
          const int cmp = util::CompareBytes(t, *c.end);
          if (cmp > 0 || (cmp == 0 && !c.endInc)) continue;
        }
        want.emplace_back(times[i], i + 1);
      }
      std::sort(want.begin(), want.end());
      if (reverse) std::reverse(want.begin(), want.end());
      std::vector<std::pair<uint64_t, uint64_t>> got;
      Status s = handler_.RangeScan(handle_, root_, c.start, c.end, c.startInc, c.endInc, reverse,
                                    [&](Bytes stored) {
                                      got.emplace_back(timeOf(stored), pkOf(stored));
                                      return true;
                                    });
      ASSERT_QUOR_OK(s);
      EXPECT_EQ(got, want);
    }
  }
}

// Rows of every size around what an insert builds on the stack are stored whole,
// behind their row number.
TEST_F(TimeHandlerTest, RowsOfEverySizeAreStoredWhole) {
  const size_t payloads[] = {0, 1, 200, 238, 239, 240, 241, 1000, 16000};
  for (size_t payload : payloads) insert(100 + payload, payload);
  Result<std::vector<uint32_t>> dps = handler_.GetDataPageIDs(handle_, root_);
  ASSERT_QUOR_OK(dps);
  std::vector<Bytes> stored;
  for (uint32_t dp : *dps) {
    Result<std::vector<Bytes>> rows = handler_.ReadDataPageRows(handle_, dp);
    ASSERT_QUOR_OK(rows);
    stored.insert(stored.end(), rows->begin(), rows->end());
  }
  ASSERT_EQ(stored.size(), std::size(payloads));
  std::sort(stored.begin(), stored.end(),
            [](const Bytes& a, const Bytes& b) { return pkOf(a) < pkOf(b); });
  for (size_t i = 0; i < std::size(payloads); ++i) {
    SCOPED_TRACE(::testing::Message() << "payload " << payloads[i]);
    Bytes want = util::EncodeBE64(i + 1);
    const Bytes row = rowOf(100 + payloads[i], payloads[i]);
    want.insert(want.end(), row.begin(), row.end());
    EXPECT_EQ(stored[i], want);
  }
}

// The data-entry contract: a row for no entry, or for a full data page, goes into
// a new data page whose number is left behind the entries with the request for a
// new entry; a row for a page with room needs nothing.
TEST_F(TimeHandlerTest, DataEntryAsksForANewEntryBehindTheEntries) {
  TimeDataPage rows;
  Bytes entries(IndexTimeEntryLen + 4, 0);
  Status first = rows.Insert(handle_, entries, IndexTimeEntryLen, 0, util::EncodeBE64(100), 1,
                             rowOf(100, 7000));
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().Message(), "need new index entry");
  const uint32_t page = util::LoadBE32(entries.data());
  ASSERT_NE(page, 0u);
  WriteTimeEntry(std::span<uint8_t>(entries).first(IndexTimeEntryLen), TimeEntry{100, 100, page});
  Status second =
      rows.Insert(handle_, entries, IndexTimeEntryLen, 1, util::EncodeBE64(90), 2, rowOf(90, 7000));
  EXPECT_QUOR_OK(second);
  EXPECT_EQ(ReadTimeEntry(std::span<const uint8_t>(entries).first(IndexTimeEntryLen)).begin, 90u)
      << "the entry's span takes the earlier row";
  Status full = rows.Insert(handle_, entries, IndexTimeEntryLen, 1, util::EncodeBE64(110), 3,
                            rowOf(110, 7000));
  ASSERT_FALSE(full.ok());
  const uint32_t next = util::LoadBE32(entries.data() + IndexTimeEntryLen);
  EXPECT_NE(next, page);
  Result<std::vector<Bytes>> stored = handler_.ReadDataPageRows(handle_, next);
  ASSERT_QUOR_OK(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(pkOf((*stored)[0]), 3u);
  Result<std::optional<Bytes>> hit =
      rows.Search(handle_, std::span<const uint8_t>(entries).first(IndexTimeEntryLen),
                  IndexTimeEntryLen, util::EncodeBE64(90));
  ASSERT_TRUE(hit.ok() && *hit);
  EXPECT_EQ(pkOf(**hit), 2u);
}

// One time index in pages of its own, beside a second index that only makes page
// numbers of both worlds of a comparison alike.
struct HintWorld {
  testing::MemPages pages;
  PageStore& handle = pages;
  TimeIndexHandler handler;
  uint32_t root = 0;
  uint32_t otherRoot = 0;
  InsertHint hint;
  InsertHint otherHint;
  uint64_t rows = 0;

  Status add(uint32_t& into, uint64_t t, size_t payload, InsertHint* with) {
    const Bytes key = util::EncodeBE64(t);
    ++rows;
    Result<uint32_t> done =
        with != nullptr
            ? handler.InsertWithHint(handle, into, key, rows, rowOf(t, payload), 8, *with)
            : handler.Insert(handle, into, key, rows, rowOf(t, payload), 8);
    if (!done.ok()) return done.error();
    return OkStatus();
  }
  std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> entries() {
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> out;
    Status walked = WalkEntryChain(handle, root, [&](IndexEntryPage& p) {
      for (uint32_t i = 0; i < p.Count(); ++i) {
        const TimeEntry e = ReadTimeEntry(p.Entry(i));
        out.emplace_back(e.begin, e.High(), e.page);
      }
      return true;
    });
    EXPECT_QUOR_OK(walked);
    return out;
  }
  std::vector<std::pair<uint64_t, uint64_t>> scanAll() { return scanRows(handler, handle, root); }
};

// Inserts helped by a hint store exactly what plain inserts store, whatever
// happened to the chain since the hint was taken: each case fills one world with
// hinted inserts and a twin with plain ones, then compares the entries of every
// chain page and the rows of a full scan.
TEST(TimeHandlerHintTest, HintedInsertsStoreWhatPlainInsertsStore) {
  enum class Via {
    Hint,         // the world's own hint
    Plain,        // plain inserts, leaving the hint behind as the chain grows
    ForeignHint,  // the hint of the other index
    BogusHint,    // a hint for this index naming its newest data page
  };
  struct Step {
    Via via;
    uint64_t first;
    uint64_t count;
    int64_t step;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Three rows of 5,400 bytes a data page: 817 entries, a chain page, take 2,451
  // rows, so 3,000 rows in time order make a second chain page.
  const size_t payload = 5400;
  const Case cases[] = {
      {"rows in time order across a new chain page", {{Via::Hint, 10, 3000, 10}}},
      {"the chain grows while the hint waits",
       {{Via::Hint, 10, 1200, 10}, {Via::Plain, 12010, 1800, 10}, {Via::Hint, 30010, 100, 10}}},
      {"late rows land on the first chain page",
       {{Via::Hint, 10, 3000, 10}, {Via::Hint, 55, 40, 7}, {Via::Hint, 30010, 10, 10}}},
      {"late rows before the chain grows",
       {{Via::Hint, 10, 2400, 10}, {Via::Hint, 23995, 60, -1}, {Via::Hint, 24010, 200, 10}}},
      {"another index's hint", {{Via::Hint, 10, 50, 10}, {Via::ForeignHint, 510, 50, 10}}},
      {"a hint naming a data page", {{Via::Hint, 10, 50, 10}, {Via::BogusHint, 510, 20, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HintWorld hinted;
    HintWorld plain;
    for (HintWorld* w : {&hinted, &plain}) {
      for (uint64_t t : {5, 6}) ASSERT_QUOR_OK(w->add(w->otherRoot, t, 16, &w->otherHint));
    }
    for (const Step& step : c.steps) {
      for (uint64_t i = 0; i < step.count; ++i) {
        const uint64_t t = step.first + i * static_cast<uint64_t>(step.step);
        ASSERT_QUOR_OK(plain.add(plain.root, t, payload, nullptr));
        InsertHint* with = &hinted.hint;
        if (step.via == Via::Plain) with = nullptr;
        if (step.via == Via::ForeignHint) with = &hinted.otherHint;
        InsertHint bogus;
        if (step.via == Via::BogusHint) {
          bogus = InsertHint{hinted.root, std::get<2>(hinted.entries().back())};
          with = &bogus;
        }
        Status added = hinted.add(hinted.root, t, payload, with);
        ASSERT_QUOR_OK(added) << "time " << t << ": ";
      }
    }
    EXPECT_EQ(hinted.pages.NextFree(), plain.pages.NextFree()) << "pages allocated";
    EXPECT_EQ(hinted.root, plain.root);
    EXPECT_EQ(hinted.entries(), plain.entries());
    EXPECT_EQ(hinted.scanAll(), plain.scanAll());
    // After its own hinted inserts, the hint names the chain's last page.
    if (c.steps.back().via == Via::Hint) {
      Result<std::vector<uint32_t>> chain = EntryChainPages(hinted.handle, hinted.root);
      ASSERT_QUOR_OK(chain);
      EXPECT_EQ(hinted.hint.entryPage, hinted.root);
      EXPECT_EQ(hinted.hint.lastChainPage, chain->back());
    }
  }
}

// An insert that fails leaves the hint empty, whatever it named before, and the
// index as it was.
TEST(TimeHandlerHintTest, AFailedInsertDropsTheHint) {
  HintWorld w;
  for (uint64_t t = 10; t <= 100; t += 10) ASSERT_QUOR_OK(w.add(w.root, t, 16, &w.hint));
  ASSERT_EQ(w.hint.entryPage, w.root);
  const auto before = w.entries();
  w.pages.FailReads(std::get<2>(before.back()));
  Status failed = w.add(w.root, 110, 16, &w.hint);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(w.hint.entryPage, 0u);
  EXPECT_EQ(w.hint.lastChainPage, 0u);
  EXPECT_EQ(w.entries(), before);
}

TEST_F(TimeHandlerTest, InsertRefusesAKeyThatIsNotTheRowsFirstField) {
  const Bytes key = util::EncodeBE64(5);
  Result<uint32_t> done = handler_.Insert(handle_, root_, key, 1, rowOf(6, 4), 8);
  ASSERT_FALSE(done.ok());
  EXPECT_TRUE(Is(done.error(), ErrPrimaryKeyField));
  EXPECT_EQ(root_, 0u);
}

TEST_F(TimeHandlerTest, DamagedChainFailsInsteadOfAnsweringFromPart) {
  insert(100);
  util::StoreLE16(pages_.Page(root_).data() + IndexHead::EntryLenOffset, 16);
  SetUseSize(pages_.Page(root_), 48);
  Result<std::optional<Bytes>> hit = handler_.Search(handle_, root_, util::EncodeBE64(100), 8);
  ASSERT_FALSE(hit.ok());
  EXPECT_TRUE(Is(hit.error(), ErrCorrupt));
  Result<std::vector<uint32_t>> dps = handler_.GetDataPageIDs(handle_, root_);
  EXPECT_FALSE(dps.ok());
}

// A time index over a buffer pool, wired as a database wires it, inserting with
// the hint an open table keeps.
struct PooledTimeIndex {
  explicit PooledTimeIndex(bool in_place) { pages.SetInPlace(in_place); }

  Result<uint32_t> add(PageStore& with, uint64_t pk, uint64_t t, size_t payload = 40) {
    return handler.InsertWithHint(with, root, util::EncodeBE64(t), pk, rowOf(t, payload), 8, hint);
  }
  // The chain's last entry of its last page (the pages the next in-order insert
  // changes): that page and the entry's data page.
  std::pair<uint32_t, uint32_t> tail() {
    Result<std::vector<IndexEntryPage>> chain = LoadEntryChain(handle, root);
    EXPECT_TRUE(chain.ok() && !chain->empty());
    if (!chain.ok() || chain->empty()) return {0, 0};
    const IndexEntryPage& last = chain->back();
    return {last.PageID(), ReadTimeEntry(last.Entry(last.Count() - 1)).page};
  }
  std::vector<std::pair<uint64_t, uint64_t>> scanAll() { return scanRows(handler, handle, root); }
  // The pool's images of every page from 2 up to the first it does not hold.
  std::vector<PageImage> images() {
    std::vector<PageImage> out;
    for (uint32_t id = 2;; ++id) {
      Result<BorrowedPage> b = pages.Pool().Borrow(id);
      if (!b.ok()) return out;
      out.push_back(b->Image);
    }
  }

  testing::PooledPages pages;
  PageStore& handle = pages;
  TimeIndexHandler handler;
  uint32_t root = 0;
  InsertHint hint;
};

// The same inserts give the same pages, byte for byte, whether the tail data page
// and the chain's last entry page change in place, go to copies because a reader
// holds every page across each insert, or go to copies because the handle changes
// nothing in place.
TEST(PooledTimeIndexTest, ChangesInPlaceGiveThePagesThatCopiesGive) {
  struct Case {
    const char* name;
    bool handle_in_place;
    bool reader_holds;
  };
  const Case cases[] = {
      {"in place", true, false},
      {"a reader holds every page", true, true},
      {"the handle changes nothing in place", false, false},
  };
  // Rising times that fill several data pages, with repeats, a row earlier than
  // every other (it widens the first entry downwards, through a full chain read)
  // and a late row inside an earlier page's span.
  std::vector<uint64_t> times;
  for (uint64_t t = 100; t < 1100; ++t) times.push_back(t);
  times.insert(times.begin() + 300, 300);
  times.insert(times.begin() + 500, 5);
  times.insert(times.begin() + 700, 150);
  std::optional<std::vector<Bytes>> first_pages;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PooledTimeIndex index(c.handle_in_place);
    for (size_t i = 0; i < times.size(); ++i) {
      std::vector<PageImage> held;
      std::vector<Bytes> held_bytes;
      if (c.reader_holds) {
        held = index.images();
        for (const PageImage& img : held) held_bytes.emplace_back(*img);
      }
      ASSERT_QUOR_OK(index.add(index.handle, i + 1, times[i])) << "row " << i + 1;
      for (size_t h = 0; h < held.size(); ++h) {
        ASSERT_EQ(*held[h], held_bytes[h]) << "row " << i + 1 << ", page " << h + 2;
      }
    }
    if (c.handle_in_place && !c.reader_holds) {
      EXPECT_GT(index.pages.inPlaceChanges(), static_cast<int>(times.size()))
          << "most inserts change the data page and the entry page in place";
    } else {
      EXPECT_EQ(index.pages.inPlaceChanges(), 0);
    }
    EXPECT_EQ(index.scanAll().size(), times.size());
    std::vector<Bytes> result;
    for (const PageImage& img : index.images()) result.emplace_back(*img);
    EXPECT_GT(result.size(), 4u) << "several data pages were made";
    if (first_pages) {
      EXPECT_EQ(result, *first_pages) << "the same pages either way";
    } else {
      first_pages = result;
    }
  }
}

// The scan that lends views delivers what the scan of copies delivers, row for
// row, whatever the order of arrival, the bounds, the direction or a stop; the
// rows of a page that arrived in time order are views of the pool's image of
// their data page, not copies.
TEST(PooledTimeIndexTest, ViewsAreTheRowsOfTheCopyingScanWithoutCopies) {
  struct Case {
    const char* name;
    bool late_rows;
  };
  const Case cases[] = {{"rows in time order", false}, {"late rows among them", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PooledTimeIndex index(true);
    uint64_t pk = 0;
    for (uint64_t t = 100; t < 2100; ++t) {
      ASSERT_QUOR_OK(index.add(index.handle, ++pk, t, 200));
      if (c.late_rows && t % 50 == 0) {
        ASSERT_QUOR_OK(index.add(index.handle, ++pk, t - 120, 200));
      }
    }
    const std::vector<PageImage> images = index.images();
    auto inPoolImage = [&](std::span<const uint8_t> row) {
      const auto at = reinterpret_cast<uintptr_t>(row.data());
      return std::any_of(images.begin(), images.end(), [&](const PageImage& img) {
        const auto begin = reinterpret_cast<uintptr_t>(img->data());
        return at >= begin && at + row.size() <= begin + img->size();
      });
    };
    struct Scan {
      std::optional<uint64_t> start, end;
      bool reverse;
      size_t stopAfter;  // 0: never
    };
    const Scan scans[] = {{std::nullopt, std::nullopt, false, 0},
                          {std::nullopt, std::nullopt, true, 0},
                          {700, 1300, false, 0},
                          {700, 1300, true, 0},
                          {1000, std::nullopt, false, 25},
                          {std::nullopt, 1000, true, 25}};
    for (const Scan& sc : scans) {
      SCOPED_TRACE(::testing::Message() << "from " << sc.start.value_or(0) << " to "
                                        << sc.end.value_or(0) << " reverse " << sc.reverse);
      auto bound = [](std::optional<uint64_t> t) -> std::optional<Bytes> {
        if (!t) return std::nullopt;
        return util::EncodeBE64(*t);
      };
      std::vector<Bytes> copies;
      ASSERT_QUOR_OK(index.handler.RangeScan(index.handle, index.root, bound(sc.start),
                                             bound(sc.end), true, false, sc.reverse,
                                             [&](Bytes stored) {
                                               copies.push_back(std::move(stored));
                                               return copies.size() != sc.stopAfter;
                                             }));
      std::vector<Bytes> views;
      size_t lent = 0;
      ASSERT_QUOR_OK(index.handler.RangeScan(
          index.handle, index.root,
          KeyRange::Of(bound(sc.start), bound(sc.end), true, false, sc.reverse),
          [&](std::span<const uint8_t> stored) {
            if (inPoolImage(stored)) ++lent;
            views.emplace_back(stored.begin(), stored.end());
            return views.size() != sc.stopAfter;
          }));
      EXPECT_EQ(views, copies);
      EXPECT_FALSE(views.empty());
      if (sc.stopAfter != 0) {
        EXPECT_EQ(views.size(), sc.stopAfter);
      }
      if (!c.late_rows) {
        EXPECT_EQ(lent, views.size()) << "every row a view of its data page";
      }
    }
  }
}

// A view of the tail entry page or data page held across an insert keeps its
// bytes; once nobody holds them, the next insert changes both in place.
TEST(PooledTimeIndexTest, ViewsHeldAcrossAnInsertKeepTheirBytes) {
  PooledTimeIndex index(true);
  for (uint64_t pk = 1; pk <= 10; ++pk) ASSERT_QUOR_OK(index.add(index.handle, pk, pk * 10));
  const auto [entry_page, data_page] = index.tail();
  PageImage held_entries = index.pages.Current(entry_page);
  PageImage held_rows = index.pages.Current(data_page);
  const Bytes entries_before = *held_entries;
  const Bytes rows_before = *held_rows;
  const int in_place_before = index.pages.inPlaceChanges();

  ASSERT_QUOR_OK(index.add(index.handle, 11, 110));
  EXPECT_EQ(index.pages.inPlaceChanges(), in_place_before) << "both were held: copies";
  EXPECT_EQ(*held_entries, entries_before);
  EXPECT_EQ(*held_rows, rows_before);
  EXPECT_EQ(index.tail(), std::make_pair(entry_page, data_page)) << "the row joined the tail";

  held_entries.reset();
  held_rows.reset();
  ASSERT_QUOR_OK(index.add(index.handle, 12, 120));
  EXPECT_EQ(index.pages.inPlaceChanges(), in_place_before + 2) << "the data and the entry page";
  Result<IndexEntryPage> page = IndexEntryPage::Load(index.handle, entry_page);
  ASSERT_QUOR_OK(page);
  const TimeEntry last = ReadTimeEntry(page->Entry(page->Count() - 1));
  EXPECT_EQ(last.begin, 10u);
  EXPECT_EQ(last.last, 120u);
  Result<DataPage> rows = DataPage::Load(index.handle, data_page);
  ASSERT_QUOR_OK(rows);
  EXPECT_EQ(rows->Count(), 12u);
  EXPECT_EQ(index.scanAll().back(), std::make_pair(uint64_t{120}, uint64_t{12}));
}

// An insert refused before it placed its row (a key that is not the row's time,
// a full tail data page with no page left for the next) leaves the tail pages as
// they were, and the insert after it still changes them in place.
TEST(PooledTimeIndexTest, ARefusedInsertLeavesTheTailPagesAlone) {
  PooledTimeIndex index(true);
  ASSERT_QUOR_OK(index.add(index.handle, 1, 10));
  testing::NoPageLeftStore exhausted(index.handle);
  uint64_t pk = 2;
  for (; pk < 2000; ++pk) {
    const auto [entry_page, data_page] = index.tail();
    const Bytes entries_before = *index.pages.Current(entry_page);
    const Bytes rows_before = *index.pages.Current(data_page);
    const Bytes wrong_key = util::EncodeBE64(pk * 10 + 1);
    Result<uint32_t> refused = index.handler.InsertWithHint(index.handle, index.root, wrong_key, pk,
                                                            rowOf(pk * 10, 40), 8, index.hint);
    EXPECT_TRUE(!refused.ok() && Is(refused.error(), ErrPrimaryKeyField));
    EXPECT_EQ(*index.pages.Current(entry_page), entries_before);
    EXPECT_EQ(*index.pages.Current(data_page), rows_before);
    Result<uint32_t> r = index.add(exhausted, pk, pk * 10);
    if (r.ok()) continue;
    EXPECT_TRUE(Is(r.error(), ErrNoPageLeft)) << r.error().Message();
    EXPECT_EQ(*index.pages.Current(entry_page), entries_before) << "no entry took the row";
    EXPECT_EQ(*index.pages.Current(data_page), rows_before) << "the full page took no row";
    break;
  }
  ASSERT_LT(pk, 2000u) << "the data page never filled";
  ASSERT_QUOR_OK(index.add(index.handle, pk, pk * 10));
  const int in_place_before = index.pages.inPlaceChanges();
  ASSERT_QUOR_OK(index.add(index.handle, pk + 1, pk * 10 + 10));
  EXPECT_EQ(index.pages.inPlaceChanges(), in_place_before + 2);
  const std::vector<std::pair<uint64_t, uint64_t>> rows = index.scanAll();
  ASSERT_EQ(rows.size(), pk + 1) << "each row once";
  for (uint64_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i], std::make_pair((i + 1) * 10, i + 1));
  }
}

}  // namespace
}  // namespace quor::core::index
