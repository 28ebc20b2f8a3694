/*
 * Checks the two pure helpers of the report, the median and the choice of contender pairs, against
 * small cases worked by hand.
 */
#include "bench/report.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor::bench {
namespace {

TEST(MedianTest, OddEvenAndEmpty) {
  struct Case {
    std::vector<double> values;
    double want;
  };
  // The last case has a duplicate: sorted it is 1, 5, 5, so the middle is 5.
  const Case cases[] = {
      {{}, 0}, {{4}, 4}, {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 2.5}, {{5, 5, 1}, 5},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(Median(c.values), c.want) << c.values.size() << " values";
  }
}

TEST(RatioPairsTest, FloorFirstThenEachLaterAgainstEarlier) {
  using Pairs = std::vector<std::pair<size_t, size_t>>;
  EXPECT_EQ(RatioPairs(1), Pairs{});
  EXPECT_EQ(RatioPairs(2), (Pairs{{1, 0}}));
  // Vectors compare element by element, so the order of the pairs is checked too.
  EXPECT_EQ(RatioPairs(3), (Pairs{{1, 0}, {2, 0}, {2, 1}}));
  EXPECT_EQ(RatioPairs(4), (Pairs{{1, 0}, {2, 0}, {3, 0}, {2, 1}, {3, 1}, {3, 2}}));
}

}  // namespace
}  // namespace quor::bench
