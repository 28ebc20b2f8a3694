// The auto-commit timer of a database: a debounce. Every table write restarts it,
// and when a whole delay passes without a write it asks the database to commit.
// A delay of zero or less turns it off.
//
// One thread per database serves it, started at the first write that arms the
// timer and ended by Stop. When the delay passes, the thread calls `fire` with the
// arming's generation; `fire` takes the database lock and then asks StillDue
// whether that arming still stands: a write, a commit from any source, a change
// of the delay or a cancellation in the meantime supersedes it, so a commit never
// runs for a timer that was restarted or stopped.
//
// Thread-safe. Lock order: the database lock may be held when calling NotifyWrite,
// Cancel, SetDelay, Delay or StillDue (they take only autoCommitMu); Stop must be
// called without it, since it waits for a `fire` that may be waiting for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace quor::core {

// The delay of a database that has just been opened.
inline constexpr std::chrono::nanoseconds DefaultAutoCommitDelay = std::chrono::seconds(1);

class AutoCommit {
 public:
  using Clock = std::chrono::steady_clock;
  // `fire` runs on the timer's thread, with the generation of the arming that
  // expired; it must check StillDue under the database lock before committing.
  explicit AutoCommit(std::function<void(uint64_t)> fire);
  // Stops the thread (Stop).
  ~AutoCommit();
  AutoCommit(const AutoCommit&) = delete;
  AutoCommit& operator=(const AutoCommit&) = delete;

  // Sets the delay. A pending commit is cancelled, not rescheduled.
  void SetDelay(std::chrono::nanoseconds delay);
  std::chrono::nanoseconds Delay() const;

  // Reports a table write: with a positive delay, (re)arms the timer to expire one
  // delay from now, starting the thread on first use. Does nothing with the delay
  // off or after Stop.
  void NotifyWrite();
  // Cancels a pending commit (a commit is running or has just run).
  void Cancel();
  // Whether the arming of generation `generation`, which `fire` was called with,
  // still stands: nothing superseded it and the timer was not stopped.
  bool StillDue(uint64_t generation) const;
  // Whether the timer is armed.
  bool Pending() const;

  // Cancels a pending commit, ends the thread and waits for it, including a `fire`
  // that is running. Later writes arm nothing.
  void Stop();

 private:
  void run();
  // Supersedes every earlier arming. Requires autoCommitMu.
  void supersedeLocked();

  const std::function<void(uint64_t)> fire;

  // Guards every field below.
  mutable std::mutex autoCommitMu;
  std::condition_variable changed;  // signalled when the fields below change
  std::chrono::nanoseconds autoCommitDelay = DefaultAutoCommitDelay;
  std::optional<Clock::time_point> deadline;  // the pending commit; empty when idle
  uint64_t generation = 0;                    // advanced by every arming and cancellation
  bool stopping = false;
  std::thread timer;  // started by the first arming
  // Whether writes arm the timer (a positive delay, not stopped): a copy of what the
  // fields above say, set under the lock, so that with the timer off a write costs
  // no lock.
  std::atomic<bool> arming{true};
};

}  // namespace quor::core
