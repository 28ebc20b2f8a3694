// Undo of write operations and transactions on the engine's database: a failed
// write leaves nothing, a rolled-back transaction leaves nothing (pages, header,
// tables, caches), and nothing of an open transaction becomes durable before it
// ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/check/check.h"
#include "quor/core/db.h"
#include "quor/core/page/layout.h"
#include "quor/core/query/query.h"
#include "quor/core/storage/testing/fault_file.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/test_db.h"
#include "quor/core/util/format.h"
#include "quor/core/util/testing/test_seed.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;

constexpr char kPath[] = "txn.db";
// Field positions of the user tables (test_db.h): id, then name.
constexpr uint8_t kNameField = 1;

// The state a rollback must give back, as the database shows it.
struct Snapshot {
  qt::UserTables users;
  uint32_t next_free_page = 0;
  uint32_t free_page_start = 0;
  uint32_t free_page_count = 0;
  uint32_t table_count = 0;
  std::vector<std::string> indexes;  // of table "t"
  size_t columns = 0;                // of table "t"
  bool operator==(const Snapshot&) const = default;
};

class DbTxnTest : public ::testing::Test {
 public:  // the cases of a table reach the fixture
  // Opens the file (the user table "t" is made by MakeTable), timer off.
  void Open(int threshold = 0, size_t budget = pool::DefaultCacheBudget) {
    DBOptions options = qt::OnFileSystem(faults_, threshold);
    options.cache_budget_bytes = budget;
    Result<std::unique_ptr<DB>> db = DB::Open(kPath, options);
    ASSERT_QUOR_OK(db);
    db_ = std::move(*db);
    db_->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    table_ = db_->FindTable("t");
  }
  void Reopen(int threshold = 0, size_t budget = pool::DefaultCacheBudget) {
    ASSERT_QUOR_OK(db_->Close());
    db_.reset();
    Open(threshold, budget);
  }
  // The user table "t" with `rows` users and an index on the names, committed.
  void MakeTable(int rows) {
    Result<Table*> t = qt::CreateUsers(*db_, "t");
    ASSERT_QUOR_OK(t);
    table_ = *t;
    const uint8_t name[] = {kNameField};
    ASSERT_QUOR_OK(table_->CreateIndex("by_name", IndexTypeStr, name));
    AddUsers(rows, "c");
    ASSERT_QUOR_OK(db_->Commit());
  }
  void AddUsers(int n, const std::string& prefix) {
    for (int i = 0; i < n; ++i) {
      ASSERT_QUOR_OK(qt::AddUser(*table_, util::Format("%s%d", prefix.c_str(), i)));
    }
  }
  Snapshot Take() {
    Snapshot s;
    s.users = qt::ReadUsers(*db_, {"t", "u"});
    const HeaderPage h = db_->DebugHeader();
    s.next_free_page = h.NextFreePage;
    s.free_page_start = h.FreePageStart;
    s.free_page_count = h.FreePageCount;
    s.table_count = h.TableCount;
    if (Table* t = db_->FindTable("t")) {
      for (const IndexMeta& m : t->Indexes().metas()) s.indexes.push_back(m.Name());
      s.columns = t->Codec().Columns().size();
    }
    return s;
  }
  // Whether the index "by_name" of "t" finds `name`.
  bool NameIndexed(const std::string& name) {
    return table_->SearchByIndex("by_name", util::ToBytes(name)).ok();
  }
  void ExpectSoundFile() {
    CheckOptions options;
    options.file_system = &mem_;
    options.lock = false;
    Result<CheckReport> report = CheckDatabase(kPath, options);
    ASSERT_QUOR_OK(report);
    EXPECT_TRUE(report->ok()) << (report->problems.empty() ? "" : report->problems.front().message);
  }

  qt::MemFileSystem mem_;
  qt::FaultFileSystem faults_{mem_};
  std::unique_ptr<DB> db_;
  Table* table_ = nullptr;
};

