// A crash at every I/O operation of a small workload of table creations, inserts,
// threshold commits, explicit commits, closes and reopens. After each crash the
// file is opened again and must hold exactly the rows of the last commit that
// completed, or of the commit that was running when the machine stopped: never
// a part of an operation or of a commit. A commit or close that reported success
// although the machine stopped during it (after its commit mark was forced) must
// be there.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quor/core/db.h"
#include "quor/core/storage/testing/fault_file.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/test_db.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;

constexpr char kPath[] = "crash.db";
// Low enough that commits happen inside the workload without asking.
constexpr int kThreshold = 8;
const std::vector<std::string> kTables = {"t", "u"};

// One run of the workload on a fault-injecting file system over memory.
struct CrashRun {
  qt::MemFileSystem mem;
  qt::FaultFileSystem faults{mem};
  std::unique_ptr<DB> db;
  qt::UserTables model;  // what the calls that succeeded have made
};

// One call of the workload. `acks` marks the calls whose success says that every
// change made so far is durable (commits and closes).
struct Step {
  std::function<Status(CrashRun&)> run;
  bool acks = false;
};

Step OpenStep() {
  return {[](CrashRun& r) -> Status {
    r.db.reset();
    Result<std::unique_ptr<DB>> db = DB::Open(kPath, qt::OnFileSystem(r.faults, kThreshold));
    if (!db.ok()) return Status(db.error());
    r.db = std::move(*db);
    r.db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    return OkStatus();
  }};
}

Step CreateStep(std::string name) {
  return {[name](CrashRun& r) -> Status {
    Result<Table*> t = qt::CreateUsers(*r.db, name);
    if (!t.ok()) return Status(t.error());
    r.model[name];
    return OkStatus();
  }};
}

Step InsertStep(std::string table, std::string user) {
  return {[table, user](CrashRun& r) -> Status {
    Table* t = r.db->FindTable(table);
    if (t == nullptr) return Status(Error::New("table " + table + " not found"));
    QUOR_RETURN_IF_ERROR(qt::AddUser(*t, user));
    r.model[table].push_back(user);
    return OkStatus();
  }};
}

Step CommitStep() {
  return {[](CrashRun& r) { return r.db->Commit(); }, /*acks=*/true};
}

Step CloseStep() {
  return {[](CrashRun& r) { return r.db->Close(); }, /*acks=*/true};
}

std::vector<Step> Workload() {
  std::vector<Step> steps = {OpenStep(), CreateStep("t")};
  auto inserts = [&steps](const std::string& table, int from, int to) {
    for (int i = from; i < to; ++i) {
      steps.push_back(InsertStep(table, util::Format("%s%d", table.c_str(), i)));
    }
  };
  inserts("t", 0, 3);
  steps.push_back(CommitStep());
  steps.push_back(CreateStep("u"));
  inserts("t", 3, 7);
  inserts("u", 0, 3);
  steps.push_back(CloseStep());
  steps.push_back(OpenStep());
  inserts("u", 3, 6);
  steps.push_back(CommitStep());
  inserts("t", 7, 9);
  steps.push_back(CloseStep());
  return steps;
}

// The states a reopen may find after running `steps` on `r` until the planned
// crash fired. `crashed_in_first_open` tells whether the file never opened.
struct Outcome {
  std::vector<qt::UserTables> acceptable;
  bool crashed_in_first_open = false;
  uint64_t commits = 0;  // NextTxnID after the last step that ran
};

Outcome RunUntilCrash(CrashRun& r, const std::vector<Step>& steps) {
  Outcome out;
  qt::UserTables durable;
  for (size_t i = 0; i < steps.size(); ++i) {
    DB* before = r.db.get();
    const uint64_t txn = before ? before->DebugHeader().NextTxnID : 0;
    Status st = steps[i].run(r);
    EXPECT_TRUE(st.ok() || r.faults.Fired()) << "step " << i << ": " << st.error().Message();
    const bool committed =
        r.db.get() == before && before != nullptr && before->DebugHeader().NextTxnID != txn;
    if (r.db) out.commits = r.db->DebugHeader().NextTxnID;
    if (r.faults.Fired()) {
      out.crashed_in_first_open = i == 0;
      if (st.ok() && steps[i].acks) {
        durable = r.model;  // acknowledged: nothing else will do
      } else if (committed) {
        out.acceptable.push_back(r.model);
      }
      break;
    }
    if (committed) durable = r.model;
  }
  out.acceptable.push_back(durable);
  r.db.reset();  // its closing commit fails: the machine has stopped
  return out;
}

std::string Describe(const qt::UserTables& tables) {
  std::string s;
  for (const auto& [name, users] : tables) {
    s += name + ":[";
    for (const std::string& u : users) s += u + " ";
    s += "] ";
  }
  return s;
}

// Reopens the crashed file; checks its rows against the acceptable states and
// that it takes new rows.
void CheckReopen(CrashRun& r, const Outcome& out) {
  Result<std::unique_ptr<DB>> db = DB::Open(kPath, qt::OnFileSystem(r.mem));
  if (!db.ok()) {
    EXPECT_TRUE(out.crashed_in_first_open) << db.error().Message();
    return;
  }
  qt::UserTables found = qt::ReadUsers(**db, kTables);
  bool matches = false;
  std::string wanted;
  for (const qt::UserTables& state : out.acceptable) {
    matches = matches || found == state;
    wanted.append("{").append(Describe(state)).append("} ");
  }
  EXPECT_TRUE(matches) << "found {" << Describe(found) << "}, want one of " << wanted;
  for (const auto& [name, users] : found) {
    ASSERT_TRUE(qt::AddUser(*(*db)->FindTable(name), "after").ok());
  }
  Status closed = (*db)->Close();
  EXPECT_TRUE(closed.ok()) << closed.error().Message();
}

TEST(DbCrashTest, EveryCrashLeavesTheLastCommitOrTheOneInFlight) {
  const std::vector<Step> steps = Workload();
  uint64_t total_ops = 0;
  {
    CrashRun clean;
    Outcome out = RunUntilCrash(clean, steps);
    total_ops = clean.faults.Ops();
    ASSERT_EQ(out.acceptable.size(), 1u);
    ASSERT_EQ(out.acceptable[0].at("t").size(), 9u) << "the workload runs whole";
    ASSERT_GT(out.commits, 4u) << "besides two commits and two closes, the threshold commits";
    CheckReopen(clean, out);
  }
  ASSERT_GT(total_ops, 50u);
  enum Policy { Drop, Keep, Random };
  for (uint64_t n = 0; n < total_ops; ++n) {
    for (Policy policy : {Drop, Keep, Random}) {
      // Torn mixes on every other operation keep the test quick.
      if (policy == Random && n % 2 == 0) continue;
      SCOPED_TRACE(util::Format("crash at operation %llu, unforced writes %s (seed %llu)",
                                static_cast<unsigned long long>(n),
                                policy == Drop   ? "dropped"
                                : policy == Keep ? "kept"
                                                 : "torn",
                                static_cast<unsigned long long>(n)));
      CrashRun r;
      r.faults.CrashAt(n, /*tear=*/true);
      Outcome out = RunUntilCrash(r, steps);
      ASSERT_TRUE(r.faults.Fired());
      std::unique_ptr<qt::CrashPolicy> crash = policy == Drop   ? qt::DropUnforced()
                                               : policy == Keep ? qt::KeepUnforced()
                                                                : qt::RandomUnforced(n);
      r.mem.Crash(*crash);
      CheckReopen(r, out);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace quor::core
