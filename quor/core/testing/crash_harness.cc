/*
 * Replays a workload on an in-memory file system and checks what survives a crash or an I/O error
 * at chosen operations. RunCrashSuite first runs the steps without faults to count the operations,
 * then repeats them with a fault planned at one operation per run. Runner performs the steps and
 * records in Allowed which states a reopen may find; Drop closes the handle, and CheckFile reopens
 * the file and has Judge compare it with those states. Each run has its own Run, while the figures
 * add up over the whole suite.
 */
#include "quor/core/testing/crash_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <utility>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/check/check.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/test_db.h"
#include "quor/core/util/format.h"

namespace quor::core::testing {
namespace {

constexpr char kPath[] = "crash.db";

// Clean plans no fault and Crash ends the run at the fault. ErrorOnce and ErrorPersistent let the
// steps go on, the latter with a device that keeps failing until the next Open step resets it.
enum class Mode { Clean, Crash, ErrorOnce, ErrorPersistent };

std::string Describe(const Contents& contents) {
  std::string s = "{";
  for (const auto& [part, entries] : contents) {
    s += part + ":[";
    for (size_t i = 0; i < entries.size(); ++i) s += (i ? " | " : "") + entries[i];
    s += "] ";
  }
  return s + "}";
}

// Entries of `want` that `found` lacks, counted with multiplicity.
uint64_t Missing(const Contents& want, const Contents& found) {
  uint64_t missing = 0;
  for (const auto& [part, entries] : want) {
    auto it = found.find(part);
    // A part that is absent from `found` counts as empty, so all its wanted entries are missing.
    std::vector<std::string> have = it == found.end() ? std::vector<std::string>{} : it->second;
    std::vector<std::string> need = entries;
    // set_difference needs sorted ranges and respects repeats: needing x, x, y and having one x
    // loses x and y, which is 2. Sorted copies also mean that a mere change of order loses nothing
    // here, though Allows would reject it.
    std::sort(have.begin(), have.end());
    std::sort(need.begin(), need.end());
    std::vector<std::string> lost;
    std::set_difference(need.begin(), need.end(), have.begin(), have.end(),
                        std::back_inserter(lost));
    missing += lost.size();
  }
  return missing;
}

// The states a reopen may find (see the header).
struct Allowed {
  // The last state known to be committed; empty until a first commit or reopen sets it.
  Contents durable;
  // States of commits whose outcome is unknown. A reopen may find one of them or the durable
  // state.
  std::vector<Contents> in_doubt;
  // The durable state was set by a step that reported success after the fault fired.
  bool acked_after_fault = false;

  bool Allows(const Contents& c) const {
    return c == durable || std::find(in_doubt.begin(), in_doubt.end(), c) != in_doubt.end();
  }
  // A completed commit settles the earlier doubts, because the file can no longer fall back to a
  // state before it.
  void Committed(const Contents& model) {
    durable = model;
    in_doubt.clear();
  }
  void Doubt(const Contents& model) {
    if (!Allows(model)) in_doubt.push_back(model);
  }
  std::string Text() const {
    std::string s = "durable " + Describe(durable);
    for (const Contents& c : in_doubt) s += ", or in doubt " + Describe(c);
    return s;
  }
};

// One run of a workload on a file system of its own.
struct Run {
  Mode mode = Mode::Clean;
  // The member order matters: the database is destroyed first, then the fault layer it works
  // through, then the files beneath.
  MemFileSystem mem;
  FaultFileSystem faults{mem};
  std::unique_ptr<DB> db;
  Contents model;  // what the calls that succeeded have made
  Allowed allowed;
  bool opened = false;          // an open has succeeded
  bool fault_seen = false;      // the planned fault has fired
  bool error_returned = false;  // a step returned an error once the fault had fired
};

// Holds references to the workload and the figures, which must outlive it; what belongs to one run
// is kept in Run.
class Runner {
 public:
  Runner(const CrashWorkload& w, CrashFigures& fig) : w_(w), fig_(fig) {}

