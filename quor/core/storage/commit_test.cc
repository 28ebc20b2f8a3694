#include "quor/core/storage/commit.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/storage/testing/fault_file.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/storage/testing/test_store.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;
using PageMap = std::map<uint32_t, PageBuf>;

// A setup commit over pages 2..9, then four commits whose images cover every
// size class of the log (UseSize 20, 100, 0, 16376 and a full page), one of
// them a run of consecutive pages. states[k] is the file after commit k.
struct Workload {
  std::vector<PageMap> commits;
  std::vector<PageMap> states;
};

Workload MakeWorkload() {
  const uint32_t sizes[] = {20, 100, 0, 16376, 16384};
  const std::vector<std::vector<std::pair<uint32_t, uint32_t>>> plan = {
      {},  // the setup commit, filled below
      {{2, 20}, {3, 100}, {4, 0}},
      {{3, 16376}, {5, 16384}, {6, 100}},
      {{2, 0}, {4, 16376}, {7, 20}, {9, 100}},
      {{5, 20}, {6, 0}, {7, 16384}, {8, 100}, {9, 16376}},
  };
  Workload w;
  for (size_t k = 0; k < plan.size(); ++k) {
    PageMap writes;
    if (k == 0) {
      for (uint32_t id = 2; id <= 9; ++id) writes[id] = qt::PatternPage(sizes[id % 5], id);
    }
    for (auto [id, size] : plan[k]) writes[id] = qt::PatternPage(size, 1000 * k + id);
    PageMap state = k == 0 ? PageMap() : w.states.back();
    for (const auto& [id, image] : writes) state[id] = image;
    w.commits.push_back(writes);
    w.states.push_back(state);
  }
  return w;
}

class CommitFaultTest : public ::testing::Test {
 protected:
  CommitFaultTest() : workload_(MakeWorkload()) {}

  // A store on the fault-injecting file system holding the setup commit, durable;
  // the fault counters start at 0 afterwards.
  std::unique_ptr<qt::TestStore> OpenSetUp() {
    auto store = std::make_unique<qt::TestStore>(*faults_);
    EXPECT_QUOR_OK(store->Open());
    for (uint32_t id = 2; id <= 9; ++id) EXPECT_EQ(store->Allocate(), id);
    EXPECT_QUOR_OK(PutAndCommit(*store, 0));
    faults_->Reset();
    return store;
  }

  Status PutAndCommit(qt::TestStore& store, size_t k) {
    for (const auto& [id, image] : workload_.commits[k]) QUOR_RETURN_IF_ERROR(store.Put(id, image));
    return store.Commit();
  }

  // The operations the workload's commits take without faults.
  uint64_t CountOps() {
    auto store = OpenSetUp();
    for (size_t k = 1; k < workload_.commits.size(); ++k) EXPECT_QUOR_OK(PutAndCommit(*store, k));
    uint64_t ops = faults_->Ops();
    faults_->Reset();
    return ops;
  }

  // Reopens the file without faults and checks that it holds states[acked] or,
  // when given, states[maybe]: one whole commit or the other, never a mix.
  ::testing::AssertionResult ReopenHolds(size_t acked, std::optional<size_t> maybe) {
    qt::TestStore store(*mem_);
    Status st = store.Open();
    if (!st.ok()) return ::testing::AssertionFailure() << "reopen: " << st.error().Message();
    if (store.header().FirstWALPage != NoPage) {
      return ::testing::AssertionFailure() << "a log is still named after recovery";
    }
    if (!store.DiskHolds(workload_.states[acked]) &&
        !(maybe && store.DiskHolds(workload_.states[*maybe]))) {
      return ::testing::AssertionFailure()
             << "the file holds neither commit " << acked << " nor the one in flight";
    }
    // The recovered file takes further commits.
    PageBuf next = qt::PatternPage(64, 77);
    if (!store.Put(2, next).ok() || !store.Commit().ok()) {
      return ::testing::AssertionFailure() << "commit after recovery failed";
    }
    store.Close();
    qt::TestStore again(*mem_);
    if (!again.Open().ok() || !again.DiskHolds({{2, next}})) {
      return ::testing::AssertionFailure() << "commit after recovery did not persist";
    }
    return ::testing::AssertionSuccess();
  }

