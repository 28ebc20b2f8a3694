// The space a released log leaves at the end of the file is given back: a close,
// and an open that writes (after settling a pending log), cut the file to the
// pages in use. A read-only open never cuts, a failed cut only leaves the file
// long (the close still succeeds), an open that finds a damaged directory cuts
// nothing, a page in use past the header's NextFreePage stops the cut, and a
// crash at any I/O operation of a close that cuts leaves the last commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/db.h"
#include "quor/core/storage/testing/fault_file.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/crash_harness.h"
#include "quor/core/testing/test_db.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;
using util::Bytes;

constexpr char kPath[] = "trim.db";

std::vector<std::string> Names(int from, int to) {
  std::vector<std::string> names;
  for (int i = from; i < to; ++i) names.push_back(util::Format("user%d", i));
  return names;
}

class DbTrimTest : public ::testing::Test {
 protected:
  // Opens through the fault injector; commits only when asked (or at close).
  std::unique_ptr<DB> Open(bool pack_rows = false) {
    DBOptions options = qt::OnFileSystem(faults_, 0);
    options.pack_rows = pack_rows;
    Result<std::unique_ptr<DB>> db = DB::Open(kPath, options);
    EXPECT_QUOR_OK(db);
    return db.ok() ? std::move(*db) : nullptr;
  }
  static void Add(DB& db, const std::vector<std::string>& names) {
    Table* t = db.FindTable("t");
    if (t == nullptr) t = qt::CreateUsers(db, "t").value();
    for (const std::string& name : names) ASSERT_QUOR_OK(qt::AddUser(*t, name));
  }
  // A closed file holding "t" with `names`.
  void MakeFile(const std::vector<std::string>& names) {
    auto db = Open();
    ASSERT_NE(db, nullptr);
    Add(*db, names);
    ASSERT_QUOR_OK(db->Close());
  }
  std::vector<std::string> Users(DB& db) {
    Result<qt::UserTables> users = qt::ReadUsersChecked(db, {"t"});
    EXPECT_QUOR_OK(users);
    return users.ok() ? (*users)["t"] : std::vector<std::string>{};
  }
  Bytes Contents() const { return fs_.Contents(kPath); }
  uint64_t Size() const { return Contents().size(); }
  uint32_t NextFreePage() const {
    return util::LoadLE32(Contents().data() + HeaderPage::NextFreePageOffset);
  }
  // The size of a file holding the header area and the pages in use, as its
  // header counts them.
  uint64_t InUse() const { return PageOffset(NextFreePage()); }

  qt::MemFileSystem fs_;
  qt::FaultFileSystem faults_{fs_};
};

