// The check of indexes kept in chains of index entry pages: a time series with
// its time index, a composite index and a secondary tree, and a table of users
// with a composite index, made through the engine and then damaged field by field.
#include "quor/core/check/check_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/catalog/index_meta.h"
#include "quor/core/catalog/table_info.h"
#include "quor/core/check/check.h"
#include "quor/core/check/testing/built_file.h"
#include "quor/core/db.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/storage/header_page.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/test_db.h"

namespace quor::core {
namespace {

using testing::MemFileSystem;

constexpr char kPath[] = "chain.db";
// Rows of the series: with 200-byte padding a data page holds about 70, so the
// rows fill many data pages; the composite index over v (16-byte entries, 1022 to
// a page) needs a second entry page.
constexpr uint64_t kSeriesRows = 1100;
constexpr uint32_t kComposeEntryLen = 16;
constexpr uint32_t kTimeEntryLen = IndexTimeEntryLayout::Size;
constexpr uint64_t kUserIDs[] = {50, 7, 1000};

// Times that repeat and arrive out of order.
uint64_t TimeOf(uint64_t row) { return 1'000'000 + (row * 7919) % 700; }
// Values of v: unique, not in row order.
uint64_t ValueOf(uint64_t row) { return (row * 389) % 5003; }

std::span<uint8_t> PageOf(util::Bytes& file, uint32_t id) {
  return std::span(file).subspan(PageOffset(id), PageSize);
}

void BuildDatabase(MemFileSystem& fs) {
  Result<std::unique_ptr<DB>> db = DB::Open(kPath, testing::OnFileSystem(fs));
  ASSERT_QUOR_OK(db);
  (*db)->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  Result<Table*> ts =
      (*db)->CreateTable("ts", {FieldInfo{FieldType_8byte, util::ToBytes("t")},
                                FieldInfo{FieldType_8byte, util::ToBytes("v")},
                                FieldInfo{FieldType_256byte, util::ToBytes("pad")}});
  ASSERT_QUOR_OK(ts);
  const uint8_t time[] = {0}, value[] = {1};
  ASSERT_QUOR_OK((*ts)->CreateIndex("pk_ts", IndexTypeTime, time));
  ASSERT_QUOR_OK((*ts)->CreateIndex("c_ts", IndexTypeCompose, value));
  ASSERT_QUOR_OK((*ts)->CreateIndex("s_ts", IndexTypeBTree, value));
  for (uint64_t row = 1; row <= kSeriesRows; ++row) {
    Row values = {FieldValue{util::ToBytes("t"), TimeOf(row)},
                  FieldValue{util::ToBytes("v"), ValueOf(row)},
                  FieldValue{util::ToBytes("pad"), util::ToBytes("p" + std::to_string(row))}};
    Result<uint64_t> inserted = (*ts)->InsertRow(values);
    ASSERT_QUOR_OK(inserted);
  }
  // Ordinary rows whose keys are not their row numbers, named by a composite index.
  Result<Table*> users = testing::CreateUsers(**db, "users");
  ASSERT_QUOR_OK(users);
  const uint8_t name[] = {1};
  ASSERT_QUOR_OK((*users)->CreateIndex("c_users", IndexTypeCompose, name));
  for (uint64_t id : kUserIDs) {
    Row row = {FieldValue{util::ToBytes("id"), id},
               FieldValue{util::ToBytes("name"), util::ToBytes("n" + std::to_string(id))}};
    Result<uint64_t> inserted = (*users)->InsertRow(row);
    ASSERT_QUOR_OK(inserted);
  }
  ASSERT_QUOR_OK((*db)->Close());
}

// Where the structures of the test database lie, read from its bytes.
struct Facts {
  uint32_t dir = 0;
  uint32_t ts_record = 0;  // offset of the ts record in the directory page
  std::vector<uint32_t> time_chain, series_chain, users_chain, secondary_leaves;
  std::vector<uint32_t> data_pages;  // named by the time chain's entries, in order
};

// The EntryPage of index `index` of table `table`.
uint32_t IndexRoot(util::Bytes& file, uint32_t dir, const std::string& table,
                   const std::string& index, uint32_t* record = nullptr) {
  std::span<uint8_t> page = PageOf(file, dir);
  for (uint32_t off = PageHdrSize; off < UseSizeOf(page);) {
    TableInfo info = *TableInfo::Read(page, off);
    if (BytesToString(info.Name) == table) {
      if (record != nullptr) *record = off;
      std::span<uint8_t> catalog = PageOf(file, info.FirstIndexID);
      for (uint32_t r = PageHdrSize; r < UseSizeOf(catalog); r += IndexMeta::Size) {
        IndexMeta meta = IndexMeta::Read(catalog.subspan(r));
        if (meta.Name() == index) return meta.EntryPage;
      }
    }
    off += TableInfoSize + info.FieldAllocateSize;
  }
  return NoPage;
}

std::vector<uint32_t> Chain(util::Bytes& file, uint32_t first) {
  std::vector<uint32_t> pages;
  for (uint32_t id = first; id != NoPage; id = NextPageOf(PageOf(file, id))) pages.push_back(id);
  return pages;
}

uint8_t* Entry(util::Bytes& file, uint32_t page, uint32_t len, uint32_t i) {
  return PageOf(file, page).data() + IndexHeadSize + size_t{len} * i;
}
uint32_t CountOf(util::Bytes& file, uint32_t page) {
  return util::LoadLE32(PageOf(file, page).data() + IndexHead::CountOffset);
}

Facts ReadFacts(util::Bytes& file) {
  Facts f;
  f.dir = HeaderPage::Decode(std::span(file).first<HeaderPage::Size>()).TablePage;
  f.time_chain = Chain(file, IndexRoot(file, f.dir, "ts", "pk_ts", &f.ts_record));
  f.series_chain = Chain(file, IndexRoot(file, f.dir, "ts", "c_ts"));
  f.users_chain = Chain(file, IndexRoot(file, f.dir, "users", "c_users"));
  for (uint32_t page : f.time_chain) {
    for (uint32_t i = 0; i < CountOf(file, page); ++i) {
      f.data_pages.push_back(util::LoadBE32(Entry(file, page, kTimeEntryLen, i) + 16));
    }
  }
  uint32_t node = IndexRoot(file, f.dir, "ts", "s_ts");
  while (PageOf(file, node)[IndexHead::IsLeafOffset] != 1) {
    node = util::LoadBE32(Entry(file, node, kComposeEntryLen, 0) + kComposeEntryLen - 4);
  }
  for (; node != NoPage; node = NextPageOf(PageOf(file, node))) f.secondary_leaves.push_back(node);
  return f;
}

// The first stored row of data page `page`: its length word's offset.
constexpr uint32_t kFirstRow = index::DataPageHdrSize;
constexpr uint32_t kFirstRowTime = kFirstRow + index::RowLenWordSize + StoredFirstFieldOffset;

// Rewrites the time chain page `page` with entries of 12 bytes (begin, page), as a
// writer that keeps no last time stores them.
void ShortenTimeEntries(util::Bytes& file, uint32_t page) {
  const uint32_t n = CountOf(file, page);
  std::vector<util::Bytes> entries;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = Entry(file, page, kTimeEntryLen, i);
    util::Bytes s(e, e + 8);
    s.insert(s.end(), e + 16, e + 20);
    entries.push_back(std::move(s));
  }
  std::span<uint8_t> p = PageOf(file, page);
  std::fill(p.begin() + IndexHeadSize, p.end(), 0);
  for (uint32_t i = 0; i < n; ++i) {
    std::copy(entries[i].begin(), entries[i].end(), Entry(file, page, 12, i));
  }
  util::StoreLE16(p.data() + IndexHead::EntryLenOffset, 12);
  SetUseSize(p, IndexHeadSize + 12 * n);
}

Result<CheckReport> Check(MemFileSystem& fs) {
  CheckOptions options;
  options.file_system = &fs;
  return CheckDatabase(kPath, options);
}

class CheckChainTest : public testing::BuiltFileTest<Facts, kPath, BuildDatabase, ReadFacts> {
 protected:
  static CheckReport CheckBytes(util::Bytes bytes) {
    MemFileSystem fs;
    fs.SetContents(kPath, std::move(bytes));
    Result<CheckReport> report = Check(fs);
    EXPECT_TRUE(report.ok());
    return report.ok() ? *report : CheckReport{};
  }
};

TEST_F(CheckChainTest, CleanFileHasNoProblem) {
  const Facts& f = *facts_;
  ASSERT_EQ(f.series_chain.size(), 2u) << "the composite index spans two entry pages";
  ASSERT_GT(f.data_pages.size(), 4u) << "the series fills several data pages";
  ASSERT_GT(f.secondary_leaves.size(), 1u);
  const CheckReport report = CheckBytes(*clean_);
  EXPECT_TRUE(report.ok()) << FormatCheckReport(report);
  EXPECT_TRUE(report.notes.empty()) << FormatCheckReport(report);
  EXPECT_EQ(report.rows, kSeriesRows + std::size(kUserIDs));
  EXPECT_EQ(report.pages_reached, report.pages_total) << "every page reached or free";
}

TEST_F(CheckChainTest, TimeEntriesWithoutALastTimeAreSound) {
  util::Bytes bytes = *clean_;
  for (uint32_t page : facts_->time_chain) ShortenTimeEntries(bytes, page);
  const CheckReport report = CheckBytes(std::move(bytes));
  EXPECT_TRUE(report.ok()) << FormatCheckReport(report);
}

struct ChainDamage {
  const char* name;
  std::function<void(util::Bytes&, const Facts&)> damage;
  std::function<uint32_t(const Facts&)> page;  // where the problem must be
  const char* structure;                       // the start of its structure
  const char* message;                         // part of its message
  CheckSeverity severity = CheckSeverity::Error;
};

// A time entry's fields: begin at 0, last at 8, page at 16.
uint8_t* TimeEntry(util::Bytes& b, const Facts& f, uint32_t i) {
  return Entry(b, f.time_chain[0], kTimeEntryLen, i);
}
uint8_t* SeriesEntry(util::Bytes& b, const Facts& f, uint32_t page, uint32_t i) {
  return Entry(b, f.series_chain[page], kComposeEntryLen, i);
}
// Gives `page` entries of `len` bytes, with a used size to match.
void SetEntryLen(util::Bytes& b, uint32_t page, uint16_t len) {
  std::span<uint8_t> p = PageOf(b, page);
  util::StoreLE16(p.data() + IndexHead::EntryLenOffset, len);
  SetUseSize(p, IndexHeadSize + len * CountOf(b, page));
}

const ChainDamage kChainDamage[] = {
    {"ChainLinkLoops",
     [](util::Bytes& b, const Facts& f) {
       SetNextPage(PageOf(b, f.series_chain[1]), f.series_chain[0]);
     },
     [](const Facts& f) { return f.series_chain[1]; }, "index c_ts", "NextPage"},
    {"ChainLinkPastTheEnd",
     [](util::Bytes& b, const Facts& f) { SetNextPage(PageOf(b, f.time_chain[0]), 900000); },
     [](const Facts& f) { return f.time_chain[0]; }, "index pk_ts",
     "NextPage 900000 is not an allocated page"},
    {"EntryCountTooBig",
     [](util::Bytes& b, const Facts& f) {
       util::StoreLE32(PageOf(b, f.time_chain[0]).data() + IndexHead::CountOffset, 5000);
     },
     [](const Facts& f) { return f.time_chain[0]; }, "index pk_ts", "Count 5000"},
    {"TimeEntryLenWrong",
     [](util::Bytes& b, const Facts& f) { SetEntryLen(b, f.time_chain[0], 16); },
     [](const Facts& f) { return f.time_chain[0]; }, "index pk_ts",
     "EntryLen 16 is no time entry length"},
    {"ComposeEntryLenWrong",
     [](util::Bytes& b, const Facts& f) { SetEntryLen(b, f.series_chain[1], 24); },
     [](const Facts& f) { return f.series_chain[1]; }, "index c_ts",
     "EntryLen 24, but entries of the indexed column (8 bytes)"},
    {"BeginAboveLast",
     [](util::Bytes& b, const Facts& f) {
       uint8_t* e = TimeEntry(b, f, 1);
       util::StoreBE64(e + 8, util::LoadBE64(e) - 1);
     },
     [](const Facts& f) { return f.time_chain[0]; }, "index pk_ts", "is above its last time"},
    {"TimeEntriesOutOfOrder",
     [](util::Bytes& b, const Facts& f) {
       util::StoreBE64(TimeEntry(b, f, 2), util::LoadBE64(TimeEntry(b, f, 1)) - 1);
     },
     [](const Facts& f) { return f.time_chain[0]; }, "index pk_ts", "entry 2: begin"},
    {"RowOutsideItsEntrysSpan",
     [](util::Bytes& b, const Facts& f) {
       util::StoreBE64(PageOf(b, f.data_pages[1]).data() + kFirstRowTime, 5'000'000);
     },
     [](const Facts& f) { return f.data_pages[1]; }, "index pk_ts: data page",
     "time 5000000 lies outside"},
    {"DataPageNamedTwice",
     [](util::Bytes& b, const Facts& f) {
       util::StoreBE32(TimeEntry(b, f, 3) + 16, f.data_pages[0]);
     },
     [](const Facts& f) { return f.time_chain[0]; }, "index pk_ts", "entry 3: data page"},
    {"DataPageOfAnotherEntryIsLeaked",
     [](util::Bytes& b, const Facts& f) {
       util::StoreBE32(TimeEntry(b, f, 3) + 16, f.data_pages[0]);
     },
     [](const Facts& f) { return f.data_pages[3]; }, "pages", "leaked", CheckSeverity::Warning},
    {"EntryNamesPageZero",
     [](util::Bytes& b, const Facts& f) { util::StoreBE32(TimeEntry(b, f, 2) + 16, 0); },
     [](const Facts& f) { return f.time_chain[0]; }, "index pk_ts", "entry 2: data page 0"},
    {"RowOfAnUnknownVersion",
     [](util::Bytes& b, const Facts& f) {
       PageOf(b, f.data_pages[2])[kFirstRow + index::RowLenWordSize + StoredRowKeySize] = 99;
     },
     [](const Facts& f) { return f.data_pages[2]; }, "index pk_ts: data page",
     "schema version 99 does not exist"},
    {"RowDeletedUnderTotalRows",
     [](util::Bytes& b, const Facts& f) {
       uint8_t* word = PageOf(b, f.data_pages[2]).data() + kFirstRow;
       util::StoreLE32(word, util::LoadLE32(word) | index::DeletedFlag);
     },
     [](const Facts& f) { return f.dir; }, "table ts", "but index pk_ts holds 1099 live rows"},
    {"ComposeKeysOutOfOrder",
     [](util::Bytes& b, const Facts& f) { std::fill_n(SeriesEntry(b, f, 0, 1), 8, 0xff); },
     [](const Facts& f) { return f.series_chain[0]; }, "index c_ts", "entry 2: key 0x"},
    {"ComposeEntryNamesAMissingRow",
     [](util::Bytes& b, const Facts& f) { util::StoreBE64(SeriesEntry(b, f, 1, 0) + 8, 99999); },
     [](const Facts& f) { return f.series_chain[1]; }, "index c_ts", "entry 0 names row 99999"},
    {"ComposeEntryOfAnOrdinaryTableNamesARowNumberNotAKey",
     [](util::Bytes& b, const Facts& f) {
       uint8_t* e = Entry(b, f.users_chain[0], 32 + 8, 0);
       util::StoreBE64(e + 32, 2);
     },
     [](const Facts& f) { return f.users_chain[0]; }, "index c_users", "entry 0 names row 2"},
    {"ChainPageLeaked",
     [](util::Bytes& b, const Facts& f) { SetNextPage(PageOf(b, f.series_chain[0]), NoPage); },
     [](const Facts& f) { return f.series_chain[1]; }, "pages", "leaked", CheckSeverity::Warning},
    {"ChainPageOfAnotherStructure",
     [](util::Bytes& b, const Facts& f) {
       SetNextPage(PageOf(b, f.series_chain[1]), f.time_chain[0]);
     },
     [](const Facts& f) { return f.time_chain[0]; }, "index c_ts",
     "already belongs to index pk_ts"},
    {"ChainPageOfAnotherKind",
     [](util::Bytes& b, const Facts& f) { PageOf(b, f.series_chain[1])[0] = DataIndex; },
     [](const Facts& f) { return f.series_chain[1]; }, "index c_ts", "Type"},
};

// Each case damages one field of the clean file.
TEST_F(CheckChainTest, ReportsEachDamageAtItsPage) {
  for (const ChainDamage& c : kChainDamage) {
    SCOPED_TRACE(c.name);
    util::Bytes bytes = *clean_;
    c.damage(bytes, *facts_);
    const uint32_t page = c.page(*facts_);
    const CheckReport report = CheckBytes(std::move(bytes));
    const bool found =
        std::any_of(report.problems.begin(), report.problems.end(), [&](const CheckProblem& p) {
          return p.page == page && p.structure.rfind(c.structure, 0) == 0 &&
                 p.message.find(c.message) != std::string::npos && p.severity == c.severity;
        });
    EXPECT_TRUE(found) << "no problem at page " << page << " of " << c.structure << " saying \""
                       << c.message << "\"; the report:\n"
                       << FormatCheckReport(report);
  }
}

// Random damage to the chain pages and the time-ordered data pages never crashes
// the check or makes it read past a buffer (the sanitizer builds watch for that),
// and the damage to a page's header words is reported; each seed replays one run.
TEST_F(CheckChainTest, RandomChainDamageGivesAReport) {
  std::vector<uint32_t> pages = facts_->time_chain;
  pages.insert(pages.end(), facts_->series_chain.begin(), facts_->series_chain.end());
  pages.insert(pages.end(), facts_->data_pages.begin(), facts_->data_pages.begin() + 4);
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    util::Bytes bytes = *clean_;
    for (int i = 0; i < 16; ++i) {
      // Header words (links, lengths, counts) and the first entries or rows, set to
      // a page number or to any value.
      const uint32_t at = static_cast<uint32_t>(rng() % 128) & ~3u;
      const uint32_t v =
          rng() % 2 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % 64);
      util::StoreLE32(PageOf(bytes, pages[rng() % pages.size()]).data() + at, v);
    }
    const CheckReport report = CheckBytes(std::move(bytes));
    EXPECT_FALSE(report.problems.empty()) << "seed " << seed;
  }
}

// A secondary tree on a time series names each row by its row number, which the
// time index resolves; an entry naming a number no row has is reported at its leaf.
TEST_F(CheckChainTest, SecondaryEntriesOfATimeSeriesTableNameItsRows) {
  const uint32_t leaf = facts_->secondary_leaves.back();
  struct Case {
    uint64_t named;
    bool sound;
  } cases[] = {{kSeriesRows, true}, {1, true}, {kSeriesRows + 1, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    util::Bytes bytes = *clean_;
    util::StoreBE64(Entry(bytes, leaf, kComposeEntryLen, 0) + 8, c.named);
    const CheckReport report = CheckBytes(std::move(bytes));
    const std::string want = "primary key ID " + std::to_string(c.named) + ", which no row has";
    const bool found =
        std::any_of(report.problems.begin(), report.problems.end(), [&](const CheckProblem& p) {
          return p.page == leaf && p.structure == "index s_ts" &&
                 p.message.find(want) != std::string::npos;
        });
    EXPECT_EQ(found, !c.sound) << FormatCheckReport(report);
    if (c.sound) {
      EXPECT_TRUE(report.ok()) << FormatCheckReport(report);
    }
  }
}

}  // namespace
}  // namespace quor::core
