// Real process kills. A child process inserts rows into a database file in a
// scratch directory and commits, reporting through a pipe each row it is about to
// insert and each commit that returned success; it is killed with SIGKILL at
// seeded moments: by the parent after a random delay once a chosen commit began,
// or by itself at a chosen I/O operation of a commit or of the recovery that opens
// a file a kill left with a pending log. After every kill the parent checks the
// file: the integrity check finds nothing, and a copy opened as a database holds
// every acknowledged row and nothing beyond the rows attempted. The next child
// opens (and recovers) the original file and goes on from the rows it finds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/check/check.h"
#include "quor/core/db.h"
#include "quor/core/storage/header_page.h"
#include "quor/core/testing/test_db.h"
#include "quor/core/util/format.h"
#include "quor/core/util/testing/test_seed.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;

// A file system over the operating system's that kills its own process with
// SIGKILL at a chosen read, write or force.
class KillingFileSystem final : public FileSystem {
 public:
  // Kills at the n-th operation from now (0: the next one).
  void Arm(int64_t n) { countdown_ = n; }
  void Disarm() { countdown_ = -1; }
  void Tick() {
    const int64_t left = countdown_.load();
    if (left < 0) return;
    if (left == 0) ::raise(SIGKILL);
    countdown_ = left - 1;
  }

  Result<std::unique_ptr<OsFile>> Open(const std::string& path) override {
    Result<std::unique_ptr<OsFile>> base = DefaultFileSystem().Open(path);
    if (!base.ok()) return base.error();
    return std::unique_ptr<OsFile>(std::make_unique<File>(*this, std::move(*base)));
  }
  Status Remove(const std::string& path) override { return DefaultFileSystem().Remove(path); }
  Status SyncDir(const std::string& path) override { return DefaultFileSystem().SyncDir(path); }

 private:
  class File final : public OsFile {
   public:
    File(KillingFileSystem& fs, std::unique_ptr<OsFile> base) : fs_(fs), base_(std::move(base)) {}
    Status ReadAt(uint64_t offset, std::span<uint8_t> buf) override {
      fs_.Tick();
      return base_->ReadAt(offset, buf);
    }
    Status WriteVAt(uint64_t offset, std::span<const ConstByteSpan> parts) override {
      fs_.Tick();
      return base_->WriteVAt(offset, parts);
    }
    Result<uint64_t> Size() override { return base_->Size(); }
    Status Truncate(uint64_t size) override {
      fs_.Tick();
      return base_->Truncate(size);
    }
    Status Sync() override {
      fs_.Tick();
      return base_->Sync();
    }
    Status Lock() override { return base_->Lock(); }
    Status Close() override { return base_->Close(); }

   private:
    KillingFileSystem& fs_;
    std::unique_ptr<OsFile> base_;
  };

  std::atomic<int64_t> countdown_{-1};
};

// What a child reports.
enum class Msg : uint32_t { Opening, Opened, Attempt, Committing, Committed };
struct Report {
  Msg kind;
  uint32_t pad = 0;
  uint64_t rows = 0;  // Opened: rows found; Attempt: the highest id about to be
                      // inserted; Committing/Committed: rows of the commit
};

// What a child does, drawn by the parent from the seed.
struct ChildPlan {
  uint64_t seed = 0;         // the batch sizes
  int64_t open_kill = -1;    // kill at this operation of the open (-1: none)
  int kill_commit = -1;      // the commit (0, 1, ...) that the child kills itself in
  int64_t commit_kill = -1;  // ... at this operation of it
};

constexpr int kMaxCommits = 6;
constexpr int kThreshold = 16;

void Send(int fd, Msg kind, uint64_t rows) {
  const Report r{kind, 0, rows};
  if (::write(fd, &r, sizeof r) != sizeof r) ::_exit(4);
}

// The child: never returns.
[[noreturn]] void RunChild(const std::string& path, const ChildPlan& plan, int fd) {
  KillingFileSystem fs;
  Send(fd, Msg::Opening, 0);
  if (plan.open_kill >= 0) fs.Arm(plan.open_kill);
  Result<std::unique_ptr<DB>> opened = DB::Open(path, qt::OnFileSystem(fs, kThreshold));
  fs.Disarm();
  if (!opened.ok()) ::_exit(2);
  DB& db = **opened;
  db.SetAutoCommitDelay(std::chrono::nanoseconds(0));
  Table* t = db.FindTable("t");
  if (t == nullptr) {
    Result<Table*> made = qt::CreateUsers(db, "t");
    if (!made.ok() || !db.Commit().ok()) ::_exit(3);
    t = *made;
  }
  Send(fd, Msg::Opened, t->TotalRows());
  std::mt19937_64 rng(plan.seed);
  for (int commit = 0; commit < kMaxCommits; ++commit) {
    const uint64_t batch = 1 + rng() % 20;
    Send(fd, Msg::Attempt, t->TotalRows() + batch);
    for (uint64_t i = 0; i < batch; ++i) {
      const uint64_t id = t->TotalRows() + 1;
      if (!qt::AddUser(*t, util::Format("r%llu", static_cast<unsigned long long>(id))).ok()) {
        ::_exit(5);
      }
    }
    Send(fd, Msg::Committing, t->TotalRows());
    if (commit == plan.kill_commit) fs.Arm(plan.commit_kill);
    if (!db.Commit().ok()) ::_exit(6);
    Send(fd, Msg::Committed, t->TotalRows());
  }
  ::_exit(db.Close().ok() ? 0 : 7);
}