  // Starts over on a new, empty in-memory file system.
  void Fresh() {
    faults_.reset();
    mem_ = std::make_unique<qt::MemFileSystem>();
    faults_ = std::make_unique<qt::FaultFileSystem>(*mem_);
  }

  Workload workload_;
  std::unique_ptr<qt::MemFileSystem> mem_ = std::make_unique<qt::MemFileSystem>();
  std::unique_ptr<qt::FaultFileSystem> faults_ = std::make_unique<qt::FaultFileSystem>(*mem_);
};

// The machine stops at every operation of the workload in turn (a write there
// lands torn); a power loss then drops, keeps or randomly tears what was not
// forced. Recovery must give the last acknowledged commit or that plus the whole
// commit in flight.
TEST_F(CommitFaultTest, CrashAtEveryOperationLeavesWholeCommits) {
  const uint64_t ops = CountOps();
  ASSERT_GT(ops, 20u);
  for (uint64_t n = 0; n < ops; ++n) {
    for (int mode = 0; mode < 4; ++mode) {
      SCOPED_TRACE(::testing::Message() << "crash at operation " << n << ", mode " << mode
                                        << " (random seed " << n << ")");
      Fresh();
      auto store = OpenSetUp();
      faults_->CrashAt(n, /*tear=*/true);
      size_t acked = 0;
      std::optional<size_t> in_flight;  // the commit that failed, if one did
      for (size_t k = 1; k < workload_.commits.size(); ++k) {
        const bool crashed_before = faults_->Fired();
        if (!PutAndCommit(*store, k).ok()) {
          in_flight = k;
          break;
        }
        // Only the commit the machine stopped in may succeed, once its commit mark
        // was on stable storage; it is then what the file must hold.
        ASSERT_FALSE(crashed_before) << "commit " << k << " succeeded after the crash";
        acked = k;
      }
      ASSERT_TRUE(faults_->Fired());
      store.reset();
      std::unique_ptr<qt::CrashPolicy> policy = mode == 0   ? qt::DropUnforced()
                                                : mode == 1 ? qt::KeepUnforced()
                                                            : qt::RandomUnforced(n * 4 + mode);
      mem_->Crash(*policy);
      faults_->Reset();
      EXPECT_TRUE(ReopenHolds(acked, in_flight));
    }
  }
}

// Every operation of the workload fails in turn, with each kind of I/O error,
// once or from then on. The error must reach the caller: as the failure of a
// commit, or, when it hit a commit after its commit mark was forced, as the
// File's failure that refuses the commits after it. After a power loss the file
// holds the last successful commit, or the failed commit after it when that one
// failed only after its log was on disk.
TEST_F(CommitFaultTest, IOErrorAtEveryOperationReachesTheCaller) {
  const uint64_t ops = CountOps();
  // Each kind once; an error from then on behaves alike for every kind.
  const struct {
    qt::FaultKind kind;
    bool persistent;
  } plans[] = {{qt::FaultKind::IO, false},
               {qt::FaultKind::NoSpace, false},
               {qt::FaultKind::ShortWrite, false},
               {qt::FaultKind::IO, true}};
  for (uint64_t n = 0; n < ops; ++n) {
    for (auto [kind, persistent] : plans) {
      SCOPED_TRACE(::testing::Message() << "fault at operation " << n << ", kind "
                                        << static_cast<int>(kind) << ", persistent " << persistent);
      Fresh();
      auto store = OpenSetUp();
      faults_->FailAt(n, std::nullopt, kind, persistent);
      size_t acked = 0;
      std::optional<size_t> maybe;
      bool failed = false;
      for (size_t k = 1; k < workload_.commits.size(); ++k) {
        if (PutAndCommit(*store, k).ok()) {
          acked = k;
          maybe.reset();
          continue;
        }
        failed = true;
        if (!maybe && store->file().Failure()) maybe = k;
      }
      ASSERT_TRUE(faults_->Fired());
      EXPECT_TRUE(failed || store->file().Failure()) << "the injected error reached no caller";
      store.reset();
      mem_->Crash();
      faults_->Reset();
      EXPECT_TRUE(ReopenHolds(acked, maybe));
    }
  }
}

