/*
 * Pins the workload's generated values to literals and checks that the two check functions accept
 * right answers and refuse wrong ones.
 */
#include "bench/workload.h"

#include <gtest/gtest.h>

#include <functional>

#include "quor/core/base/testing/status_assertions.h"

namespace quor::bench {
namespace {

TEST(WorkloadTest, FirstAndLastRecordsOfTheDriver) {
  const WorkloadRecord first = RecordAt(0);
  EXPECT_EQ(first.ID, 1u);
  EXPECT_EQ(first.Name, "user_0");
  EXPECT_EQ(first.Age, 20);
  EXPECT_EQ(first.Score, 0);
  EXPECT_EQ(first.Dept, "dept_0");

  // The last row of DefaultRows: 199999 mod 50 is 49, which gives age 69.
  const WorkloadRecord last = RecordAt(199999);
  EXPECT_EQ(last.ID, 200000u);
  EXPECT_EQ(last.Name, "user_199999");
  EXPECT_EQ(last.Age, 69);
  EXPECT_EQ(last.Score, 999);
  EXPECT_EQ(last.Dept, "dept_9");
}

TEST(WorkloadTest, NumbersAtGivesTheNumbersOfRecordAt) {
  // 49 and 50 lie on both sides of the age cycle's end (69, then 20), 999 and 1000 on both sides
  // of the score's (999, then 0).
  const uint64_t indexes[] = {0, 1, 49, 50, 999, 1000, 123457, 199999};
  for (uint64_t index : indexes) {
    const WorkloadRecord whole = RecordAt(index);
    const WorkloadRecord numbers = NumbersAt(index);
    EXPECT_EQ(numbers.ID, whole.ID) << index;
    EXPECT_EQ(numbers.Age, whole.Age) << index;
    EXPECT_EQ(numbers.Score, whole.Score) << index;
    EXPECT_TRUE(numbers.Name.empty()) << index;
    EXPECT_TRUE(numbers.Dept.empty()) << index;
  }
  EXPECT_EQ(RecordAt(123457).Name, "user_123457");
  EXPECT_EQ(RecordAt(123457).Dept, "dept_7");
}

TEST(WorkloadTest, CheckRecordCatchesEveryWrongField) {
  EXPECT_QUOR_OK(CheckRecord(RecordAt(41)));
  // Each entry spoils one field of row 41, which has key 42, age 61, score 41 and "dept_1". Key 0
  // meets its own check; key 43 is compared with row 42, whose other fields differ.
  const std::function<void(WorkloadRecord&)> spoil[] = {
      [](WorkloadRecord& r) { r.ID = 0; },      [](WorkloadRecord& r) { r.ID += 1; },
      [](WorkloadRecord& r) { r.Name += "x"; }, [](WorkloadRecord& r) { r.Age += 1; },
      [](WorkloadRecord& r) { r.Score += 1; },  [](WorkloadRecord& r) { r.Dept = "dept_9"; },
  };
  for (size_t i = 0; i < std::size(spoil); ++i) {
    WorkloadRecord record = RecordAt(41);
    spoil[i](record);
    EXPECT_FALSE(CheckRecord(record).ok()) << "spoiled field " << i;
  }
}

TEST(WorkloadTest, CheckCount) {
  EXPECT_QUOR_OK(CheckCount(5, 5, "rows"));
  const core::Status wrong = CheckCount(4, 5, "rows");
  // Asserted, so that error() is read only from a failed status.
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Message(), "rows: counted 4, expected 5");
}

}  // namespace
}  // namespace quor::bench