// The header's log bounds: the pages of a pending log, 0 for none.
uint32_t PendingLogPages(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<uint8_t, HeaderPage::Size> image{};
  if (!in.read(reinterpret_cast<char*>(image.data()), image.size())) return 0;
  HeaderPage h = HeaderPage::Decode(image);
  return h.FirstWALPage == NoPage ? 0 : h.LastWALPage - h.FirstWALPage + 1;
}

struct KillFigures {
  int rounds = 0;
  int kills = 0;
  int by_parent = 0;
  int during_recovery = 0;
  int during_commit = 0;
  uint64_t rows_lost = 0;
};

TEST(DbKillTest, KilledProcessesLoseNoAcknowledgedCommit) {
  const uint64_t seed = ::quor::core::testing::TestSeed(20261215);
  std::mt19937_64 rng(seed);
  qt::ScratchDir dir;
  const std::string path = dir.Path("killed.db");
  const std::string copy = dir.Path("copy.db");
  KillFigures fig;
  uint64_t acked = 0;      // rows of the last acknowledged commit
  uint64_t attempted = 0;  // the highest id any child tried to insert
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(
        util::Format("round %d (seed %llu)", round, static_cast<unsigned long long>(seed)));
    const uint32_t log_pages = PendingLogPages(path);
    ChildPlan plan;
    plan.seed = rng();
    const int mode = static_cast<int>(rng() % 3);  // 0: parent's timer, 1: in a commit
    int parent_commit = -1;
    std::chrono::microseconds parent_delay{0};
    if (log_pages > 0 && rng() % 3 != 0) {
      plan.open_kill = static_cast<int64_t>(rng() % (3 * log_pages + 6));
    }
    if (mode == 0) {
      parent_commit = static_cast<int>(rng() % 3);
      parent_delay = std::chrono::microseconds(rng() % 3000);
    } else {
      plan.kill_commit = static_cast<int>(rng() % 3);
      plan.commit_kill = static_cast<int64_t>(rng() % 30);
    }

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::cout.flush();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      RunChild(path, plan, fds[1]);
    }
    ::close(fds[1]);
    std::vector<Report> reports;
    bool killed_by_parent = false;
    int commits_begun = 0;
    Report r;
    while (::read(fds[0], &r, sizeof r) == sizeof r) {
      reports.push_back(r);
      if (r.kind == Msg::Committing && commits_begun++ == parent_commit) {
        std::this_thread::sleep_for(parent_delay);
        ::kill(pid, SIGKILL);
        killed_by_parent = true;
      }
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ++fig.rounds;
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "the child failed: status " << status;

    bool opened = false;
    bool committing = false;
    for (const Report& m : reports) {
      if (m.kind == Msg::Opened) opened = true;
      if (m.kind == Msg::Attempt) attempted = std::max(attempted, m.rows);
      if (m.kind == Msg::Committed) acked = m.rows;
      if (m.kind == Msg::Committing) committing = true;
      if (m.kind == Msg::Committed || m.kind == Msg::Attempt) committing = false;
    }
    if (killed) {
      ++fig.kills;
      if (killed_by_parent) ++fig.by_parent;
      if (!opened && log_pages > 0) ++fig.during_recovery;
      if (opened && committing) ++fig.during_commit;
    }

    CheckOptions options;
    Result<CheckReport> report = CheckDatabase(path, options);
    ASSERT_QUOR_OK(report);
    ASSERT_TRUE(report->ok()) << FormatCheckReport(*report);

    // The parent reads a copy, so that the next child recovers the file itself.
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    Result<std::unique_ptr<DB>> db = DB::Open(copy);
    ASSERT_QUOR_OK(db);
    Table* t = (*db)->FindTable("t");
    std::vector<std::string> names;
    if (t != nullptr) {
      Result<std::vector<std::string>> read = qt::ReadUserNames(*t);
      ASSERT_QUOR_OK(read);
      names = *read;
    }
    ASSERT_QUOR_OK((*db)->Close());
    if (names.size() < acked) fig.rows_lost += acked - names.size();
    EXPECT_GE(names.size(), acked) << "acknowledged rows lost";
    EXPECT_LE(names.size(), attempted) << "rows beyond what was attempted";
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(names[i], util::Format("r%zu", i + 1)) << "row " << i + 1;
    }
    // What the file holds is what the next child goes on from.
    acked = names.size();
    if (HasFatalFailure()) return;
  }
  std::printf(
      "process kills: %d rounds, %d kills (%d by the parent at a random moment, %d by the "
      "child at an I/O operation), %d during a commit, %d during recovery; acknowledged rows "
      "lost %llu; %llu rows at the end\n",
      fig.rounds, fig.kills, fig.by_parent, fig.kills - fig.by_parent, fig.during_commit,
      fig.during_recovery, static_cast<unsigned long long>(fig.rows_lost),
      static_cast<unsigned long long>(acked));
  EXPECT_GE(fig.kills, 30);
  EXPECT_GE(fig.during_commit, 5);
  EXPECT_GE(fig.during_recovery, 3);
  EXPECT_EQ(fig.rows_lost, 0u);
}

}  // namespace
}  // namespace quor::core