TEST_F(DbTxnTest, ARolledBackBodyFarPastTheThresholdLeavesNothing) {
  constexpr int kThreshold = 40;
  Open(kThreshold);
  MakeTable(10);
  AddUsers(3, "pending");  // not committed: the undo must keep them
  const Snapshot before = Take();
  const uint64_t txn = db_->DebugHeader().NextTxnID;

  ASSERT_QUOR_OK(db_->BeginTransaction());
  AddUsers(6 * kThreshold, "body");
  const uint8_t id[] = {0};
  ASSERT_QUOR_OK(table_->CreateIndex("by_id", IndexTypeBTree, id));
  ASSERT_QUOR_OK(table_->AddField(FieldInfo{FieldType_8byte, util::ToBytes("extra")}));
  Result<Table*> u = qt::CreateUsers(*db_, "u");
  ASSERT_QUOR_OK(u);
  ASSERT_QUOR_OK(qt::AddUser(**u, "in u"));
  EXPECT_TRUE(NameIndexed("body7")) << "the body reads its own writes";
  EXPECT_EQ(db_->DebugHeader().NextTxnID, txn) << "nothing committed inside the body";
  ASSERT_QUOR_OK(db_->RollbackTransaction());

  EXPECT_EQ(Take(), before);
  EXPECT_FALSE(NameIndexed("body7"));
  EXPECT_TRUE(NameIndexed("pending2"));
  EXPECT_EQ(db_->FindTable("u"), nullptr);
  Result<int64_t> count = table_->Query().Count();
  ASSERT_QUOR_OK(count);
  EXPECT_EQ(*count, 13);
  EXPECT_EQ(db_->DebugHeader().NextTxnID, txn);

  // The table goes on taking rows, and the file holds exactly that.
  AddUsers(2, "after");
  const Snapshot after = Take();
  Reopen(kThreshold);
  EXPECT_EQ(Take(), after);
  ASSERT_QUOR_OK(db_->Close());
  ExpectSoundFile();
}

TEST_F(DbTxnTest, ACommittedBodyIsOneCommitAndDurable) {
  Open(/*threshold=*/20);
  MakeTable(2);
  const uint64_t txn = db_->DebugHeader().NextTxnID;
  ASSERT_QUOR_OK(db_->BeginTransaction());
  AddUsers(100, "body");
  EXPECT_EQ(db_->DebugHeader().NextTxnID, txn);
  ASSERT_QUOR_OK(db_->CommitTransaction());
  EXPECT_EQ(db_->DebugHeader().NextTxnID, txn + 1) << "one commit at the end";
  // Durable: what a power loss now leaves holds every row.
  qt::MemFileSystem copy;
  copy.SetContents(kPath, mem_.ForcedContents(kPath));
  Result<std::unique_ptr<DB>> durable = DB::Open(kPath, qt::OnFileSystem(copy));
  ASSERT_QUOR_OK(durable);
  EXPECT_EQ(qt::ReadUsers(**durable, {"t"})["t"].size(), 102u);
}

TEST_F(DbTxnTest, CommitAndCloseInsideATransactionFail) {
  Open();
  MakeTable(1);
  ASSERT_QUOR_OK(db_->BeginTransaction());
  AddUsers(1, "x");
  Status commit = db_->Commit();
  ASSERT_FALSE(commit.ok());
  EXPECT_TRUE(Is(commit.error(), ErrInTransaction)) << commit.error().Message();
  Status close = db_->Close();
  ASSERT_FALSE(close.ok());
  EXPECT_TRUE(Is(close.error(), ErrInTransaction)) << close.error().Message();
  ASSERT_QUOR_OK(db_->CommitTransaction());
  EXPECT_EQ(table_->TotalRows(), 2u);
  ASSERT_QUOR_OK(db_->Close());
}

TEST_F(DbTxnTest, AnInnerRollbackUndoesOnlyItsOwnWrites) {
  Open();
  MakeTable(1);
  ASSERT_QUOR_OK(db_->BeginTransaction());
  AddUsers(1, "outer");
  ASSERT_QUOR_OK(db_->BeginTransaction());
  AddUsers(30, "inner");
  ASSERT_QUOR_OK(db_->RollbackTransaction());
  AddUsers(1, "outer2_");
  ASSERT_QUOR_OK(db_->CommitTransaction());
  Reopen();
  EXPECT_EQ(qt::ReadUsers(*db_, {"t"})["t"],
            (std::vector<std::string>{"c0", "outer0", "outer2_0"}));
}

