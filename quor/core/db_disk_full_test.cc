// A full disk. The error reaches the caller; a reopen finds what the commits
// reported (one that succeeded is there, one that failed is absent unless it was
// reported in doubt); and once space is freed, inserts and commits work again, in
// the same session or, when the file refused further commits, after a reopen.
// First with the fault file system's "no space" error at every write of a
// workload, then, as root, on a small tmpfs that really fills up.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/check/check.h"
#include "quor/core/db.h"
#include "quor/core/storage/testing/fault_file.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/test_db.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;
using Names = std::vector<std::string>;

// The states of table "t" a reopen may find, as commits report them.
class CommitModel {
 public:
  explicit CommitModel(Names durable) : rows_(durable), durable_(std::move(durable)) {}

  void Inserted(const std::string& name) { rows_.push_back(name); }
  // Records a commit's (or close's) result.
  void Committed(const Status& st, bool is_close) {
    if (st.ok()) {
      durable_ = rows_;
      doubt_.clear();
    } else if (Is(st.error(), ErrCommitInDoubt) || is_close) {
      // A close reports an earlier commit's error before its own: its own commit
      // may have happened.
      doubt_.push_back(rows_);
    }
  }
  bool Allows(const Names& found) const {
    return found == durable_ || std::find(doubt_.begin(), doubt_.end(), found) != doubt_.end();
  }
  const Names& Durable() const { return durable_; }
  const Names& Rows() const { return rows_; }
  void Reset(const Names& found) {
    rows_ = durable_ = found;
    doubt_.clear();
  }

 private:
  Names rows_;
  Names durable_;
  std::vector<Names> doubt_;
};

std::string Join(const Names& names) {
  std::string s;
  for (const std::string& n : names) s += n + " ";
  return s;
}

// Inserts `count` users named prefix0, prefix1, ... into "t" and commits; every
// result goes into the model and every error into `errors`.
void InsertAndCommit(DB& db, CommitModel& model, const std::string& prefix, int count,
                     std::vector<Error>& errors) {
  Table* t = db.FindTable("t");
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < count; ++i) {
    const std::string name = util::Format("%s%d", prefix.c_str(), i);
    Status st = qt::AddUser(*t, name);
    if (st.ok()) {
      model.Inserted(name);
    } else {
      errors.push_back(st.error());
    }
  }
  Status st = db.Commit();
  model.Committed(st, false);
  if (!st.ok()) errors.push_back(st.error());
}

// After space is freed: a change and a commit succeed in the same session, or
// the file refuses commits (it failed while the disk was full, and said so) and
// they succeed after a reopen. Leaves the database closed and reopened in `db`,
// with the model checked against it.
void RecoverAfterSpaceIsFreed(std::unique_ptr<DB>& db, CommitModel& model,
                              const std::function<Result<std::unique_ptr<DB>>()>& open,
                              std::vector<Error>& errors) {
  std::vector<Error> late;
  InsertAndCommit(*db, model, "late", 2, late);
  bool reopen_needed = false;
  for (const Error& e : late) {
    ASSERT_TRUE(Is(e, ErrFileFailed)) << "after space was freed: " << e.Message();
    reopen_needed = true;
  }
  if (reopen_needed) {
    // The refusal came after an error that was reported, or after a commit whose
    // mark was on disk (a success, with the failure kept for the next commit).
    errors.insert(errors.end(), late.begin(), late.end());
  }
  Status closed = db->Close();
  model.Committed(closed, true);
  db.reset();
  Result<std::unique_ptr<DB>> reopened = open();
  ASSERT_QUOR_OK(reopened);
  db = std::move(*reopened);
  Result<Names> found = qt::ReadUserNames(*db->FindTable("t"));
  ASSERT_QUOR_OK(found);
  ASSERT_TRUE(model.Allows(*found))
      << "found " << Join(*found) << "; durable " << Join(model.Durable());
  model.Reset(*found);
  std::vector<Error> again;
  InsertAndCommit(*db, model, "again", 2, again);
  ASSERT_TRUE(again.empty()) << again.front().Message();
  EXPECT_EQ(model.Durable(), model.Rows());
}

constexpr char kPath[] = "full.db";

// How the commits of the runs with a full disk ended.
struct Outcomes {
  int reported = 0;  // runs in which some call returned the error
  int failed = 0;
  int in_doubt = 0;
  int succeeded_after_mark = 0;
};

