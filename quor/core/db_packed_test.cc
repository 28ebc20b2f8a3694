// Packed rows (DBOptions::pack_rows): rows with ascending keys share data pages,
// a key below the largest takes a page of its own, and every reader (lookups,
// counts, full scans, ordered scans, the integrity check) sees each row once, in
// key order, whatever the layout the rows were written with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/check/check.h"
#include "quor/core/db.h"
#include "quor/core/index/index_handler.h"
#include "quor/core/query/conditions.h"
#include "quor/core/query/query.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/table/value_compare.h"
#include "quor/core/testing/test_db.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;

constexpr char kPath[] = "packed.db";
constexpr char kTable[] = "users";
constexpr char kPK[] = "pk_users";

std::string NameOf(uint64_t key) { return util::Format("user-%llu", (unsigned long long)key); }

uint64_t IdOf(const Row& row) {
  const TaggedValue& v = row.front().Value;
  if (const auto* u = std::get_if<uint64_t>(&v)) return *u;
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<uint64_t>(*i);
  ADD_FAILURE() << "the id column holds no 8-byte integer";
  return 0;
}

class PackedRowsTest : public ::testing::Test {
 protected:
  std::unique_ptr<DB> Open(bool pack) {
    DBOptions options = qt::OnFileSystem(*fs_);
    options.pack_rows = pack;
    Result<std::unique_ptr<DB>> db = DB::Open(kPath, options);
    EXPECT_QUOR_OK(db);
    return db.ok() ? std::move(*db) : nullptr;
  }

  static Table* Users(DB& db) {
    Table* t = db.FindTable(kTable);
    if (t != nullptr) return t;
    Result<Table*> made = qt::CreateUsers(db, kTable);
    EXPECT_QUOR_OK(made);
    return made.ok() ? *made : nullptr;
  }

  static Status Insert(Table& t, uint64_t key) {
    Row row = {FieldValue{util::ToBytes("id"), TaggedValue(key)},
               FieldValue{util::ToBytes("name"), TaggedValue(util::ToBytes(NameOf(key)))}};
    Result<uint64_t> r = t.InsertRow(row);
    return r.ok() ? OkStatus() : Status(r.error());
  }

  // The distinct data pages the table's primary index names.
  static size_t DataPages(Table& t) {
    std::optional<IndexMeta> meta = t.Indexes().findIndexMetaByName(kPK);
    EXPECT_TRUE(meta.has_value());
    if (!meta) return 0;
    const index::IndexHandler* h = t.Indexes().registry().GetHandler(meta->IndexType);
    Result<std::vector<uint32_t>> ids = h->GetDataPageIDs(t.Handle(), meta->EntryPage);
    EXPECT_QUOR_OK(ids);
    return ids.ok() ? ids->size() : 0;
  }

  // Every reader agrees that the table holds exactly `want` (sorted, distinct).
  static void ExpectHolds(Table& t, const std::vector<uint64_t>& want) {
    // Lookups by key, hits and misses.
    for (uint64_t key : want) {
      Result<Row> row = t.SearchByIndex(kPK, util::EncodeBE64(key));
      ASSERT_QUOR_OK(row) << "key " << key << ": ";
      EXPECT_EQ(IdOf(*row), key);
      const TaggedValue* name = findFieldValue(*row, "name");
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(BytesToString(std::get<util::Bytes>(*name)), NameOf(key));
    }
    const uint64_t absent = want.empty() ? 1 : want.back() + 1;
    EXPECT_FALSE(t.SearchByIndex(kPK, util::EncodeBE64(absent)).ok());
    // Counts: without a condition (index entries) and through a full scan.
    Result<int64_t> count = t.Query().Count();
    ASSERT_QUOR_OK(count);
    EXPECT_EQ(static_cast<size_t>(*count), want.size());
    EXPECT_EQ(t.TotalRows(), want.size());
    // The full scan: each row once, in key order.
    Result<std::vector<Row>> rows = t.Query().Rows();
    ASSERT_QUOR_OK(rows);
    std::vector<uint64_t> got;
    for (const Row& r : *rows) got.push_back(IdOf(r));
    EXPECT_EQ(got, want) << "full scan";
    // Ordered delivery through the primary index, both ways.
    Result<std::vector<Row>> down = t.Query().OrderBy("id", true).Rows();
    ASSERT_QUOR_OK(down);
    got.clear();
    for (const Row& r : *down) got.push_back(IdOf(r));
    EXPECT_EQ(got, std::vector<uint64_t>(want.rbegin(), want.rend())) << "descending";
    // A range through the index.
    if (want.size() > 2) {
      Result<std::vector<Row>> some = t.Query()
                                          .Where(Ge("id", TaggedValue(want[1])))
                                          .OrderBy("id")
                                          .Limit(static_cast<int64_t>(want.size() - 2))
                                          .Rows();
      ASSERT_QUOR_OK(some);
      got.clear();
      for (const Row& r : *some) got.push_back(IdOf(r));
      EXPECT_EQ(got, std::vector<uint64_t>(want.begin() + 1, want.end() - 1)) << "range";
    }
  }

