#include "bench/contender.h"

#include <gtest/gtest.h>

#include "bench/workload.h"

namespace quor::bench {
namespace {

// The transaction phases at the default workload are the advertised 200 batches of
// 1,000, 10,000 pairs and a 10,000-row rollback; smaller workloads scale down but
// never to nothing, so a small run still runs every phase.
TEST(TxnShapeTest, ScalesWithRowsAndNeverVanishes) {
  struct Case {
    uint64_t rows;
    uint64_t batches, smalls, rollback;
  };
  const Case cases[] = {
      {DefaultRows, 200, 10000, 10000},
      {2000, 2, 100, 100},
      {999, 1, 49, 49},
      {10, 1, 1, 1},
      {0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    const TxnShape shape = TxnShapeFor(c.rows);
    EXPECT_EQ(shape.BatchTransactions, c.batches) << c.rows << " rows";
    EXPECT_EQ(shape.SmallTransactions, c.smalls) << c.rows << " rows";
    EXPECT_EQ(shape.RollbackRows, c.rollback) << c.rows << " rows";
    EXPECT_EQ(shape.BatchTotal(), c.batches * 1000) << c.rows << " rows";
    EXPECT_EQ(shape.SmallTotal(), c.smalls * 2) << c.rows << " rows";
  }
}

}  // namespace
}  // namespace quor::bench
