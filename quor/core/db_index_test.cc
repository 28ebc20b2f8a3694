// Indexes of a database's tables: a fill that spans commits, dropping an index and
// giving its pages back after the commit, both seen again after a reopen and by the
// integrity check; and a crash at every I/O operation of an index creation.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/check/check.h"
#include "quor/core/db.h"
#include "quor/core/index/btree/secondary.h"
#include "quor/core/storage/testing/fault_file.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/test_db.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;

constexpr char kPath[] = "index.db";
const util::Bytes kId = util::ToBytes("id");
const util::Bytes kTag = util::ToBytes("tag");
constexpr uint8_t kTagField[] = {1};

// Tags 256 bytes wide make a tree of many small leaves: about 30 rows a leaf.
std::string TagOf(uint64_t id) {
  return util::Format("tag-%05llu", (unsigned long long)(id * 37 % 1000));
}

// Creates the table "t" (id int64 primary key, tag 256 bytes) with rows 1..rows.
Status MakeTable(DB& db, uint64_t rows) {
  Result<Table*> t =
      db.CreateTable("t", {FieldInfo{FieldType_8byte, kId}, FieldInfo{FieldType_256byte, kTag}});
  if (!t.ok()) return t.error();
  const uint8_t id_field[] = {0};
  Result<IndexMeta> pk = (*t)->CreateIndex("pk_t", IndexTypePrimary, id_field);
  if (!pk.ok()) return pk.error();
  for (uint64_t id = 1; id <= rows; ++id) {
    Result<uint64_t> row =
        (*t)->InsertRow({FieldValue{kId, TaggedValue(id)},
                         FieldValue{kTag, TaggedValue(util::ToBytes(TagOf(id)))}});
    if (!row.ok()) return row.error();
  }
  return OkStatus();
}

// Whether the index "by_tag" of `t` finds every one of its `rows` rows by its tag
// and holds nothing else; failures name the first row it misses.
::testing::AssertionResult AnswersEveryRow(Table& t, uint64_t rows) {
  for (uint64_t id = 1; id <= rows; ++id) {
    Result<Row> row = t.SearchByIndex("by_tag", util::ToBytes(TagOf(id)));
    if (!row.ok())
      return ::testing::AssertionFailure() << "row " << id << ": " << row.error().Message();
  }
  std::optional<IndexMeta> m = t.Indexes().findIndexMetaByName("by_tag");
  uint64_t entries = 0;
  Status scanned = index::SBTScanEntries(m->EntryPage, t.Handle(),
                                         [&](std::span<const uint8_t>, std::span<const uint8_t>) {
                                           ++entries;
                                           return true;
                                         });
  if (!scanned.ok()) return ::testing::AssertionFailure() << scanned.error().Message();
  if (entries != rows) return ::testing::AssertionFailure() << entries << " entries";
  return ::testing::AssertionSuccess();
}

// The integrity check's report when it finds an error (leaked pages are only
// warnings); empty when it finds none. Counts the warnings into `*warnings`.
std::string CheckErrors(qt::MemFileSystem& fs, int* warnings) {
  CheckOptions options;
  options.file_system = &fs;
  Result<CheckReport> report = CheckDatabase(kPath, options);
  if (!report.ok()) return "check failed: " + report.error().Message();
  for (const CheckProblem& p : report->problems) {
    if (p.severity == CheckSeverity::Error) return FormatCheckReport(*report);
    ++*warnings;
  }
  return "";
}

// The rows 1..rows that the primary index finds.
uint64_t RowsFound(Table& t, uint64_t rows) {
  uint64_t found = 0;
  for (uint64_t id = 1; id <= rows; ++id) {
    if (t.SearchByIndex("pk_t", util::EncodeBE64(id)).ok()) ++found;
  }
  return found;
}

