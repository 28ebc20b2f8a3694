// One quor database file in a contender's directory with one typed table, as
// the comparisons' quor contenders keep it: opened with the auto-commit timer
// off, so that only the workload's own commits write, then closed and measured.
// Used by one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "quor/quor.h"

namespace quor::bench {

template <typename R>
class QuorStore {
 public:
  QuorStore(const std::filesystem::path& dir, Options options)
      : path_((dir / "quor.db").string()), options_(options) {}

  // Opens (creating it) the file quor.db and its table `name` of records R.
  core::Status Open(const char* name) {
    Result<DB> db = DB::Open(path_, options_);
    if (!db.ok()) return db.error();
    db_.emplace(std::move(*db));
    QUOR_RETURN_IF_ERROR(db_->SetAutoCommitDelay(std::chrono::nanoseconds(0)));
    Result<Table<R>> table = UseTable<R>(*db_, name);
    if (!table.ok()) return table.error();
    table_.emplace(std::move(*table));
    return core::OkStatus();
  }

  // The open database and table; Open must have succeeded.
  DB& Db() { return *db_; }
  Table<R>& Records() { return *table_; }

  // Closes the store, if open, and returns the bytes its file takes.
  core::Result<uint64_t> Finish() {
    table_.reset();
    if (db_) {
      core::Status closed = db_->Close();
      db_.reset();
      QUOR_RETURN_IF_ERROR(closed);
    }
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path_, ec);
    if (ec) return core::Error::Format("quor: size of %s: %s", path_.c_str(), ec.message().c_str());
    return size;
  }

 private:
  std::string path_;
  Options options_;
  std::optional<DB> db_;
  std::optional<Table<R>> table_;
};

}  // namespace quor::bench