TEST_F(DbTrimTest, CloseCutsTheReleasedLogAway) {
  struct Case {
    const char* name;
    bool pack_rows;
    int rows;
  } cases[] = {
      {"a page per row", false, 40},
      {"packed rows", true, 300},
      {"a single row", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static_cast<void>(fs_.Remove(kPath));
    auto db = Open(c.pack_rows);
    ASSERT_NE(db, nullptr);
    Add(*db, Names(0, c.rows));
    ASSERT_QUOR_OK(db->Commit());
    ASSERT_GT(Size(), InUse()) << "a commit leaves its released log at the end";
    Add(*db, Names(c.rows, c.rows + 1));  // the closing commit has work to do
    ASSERT_QUOR_OK(db->Close());
    EXPECT_EQ(Size(), InUse());
    EXPECT_EQ(fs_.ForcedContents(kPath).size(), InUse()) << "the cut is forced";
    db = Open(c.pack_rows);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(Users(*db), Names(0, c.rows + 1));
    ASSERT_QUOR_OK(db->Close());
    EXPECT_EQ(Size(), InUse());
  }
}

// A commit interrupted after writing its log: the next open replays the log (it
// was marked committed) or drops it, and cuts the file to the pages in use.
TEST_F(DbTrimTest, AnOpenThatSettlesALogCutsItsPagesAway) {
  struct Case {
    const char* name;
    qt::FileOp op;
    uint64_t nth;  // of that kind within the commit
    bool replayed;
  } cases[] = {
      {"committed, the pages in place fail", qt::FileOp::Write, 3, true},
      {"not committed, the force of the mark fails", qt::FileOp::Sync, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static_cast<void>(fs_.Remove(kPath));
    MakeFile(Names(0, 5));
    auto db = Open();
    ASSERT_NE(db, nullptr);
    Add(*db, Names(5, 30));
    faults_.FailAt(faults_.Ops(c.op) + c.nth, c.op, qt::FaultKind::IO, /*persistent=*/true);
    static_cast<void>(db->Commit());
    ASSERT_TRUE(faults_.Fired());
    static_cast<void>(db->Close());
    db.reset();
    fs_.Crash();
    faults_.Reset();
    ASSERT_NE(util::LoadLE32(Contents().data() + HeaderPage::FirstWALPageOffset), NoPage)
        << "the header names the log";
    const uint64_t before = Size();

    db = Open();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(Users(*db), Names(0, c.replayed ? 30 : 5));
    EXPECT_EQ(Size(), InUse());
    EXPECT_LT(Size(), before);
    ASSERT_QUOR_OK(db->Close());
  }
}

// The closing commit is durable before the cut: a cut that fails, or a file that
// cannot be cut, leaves the file long without failing the close, and the next
// open that writes cuts it.
TEST_F(DbTrimTest, AFailedCutLeavesTheFileLongAndTheCloseSucceeds) {
  struct Case {
    const char* name;
    bool refuse_cuts;  // else the cut fails with an I/O error
  } cases[] = {
      {"the cut fails", false},
      {"the files cannot be cut", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static_cast<void>(fs_.Remove(kPath));
    MakeFile(Names(0, 20));
    auto db = Open();
    ASSERT_NE(db, nullptr);
    Add(*db, Names(20, 40));
    if (c.refuse_cuts) {
      faults_.RefuseCuts(true);
    } else {
      faults_.FailAt(faults_.Ops(qt::FileOp::Truncate), qt::FileOp::Truncate, qt::FaultKind::IO,
                     false);
    }
    Status closed = db->Close();
    EXPECT_QUOR_OK(closed);
    EXPECT_GT(Size(), InUse()) << "the file stays long";
    if (!c.refuse_cuts) {
      EXPECT_TRUE(faults_.Fired());
    }

    faults_.Reset();
    faults_.RefuseCuts(false);
    db = Open();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(Size(), InUse()) << "the next open cuts";
    EXPECT_EQ(Users(*db), Names(0, 40));
    ASSERT_QUOR_OK(db->Close());
  }
}

TEST_F(DbTrimTest, AReadOnlyOpenNeverCuts) {
  MakeFile(Names(0, 20));
  // A close whose cut failed leaves the released log at the end.
  auto db = Open();
  ASSERT_NE(db, nullptr);
  Add(*db, Names(20, 30));
  faults_.FailAt(faults_.Ops(qt::FileOp::Truncate), qt::FileOp::Truncate, qt::FaultKind::IO, false);
  ASSERT_QUOR_OK(db->Close());
  const Bytes long_file = Contents();
  ASSERT_GT(long_file.size(), InUse());

  DBOptions options = qt::OnFileSystem(fs_, 0);
  options.read_only = true;
  Result<std::unique_ptr<DB>> ro = DB::Open(kPath, options);
  ASSERT_QUOR_OK(ro);
  EXPECT_EQ(Users(**ro), Names(0, 30));
  ASSERT_QUOR_OK((*ro)->Close());
  EXPECT_EQ(Contents(), long_file);
}

// An open that fails on a damaged directory writes nothing: the long tail a close
// left is not cut either.
TEST_F(DbTrimTest, AnOpenThatFindsADamagedDirectoryCutsNothing) {
  MakeFile(Names(0, 20));
  auto db = Open();
  ASSERT_NE(db, nullptr);
  Add(*db, Names(20, 30));
  faults_.RefuseCuts(true);
  ASSERT_QUOR_OK(db->Close());
  faults_.RefuseCuts(false);
  ASSERT_GT(Size(), InUse());
  // The first directory page zeroed while the header counts a table.
  Bytes damaged = Contents();
  const uint32_t directory = util::LoadLE32(damaged.data() + HeaderPage::TablePageOffset);
  std::fill_n(damaged.begin() + static_cast<ptrdiff_t>(PageOffset(directory)), PageSize, 0);
  fs_.SetContents(kPath, damaged);

  Result<std::unique_ptr<DB>> reopened = DB::Open(kPath, qt::OnFileSystem(faults_, 0));
  ASSERT_FALSE(reopened.ok());
  EXPECT_TRUE(Is(reopened.error(), ErrCorrupt)) << reopened.error().Message();
  EXPECT_EQ(Contents(), damaged);
}

// A header whose NextFreePage was lowered below pages in use: neither the open nor
// the close cuts them away; the close reports the damage.
TEST_F(DbTrimTest, APageInUsePastNextFreePageStopsTheCut) {
  MakeFile(Names(0, 5));
  // Opening loads the directory, the schema and the index catalog; the rows and
  // the tree come after the last of them.
  uint32_t last_loaded = NoPage;
  for (uint32_t p = FirstAllocatedPage; p < NextFreePage(); ++p) {
    const uint8_t kind = Contents().at(PageOffset(p));
    if (kind == TableIndex || kind == HeapIndex || kind == IndexMetaIndex) last_loaded = p;
  }
  const uint32_t first_data = last_loaded + 1;
  ASSERT_LT(first_data, NextFreePage());
  ASSERT_EQ(Contents().at(PageOffset(first_data)), DataIndex);
  Bytes damaged = Contents();
  util::StoreLE32(damaged.data() + HeaderPage::NextFreePageOffset, first_data);
  fs_.SetContents(kPath, damaged);

  auto db = Open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(Contents(), damaged) << "the open cut nothing";
  Status closed = db->Close();
  ASSERT_FALSE(closed.ok());
  EXPECT_TRUE(Is(closed.error(), ErrCorrupt)) << closed.error().Message();
  EXPECT_NE(closed.error().Message().find(util::Format("page %u ", first_data)), std::string::npos)
      << closed.error().Message();
  EXPECT_EQ(Contents(), damaged) << "the close cut nothing";
}

qt::CrashStep InsertStep(std::vector<std::string> names) {
  return qt::ChangeStep("insert " + names.front(), [names](DB& db, qt::Contents& model) -> Status {
    Table* t = db.FindTable("t");
    if (t == nullptr) {
      Result<Table*> made = qt::CreateUsers(db, "t");
      if (db.FindTable("t") != nullptr) model["t"];
      if (!made.ok()) return Status(made.error());
      t = *made;
    }
    for (const std::string& name : names) {
      QUOR_RETURN_IF_ERROR(qt::AddUser(*t, name));
      model["t"].push_back(name);
    }
    return OkStatus();
  });
}

// Closes whose commits leave logs of several pages to cut, with threshold commits
// in between; a crash or an I/O error at each operation, the cut's included.
TEST(DbTrimCrashTest, EveryFaultAroundACutLeavesTheLastCommit) {
  qt::CrashWorkload w;
  w.name = "closes that cut";
  w.dirty_threshold = 6;
  w.steps = {qt::OpenStep(),           InsertStep(Names(0, 8)), qt::CloseStep(),   qt::OpenStep(),
             InsertStep(Names(8, 11)), qt::CommitStep(),        InsertStep({"x"}), qt::CloseStep()};
  w.read = [](DB& db) -> Result<qt::Contents> { return qt::ReadUsersChecked(db, {"t"}); };
  w.extend = [](DB& db, qt::Contents& model) -> Status {
    Table* t = db.FindTable("t");
    if (t == nullptr) return OkStatus();
    QUOR_RETURN_IF_ERROR(qt::AddUser(*t, "after"));
    model["t"].push_back("after");
    return OkStatus();
  };
  qt::CrashOptions options;
  options.torn_stride = 2;
  qt::CrashFigures fig = qt::RunCrashSuite(w, options);
  EXPECT_EQ(fig.rows_lost, 0u);
  EXPECT_EQ(fig.wrong_states, 0u);
  EXPECT_EQ(fig.silent_successes, 0u);
  EXPECT_EQ(fig.check_problems, 0u);
}

}  // namespace
}  // namespace quor::core