  void ExpectFileSound() {
    CheckOptions options;
    options.file_system = fs_.get();
    Result<CheckReport> report = CheckDatabase(kPath, options);
    ASSERT_QUOR_OK(report);
    for (const CheckProblem& p : report->problems) {
      ADD_FAILURE() << "page " << p.page << " (" << p.structure << "): " << p.message;
    }
  }

  std::unique_ptr<qt::MemFileSystem> fs_ = std::make_unique<qt::MemFileSystem>();
};

std::vector<uint64_t> Ascending(uint64_t first, uint64_t n, uint64_t step = 1) {
  std::vector<uint64_t> keys;
  for (uint64_t i = 0; i < n; ++i) keys.push_back(first + i * step);
  return keys;
}

std::vector<uint64_t> Shuffled(uint64_t n, uint32_t seed) {
  std::vector<uint64_t> keys = Ascending(1, n);
  std::mt19937 rng(seed);
  std::shuffle(keys.begin(), keys.end(), rng);
  return keys;
}

TEST_F(PackedRowsTest, EveryReaderSeesEachRowOnceInKeyOrder) {
  const uint32_t seed = 20261215;
  std::printf("shuffled keys: seed %u\n", seed);
  std::vector<uint64_t> mixed = Ascending(100, 300);  // ascending, then out-of-order
  for (uint64_t k : {1505u, 50u, 99u, 1000u, 7u, 1001u, 1002u}) mixed.push_back(k);
  std::vector<uint64_t> across_split = Ascending(1, 1500, 2);  // enough to split the leaf
  for (uint64_t k = 1; k < 3000; k += 40) across_split.push_back(k + 1);
  struct Case {
    const char* name;
    std::vector<uint64_t> keys;  // in insertion order
    size_t max_data_pages;       // what packing must bring the pages down to
  } cases[] = {
      {"ascending", Ascending(1, 800), 5},
      {"interleaved 10 20 15", {10, 20, 15}, 2},
      {"descending", {9, 8, 7, 6, 5, 4, 3, 2, 1}, 9},
      {"ascending with some below the largest", mixed, 10 + 6},
      {"out-of-order keys across leaf splits", across_split, 10 + 75},
      {"shuffled", Shuffled(600, seed), 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_ = std::make_unique<qt::MemFileSystem>();
    std::vector<uint64_t> want = c.keys;
    std::sort(want.begin(), want.end());
    {
      std::unique_ptr<DB> db = Open(true);
      ASSERT_NE(db, nullptr);
      Table* t = Users(*db);
      ASSERT_NE(t, nullptr);
      for (uint64_t key : c.keys) ASSERT_QUOR_OK(Insert(*t, key)) << key;
      EXPECT_LE(DataPages(*t), c.max_data_pages);
      ExpectHolds(*t, want);
      ASSERT_QUOR_OK(db->Close());
    }
    for (bool pack : {true, false}) {
      std::unique_ptr<DB> db = Open(pack);
      ASSERT_NE(db, nullptr);
      Table* t = db->FindTable(kTable);
      ASSERT_NE(t, nullptr);
      ExpectHolds(*t, want);
      ASSERT_QUOR_OK(db->Close());
    }
    ExpectFileSound();
  }
}

// Pages A = {10, 20} and B = {15}: a walk over the pages would give 10 20 15.
TEST_F(PackedRowsTest, InterleavedPagesKeepTheirRowsApart) {
  std::unique_ptr<DB> db = Open(true);
  ASSERT_NE(db, nullptr);
  Table* t = Users(*db);
  for (uint64_t key : {10u, 20u, 15u}) ASSERT_QUOR_OK(Insert(*t, key));
  EXPECT_EQ(DataPages(*t), 2u);
  std::optional<IndexMeta> meta = t->Indexes().findIndexMetaByName(kPK);
  ASSERT_TRUE(meta.has_value());
  const index::IndexHandler* h = t->Indexes().registry().GetHandler(meta->IndexType);
  Result<std::vector<uint32_t>> pages = h->GetDataPageIDs(t->Handle(), meta->EntryPage);
  ASSERT_QUOR_OK(pages);
  std::vector<size_t> rows_per_page;
  for (uint32_t id : *pages) rows_per_page.push_back(h->ReadDataPageRows(t->Handle(), id)->size());
  EXPECT_EQ(rows_per_page, (std::vector<size_t>{2, 1}));
  ExpectHolds(*t, {10, 15, 20});
  // A key above the largest joins the newest page again, which holds 20.
  ASSERT_QUOR_OK(Insert(*t, 30));
  EXPECT_EQ(DataPages(*t), 2u);
  ExpectHolds(*t, {10, 15, 20, 30});
}

// A refused insert leaves the newest page as it was.
TEST_F(PackedRowsTest, DuplicateKeyChangesNothing) {
  {
    std::unique_ptr<DB> db = Open(true);
    ASSERT_NE(db, nullptr);
    Table* t = Users(*db);
    for (uint64_t key : {1u, 2u, 3u}) ASSERT_QUOR_OK(Insert(*t, key));
    ASSERT_QUOR_OK(db->Commit());
    const int dirty = db->DebugDirtyCount();
    Status dup = Insert(*t, 3);
    ASSERT_FALSE(dup.ok());
    EXPECT_TRUE(Is(dup.error(), ErrDuplicateKey)) << dup.error().Message();
    EXPECT_EQ(db->DebugDirtyCount(), dirty) << "no page written";
    ExpectHolds(*t, {1, 2, 3});
    ASSERT_QUOR_OK(db->Close());
  }
  ExpectFileSound();
}

// Sessions with and without packing take turns on one file; rows of both layouts
// read alike, and packing resumes at the newest page written without it.
TEST_F(PackedRowsTest, FileWrittenAlternatelyWithAndWithoutPacking) {
  std::vector<uint64_t> want;
  uint64_t next = 1;
  for (int session = 0; session < 6; ++session) {
    const bool pack = session % 2 == 0;
    SCOPED_TRACE(util::Format("session %d, packing %s", session, pack ? "on" : "off"));
    std::unique_ptr<DB> db = Open(pack);
    ASSERT_NE(db, nullptr);
    Table* t = Users(*db);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 40; ++i) {
      ASSERT_QUOR_OK(Insert(*t, next));
      want.push_back(next);
      next += 2;
    }
    // One key below the largest: a page of its own in either layout.
    const uint64_t below = want[want.size() / 2] + 1;
    ASSERT_QUOR_OK(Insert(*t, below));
    want.push_back(below);
    std::sort(want.begin(), want.end());
    ExpectHolds(*t, want);
    ASSERT_QUOR_OK(db->Close());
    ExpectFileSound();
  }
  std::unique_ptr<DB> db = Open(false);
  ASSERT_NE(db, nullptr);
  Table* t = db->FindTable(kTable);
  ASSERT_NE(t, nullptr);
  ExpectHolds(*t, want);
  // 3 packed sessions of 40 ascending rows and 3 of one page per row, plus 6 pages
  // of their own for the keys below the largest.
  EXPECT_LE(DataPages(*t), 3 * 2 + 3 * 40 + 6u);
}

