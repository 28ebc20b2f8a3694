#include "quor/db.h"

#include <utility>

namespace quor {

Result<DB> DB::Open(const std::string& path) { return Open(path, core::DBOptions{}); }

Result<DB> DB::Open(const std::string& path, const core::DBOptions& options) {
  Result<std::unique_ptr<core::DB>> db = core::DB::Open(path, options);
  if (!db.ok()) return Error::Wrapf(db.error(), "quor: open %s: ", path.c_str());
  return DB(std::move(*db));
}

Status DB::Close() { return coreDB->Close(); }

Status DB::Commit() { return coreDB->Commit(); }

void DB::DebugDBState() { coreDB->DebugDBState(); }

void DB::SetAutoCommitDelay(std::chrono::nanoseconds delay) { coreDB->SetAutoCommitDelay(delay); }

}  // namespace quor