// What a commit reports follows its commit mark. A failure before the mark is
// written is an error and the commit is absent after a reopen; a failure writing
// or forcing the mark leaves the outcome in doubt, and says so; a failure once the
// mark is forced is a success: the file holds the commit after a reopen, with or
// without a power loss in between, and the failure refuses the next commit.
TEST_F(CommitFaultTest, CommitOutcomeFollowsTheCommitMark) {
  enum Outcome { Absent, InDoubt, Durable };
  // Commit 1 puts pages 2..4 in place in one write; its operations, in order, are
  // writes 0 (log pages), 1 (header naming the log), 2 (commit mark), 3 (pages in
  // place) and 4 (header releasing the log), each write from 1 on after a force.
  struct Case {
    const char* step;
    qt::FileOp op;
    uint64_t nth;  // among the commit's operations of that kind
    qt::FaultKind kind;
    Outcome outcome;
  } cases[] = {
      {"log pages", qt::FileOp::Write, 0, qt::FaultKind::NoSpace, Absent},
      {"header naming the log", qt::FileOp::Write, 1, qt::FaultKind::IO, Absent},
      {"force of the log", qt::FileOp::Sync, 0, qt::FaultKind::IO, Absent},
      {"commit mark", qt::FileOp::Write, 2, qt::FaultKind::IO, InDoubt},
      {"force of the commit mark", qt::FileOp::Sync, 1, qt::FaultKind::IO, InDoubt},
      {"pages in place", qt::FileOp::Write, 3, qt::FaultKind::NoSpace, Durable},
      {"pages in place, written in part", qt::FileOp::Write, 3, qt::FaultKind::ShortWrite, Durable},
      {"force of the pages in place", qt::FileOp::Sync, 2, qt::FaultKind::IO, Durable},
      {"header releasing the log", qt::FileOp::Write, 4, qt::FaultKind::NoSpace, Durable},
      {"force of the release", qt::FileOp::Sync, 3, qt::FaultKind::IO, Durable},
  };
  for (const Case& c : cases) {
    for (bool power_loss : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.step << (power_loss ? ", then a power loss" : ""));
      Fresh();
      auto store = OpenSetUp();
      for (const auto& [id, image] : workload_.commits[1]) ASSERT_QUOR_OK(store->Put(id, image));
      faults_->FailAt(c.nth, c.op, c.kind, /*persistent=*/false);
      Status st = store->Commit();
      ASSERT_TRUE(faults_->Fired());
      std::optional<size_t> maybe;
      size_t acked = 0;
      switch (c.outcome) {
        case Absent:
          ASSERT_FALSE(st.ok());
          EXPECT_FALSE(Is(st.error(), ErrCommitInDoubt)) << st.error().Message();
          break;
        case InDoubt:
          ASSERT_FALSE(st.ok());
          EXPECT_TRUE(Is(st.error(), ErrCommitInDoubt)) << st.error().Message();
          EXPECT_TRUE(store->file().Failure()) << "the file refuses commits until reopened";
          maybe = 1;
          break;
        case Durable: {
          ASSERT_QUOR_OK(st);
          acked = 1;
          std::optional<Error> kept = store->file().Failure();
          ASSERT_TRUE(kept) << "the failure is kept for the next commit";
          EXPECT_NE(kept->Message().find("injected fault"), std::string::npos) << kept->Message();
          // Reads still see the committed images, whatever reached their places.
          for (const auto& [id, image] : workload_.commits[1]) {
            PageBuf page;
            ASSERT_QUOR_OK(store->file().ReadPage(id, page));
            EXPECT_EQ(page, image) << "page " << id;
          }
          Status next = PutAndCommit(*store, 2);
          ASSERT_FALSE(next.ok());
          EXPECT_TRUE(Is(next.error(), ErrFileFailed)) << next.error().Message();
          EXPECT_NE(next.error().Message().find(kept->Message()), std::string::npos)
              << next.error().Message();
          break;
        }
      }
      store.reset();
      if (power_loss) mem_->Crash();
      faults_->Reset();
      EXPECT_TRUE(ReopenHolds(acked, maybe));
    }
  }
}

