#include "quor/core/index/timedatapage/time_data_page.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor::core::index {
namespace {

// Time entries as an index entry page holds them: begin order, equal begins
// newest first. Entry i names data page 100 + i.
util::Bytes entriesOf(const std::vector<uint64_t>& begins) {
  util::Bytes out;
  for (size_t i = 0; i < begins.size(); ++i) {
    const TimeEntryBytes e =
        EncodeTimeEntry({begins[i], begins[i], static_cast<uint32_t>(100 + i)});
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

TEST(FindDataPageByTime, TakesTheNewestOfTheLatestBegin) {
  struct Case {
    std::vector<uint64_t> begins;
    uint64_t t;
    uint32_t want;
  };
  const std::vector<uint64_t> mixed = {100, 200, 200, 200, 300, 300};
  const Case cases[] = {
      // Among equal greatest begins at most t, the first (newest) one.
      {mixed, 250, 1},
      {mixed, 200, 1},
      {mixed, 300, 4},
      {mixed, 1000, 4},
      // A begin just above t is not taken.
      {mixed, 199, 0},
      {mixed, 100, 0},
      // Earlier than every entry: the first entry.
      {mixed, 50, 0},
      // A run of one begin from the start.
      {{5, 5, 5}, 5, 0},
      {{5, 5, 5}, 9, 0},
      {{5, 5, 5}, 4, 0},
      {{1, 2, 3, 4}, 3, 2},
      // At or past the last begin: the last entry, or the first of its run.
      {{1, 2, 3, 4}, 4, 3},
      {{1, 2, 3, 4}, 100, 3},
      {{1, 2, 4, 4}, 100, 2},
      {{7}, 8, 0},
  };
  for (const Case& c : cases) {
    const util::Bytes entries = entriesOf(c.begins);
    SCOPED_TRACE(::testing::Message() << "t " << c.t << " over " << c.begins.size() << " entries");
    EXPECT_EQ(findDataPageByTime(entries, IndexTimeEntryLayout::Size,
                                 static_cast<uint32_t>(c.begins.size()), c.t),
              c.want);
  }
}

}  // namespace
}  // namespace quor::core::index
