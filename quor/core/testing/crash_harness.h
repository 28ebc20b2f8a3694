// Test support: runs a workload of database calls with a fault at each of its I/O
// operations and checks, after each fault, what a reopen of the file finds.
//
// A workload is a list of steps (open, change, commit, close) on one database file
// in memory, with a model: each change step records in the model what its calls
// that succeeded have made, in the terms the workload's `read` gives back. The
// harness follows which states the file may hold:
//   - durable: the model as of the last commit known to have completed: a Commit or
//     Close that reported success, or a commit (threshold, timer) during which no
//     fault fired;
//   - in doubt: the model as of each later commit that started but met a fault,
//     except an explicit Commit that failed with another error than
//     ErrCommitInDoubt, which did not happen and must not be found.
// A reopen must find the durable state or one of those in doubt; never less than
// an acknowledged commit, never a part of a step or of a commit, never a change
// that reported failure.
//
// Every fault point runs the workload afresh with one of:
//   - a crash (the machine stops at that operation; a write there lands torn),
//     followed by a power loss whose policy drops, keeps or tears the unforced
//     writes;
//   - an I/O error of that operation only, or of it and every later one until the
//     next open of the database, after which the workload goes on. The file is then
//     checked twice: as the process left it, and after a power loss that drops
//     what was not forced.
// After each run the file passes the integrity check (CheckDatabase), opens with
// the state the model allows, takes the workload's `extend` change and commit, and
// shows them after one more reopen. Every open inside the workload is checked the
// same way against the model.
//
// Failures are reported to the running test (ADD_FAILURE) with the fault point and
// policy, which replay the run: a run depends on nothing but them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/db.h"
#include "quor/core/storage/testing/fault_file.h"

namespace quor::core::testing {

// What a database holds as a workload sees it: for each table, or any other part
// the workload names (a table's columns, say), its entries in order, as text.
using Contents = std::map<std::string, std::vector<std::string>>;

// One call, or group of calls, of a workload.
struct CrashStep {
  enum class Kind {
    Open,    // drops the previous handle (no result) and opens the file again
    Change,  // `run` changes the database
    Commit,  // DB::Commit; success says that every change so far is durable
    Close,   // DB::Close; the same guarantee
  };
  Kind kind = Kind::Change;
  std::string what;
  // For Change steps: makes the calls on the open database and records in `model`
  // the effect of each call that succeeded. Returns the first error.
  std::function<Status(DB& db, Contents& model)> run;
  // Runs `run` as one database operation (DB::BeginOperation), so that no threshold
  // commit falls between its calls. Off for steps that wait for the timer's commit,
  // which needs the database lock.
  bool grouped = true;
};

CrashStep OpenStep();
CrashStep CommitStep();
CrashStep CloseStep();
CrashStep ChangeStep(std::string what, std::function<Status(DB&, Contents&)> run,
                     bool grouped = true);

struct CrashWorkload {
  std::string name;
  std::vector<CrashStep> steps;  // the first one opens the database
  // The options of every open: the dirty-page threshold and the auto-commit delay
  // (0: off).
  int dirty_threshold = 0;
  std::chrono::nanoseconds auto_commit_delay{0};
  // Whether commits give pages and the header checksums (DBOptions::page_checksums).
  bool page_checksums = false;
  // Whether rows are packed into shared data pages (DBOptions::pack_rows).
  bool pack_rows = false;
  // What the database holds, in the model's terms; an error when a read fails.
  std::function<Result<Contents>(DB& db)> read;
  // A change made after a reopen, recorded in `model` as the steps record theirs,
  // to show that the file takes changes again; the harness commits it.
  std::function<Status(DB& db, Contents& model)> extend;
  // Called with the database of a run without faults just before its last step,
  // for the workload's own checks of what the run has built.
  std::function<void(DB& db)> check_clean;
};

struct CrashOptions {
  // Every `stride`-th operation is a fault point (0, stride, 2 * stride, ...).
  uint64_t stride = 1;
  // Crashes with torn unforced writes only at every `torn_stride`-th point.
  uint64_t torn_stride = 1;
  bool crashes = true;
  bool io_errors = true;
  // The error the I/O-error runs inject.
  FaultKind error_kind = FaultKind::IO;
};

// What a suite covered and found.
struct CrashFigures {
  uint64_t ops = 0;               // I/O operations of the run without faults
  uint64_t unasked_commits = 0;   // commits inside change steps (threshold, timer) of that run
  uint64_t crash_points = 0;      // operations a crash was planned at
  uint64_t crash_runs = 0;        // runs with a crash (points x policies)
  uint64_t error_points = 0;      // operations an I/O error was planned at
  uint64_t error_runs = 0;        // runs with an I/O error (points x once/persistent)
  uint64_t errors_reported = 0;   // I/O-error runs in which some step returned an error
  uint64_t rows_lost = 0;         // entries of an acknowledged state missing after a reopen
  uint64_t wrong_states = 0;      // reopens that found a state the model does not allow
  uint64_t silent_successes = 0;  // ... among them, after a step reported success past the fault
  uint64_t check_problems = 0;    // integrity-check problems over all runs

  // One line: "<name>: 120 ops; crashes at 120 points x 3 policies = 360 runs; ...".
  std::string Line(const std::string& name, const CrashOptions& options) const;
};

// Runs `workload` once without faults (every step must succeed), then at every
// fault point `options` selects. Prints the figures' line to standard output and
// returns the figures.
CrashFigures RunCrashSuite(const CrashWorkload& workload, const CrashOptions& options = {});

}  // namespace quor::core::testing