// A header whose NextFreePage was lowered below pages in use would let the next
// log overwrite them. The pages past NextFreePage that were in the file at open
// are checked before a log is written over them: the commit fails, writing
// nothing, and the pages stay as they were.
TEST_F(CommitFaultTest, ALogNeverOverwritesPagesInUsePastALoweredNextFreePage) {
  {
    auto store = OpenSetUp();  // pages 2..9 in use, NextFreePage 10
    ASSERT_EQ(store->header().NextFreePage, 10u);
    store->header().NextFreePage = 6;
    ASSERT_QUOR_OK(store->file().WriteHeader(store->header()));
    ASSERT_QUOR_OK(store->file().sync());
  }
  qt::TestStore store(*mem_);
  ASSERT_QUOR_OK(store.Open());
  ASSERT_EQ(store.Allocate(), 6u) << "the header alone cannot tell";
  ASSERT_QUOR_OK(store.Put(6, qt::PatternPage(64, 99)));
  Status st = store.Commit();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(Is(st.error(), ErrCorrupt)) << st.error().Message();
  EXPECT_NE(st.error().Message().find("page 6 "), std::string::npos) << st.error().Message();
  EXPECT_FALSE(store.file().Failure()) << "nothing was written";
  EXPECT_TRUE(store.DiskHolds(workload_.states[0]));
  EXPECT_EQ(store.header().FirstWALPage, NoPage);
}

TEST_F(CommitFaultTest, FailedLogWriteKeepsPagesDirtyForTheNextCommit) {
  auto store = OpenSetUp();
  for (const auto& [id, image] : workload_.commits[1]) ASSERT_QUOR_OK(store->Put(id, image));
  const HeaderPage before = store->header();
  faults_->FailAt(0, qt::FileOp::Write, qt::FaultKind::NoSpace, /*persistent=*/false);

  EXPECT_FALSE(store->Commit().ok());
  EXPECT_FALSE(store->file().Failure()) << "a failure before the log is on disk is not final";
  EXPECT_EQ(store->header(), before) << "the header is restored, NextTxnID included";
  EXPECT_EQ(store->file().Pool()->DirtyLen(), workload_.commits[1].size());

  ASSERT_QUOR_OK(store->Commit());
  EXPECT_EQ(store->file().Pool()->DirtyLen(), 0u);
  EXPECT_EQ(store->header().NextTxnID, before.NextTxnID + 1);
  EXPECT_TRUE(store->DiskHolds(workload_.states[1]));
}

TEST_F(CommitFaultTest, FailedForceRefusesCommitsUntilReopen) {
  auto store = OpenSetUp();
  for (const auto& [id, image] : workload_.commits[1]) ASSERT_QUOR_OK(store->Put(id, image));
  faults_->FailAt(0, qt::FileOp::Sync, qt::FaultKind::IO, /*persistent=*/false);

  Status first = store->Commit();
  ASSERT_FALSE(first.ok());
  EXPECT_NE(store->header().FirstWALPage, NoPage) << "the header keeps naming the log";
  Status again = store->Commit();
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(Is(again.error(), ErrFileFailed)) << again.error().Message();
  EXPECT_EQ(store->file().Pool()->DirtyLen(), workload_.commits[1].size());
  // Header writes of page allocations are refused too, so none can hide the log.
  EXPECT_FALSE(store->file().WriteHeader(store->header()).ok());

  store.reset();
  faults_->Reset();
  EXPECT_TRUE(ReopenHolds(0, 1));
}

TEST_F(CommitFaultTest, NothingDirtyCommitsWithoutIO) {
  auto store = OpenSetUp();
  uint64_t txn = store->header().NextTxnID;
  ASSERT_QUOR_OK(store->Commit());
  EXPECT_EQ(faults_->Ops(), 0u);
  EXPECT_EQ(store->header().NextTxnID, txn);
}

TEST_F(CommitFaultTest, CommitWritesEachLogPageOnceAndForcesFourTimes) {
  auto store = OpenSetUp();
  // Commit 4 rewrites the run of pages 5..9: one write for the log (its pages are
  // consecutive), the header naming it, the commit mark, one write for the run
  // in place, and the header releasing the log.
  ASSERT_QUOR_OK(PutAndCommit(*store, 1));
  faults_->Reset();
  ASSERT_QUOR_OK(PutAndCommit(*store, 4));
  EXPECT_EQ(faults_->Ops(qt::FileOp::Write), 5u);
  EXPECT_EQ(faults_->Ops(qt::FileOp::Sync), 4u);
  EXPECT_EQ(faults_->Ops(qt::FileOp::Read), 0u);
  EXPECT_EQ(store->header().FirstWALPage, NoPage);
  EXPECT_EQ(store->header().LastWALPage, NoPage);
  EXPECT_EQ(store->header().NextFreePage, 10u) << "the log's pages are given back";
}

}  // namespace
}  // namespace quor::core