// Inserts made from the callback of a scan in key order append past the largest key
// while the scan walks the table's last leaf and reads its newest data page, which
// the inserts' hint holds too: the scan still delivers what it found, in key order,
// and every row lands once, before and after a reopen.
TEST_F(PackedRowsTest, InsertsFromAScanCallbackLeaveTheScanAlone) {
  std::vector<uint64_t> want = Ascending(1, 50);
  {
    std::unique_ptr<DB> db = Open(true);
    ASSERT_NE(db, nullptr);
    Table* t = Users(*db);
    ASSERT_NE(t, nullptr);
    for (uint64_t key : want) ASSERT_QUOR_OK(Insert(*t, key));
    std::vector<uint64_t> seen;
    uint64_t next = 1000;
    Status scanned = t->Query().OrderBy("id").scan([&](Row row) {
      seen.push_back(IdOf(row));
      EXPECT_QUOR_OK(Insert(*t, next)) << next;
      want.push_back(next++);
      return seen.size() < 200;
    });
    ASSERT_QUOR_OK(scanned);
    // The rows there when the scan began come first, each once; a scan may or may
    // not reach rows added behind it, but only in key order and each once.
    ASSERT_GE(seen.size(), 50u);
    EXPECT_EQ(std::vector<uint64_t>(seen.begin(), seen.begin() + 50), Ascending(1, 50));
    for (size_t i = 50; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i], 1000 + (i - 50)) << "row " << i << " of the scan";
    }
    std::sort(want.begin(), want.end());
    ExpectHolds(*t, want);
    ASSERT_QUOR_OK(db->Close());
  }
  std::unique_ptr<DB> db = Open(true);
  ASSERT_NE(db, nullptr);
  Table* t = db->FindTable(kTable);
  ASSERT_NE(t, nullptr);
  ExpectHolds(*t, want);
  ASSERT_QUOR_OK(Insert(*t, want.back() + 1));
  want.push_back(want.back() + 1);
  ExpectHolds(*t, want);
  ASSERT_QUOR_OK(db->Close());
  ExpectFileSound();
}

}  // namespace
}  // namespace quor::core
