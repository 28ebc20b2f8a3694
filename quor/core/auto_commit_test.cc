#include "quor/core/auto_commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quor::core {
namespace {

using Clock = AutoCommit::Clock;
using std::chrono::milliseconds;

// A timer whose commits are recorded with their times. A commit that no longer
// stands when it runs (StillDue) is dropped, as the database drops it.
class AutoCommitTest : public ::testing::Test {
 protected:
  void onFire(uint64_t armed) {
    if (!timer_.StillDue(armed)) return;
    std::lock_guard<std::mutex> lock(mu_);
    fires_.push_back(Clock::now());
    changed_.notify_all();
  }
  // Reports a write and returns a time no later than the one the timer counts from.
  Clock::time_point Write() {
    Clock::time_point at = Clock::now();
    timer_.NotifyWrite();
    return at;
  }
  // Waits until `n` commits have run; false after a minute without them.
  bool WaitForFires(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return fires_.size() >= n; });
  }
  // Waits until a commit has run at or after `t`; false after a minute without.
  bool WaitForFireAfter(Clock::time_point t) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::minutes(1),
                             [&] { return !fires_.empty() && fires_.back() >= t; });
  }
  std::vector<Clock::time_point> Fires() {
    std::lock_guard<std::mutex> lock(mu_);
    return fires_;
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> fires_;
  AutoCommit timer_{[this](uint64_t armed) { onFire(armed); }};
};

TEST_F(AutoCommitTest, ANewTimerHasTheDefaultDelayOfOneSecond) {
  EXPECT_EQ(timer_.Delay(), std::chrono::seconds(1));
  EXPECT_EQ(DefaultAutoCommitDelay, std::chrono::seconds(1));
}

TEST_F(AutoCommitTest, WithTheDelayOffWritesArmNothing) {
  for (auto off : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-5)}) {
    timer_.SetDelay(off);
    Write();
    EXPECT_FALSE(timer_.Pending());
  }
  timer_.Stop();
  EXPECT_TRUE(Fires().empty());
}

TEST_F(AutoCommitTest, ChangingTheDelayOrCancellingDropsThePendingCommit) {
  struct Case {
    const char* what;
    std::function<void()> drop;
  } cases[] = {
      {"delay off", [&] { timer_.SetDelay(std::chrono::nanoseconds(0)); }},
      {"another delay", [&] { timer_.SetDelay(std::chrono::hours(2)); }},
      {"cancel", [&] { timer_.Cancel(); }},
  };
  for (const Case& c : cases) {
    timer_.SetDelay(std::chrono::hours(1));
    Write();
    ASSERT_TRUE(timer_.Pending()) << c.what;
    c.drop();
    EXPECT_FALSE(timer_.Pending()) << c.what << ": the commit is cancelled, not rescheduled";
  }
  timer_.Stop();
  EXPECT_TRUE(Fires().empty());
}

TEST_F(AutoCommitTest, WritesCloserThanTheDelayPostponeTheCommitUntilOneDelayAfterTheLast) {
  const milliseconds delay(20);
  timer_.SetDelay(delay);
  std::vector<Clock::time_point> writes;
  for (int i = 0; i < 12; ++i) {
    writes.push_back(Write());
    std::this_thread::sleep_for(delay / 4);
  }
  // A stalled write may have let an earlier commit run: wait for the last one's.
  ASSERT_TRUE(WaitForFireAfter(writes.back()));
  timer_.Stop();
  // Every commit comes a whole delay after the last write before it; on a machine
  // that stalled a write past the delay, that gap may hold a commit of its own,
  // but the last write's commit always comes.
  std::vector<Clock::time_point> fires = Fires();
  size_t long_gaps = 0;
  for (size_t i = 1; i < writes.size(); ++i) long_gaps += writes[i] - writes[i - 1] >= delay;
  EXPECT_LE(fires.size(), long_gaps + 1);
  for (Clock::time_point fire : fires) {
    auto last_before = std::upper_bound(writes.begin(), writes.end(), fire);
    ASSERT_NE(last_before, writes.begin());
    EXPECT_GE(fire - *std::prev(last_before), delay);
  }
  EXPECT_GE(fires.back(), writes.back() + delay);
}

TEST_F(AutoCommitTest, WritesFurtherApartThanTheDelayCommitEach) {
  timer_.SetDelay(milliseconds(2));
  for (size_t i = 1; i <= 3; ++i) {
    Write();
    ASSERT_TRUE(WaitForFires(i));
  }
  EXPECT_FALSE(timer_.Pending());
  timer_.Stop();
  EXPECT_EQ(Fires().size(), 3u);
}

TEST(AutoCommitStopTest, StopWaitsForARunningCommitAndNothingRunsAfter) {
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  std::atomic<int> runs{0};
  AutoCommit timer([&](uint64_t) {
    ++runs;
    entered = true;
    std::this_thread::sleep_for(milliseconds(20));
    finished = true;
  });
  timer.SetDelay(milliseconds(1));
  timer.NotifyWrite();
  const Clock::time_point give_up = Clock::now() + std::chrono::minutes(1);
  while (!entered && Clock::now() < give_up) std::this_thread::yield();
  ASSERT_TRUE(entered) << "the commit never ran";
  timer.Stop();
  EXPECT_TRUE(finished) << "Stop returned while the commit ran";
  timer.NotifyWrite();
  EXPECT_FALSE(timer.Pending());
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quor::core
