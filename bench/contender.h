// A contender of the comparison: one way of storing the driver's workload, run
// through the same phases as the driver (open, insert, commit, count, close,
// reopen and count, two lookups). The comparison times each phase from outside;
// a contender checks its own results (counts, looked-up values) and fails a phase
// with an error when they are wrong, so a fast but wrong contender cannot win.
//
// A contender is created in a child process of its own, used by one thread, and
// destroyed there; it owns the files it makes in its directory, which the
// comparison deletes after the run whatever happened.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "quor/core/base/errors.h"

namespace quor::bench {

// The shape of the page-level floor: how many pages a load dirties and how many
// make one commit. The defaults follow the driver: one data page per row, about
// 0.3 % more for the primary tree, commits at the pool's threshold of 2000 pages.
struct FloorShape {
  uint64_t DataPages = 0;    // pages written once in place during the load
  uint64_t CommitPages = 0;  // dirty pages per commit; the last commit may be smaller
};

// The pages a load of `rows` dirties: a data page per row plus the tree's pages.
uint64_t DefaultFloorDataPages(uint64_t rows);
inline constexpr uint64_t DefaultFloorCommitPages = 2000;

struct ContenderConfig {
  std::filesystem::path Dir;  // an existing, empty directory for the contender's files
  uint64_t Rows = 0;          // records of the workload, keys 1..Rows
  FloorShape Floor;
};

// The timed phases, in the order they run. The transaction phases come last, after
// every check of the workload's rows, and insert records with keys above Rows.
enum class Phase : size_t {
  Insert,
  Commit,
  Count,
  Close,
  ReopenAndCount,
  Lookups,
  TxnBatch,
  TxnSmall,
  Rollback
};
inline constexpr size_t PhaseCount = 9;
const char* PhaseName(Phase phase);

// The shape of the transaction phases for a workload of `rows` records; at the
// default 200,000 rows: 200 transactions of 1,000 inserts, 10,000 of two, and a
// rolled-back transaction of 10,000 inserts. Smaller workloads scale them down.
struct TxnShape {
  uint64_t BatchTransactions = 0;  // txn-batch: transactions of BatchRows inserts each
  uint64_t SmallTransactions = 0;  // txn-small: transactions of SmallRows inserts each
  uint64_t RollbackRows = 0;       // rollback: inserts of the transaction that fails
  static constexpr uint64_t BatchRows = 1000;
  static constexpr uint64_t SmallRows = 2;

  // Records the two committing phases add.
  uint64_t BatchTotal() const { return BatchTransactions * BatchRows; }
  uint64_t SmallTotal() const { return SmallTransactions * SmallRows; }
};
TxnShape TxnShapeFor(uint64_t rows);

class Contender {
 public:
  virtual ~Contender() = default;

  // Creates the store in the configured directory and makes it ready for inserts.
  virtual core::Status Open() = 0;
  // Inserts records 1..Rows, committing during the load the way the store does.
  virtual core::Status Insert() = 0;
  // Makes everything inserted durable.
  virtual core::Status Commit() = 0;
  // Counts the records; a count other than Rows is an error.
  virtual core::Status Count() = 0;
  // Closes the store.
  virtual core::Status Close() = 0;
  // Opens the store again and counts; a count other than Rows is an error.
  virtual core::Status ReopenAndCount() = 0;
  // Looks up the first and the last record and checks their values.
  virtual core::Status Lookups() = 0;
  // Closes what is still open and returns the bytes the store's files take.
  virtual core::Result<uint64_t> Finish() = 0;
  // The durable commits the store has made so far, for contenders that commit in
  // batches of their own choosing; 0 for one that does not count them.
  virtual uint64_t Commits() const { return 0; }

  // The transaction phases, run after Lookups on the open store. A store that
  // cannot do one (the format's floor) keeps the default, which does nothing, so
  // the phase takes no time. Each checks its work before it returns.
  // Inserts TxnShape::BatchTransactions durable transactions of BatchRows
  // records each, records Rows+1 on.
  virtual core::Status TxnBatch() { return core::OkStatus(); }
  // Then SmallTransactions durable transactions of SmallRows records each.
  virtual core::Status TxnSmall() { return core::OkStatus(); }
  // Then one transaction of RollbackRows records that fails and is undone.
  virtual core::Status Rollback() { return core::OkStatus(); }

  // Runs `phase`.
  core::Status Run(Phase phase);
};

}  // namespace quor::bench