TEST(DbIndexTest, AFillLongerThanTheThresholdCommitsOnTheWay) {
  qt::MemFileSystem fs;
  constexpr uint64_t kRows = 300;
  constexpr int kThreshold = 6;
  {
    std::unique_ptr<DB> db = DB::Open(kPath, qt::OnFileSystem(fs, kThreshold)).value();
    db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    ASSERT_QUOR_OK(MakeTable(*db, kRows));
    ASSERT_QUOR_OK(db->Commit());
    Table* t = db->FindTable("t");
    const uint64_t txn = db->DebugHeader().NextTxnID;
    Result<IndexMeta> made = t->CreateIndex("by_tag", IndexTypeStr, kTagField);
    ASSERT_QUOR_OK(made);
    // The tree has about ten leaves: the threshold is reached during the fill, and
    // commits run there, not only after it (the operation's end runs one at most).
    EXPECT_GE(db->DebugHeader().NextTxnID - txn, 2u);
    EXPECT_TRUE(AnswersEveryRow(*t, kRows));
    ASSERT_QUOR_OK(db->Close());
  }
  std::unique_ptr<DB> db = DB::Open(kPath, qt::OnFileSystem(fs)).value();
  EXPECT_TRUE(AnswersEveryRow(*db->FindTable("t"), kRows));
  ASSERT_QUOR_OK(db->Close());
  CheckOptions options;
  options.file_system = &fs;
  Result<CheckReport> report = CheckDatabase(kPath, options);
  ASSERT_QUOR_OK(report);
  EXPECT_TRUE(report->ok()) << FormatCheckReport(*report);
}

TEST(DbIndexTest, DroppedIndexPagesReturnAfterTheCommit) {
  qt::MemFileSystem fs;
  constexpr uint64_t kRows = 200;
  std::vector<uint32_t> tree;
  {
    std::unique_ptr<DB> db = DB::Open(kPath, qt::OnFileSystem(fs)).value();
    db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    ASSERT_QUOR_OK(MakeTable(*db, kRows));
    Table* t = db->FindTable("t");
    ASSERT_QUOR_OK(t->CreateIndex("by_tag", IndexTypeStr, kTagField));
    ASSERT_QUOR_OK(db->Commit());
    tree =
        index::SBTPages(t->Indexes().findIndexMetaByName("by_tag")->EntryPage, t->Handle()).value();
    ASSERT_GT(tree.size(), 3u);

    const uint32_t free_before = db->DebugFreePageCount();
    ASSERT_QUOR_OK(t->DropIndex("by_tag"));
    EXPECT_EQ(db->DebugFreePageCount(), free_before) << "the last commit still names these pages";
    ASSERT_QUOR_OK(db->Commit());
    EXPECT_EQ(db->DebugFreePageCount(), free_before + tree.size());
    ASSERT_QUOR_OK(db->Close()) << "the close records the free list";
  }
  std::unique_ptr<DB> db = DB::Open(kPath, qt::OnFileSystem(fs)).value();
  Table* t = db->FindTable("t");
  EXPECT_FALSE(t->Indexes().findIndexMetaByName("by_tag").has_value());
  EXPECT_EQ(db->DebugFreePageCount(), tree.size());
  // The pages are taken again before the file grows.
  const uint32_t next_free = db->DebugHeader().NextFreePage;
  ASSERT_QUOR_OK(t->CreateIndex("by_tag", IndexTypeStr, kTagField));
  EXPECT_EQ(db->DebugHeader().NextFreePage, next_free);
  EXPECT_TRUE(AnswersEveryRow(*t, kRows));
  ASSERT_QUOR_OK(db->Close());
  CheckOptions options;
  options.file_system = &fs;
  Result<CheckReport> report = CheckDatabase(kPath, options);
  ASSERT_QUOR_OK(report);
  EXPECT_TRUE(report->ok()) << FormatCheckReport(*report);
}