  // Runs the steps; in a crash run, up to the step where the machine stopped.
  void RunSteps(Run& r) {
    for (size_t i = 0; i < w_.steps.size(); ++i) {
      const CrashStep& step = w_.steps[i];
      // The clean check runs just before the last step, while a handle is still there even when
      // that step closes the database.
      if (r.mode == Mode::Clean && i + 1 == w_.steps.size() && w_.check_clean && r.db) {
        w_.check_clean(*r.db);
      }
      if (step.kind == CrashStep::Kind::Open && r.mode == Mode::ErrorPersistent &&
          r.faults.Fired()) {
        r.faults.Reset();  // the failing device lasts until the database is reopened
      }
      const bool fired_before = r.faults.Fired();
      const uint64_t ops_before = r.faults.Ops();
      bool committed = false;
      Status st = OkStatus();
      if (step.kind == CrashStep::Kind::Open) {
        st = open(r, i);
      } else if (r.db == nullptr) {
        st = Error::New("the database is not open");
      } else {
        // A commit is recognised by NextTxnID moving during the step, which also catches one that
        // the step did not ask for.
        const uint64_t txn = r.db->DebugHeader().NextTxnID;
        st = runOne(r, step);
        committed = r.db->DebugHeader().NextTxnID != txn;
      }
      const bool fired = r.faults.Fired();
      const bool stops_every_op = r.mode == Mode::Crash || r.mode == Mode::ErrorPersistent;
      // Tells whether this step met the fault: it fired just now, or it fired earlier in a mode
      // where later operations fail too and the step made some. After a single error in step 2,
      // step 3 counts as unaffected; with a persistent error it counts as affected once Ops() has
      // moved.
      const bool fault_in_step =
          fired && (!fired_before || (stops_every_op && r.faults.Ops() > ops_before));
      // Sticky on purpose: it stays true after the fault layer is reset for a reopen.
      r.fault_seen = r.fault_seen || fired;
      if (r.mode == Mode::Clean && !st.ok()) {
        ADD_FAILURE() << w_.name << ": step " << i << " (" << step.what
                      << ") failed without a fault: " << st.error().Message();
        return;
      }
      if (!st.ok() && r.fault_seen) r.error_returned = true;
      if (r.mode == Mode::Clean && committed && step.kind == CrashStep::Kind::Change) {
        // Counts commits that happened inside a Change step of the clean run.
        ++fig_.unasked_commits;
      }
      const bool acks = step.kind == CrashStep::Kind::Commit || step.kind == CrashStep::Kind::Close;
      // Success of Commit or Close is a promise, so the model becomes durable even if the
      // transaction number did not move or a fault has fired.
      if (acks && st.ok()) {
        r.allowed.Committed(r.model);
        // Remembered so that Judge can count a later loss of this state as a silent success.
        r.allowed.acked_after_fault = r.fault_seen;
      } else if (committed) {
        if (!fault_in_step) {
          r.allowed.Committed(r.model);  // a commit that met no fault has completed
          // `st` is an error here, since a successful Commit took the first branch. A failed Close
          // or a commit inside a Change step goes to the doubt branch instead, whatever its error.
          r.allowed.acked_after_fault = false;
        } else if (step.kind == CrashStep::Kind::Commit && !Is(st.error(), ErrCommitInDoubt)) {
          // Reported as failed, not in doubt: the commit did not happen.
        } else {
          r.allowed.Doubt(r.model);
        }
      }
      // The machine has stopped, so later steps would tell nothing about the file.
      if (r.mode == Mode::Crash && fired) return;
    }
  }

  // Drops the database handle; its closing commit counts like a Close whose result
  // nobody sees.
  void Drop(Run& r) {
    if (r.db == nullptr) return;
    const uint64_t txn = r.db->DebugHeader().NextTxnID;
    Status st = r.db->Close();
    // The header is read after Close, so the handle may be released no earlier than the end.
    // Without a new transaction number, the allowed states stay as they were.
    if (r.db->DebugHeader().NextTxnID != txn) {
      if (st.ok()) {
        r.allowed.Committed(r.model);
      } else {
        r.allowed.Doubt(r.model);
      }
    }
    r.db.reset();
  }

