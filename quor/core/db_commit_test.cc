// Commits of a database: explicit, at the dirty-page threshold, by the timer and at
// close; errors of the commits nobody waited for; and the database lock under
// threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/db.h"
#include "quor/core/query/query.h"
#include "quor/core/storage/testing/fault_file.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/test_db.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;
using std::chrono::milliseconds;

constexpr char kPath[] = "test.db";

static_assert(DefaultDirtyThreshold == 2000);
static_assert(DefaultBufferPoolCapacity == 50000);

class DbCommitTest : public ::testing::Test {
 protected:
  // A database on the fault-injecting file system with the user table "t"
  // committed, the timer off.
  std::unique_ptr<DB> OpenWithTable(int threshold = DefaultDirtyThreshold) {
    Result<std::unique_ptr<DB>> db = DB::Open(kPath, qt::OnFileSystem(faults_, threshold));
    EXPECT_QUOR_OK(db);
    if (!db.ok()) return nullptr;
    (*db)->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    table_ = qt::CreateUsers(**db, "t").value();
    EXPECT_QUOR_OK((*db)->Commit());
    return std::move(*db);
  }
  // What a crash now would leave: the file's forced bytes, opened as a database.
  qt::UserTables Durable() {
    qt::MemFileSystem copy;
    copy.SetContents(kPath, mem_.ForcedContents(kPath));
    Result<std::unique_ptr<DB>> db = DB::Open(kPath, qt::OnFileSystem(copy));
    EXPECT_QUOR_OK(db);
    return db.ok() ? qt::ReadUsers(**db, {"t", "u"}) : qt::UserTables{};
  }
  // Adds users named n0, n1, ... and returns their names.
  std::vector<std::string> AddUsers(Table& t, int n, int first = 0) {
    std::vector<std::string> names;
    for (int i = first; i < first + n; ++i) {
      names.push_back(util::Format("n%d", i));
      Status st = qt::AddUser(t, names.back());
      EXPECT_QUOR_OK(st);
    }
    return names;
  }
  uint64_t NextTxn(DB& db) { return db.DebugHeader().NextTxnID; }

  qt::MemFileSystem mem_;
  qt::FaultFileSystem faults_{mem_};
  Table* table_ = nullptr;
};

TEST_F(DbCommitTest, ACommitWithNothingDirtyWritesNothing) {
  auto db = OpenWithTable();
  ASSERT_NE(db, nullptr);
  const uint64_t txn = NextTxn(*db);
  const uint64_t ops = faults_.Ops();
  for (int i = 0; i < 2; ++i) ASSERT_QUOR_OK(db->Commit());
  EXPECT_EQ(faults_.Ops(), ops) << "no read, write or force";
  EXPECT_EQ(NextTxn(*db), txn);
}

TEST(DbThresholdTest, OneCommitEachTimeTwoThousandPagesHaveBecomeDirty) {
  qt::ScratchDir dir;
  Result<std::unique_ptr<DB>> opened = DB::Open(dir.Path("t.db"));
  ASSERT_QUOR_OK(opened);
  DB& db = **opened;
  db.SetAutoCommitDelay(std::chrono::nanoseconds(0));
  Table* table = qt::CreateUsers(db, "t").value();
  auto nextTxn = [&db] { return db.DebugHeader().NextTxnID; };
  int commits = 0;
  for (int i = 0; commits < 2 && i < 10000; ++i) {
    const int before = db.DebugDirtyCount();
    const uint64_t txn = nextTxn();
    ASSERT_QUOR_OK(qt::AddUser(*table, "n"));
    if (nextTxn() == txn) {
      ASSERT_LT(db.DebugDirtyCount(), DefaultDirtyThreshold) << "a due commit did not run";
      continue;
    }
    ++commits;
    EXPECT_EQ(nextTxn(), txn + 1);
    EXPECT_LT(before, DefaultDirtyThreshold) << "the commit came late";
    EXPECT_EQ(db.DebugDirtyCount(), 0);
  }
  EXPECT_EQ(commits, 2);
}

TEST_F(DbCommitTest, ThresholdCommitsNeverCatchAnOperationHalfDone) {
  // With a threshold of 2 pages every insert reaches it while the row is half
  // stored (its data page saved, the tree not yet; the row count waits for the
  // commit).
  auto db = OpenWithTable(2);
  ASSERT_NE(db, nullptr);
  std::vector<std::string> names;
  size_t durable = 0;
  for (int i = 0; i < 40; ++i) {
    const uint64_t txn = NextTxn(*db);
    names.push_back(util::Format("n%d", i));
    ASSERT_QUOR_OK(qt::AddUser(*table_, names.back()));
    qt::UserTables after_crash = Durable();
    const std::vector<std::string>& rows = after_crash["t"];
    ASSERT_LE(rows.size(), names.size());
    ASSERT_GE(rows.size(), durable) << "a commit was lost";
    EXPECT_EQ(rows, std::vector<std::string>(names.begin(), names.begin() + rows.size()))
        << "insert " << i << " left a state no sequence of whole inserts has";
    if (NextTxn(*db) != txn) {
      EXPECT_EQ(rows.size(), names.size()) << "insert " << i << " committed";
    }
    durable = rows.size();
  }
  EXPECT_EQ(durable, names.size());
}