// A crash at every I/O operation from the start of an index creation to the end of
// the close after it, under three policies for what the crash keeps of unforced
// writes. The rows were committed before; the reopened file must hold them all,
// with no index "by_tag" or with one that answers for every row (always once the
// creation and a commit after it have succeeded), and the integrity check finds no
// error (pages a crashed fill had taken are only leaked).
TEST(DbIndexCrashTest, EveryCrashLeavesNoIndexOrAWholeOne) {
  constexpr uint64_t kRows = 90;
  constexpr int kThreshold = 3;
  util::Bytes snapshot;
  {
    qt::MemFileSystem fs;
    std::unique_ptr<DB> db = DB::Open(kPath, qt::OnFileSystem(fs)).value();
    ASSERT_QUOR_OK(MakeTable(*db, kRows));
    ASSERT_QUOR_OK(db->Close());
    snapshot = fs.Contents(kPath);
  }
  struct Run {
    qt::MemFileSystem mem;
    qt::FaultFileSystem faults{mem};
    bool acknowledged = false;  // the creation and a commit after it succeeded
    uint64_t ops_after_open = 0;
    uint64_t commits_in_creation = 0;
  };
  // Opens the snapshot, creates the index, commits and closes; stops at the first
  // failure (after the planned crash every operation fails).
  auto run = [&](Run& r) {
    r.mem.SetContents(kPath, snapshot);
    Result<std::unique_ptr<DB>> db = DB::Open(kPath, qt::OnFileSystem(r.faults, kThreshold));
    if (!db.ok()) return;
    (*db)->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    r.ops_after_open = r.faults.Ops();
    Table* t = (*db)->FindTable("t");
    const uint64_t txn = (*db)->DebugHeader().NextTxnID;
    if (!t->CreateIndex("by_tag", IndexTypeStr, kTagField).ok()) return;
    r.commits_in_creation = (*db)->DebugHeader().NextTxnID - txn;
    if ((*db)->Commit().ok()) r.acknowledged = true;
    static_cast<void>((*db)->Close());
  };

  Run clean;
  run(clean);
  ASSERT_TRUE(clean.acknowledged);
  const uint64_t first = clean.ops_after_open;
  const uint64_t last = clean.faults.Ops();
  ASSERT_GE(clean.commits_in_creation, 2u) << "the creation commits on the way";

  enum Policy { Drop, Keep, Random };
  int whole = 0;
  int none = 0;
  int leaked = 0;  // runs whose check found leaked pages
  for (uint64_t n = first; n < last; ++n) {
    for (Policy policy : {Drop, Keep, Random}) {
      // Torn mixes on every other operation keep the test quick.
      if (policy == Random && n % 2 == 0) continue;
      SCOPED_TRACE(util::Format("crash at operation %llu, unforced writes %s (seed %llu)",
                                static_cast<unsigned long long>(n),
                                policy == Drop   ? "dropped"
                                : policy == Keep ? "kept"
                                                 : "torn",
                                static_cast<unsigned long long>(n)));
      Run r;
      r.faults.CrashAt(n, /*tear=*/true);
      run(r);
      ASSERT_TRUE(r.faults.Fired());
      std::unique_ptr<qt::CrashPolicy> crash = policy == Drop   ? qt::DropUnforced()
                                               : policy == Keep ? qt::KeepUnforced()
                                                                : qt::RandomUnforced(n);
      r.mem.Crash(*crash);

      Result<std::unique_ptr<DB>> db = DB::Open(kPath, qt::OnFileSystem(r.mem));
      ASSERT_QUOR_OK(db);
      Table* t = (*db)->FindTable("t");
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->TotalRows(), kRows);
      EXPECT_EQ(RowsFound(*t, kRows), kRows);
      if (t->Indexes().findIndexMetaByName("by_tag")) {
        EXPECT_TRUE(AnswersEveryRow(*t, kRows));
        ++whole;
      } else {
        EXPECT_FALSE(r.acknowledged) << "an acknowledged index is gone";
        ++none;
      }
      ASSERT_QUOR_OK((*db)->Close());
      int warnings = 0;
      EXPECT_EQ(CheckErrors(r.mem, &warnings), "");
      if (warnings > 0) ++leaked;
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(whole, 0);
  EXPECT_GT(none, 0);
  EXPECT_GT(leaked, 0) << "no crash fell after a commit inside the fill";
}

}  // namespace
}  // namespace quor::core