  // Checks the file on `fs` as the next open sees it: the integrity check, the
  // state against the model and, with `extend`, a further change and commit.
  void CheckFile(Run& r, FileSystem& fs, bool extend) {
    CheckOptions options;
    options.file_system = &fs;
    Result<CheckReport> report = CheckDatabase(kPath, options);
    // A file that cannot be checked is acceptable just when no open has succeeded in this run.
    if (!report.ok()) {
      EXPECT_FALSE(r.opened) << "integrity check: " << report.error().Message();
    } else if (r.opened && !report->ok()) {
      fig_.check_problems += report->problems.size() + report->problems_not_listed;
      ADD_FAILURE() << "integrity check: " << FormatCheckReport(*report);
    }
    Result<std::unique_ptr<DB>> db = DB::Open(kPath, Options(fs));
    if (!db.ok()) {
      // Only a file whose creation never completed may be refused.
      EXPECT_FALSE(r.opened) << "reopen: " << db.error().Message();
      return;
    }
    (*db)->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    // A failed ASSERT from here on leaves this function alone; RunCrashSuite asks HasFatalFailure
    // afterwards and ends the suite.
    Result<Contents> found = w_.read(**db);
    ASSERT_TRUE(found.ok()) << "read after reopen: " << found.error().Message();
    Judge(r, *found, "reopen");
    if (!extend) return;
    // Starts from the state found, not from r.model, because the reopen may rightly have shown an
    // older or an in-doubt state.
    Contents model = *found;
    Status st = w_.extend(**db, model);
    ASSERT_TRUE(st.ok()) << "change after reopen: " << st.error().Message();
    st = (*db)->Commit();
    ASSERT_TRUE(st.ok()) << "commit after reopen: " << st.error().Message();
    st = (*db)->Close();
    ASSERT_TRUE(st.ok()) << "close after reopen: " << st.error().Message();
    // Reopening proves that the change is in the file and not merely in the first handle's memory.
    db = DB::Open(kPath, Options(fs));
    ASSERT_TRUE(db.ok()) << "second reopen: " << db.error().Message();
    Result<Contents> again = w_.read(**db);
    ASSERT_TRUE(again.ok()) << "read after second reopen: " << again.error().Message();
    EXPECT_EQ(*again, model) << "the change after reopen: found " << Describe(*again) << ", want "
                             << Describe(model);
  }

  // Checks a state found at a reopen against what the model allows.
  void Judge(Run& r, const Contents& found, const std::string& where) {
    if (r.allowed.Allows(found)) return;
    ++fig_.wrong_states;
    // Loss is measured against the durable state alone, as entries in doubt were never
    // acknowledged. A state with extra entries is therefore wrong without adding to the rows lost.
    const uint64_t lost = Missing(r.allowed.durable, found);
    fig_.rows_lost += lost;
    if (lost > 0 && r.allowed.acked_after_fault) ++fig_.silent_successes;
    ADD_FAILURE() << where << ": found " << Describe(found) << "; allowed: " << r.allowed.Text()
                  << (lost > 0 ? util::Format("; %llu acknowledged entries lost",
                                              static_cast<unsigned long long>(lost))
                               : std::string());
  }

 private:
  DBOptions Options(FileSystem& fs) const {
    DBOptions options = OnFileSystem(fs, w_.dirty_threshold);
    options.page_checksums = w_.page_checksums;
    options.pack_rows = w_.pack_rows;
    return options;
  }

