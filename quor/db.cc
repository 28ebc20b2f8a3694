/*
 * Forwards the typed handle's calls to the engine database it owns, copying the options across on
 * open and adding context to some errors. A transaction begins on the engine, runs the caller's
 * body, and then commits or rolls back according to how the body ended.
 */
#include "quor/db.h"

#include <utility>

#include "quor/core/db.h"

namespace quor {

// The public header states these defaults as its own literals, so the build stops if they drift
// from the engine's.
static_assert(DefaultDirtyThreshold == core::DefaultDirtyThreshold,
              "the typed defaults are the engine's");
static_assert(DefaultBufferPoolCapacity == core::DefaultBufferPoolCapacity,
              "the typed defaults are the engine's");
static_assert(DefaultCacheBudgetBytes == core::pool::DefaultCacheBudget,
              "the typed defaults are the engine's");

DB::DB(std::unique_ptr<core::DB> db) : coreDB(std::move(db)) {}
// The moves and the destructor are defined here because the header only forward-declares core::DB,
// and unique_ptr needs the complete type to delete it.
DB::DB(DB&&) noexcept = default;
DB& DB::operator=(DB&&) noexcept = default;
DB::~DB() = default;

Result<DB> DB::Open(const std::string& path) { return Open(path, Options{}); }

Result<DB> DB::Open(const std::string& path, const Options& options) {
  core::DBOptions engine_options;
  engine_options.file_system = options.file_system;
  engine_options.dirty_threshold = options.dirty_threshold;
  engine_options.buffer_pool_capacity = options.buffer_pool_capacity;
  engine_options.read_only = options.read_only;
  engine_options.page_checksums = options.page_checksums;
  engine_options.pack_rows = options.pack_rows;
  engine_options.cache_budget_bytes = options.cache_budget_bytes;
  Result<std::unique_ptr<core::DB>> db = core::DB::Open(path, engine_options);
  // The engine's message already names the step and the path.
  if (!db.ok()) return Error::Wrap("quor: ", db.error());
  return DB(std::move(*db));
}

Status DB::Close() { return coreDB->Close(); }

Status DB::Commit() { return coreDB->Commit(); }

void DB::DebugDBState() { coreDB->DebugDBState(); }

Status DB::SetAutoCommitDelay(std::chrono::nanoseconds delay) {
  if (coreDB->InTransaction()) return Error::Wrap("quor: auto-commit: ", core::ErrInTransaction);
  // Zero or a negative delay still passes on a read-only database, since it only turns the timer
  // off.
  if (coreDB->ReadOnly() && delay.count() > 0) {
    return Error::Wrap("quor: auto-commit: a read-only database never commits: ",
                       core::ErrReadOnly);
  }
  coreDB->SetAutoCommitDelay(delay);
  return OkStatus();
}

bool DB::ReadOnly() const { return coreDB->ReadOnly(); }

}  // namespace quor

namespace quor {

Status DB::RunInTransaction(const std::function<Status()>& body) {
  Status begun = coreDB->BeginTransaction();
  // When the begin fails, the body never runs and there is nothing to roll back.
  if (!begun.ok()) return Error::Wrap("quor: transaction: ", begun.error());
  Status result = core::OkStatus();
  try {
    result = body();
  } catch (...) {
    // The rollback's status is dropped so that the caller sees the body's own exception.
    static_cast<void>(coreDB->RollbackTransaction());
    throw;
  }
  if (!result.ok()) {
    // The body's error is the answer; an undo that could not reload a table has
    // put the pages back all the same, and the next operation reports it.
    static_cast<void>(coreDB->RollbackTransaction());
    return result;
  }
  Status committed = coreDB->CommitTransaction();
  if (!committed.ok()) return Error::Wrap("quor: transaction: ", committed.error());
  return core::OkStatus();
}

}  // namespace quor
