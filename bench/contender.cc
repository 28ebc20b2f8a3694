/*
 * Derives the workload's sizes from its row count in integer arithmetic, and maps each phase to
 * its report name and to the contender method that performs it. A new phase needs a case in both
 * switches.
 */
#include "bench/contender.h"

namespace quor::bench {

// Multiplies before dividing to keep the fraction: 200000 rows give 200000 + 600, while fewer than
// 334 rows add nothing.
uint64_t DefaultFloorDataPages(uint64_t rows) { return rows + rows * 3 / 1000; }

TxnShape TxnShapeFor(uint64_t rows) {
  // Division rounds down, so 999 rows would give 0 batches; this raises it to 1.
  auto atLeastOne = [](uint64_t n) { return n == 0 ? uint64_t{1} : n; };
  TxnShape shape;
  shape.BatchTransactions = atLeastOne(rows / 1000);
  shape.SmallTransactions = atLeastOne(rows / 20);
  shape.RollbackRows = atLeastOne(rows / 20);
  return shape;
}

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::Insert:
      return "insert";
    case Phase::Commit:
      return "commit";
    case Phase::Count:
      return "count";
    case Phase::Close:
      return "close";
    case Phase::ReopenAndCount:
      return "reopen+count";
    case Phase::Lookups:
      return "lookups";
    case Phase::TxnBatch:
      return "txn-batch";
    case Phase::TxnSmall:
      return "txn-small";
    case Phase::Rollback:
      return "rollback";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

core::Status Contender::Run(Phase phase) {
  switch (phase) {
    case Phase::Insert:
      return Insert();
    case Phase::Commit:
      return Commit();
    case Phase::Count:
      return Count();
    case Phase::Close:
      return Close();
    case Phase::ReopenAndCount:
      return ReopenAndCount();
    case Phase::Lookups:
      return Lookups();
    case Phase::TxnBatch:
      return TxnBatch();
    case Phase::TxnSmall:
      return TxnSmall();
    case Phase::Rollback:
      return Rollback();
  }
  return core::Error::New("unknown phase");
}

}  // namespace quor::bench