  Status open(Run& r, size_t index) {
    // The old handle is closed first, since its closing commit can change which states the read
    // below may find.
    Drop(r);
    Result<std::unique_ptr<DB>> db = DB::Open(kPath, Options(r.faults));
    if (!db.ok()) return db.error();
    r.db = std::move(*db);
    r.db->SetAutoCommitDelay(w_.auto_commit_delay);
    // The first successful open has no earlier state to be judged against, and the model stays
    // empty.
    if (!r.opened) {
      r.opened = true;
      return OkStatus();
    }
    Result<Contents> found = w_.read(*r.db);
    // A read that met the fault reported it; once the fault has passed, read again
    // to learn what the file holds.
    if (!found.ok() && r.mode == Mode::ErrorOnce) found = w_.read(*r.db);
    // Without a handle, the steps up to the next successful open fail as not open, so the model
    // does not drift from the file.
    if (!found.ok()) {
      r.db.reset();
      return found.error();
    }
    // Judged before it is adopted. The state found then becomes the model and the one durable
    // state, which settles commits in doubt: if either A or B was allowed and B is found, a later
    // return to A is an error.
    Judge(r, *found, util::Format("open in step %zu", index));
    r.model = *found;
    r.allowed.Committed(*found);
    r.allowed.acked_after_fault = false;
    return OkStatus();
  }

  Status runOne(Run& r, const CrashStep& step) {
    switch (step.kind) {
      case CrashStep::Kind::Commit:
        return r.db->Commit();
      case CrashStep::Kind::Close:
        return r.db->Close();
      case CrashStep::Kind::Open:
        break;
      case CrashStep::Kind::Change: {
        if (!step.grouped) return step.run(*r.db, r.model);
        // The scope is a local, so it stays open until step.run has returned, and the whole change
        // runs inside one operation.
        Result<OperationScope> scope = r.db->BeginOperation();
        if (!scope.ok()) return scope.error();
        return step.run(*r.db, r.model);
      }
    }
    return Error::New("no such step");
  }