TEST_F(DbCommitTest, TheTimerCommitsOneDelayAfterTheLastWrite) {
  auto db = OpenWithTable();
  ASSERT_NE(db, nullptr);
  db->SetAutoCommitDelay(milliseconds(2));
  std::vector<std::string> names = AddUsers(*table_, 3);
  const uint64_t txn = NextTxn(*db);
  for (int waited = 0; NextTxn(*db) == txn && waited < 60000; ++waited) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_GT(NextTxn(*db), txn) << "no timer commit";
  EXPECT_EQ(Durable(), (qt::UserTables{{"t", names}}));
}

// An error of a commit that the caller did not start is returned by the next call
// once; the changes stay and a later commit makes them durable.
TEST_F(DbCommitTest, ErrorsOfCommitsNobodyWaitedForAreReportedByTheNextCall) {
  struct Case {
    const char* what;
    int threshold;
    milliseconds delay;
  } cases[] = {{"threshold commit", 3, milliseconds(0)}, {"timer commit", 0, milliseconds(1)}};
  for (const Case& c : cases) {
    mem_.SetContents(kPath, {});
    auto db = OpenWithTable(c.threshold);
    ASSERT_NE(db, nullptr);
    // Every write fails until the commit has run and failed writing its log; the
    // file stays usable (only a failed force would fail it).
    faults_.FailAt(faults_.Ops(qt::FileOp::Write), qt::FileOp::Write, qt::FaultKind::IO, true);
    db->SetAutoCommitDelay(c.delay);
    ASSERT_QUOR_OK(qt::AddUser(*table_, "a")) << c.what << ": the insert itself succeeded";
    // A commit, failed or not, restarts the count of newly dirtied pages.
    for (int waited = 0; db->DebugDirtyCount() != 0 && waited < 60000; ++waited) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_EQ(db->DebugDirtyCount(), 0) << c.what << ": no commit ran";
    db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    faults_.Reset();

    Status next = qt::AddUser(*table_, "b");
    ASSERT_FALSE(next.ok()) << c.what << ": the failed commit was not reported";
    EXPECT_NE(next.error().Message().find("injected fault"), std::string::npos)
        << next.error().Message();
    EXPECT_EQ(table_->TotalRows(), 1u) << c.what << ": the refused insert ran";
    ASSERT_QUOR_OK(qt::AddUser(*table_, "b")) << c.what << ": reported once only";
    ASSERT_QUOR_OK(db->Commit()) << c.what;
    EXPECT_EQ(Durable(), (qt::UserTables{{"t", {"a", "b"}}})) << c.what;
    ASSERT_QUOR_OK(db->Close());
  }
}

TEST_F(DbCommitTest, CloseReportsAFailedClosingCommitAndStillCloses) {
  auto db = OpenWithTable();
  ASSERT_NE(db, nullptr);
  ASSERT_QUOR_OK(qt::AddUser(*table_, "a"));
  faults_.FailAt(faults_.Ops(qt::FileOp::Sync), qt::FileOp::Sync, qt::FaultKind::IO, false);
  Status closed = db->Close();
  ASSERT_FALSE(closed.ok());
  EXPECT_NE(closed.error().Message().find("injected fault"), std::string::npos)
      << closed.error().Message();
  Status again = db->Close();
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(Is(again.error(), ErrDatabaseClosed));
  // The log of the failed commit was not forced; the file holds the table alone.
  EXPECT_EQ(Durable(), (qt::UserTables{{"t", {}}}));
}

TEST_F(DbCommitTest, AfterAFailedForceCommitsAreRefusedUntilReopened) {
  auto db = OpenWithTable(3);
  ASSERT_NE(db, nullptr);
  faults_.FailAt(faults_.Ops(qt::FileOp::Sync), qt::FileOp::Sync, qt::FaultKind::IO, false);
  ASSERT_QUOR_OK(qt::AddUser(*table_, "a"));
  Status reported = qt::AddUser(*table_, "b");
  ASSERT_FALSE(reported.ok());
  ASSERT_QUOR_OK(qt::AddUser(*table_, "b"));
  Status commit = db->Commit();
  ASSERT_FALSE(commit.ok());
  EXPECT_TRUE(Is(commit.error(), ErrFileFailed)) << commit.error().Message();
  EXPECT_FALSE(db->Close().ok());
  EXPECT_EQ(Durable(), (qt::UserTables{{"t", {}}}));
}