TEST_F(DbTxnTest, ATableMadeInARolledBackBodyRefusesItsOperations) {
  Open();
  MakeTable(1);
  ASSERT_QUOR_OK(db_->BeginTransaction());
  Result<Table*> u = qt::CreateUsers(*db_, "u");
  ASSERT_QUOR_OK(u);
  ASSERT_QUOR_OK(db_->RollbackTransaction());
  Status st = qt::AddUser(**u, "late");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().Message().find("rolled back"), std::string::npos) << st.error().Message();
  EXPECT_EQ(db_->FindTable("u"), nullptr);
  // The name is free again.
  Result<Table*> again = qt::CreateUsers(*db_, "u");
  ASSERT_QUOR_OK(again);
  ASSERT_QUOR_OK(qt::AddUser(**again, "kept"));
  Reopen();
  EXPECT_EQ(qt::ReadUsers(*db_, {"u"})["u"], std::vector<std::string>{"kept"});
}

// One write that fails part-way, each way it can: the error comes back and the
// database is exactly as before, uncommitted writes included.
TEST_F(DbTxnTest, AFailedWriteUndoesItselfWhole) {
  struct Case {
    const char* name;
    // Arranges the failure of the next insert of "victim"; the sentinel it gives.
    std::function<Error(DbTxnTest&)> arrange;
  };
  const Case cases[] = {
      {"damaged index root",
       [](DbTxnTest& t) {
         const uint32_t root = t.table_->Indexes().findIndexMetaByName("by_name")->EntryPage;
         EXPECT_QUOR_OK(t.db_->Close());
         t.db_.reset();
         util::Bytes file = t.mem_.Contents(kPath);
         file[PageOffset(root) + PageHdr::TypeOffset] = 0x7e;  // no page kind
         t.mem_.SetContents(kPath, file);
         t.Open();
         return ErrCorrupt;
       }},
      {"unique index holds the key",
       [](DbTxnTest& t) {
         EXPECT_QUOR_OK(t.table_->RequireUnique("by_name"));
         t.AddUsers(1, "victim");  // "victim0" is taken now
         return ErrDuplicateKey;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static_cast<void>(mem_.Remove(kPath));
    Open();
    MakeTable(5);
    const Error want = c.arrange(*this);
    const Snapshot before = Take();
    Status st = qt::AddUser(*table_, "victim0");
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(Is(st.error(), want)) << st.error().Message();
    EXPECT_EQ(Take(), before);
    ASSERT_QUOR_OK(db_->Close());
    db_.reset();
    Open();
    EXPECT_EQ(Take().users, before.users);
    ASSERT_QUOR_OK(db_->Close());
    db_.reset();
  }
}

// A read error at each read an insert into a table with two indexes makes, on a
// cold cache: every failure leaves the table as it was.
TEST_F(DbTxnTest, AnInsertFailingOnAnyReadLeavesNothing) {
  Open();
  MakeTable(300);
  ASSERT_QUOR_OK(db_->Close());
  db_.reset();
  const util::Bytes pristine = mem_.Contents(kPath);
  for (uint64_t n = 0;; ++n) {
    SCOPED_TRACE(util::Format("read %llu fails", static_cast<unsigned long long>(n)));
    ASSERT_LT(n, 64u) << "an insert should need only a few reads";
    mem_.SetContents(kPath, pristine);
    Open();
    AddUsers(1, "pending");
    const Snapshot before = Take();
    faults_.FailAt(faults_.Ops(qt::FileOp::Read) + n, qt::FileOp::Read, qt::FaultKind::IO, false);
    Status st = qt::AddUser(*table_, "victim");
    const bool fired = faults_.Fired();
    faults_.Reset();
    if (st.ok()) {
      EXPECT_FALSE(fired) << "a read error the insert did not report";
      ASSERT_QUOR_OK(db_->Close());
      db_.reset();
      break;
    }
    EXPECT_TRUE(fired) << st.error().Message();
    EXPECT_EQ(Take(), before);
    EXPECT_FALSE(NameIndexed("victim"));
    // A later insert takes the row's number, and the file holds it.
    ASSERT_QUOR_OK(qt::AddUser(*table_, "next"));
    Reopen();
    std::vector<std::string> names = qt::ReadUsers(*db_, {"t"})["t"];
    ASSERT_EQ(names.size(), 302u);
    EXPECT_EQ(names.back(), "next");
    EXPECT_TRUE(NameIndexed("next"));
    ASSERT_QUOR_OK(db_->Close());
    db_.reset();
    ExpectSoundFile();
  }
}

TEST_F(DbTxnTest, ATransactionPastTheBudgetIsDoomedAndRolledBack) {
  constexpr size_t kBudget = size_t{1} << 20;  // 64 pages
  Open(/*threshold=*/0, kBudget);
  MakeTable(3);
  const Snapshot before = Take();
  ASSERT_QUOR_OK(db_->BeginTransaction());
  Status failed = OkStatus();
  int stored = 0;
  for (int i = 0; i < 200 && failed.ok(); ++i) {
    failed = qt::AddUser(*table_, util::Format("big%d", i));
    if (failed.ok()) ++stored;
  }
  ASSERT_FALSE(failed.ok()) << "200 rows of a page each cannot fit 64 pages";
  EXPECT_TRUE(Is(failed.error(), ErrTransactionTooLarge)) << failed.error().Message();
  EXPECT_GT(stored, 10);
  // The failed insert undid itself; the body's earlier rows are there until its end.
  EXPECT_EQ(table_->TotalRows(), 3u + stored);
  Status later = qt::AddUser(*table_, "later");
  ASSERT_FALSE(later.ok());
  EXPECT_TRUE(Is(later.error(), ErrTransactionTooLarge)) << later.error().Message();
  Status end = db_->CommitTransaction();
  ASSERT_FALSE(end.ok());
  EXPECT_TRUE(Is(end.error(), ErrTransactionTooLarge)) << end.error().Message();
  EXPECT_EQ(Take(), before);
  // Outside a transaction the budget bounds no write.
  AddUsers(100, "free");
  Reopen(0, kBudget);
  EXPECT_EQ(Take().users["t"].size(), 103u);
}

// A child process that commits five users, then runs a body of `body_rows` inserts
// (far past its dirty threshold) and kills itself with SIGKILL after `kill_after`
// of them, or after the body's commit returned when `kill_after` is negative. The
// file must then hold the five users, or all of them with the body's.
void RunKilledChild(const std::string& path, int body_rows, int kill_after) {
  DBOptions options;
  options.dirty_threshold = 16;
  Result<std::unique_ptr<DB>> db = DB::Open(path, options);
  if (!db.ok()) _exit(2);
  (*db)->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  Result<Table*> t = qt::CreateUsers(**db, "t");
  if (!t.ok()) _exit(3);
  for (int i = 0; i < 5; ++i) {
    if (!qt::AddUser(**t, util::Format("c%d", i)).ok()) _exit(4);
  }
  if (!(*db)->Commit().ok()) _exit(5);
  if (!(*db)->BeginTransaction().ok()) _exit(6);
  for (int i = 0; i < body_rows; ++i) {
    if (i == kill_after) ::raise(SIGKILL);
    if (!qt::AddUser(**t, util::Format("b%d", i)).ok()) _exit(7);
  }
  if (!(*db)->CommitTransaction().ok()) _exit(8);
  ::raise(SIGKILL);
}

TEST(DbTxnKillTest, AProcessKilledInsideABodyLeavesTheStateBeforeIt) {
  std::mt19937 rng(qt::TestSeed(20250611));
  constexpr int kBodyRows = 120;
  const int kill_points[] = {0, static_cast<int>(rng() % kBodyRows), kBodyRows - 1, -1};
  for (int kill_after : kill_points) {
    SCOPED_TRACE(util::Format("killed after %d rows of the body", kill_after));
    qt::ScratchDir dir;
    const std::string path = dir.Path("kill.db");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) RunKilledChild(path, kBodyRows, kill_after);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended otherwise, status " << status;

    CheckOptions check;
    Result<CheckReport> report = CheckDatabase(path, check);
    ASSERT_QUOR_OK(report);
    EXPECT_TRUE(report->ok()) << (report->problems.empty() ? "" : report->problems.front().message);
    Result<std::unique_ptr<DB>> db = DB::Open(path);
    ASSERT_QUOR_OK(db);
    std::vector<std::string> want = {"c0", "c1", "c2", "c3", "c4"};
    if (kill_after < 0) {
      for (int i = 0; i < kBodyRows; ++i) want.push_back(util::Format("b%d", i));
    }
    EXPECT_EQ(qt::ReadUsers(**db, {"t"})["t"], want);
  }
}

}  // namespace
}  // namespace quor::core