  const CrashWorkload& w_;
  CrashFigures& fig_;
};

// The numbers are those of the policy loop in RunCrashSuite.
const char* PolicyName(int policy) {
  return policy == 0 ? "dropped" : policy == 1 ? "kept" : "torn";
}

}  // namespace

// These three steps carry no function; runOne calls `run` for Change steps alone, and `grouped`
// matters just there.
CrashStep OpenStep() { return {CrashStep::Kind::Open, "open", nullptr, true}; }
CrashStep CommitStep() { return {CrashStep::Kind::Commit, "commit", nullptr, true}; }
CrashStep CloseStep() { return {CrashStep::Kind::Close, "close", nullptr, true}; }
CrashStep ChangeStep(std::string what, std::function<Status(DB&, Contents&)> run, bool grouped) {
  return {CrashStep::Kind::Change, std::move(what), std::move(run), grouped};
}

std::string CrashFigures::Line(const std::string& name, const CrashOptions& options) const {
  const char* kind = options.error_kind == FaultKind::NoSpace      ? "no-space"
                     : options.error_kind == FaultKind::ShortWrite ? "short-write"
                                                                   : "I/O";
  // The casts match %llu on platforms where uint64_t is unsigned long.
  return util::Format(
      "%s: %llu I/O ops (stride %llu); crashes at %llu points = %llu runs "
      "(unforced writes dropped, kept, torn); %s errors at %llu points x (once, persistent) "
      "= %llu runs, %llu reported to a call; acknowledged rows lost %llu; wrong states %llu; "
      "silent successes %llu; integrity problems %llu",
      name.c_str(), static_cast<unsigned long long>(ops),
      static_cast<unsigned long long>(options.stride),
      static_cast<unsigned long long>(crash_points), static_cast<unsigned long long>(crash_runs),
      kind, static_cast<unsigned long long>(error_points),
      static_cast<unsigned long long>(error_runs), static_cast<unsigned long long>(errors_reported),
      static_cast<unsigned long long>(rows_lost), static_cast<unsigned long long>(wrong_states),
      static_cast<unsigned long long>(silent_successes),
      static_cast<unsigned long long>(check_problems));
}

CrashFigures RunCrashSuite(const CrashWorkload& workload, const CrashOptions& options) {
  CrashFigures fig;
  {
    SCOPED_TRACE(workload.name + ": the run without faults");
    Run clean;
    Runner runner(workload, fig);
    runner.RunSteps(clean);
    // Faulted runs are judged by the same model, so they would mean nothing once the clean run has
    // failed.
    if (::testing::Test::HasFailure()) return fig;
    // Taken before Drop and CheckFile, so the fault points cover the workload's steps and not the
    // closing or the checks.
    fig.ops = clean.faults.Ops();
    runner.Drop(clean);
    EXPECT_TRUE(clean.allowed.Allows(clean.model)) << "the workload ends with a commit";
    runner.CheckFile(clean, clean.mem, /*extend=*/true);
    if (::testing::Test::HasFailure()) return fig;
  }
  // A stride of 0 would keep the loop at the same operation, and a torn stride of 0 would divide
  // by zero; both become 1.
  const uint64_t stride = std::max<uint64_t>(options.stride, 1);
  const uint64_t torn_stride = std::max<uint64_t>(options.torn_stride, 1);
  for (uint64_t n = 0; n < fig.ops; n += stride) {
    if (options.crashes) {
      ++fig.crash_points;
      for (int policy = 0; policy < 3; ++policy) {
        // Torn runs are thinned by the index of the point, not by its operation number. With
        // stride 4 and torn stride 3, the points 0, 4, 8, 12 have indexes 0 to 3, and 0 and 12 get
        // a torn run.
        if (policy == 2 && (n / stride) % torn_stride != 0) continue;
        SCOPED_TRACE(util::Format("%s: crash at operation %llu, unforced writes %s (seed %llu)",
                                  workload.name.c_str(), static_cast<unsigned long long>(n),
                                  PolicyName(policy), static_cast<unsigned long long>(n)));
        ++fig.crash_runs;
        Run r;
        r.mode = Mode::Crash;
        r.faults.CrashAt(n, /*tear=*/true);
        Runner runner(workload, fig);
        runner.RunSteps(r);
        EXPECT_TRUE(r.faults.Fired()) << "the crash never came";
        runner.Drop(r);  // its closing commit fails: the machine has stopped
        // The operation number is the seed, so a failing torn run can be repeated from its trace.
        std::unique_ptr<CrashPolicy> crash = policy == 0   ? DropUnforced()
                                             : policy == 1 ? KeepUnforced()
                                                           : RandomUnforced(n);
        r.mem.Crash(*crash);
        runner.CheckFile(r, r.mem, /*extend=*/true);
        // Wrong states are nonfatal failures and let the suite go on; just a failed ASSERT ends it
        // early.
        if (::testing::Test::HasFatalFailure()) return fig;
      }
    }
    if (options.io_errors) {
      ++fig.error_points;
      for (Mode mode : {Mode::ErrorOnce, Mode::ErrorPersistent}) {
        const bool persistent = mode == Mode::ErrorPersistent;
        SCOPED_TRACE(util::Format("%s: I/O error at operation %llu, %s", workload.name.c_str(),
                                  static_cast<unsigned long long>(n),
                                  persistent ? "persistent until reopen" : "once"));
        ++fig.error_runs;
        Run r;
        r.mode = mode;
        r.faults.FailAt(n, std::nullopt, options.error_kind, persistent);
        Runner runner(workload, fig);
        runner.RunSteps(r);
        runner.Drop(r);
        r.faults.Reset();
        if (r.error_returned) ++fig.errors_reported;
        // A power loss now keeps only what was forced.
        MemFileSystem after_power_loss;
        // Copied before the last check below, which commits a further change to r.mem and would
        // alter what counts as forced.
        if (r.mem.Exists(kPath)) after_power_loss.SetContents(kPath, r.mem.ForcedContents(kPath));
        {
          SCOPED_TRACE("after a power loss");
          runner.CheckFile(r, after_power_loss, /*extend=*/false);
        }
        runner.CheckFile(r, r.mem, /*extend=*/true);
        if (::testing::Test::HasFatalFailure()) return fig;
      }
    }
  }
  // The summary is printed when the suite gets through its points; the early returns skip it.
  std::printf("%s\n", fig.Line(workload.name, options).c_str());
  std::fflush(stdout);
  return fig;
}

}  // namespace quor::core::testing