// The disk fills up once a commit's mark is forced, while its pages are written in
// place: the commit has happened (the next open replays its log), so it is
// reported as done. The failure refuses the next commit until the file is
// reopened, and once there is space again the reopened file holds the rows.
TEST_F(DbCommitTest, ACommitWhoseMarkIsForcedIsDoneEvenIfItsPagesCannotBeWritten) {
  auto db = OpenWithTable();
  ASSERT_NE(db, nullptr);
  const std::vector<std::string> names = AddUsers(*table_, 3);
  // A commit writes its log pages, the header naming them and its commit mark, then
  // the pages in place: from there on every write fails.
  faults_.FailAt(faults_.Ops(qt::FileOp::Write) + 3, qt::FileOp::Write, qt::FaultKind::NoSpace,
                 /*persistent=*/true);
  Status committed = db->Commit();
  ASSERT_QUOR_OK(committed);
  ASSERT_TRUE(faults_.Fired());
  EXPECT_EQ(Durable(), (qt::UserTables{{"t", names}})) << "a power loss now keeps the commit";
  EXPECT_EQ(qt::UserNames(*table_), names) << "reads still see the committed rows";

  ASSERT_QUOR_OK(qt::AddUser(*table_, "late"));
  Status next = db->Commit();
  ASSERT_FALSE(next.ok());
  EXPECT_TRUE(Is(next.error(), ErrFileFailed)) << next.error().Message();
  EXPECT_NE(next.error().Message().find("write pages in place"), std::string::npos)
      << next.error().Message();
  EXPECT_FALSE(db->Close().ok()) << "the closing commit is refused too";
  db.reset();

  faults_.Reset();  // space is freed
  Result<std::unique_ptr<DB>> reopened = DB::Open(kPath, qt::OnFileSystem(faults_));
  ASSERT_QUOR_OK(reopened);
  EXPECT_EQ(qt::ReadUsers(**reopened, {"t"}), (qt::UserTables{{"t", names}}));
  ASSERT_QUOR_OK((*reopened)->Close());
}

// Many threads on one database: inserts into two tables, counts, delay changes and
// commits, a 1 ms auto-commit delay and a low threshold so that commits of every
// source interleave, and Close while inserts go on and a commit is due. Every
// insert that returned its key before Close is durable afterwards.
TEST(DbThreadsTest, OperationsAndCommitsOfManyThreadsRunOneAtATime) {
  qt::ScratchDir dir;
  const std::string path = dir.Path("t.db");
  DBOptions options;
  options.dirty_threshold = 40;
  Result<std::unique_ptr<DB>> opened = DB::Open(path, options);
  ASSERT_QUOR_OK(opened);
  DB& db = **opened;
  db.SetAutoCommitDelay(milliseconds(1));
  Table* tables[] = {qt::CreateUsers(db, "t").value(), qt::CreateUsers(db, "u").value()};
  std::vector<std::string> inserted[2];
  std::atomic<bool> closing{false};
  std::atomic<int> total{0};
  auto inserter = [&](int which) {
    for (int i = 0; i < 3000; ++i) {
      std::string name = util::Format("%c%d", "tu"[which], i);
      Status st = qt::AddUser(*tables[which], name);
      if (!st.ok()) {
        EXPECT_TRUE(closing && Is(st.error(), ErrDatabaseClosed)) << st.error().Message();
        return;
      }
      inserted[which].push_back(name);
      ++total;
    }
  };
  std::thread a(inserter, 0);
  std::thread b(inserter, 1);
  std::thread tuner([&] {
    for (int i = 0; !closing; ++i) {
      db.SetAutoCommitDelay(std::chrono::microseconds(500 * (i % 4)));
      if (i % 16 == 0) {
        Status st = db.Commit();
        EXPECT_TRUE(st.ok() || Is(st.error(), ErrDatabaseClosed));
      }
      std::this_thread::yield();
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < 20 && !closing; ++i) {
      Result<int64_t> rows = tables[0]->Query().Count();
      EXPECT_TRUE(rows.ok() || Is(rows.error(), ErrDatabaseClosed));
    }
  });
  while (total < 2500) std::this_thread::yield();
  closing = true;
  Status closed = db.Close();
  a.join();
  b.join();
  tuner.join();
  reader.join();
  ASSERT_QUOR_OK(closed);

  Result<std::unique_ptr<DB>> again = DB::Open(path);
  ASSERT_QUOR_OK(again);
  EXPECT_EQ(qt::ReadUsers(**again, {"t", "u"}),
            (qt::UserTables{{"t", inserted[0]}, {"u", inserted[1]}}));
}

}  // namespace
}  // namespace quor::core
