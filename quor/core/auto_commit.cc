/*
 * Debounces writes with a generation counter and an optional deadline, both guarded by one mutex.
 * Each write that arms the timer moves the deadline and advances the generation. The thread in run
 * sleeps until the deadline, then passes the generation it read to the callback. StillDue compares
 * that number with the current one, which tells the callback whether its arming has gone stale.
 */
#include "quor/core/auto_commit.h"

#include <utility>

namespace quor::core {

AutoCommit::AutoCommit(std::function<void(uint64_t)> fire) : fire(std::move(fire)) {}

AutoCommit::~AutoCommit() { Stop(); }

void AutoCommit::supersedeLocked() {
  ++generation;
  deadline.reset();
}

void AutoCommit::SetDelay(std::chrono::nanoseconds delay) {
  std::lock_guard<std::mutex> lock(autoCommitMu);
  autoCommitDelay = delay;
  arming = delay > std::chrono::nanoseconds::zero() && !stopping;
  supersedeLocked();
}

std::chrono::nanoseconds AutoCommit::Delay() const {
  std::lock_guard<std::mutex> lock(autoCommitMu);
  return autoCommitDelay;
}

void AutoCommit::NotifyWrite() {
  if (!arming.load()) return;
  std::lock_guard<std::mutex> lock(autoCommitMu);
  if (autoCommitDelay <= std::chrono::nanoseconds::zero() || stopping) return;
  // A thread waiting for a pending deadline looks again when it passes and waits
  // on for the later one set here: only a thread waiting without a deadline needs
  // waking. Writes in a row then cost no wake-up each.
  const bool idle = !deadline.has_value();
  // Clears the deadline, so idle has to be read before this call.
  supersedeLocked();
  deadline = Clock::now() + autoCommitDelay;
  if (!timer.joinable()) {
    timer = std::thread([this] { run(); });
  } else if (idle) {
    changed.notify_all();
  }
}

void AutoCommit::Cancel() {
  std::lock_guard<std::mutex> lock(autoCommitMu);
  // The thread needs no wake-up: at the old deadline it finds none set and waits on.
  supersedeLocked();
}

bool AutoCommit::StillDue(uint64_t armed) const {
  std::lock_guard<std::mutex> lock(autoCommitMu);
  return !stopping && generation == armed;
}

bool AutoCommit::Pending() const {
  std::lock_guard<std::mutex> lock(autoCommitMu);
  return deadline.has_value();
}

void AutoCommit::Stop() {
  std::thread finished;
  {
    std::lock_guard<std::mutex> lock(autoCommitMu);
    stopping = true;
    arming = false;
    supersedeLocked();
    // Taking the handle under the lock lets the join happen without it, which run needs to finish.
    finished = std::move(timer);
  }
  changed.notify_all();
  if (finished.joinable()) finished.join();
}

void AutoCommit::run() {
  std::unique_lock<std::mutex> lock(autoCommitMu);
  while (!stopping) {
    if (!deadline) {
      changed.wait(lock);
    } else if (Clock::now() < *deadline) {
      changed.wait_until(lock, *deadline);
    } else {
      // Cleared before the callback, so a write arriving meanwhile sets a deadline that the next
      // pass sees.
      deadline.reset();
      const uint64_t armed = generation;
      lock.unlock();
      fire(armed);
      lock.lock();
    }
  }
}

}  // namespace quor::core
