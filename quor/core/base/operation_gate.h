// The gate through which every public operation of a database and its tables
// passes. An open database is one gate: it lets one operation or commit run at a
// time, refuses operations once it is closed, reports errors of commits that ran
// on their own (timer, dirty threshold), and runs a commit that became due while an
// operation was running once that operation has finished, never in its middle.
//
// OperationScope holds the gate for the length of one operation. A table that
// belongs to no database (tests of tables on bare pages) has no gate; its scopes
// hold nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "quor/core/base/errors.h"

namespace quor::core {

class OperationGate {
 public:
  virtual ~OperationGate() = default;

  // Begins a public operation: waits until no other operation or commit runs.
  // Fails, holding nothing, when the database is closed or when an earlier commit
  // that the caller did not start failed (its error is reported here once).
  // Thread-safe.
  virtual Status EnterOperation() = 0;
  // Begins a public operation that changes the file: as EnterOperation, and then
  // a gate that takes no changes (a read-only database) refuses it with
  // ErrReadOnly, holding nothing. A gate that undoes failed writes starts keeping
  // what the operation changes here. Thread-safe.
  virtual Status EnterWrite() { return EnterOperation(); }
  // Ends an operation begun by a successful EnterWrite on this thread: `ok` says
  // whether it succeeded. A gate that undoes failed writes puts back everything a
  // failed operation changed; then as LeaveOperation.
  virtual void LeaveWrite(bool /*ok*/) { LeaveOperation(); }
  // Ends the operation begun by a successful EnterOperation on this thread: runs
  // a commit that became due meanwhile (its error is kept for the next call) and
  // lets the next operation in.
  virtual void LeaveOperation() = 0;

  // Runs a commit that has become due, from inside an operation that has reached a
  // point where everything it has written may become durable as it stands (an
  // index being filled, which nothing refers to yet). Returns the commit's error;
  // OK when no commit was due or none may run (inside a transaction). Sets
  // `*committed` (when given) to whether a commit ran and succeeded: a failure
  // of the operation after it undoes only what it wrote since. Requires the
  // operation to be entered on this thread.
  virtual Status CommitIfDue(bool* committed = nullptr) {
    if (committed != nullptr) *committed = false;
    return OkStatus();
  }
  // Takes `pages`, which a failing write operation took before a commit made them
  // durable and which nothing refers to, to give them back once the operation's
  // failure has been undone. A gate without undo frees them at once (false: the
  // caller does). Requires the operation to be entered on this thread.
  virtual bool ReleaseAfterUndo(const std::vector<uint32_t>& /*pages*/) { return false; }
  // Takes `pages`, which the running operation has stopped using, to give them back
  // to the file after the next commit has made that change durable. Returns false
  // when the gate does not take them (it has no commits): the caller frees them at
  // once. Requires the operation to be entered on this thread.
  virtual bool ReleaseAfterCommit(const std::vector<uint32_t>& /*pages*/) { return false; }
};

// Holds `gate` from Enter until destruction. Movable, not copyable. A write scope
// (EnterWrite) counts as failed, and its changes are undone, unless the operation
// passes its result through Done and that result is a success: an operation that
// returns early with an error, or is left by an exception, undoes itself.
class [[nodiscard]] OperationScope {
 public:
  // Enters `gate` (nothing to enter when it is null) and returns the scope that
  // leaves it; the gate's error when it refuses.
  static Result<OperationScope> Enter(OperationGate* gate);
  // The same for an operation that changes the file (OperationGate::EnterWrite).
  static Result<OperationScope> EnterWrite(OperationGate* gate);

  OperationScope(OperationScope&& other) noexcept
      : gate_(other.gate_), write_(other.write_), ok_(other.ok_) {
    other.gate_ = nullptr;
  }
  OperationScope& operator=(OperationScope&&) = delete;
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;
  ~OperationScope() {
    if (gate_ == nullptr) return;
    if (write_) {
      gate_->LeaveWrite(ok_);
    } else {
      gate_->LeaveOperation();
    }
  }

  // Records the operation's outcome (a Status or Result) and returns it.
  template <typename R>
  R Done(R result) {
    ok_ = result.ok();
    return result;
  }

 private:
  OperationScope(OperationGate* gate, bool write) : gate_(gate), write_(write) {}
  OperationGate* gate_;
  bool write_;
  bool ok_ = false;
};

inline Result<OperationScope> OperationScope::Enter(OperationGate* gate) {
  if (gate != nullptr) QUOR_RETURN_IF_ERROR(gate->EnterOperation());
  return OperationScope(gate, false);
}

inline Result<OperationScope> OperationScope::EnterWrite(OperationGate* gate) {
  if (gate != nullptr) QUOR_RETURN_IF_ERROR(gate->EnterWrite());
  return OperationScope(gate, true);
}

}  // namespace quor::core