// The fault file system's "no space" error from the n-th write of a workload on,
// for every n: three rounds of inserts and a commit, then space is freed.
TEST(DbDiskFullTest, NoSpaceAtEveryWrite) {
  auto workload = [&](qt::MemFileSystem& mem, qt::FaultFileSystem& faults,
                      std::optional<uint64_t> full_at, uint64_t* writes, Outcomes& out) {
    Result<std::unique_ptr<DB>> opened = DB::Open(kPath, qt::OnFileSystem(faults, 0));
    ASSERT_QUOR_OK(opened);
    std::unique_ptr<DB> db = std::move(*opened);
    db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    Result<Table*> t = qt::CreateUsers(*db, "t");
    ASSERT_QUOR_OK(t);
    ASSERT_QUOR_OK(qt::AddUser(**t, "first"));
    ASSERT_QUOR_OK(db->Commit());
    CommitModel model({"first"});
    const uint64_t base = faults.Ops(qt::FileOp::Write);
    if (full_at) faults.FailAt(base + *full_at, qt::FileOp::Write, qt::FaultKind::NoSpace, true);
    std::vector<Error> errors;
    for (int round = 0; round < 3; ++round) {
      const size_t before = errors.size();
      InsertAndCommit(*db, model, util::Format("r%d.", round), 3, errors);
      if (errors.size() == before && faults.Fired()) ++out.succeeded_after_mark;
      if (errors.size() > before && Is(errors.back(), ErrCommitInDoubt)) ++out.in_doubt;
      if (errors.size() > before && !Is(errors.back(), ErrCommitInDoubt)) ++out.failed;
    }
    *writes = faults.Ops(qt::FileOp::Write) - base;
    const bool fired = faults.Fired();
    faults.Reset();  // space is freed
    auto open = [&faults]() { return DB::Open(kPath, qt::OnFileSystem(faults, 0)); };
    RecoverAfterSpaceIsFreed(db, model, open, errors);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_QUOR_OK(db->Close());
    for (const Error& e : errors) {
      EXPECT_NE(e.Message().find("no space left on device"), std::string::npos) << e.Message();
    }
    out.reported += errors.empty() ? 0 : 1;
    // A fault that fired and reached no caller must have been harmless: every
    // commit reported success and all of it is there.
    if (fired && errors.empty()) {
      EXPECT_EQ(model.Durable().size(), 1u + 9u + 2u + 2u);
    }
    CheckOptions options;
    options.file_system = &mem;
    Result<CheckReport> report = CheckDatabase(kPath, options);
    ASSERT_QUOR_OK(report);
    EXPECT_TRUE(report->ok()) << FormatCheckReport(*report);
  };
  uint64_t writes = 0;
  Outcomes clean;
  {
    qt::MemFileSystem mem;
    qt::FaultFileSystem faults(mem);
    workload(mem, faults, std::nullopt, &writes, clean);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(clean.reported, 0);
  }
  Outcomes out;
  for (uint64_t n = 0; n < writes; ++n) {
    SCOPED_TRACE(util::Format("disk full from write %llu on", static_cast<unsigned long long>(n)));
    qt::MemFileSystem mem;
    qt::FaultFileSystem faults(mem);
    uint64_t ignored = 0;
    workload(mem, faults, n, &ignored, out);
    if (HasFatalFailure()) return;
  }
  std::printf(
      "disk full (no-space fault): %llu write points, %d with an error reported to a call; "
      "commits: %d failed, %d in doubt, %d succeeded with the failure kept for the next "
      "(mark on disk)\n",
      static_cast<unsigned long long>(writes), out.reported, out.failed, out.in_doubt,
      out.succeeded_after_mark);
  EXPECT_EQ(out.reported, static_cast<int>(writes)) << "every full disk reached a caller";
  EXPECT_GT(out.failed, 0);
  EXPECT_GT(out.succeeded_after_mark, 0);
}

// A tmpfs of its own, mounted while the object lives; empty Path() when it cannot
// be mounted (not root, or no permission).
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const char* size) {
    if (::geteuid() != 0) return;
    std::string pattern = "/tmp/quor_full_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    const std::string options = std::string("size=") + size;
    if (::mount("tmpfs", pattern.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      ::rmdir(pattern.c_str());
      return;
    }
    dir_ = pattern;
  }
  ~SmallTmpfs() {
    if (dir_.empty()) return;
    ::umount2(dir_.c_str(), MNT_DETACH);
    ::rmdir(dir_.c_str());
  }
  const std::string& Path() const { return dir_; }

 private:
  std::string dir_;
};

TEST(DbDiskFullTest, ARealFullFileSystem) {
  SmallTmpfs fs("2m");
  if (fs.Path().empty()) GTEST_SKIP() << "needs root and a tmpfs mount";
  const std::string path = fs.Path() + "/full.db";
  const std::string ballast = fs.Path() + "/ballast";
  {
    std::ofstream out(ballast, std::ios::binary);
    const std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 8; ++i) out << chunk;  // 512 KiB that can be freed later
    ASSERT_TRUE(out.good());
  }
  auto open = [&path]() {
    DBOptions options;
    options.dirty_threshold = 0;
    return DB::Open(path, options);
  };
  Result<std::unique_ptr<DB>> opened = open();
  ASSERT_QUOR_OK(opened);
  std::unique_ptr<DB> db = std::move(*opened);
  db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  ASSERT_QUOR_OK(qt::CreateUsers(*db, "t"));
  ASSERT_QUOR_OK(db->Commit());
  CommitModel model({});
  std::vector<Error> errors;
  int commits = 0;
  while (errors.empty() && commits < 200) {
    InsertAndCommit(*db, model, util::Format("c%d.", commits), 8, errors);
    ++commits;
  }
  ASSERT_FALSE(errors.empty()) << "the file system never filled up";
  for (const Error& e : errors) {
    EXPECT_NE(e.Message().find(std::strerror(ENOSPC)), std::string::npos) << e.Message();
  }
  const size_t durable_before = model.Durable().size();
  ASSERT_TRUE(std::filesystem::remove(ballast));  // space is freed
  RecoverAfterSpaceIsFreed(db, model, open, errors);
  if (HasFatalFailure()) return;
  ASSERT_QUOR_OK(db->Close());
  db.reset();
  Result<CheckReport> report = CheckDatabase(path, CheckOptions{});
  ASSERT_QUOR_OK(report);
  EXPECT_TRUE(report->ok()) << FormatCheckReport(*report);
  std::printf(
      "disk full (2 MiB tmpfs): full after %d commits of 8 rows; %zu rows durable when "
      "it filled, %zu rows after space was freed; first error: %s\n",
      commits, durable_before, model.Durable().size(), errors.front().Message().c_str());
}

}  // namespace
}  // namespace quor::core
