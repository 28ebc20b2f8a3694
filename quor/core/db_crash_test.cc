// A crash, and an I/O error, at every I/O operation of a small workload of table
// creations, inserts, threshold commits, explicit commits, closes and reopens.
// After each fault the file is opened again and must hold exactly the rows of the
// last commit that completed, or of the commit that was running when the fault
// came: never a part of an operation or of a commit. A commit or close that
// reported success although the machine stopped during it (after its commit mark
// was forced) must be there.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/check/check.h"
#include "quor/core/db.h"
#include "quor/core/storage/testing/fault_file.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/crash_harness.h"
#include "quor/core/testing/test_db.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;
using qt::Contents;

// Low enough that commits happen inside the workload without asking.
constexpr int kThreshold = 8;
const std::vector<std::string> kTables = {"t", "u"};

qt::CrashStep CreateStep(std::string name) {
  return qt::ChangeStep("create " + name, [name](DB& db, Contents& model) -> Status {
    Result<Table*> t = qt::CreateUsers(db, name);
    // The table exists once created, even when its index could not be made.
    if (db.FindTable(name) != nullptr) model[name];
    if (!t.ok()) return Status(t.error());
    return OkStatus();
  });
}

qt::CrashStep InsertStep(std::string table, std::string user) {
  return qt::ChangeStep("insert " + user, [table, user](DB& db, Contents& model) -> Status {
    Table* t = db.FindTable(table);
    if (t == nullptr) return Status(Error::New("table " + table + " not found"));
    QUOR_RETURN_IF_ERROR(qt::AddUser(*t, user));
    model[table].push_back(user);
    return OkStatus();
  });
}

qt::CrashWorkload UsersWorkload() {
  qt::CrashWorkload w;
  w.name = "users";
  w.dirty_threshold = kThreshold;
  std::vector<qt::CrashStep>& steps = w.steps;
  steps = {qt::OpenStep(), CreateStep("t")};
  auto inserts = [&steps](const std::string& table, int from, int to) {
    for (int i = from; i < to; ++i) {
      steps.push_back(InsertStep(table, util::Format("%s%d", table.c_str(), i)));
    }
  };
  inserts("t", 0, 3);
  steps.push_back(qt::CommitStep());
  steps.push_back(CreateStep("u"));
  inserts("t", 3, 7);
  inserts("u", 0, 3);
  steps.push_back(qt::CloseStep());
  steps.push_back(qt::OpenStep());
  inserts("u", 3, 6);
  steps.push_back(qt::CommitStep());
  inserts("t", 7, 9);
  steps.push_back(qt::CloseStep());
  w.read = [](DB& db) -> Result<Contents> { return qt::ReadUsersChecked(db, kTables); };
  w.extend = [](DB& db, Contents& model) -> Status {
    for (auto& [name, users] : model) {
      QUOR_RETURN_IF_ERROR(qt::AddUser(*db.FindTable(name), "after"));
      users.push_back("after");
    }
    return OkStatus();
  };
  w.check_clean = [](DB& db) {
    Result<Contents> rows = qt::ReadUsersChecked(db, kTables);
    ASSERT_QUOR_OK(rows);
    EXPECT_EQ(rows->at("t").size(), 9u) << "the workload runs whole";
  };
  return w;
}

TEST(DbCrashTest, EveryFaultLeavesTheLastCommitOrTheOneInFlight) {
  for (bool checksums : {false, true}) {
    SCOPED_TRACE(checksums ? "page checksums" : "no page checksums");
    qt::CrashWorkload w = UsersWorkload();
    w.page_checksums = checksums;
    if (checksums) w.name += ", page checksums";
    qt::CrashOptions options;
    options.torn_stride = 2;  // torn mixes on every other operation keep the test quick
    // With checksums, the faults of every other operation: the I/O is the same.
    options.stride = checksums ? 2 : 1;
    qt::CrashFigures fig = qt::RunCrashSuite(w, options);
    EXPECT_GT(fig.ops, 50u);
    EXPECT_GT(fig.unasked_commits, 0u) << "besides the commits and closes, threshold commits";
    EXPECT_GT(fig.errors_reported, 0u);
    EXPECT_EQ(fig.rows_lost, 0u);
    EXPECT_EQ(fig.silent_successes, 0u);
  }
}

// A crash that leaves a change uncommitted leaves the file as the last commit left
// it, header included: the integrity check finds nothing (no table counted whose
// record is missing, no page handed out that nothing uses) and the file holds the
// committed table alone.
TEST(DbCrashTest, AnUncommittedChangeLeavesNothingInTheHeader) {
  struct Case {
    const char* name;
    // Runs on a database whose table "t" is committed, up to the crash.
    std::function<void(DB&, qt::FaultFileSystem&)> until_crash;
    std::unique_ptr<qt::CrashPolicy> (*policy)();
  } cases[] = {
      {"a table created, its writes kept by the crash",
       [](DB& db, qt::FaultFileSystem&) { ASSERT_QUOR_OK(qt::CreateUsers(db, "u")); },
       qt::KeepUnforced},
      {"a commit whose mark never reached the disk",
       [](DB& db, qt::FaultFileSystem& faults) {
         Result<Table*> u = qt::CreateUsers(db, "u");
         ASSERT_QUOR_OK(u);
         for (int i = 0; i < 5; ++i) ASSERT_QUOR_OK(qt::AddUser(**u, "x"));
         // The log's force passes; the mark's fails and is lost with the power.
         faults.FailAt(faults.Ops(qt::FileOp::Sync) + 1, qt::FileOp::Sync, qt::FaultKind::IO,
                       false);
         Status st = db.Commit();
         ASSERT_FALSE(st.ok());
         EXPECT_TRUE(Is(st.error(), ErrCommitInDoubt)) << st.error().Message();
       },
       qt::DropUnforced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qt::MemFileSystem mem;
    qt::FaultFileSystem faults(mem);
    {
      Result<std::unique_ptr<DB>> db = DB::Open("x.db", qt::OnFileSystem(faults, 0));
      ASSERT_QUOR_OK(db);
      (*db)->SetAutoCommitDelay(std::chrono::nanoseconds(0));
      Result<Table*> t = qt::CreateUsers(**db, "t");
      ASSERT_QUOR_OK(t);
      ASSERT_QUOR_OK(qt::AddUser(**t, "a"));
      ASSERT_QUOR_OK((*db)->Commit());
      c.until_crash(**db, faults);
      if (HasFatalFailure()) return;
      mem.Crash(*c.policy());
    }
    CheckOptions options;
    options.file_system = &mem;
    Result<CheckReport> report = CheckDatabase("x.db", options);
    ASSERT_QUOR_OK(report);
    EXPECT_TRUE(report->ok()) << FormatCheckReport(*report);
    Result<std::unique_ptr<DB>> db = DB::Open("x.db", qt::OnFileSystem(mem));
    ASSERT_QUOR_OK(db);
    EXPECT_EQ((*db)->DebugHeader().TableCount, 1u);
    EXPECT_EQ(qt::ReadUsers(**db, kTables), (qt::UserTables{{"t", {"a"}}}));
  }
}

}  // namespace
}  // namespace quor::core
