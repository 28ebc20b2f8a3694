// Test support: a typed database on an in-memory file system, with verbs to open,
// reopen and use tables in a few lines.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/check/check.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/test_db.h"
#include "quor/db.h"
#include "quor/table.h"

namespace quor::testing {

// The options of a database on `fs` committing at `threshold` dirty pages, with a
// buffer pool sized for small tests (core::testing::OnFileSystem).
inline Options OptionsOn(FileSystem& fs, int threshold = DefaultDirtyThreshold) {
  const core::DBOptions engine = core::testing::OnFileSystem(fs, threshold);
  return Options{.file_system = engine.file_system,
                 .dirty_threshold = engine.dirty_threshold,
                 .buffer_pool_capacity = engine.buffer_pool_capacity};
}

// The value of `result`; a failed result fails the test and gives T{}.
template <class T>
T Must(Result<T> result) {
  EXPECT_QUOR_OK(result);
  return result.ok() ? std::move(*result) : T{};
}

class TypedDbTest : public ::testing::Test {
 protected:
  static constexpr char kPath[] = "typed.db";

  void SetUp() override { ASSERT_TRUE(Open()); }

  // Every test ends with the file closed and checked: the integrity check must
  // find no problem in what the test left. A test that damages the file on
  // purpose sets check_at_teardown_ to false.
  void TearDown() override {
    if (db_) {
      // A test may have closed the database already; the close then only says so.
      static_cast<void>(db_->Close());
      db_.reset();
    }
    if (check_at_teardown_ && !::testing::Test::HasFatalFailure()) ExpectSoundFile();
  }

  // Runs the integrity check over the file (the database must be closed) and
  // fails the test for every problem it reports.
  void ExpectSoundFile() {
    if (!fs_.Exists(kPath)) return;
    core::CheckOptions options;
    options.file_system = &fs_;
    Result<core::CheckReport> report = core::CheckDatabase(kPath, options);
    ASSERT_QUOR_OK(report);
    EXPECT_TRUE(report->problems.empty()) << core::FormatCheckReport(*report);
  }

  // Opens the database file; whether it opened (a failure also fails the test).
  bool Open() {
    Options options = OptionsOn(fs_);
    options.pack_rows = pack_rows_;
    Result<DB> db = DB::Open(kPath, options);
    EXPECT_QUOR_OK(db);
    if (db.ok()) db_.emplace(std::move(*db));
    return db.ok();
  }
  // Closes the database (expecting success) and opens the file again.
  bool Reopen() {
    Status closed = db_->Close();
    EXPECT_QUOR_OK(closed);
    db_.reset();
    return closed.ok() && Open();
  }
  DB& db() { return *db_; }

  // The typed table `name` for T; nullopt (and a failed test) on an error.
  template <DescribedRecord T>
  std::optional<Table<T>> Use(std::string_view name) {
    Result<Table<T>> table = UseTable<T>(*db_, name);
    EXPECT_QUOR_OK(table);
    if (!table.ok()) return std::nullopt;
    return std::move(*table);
  }

  core::testing::MemFileSystem fs_;
  std::optional<DB> db_;
  // Whether Open packs rows (Options::pack_rows); a fixture that wants them sets
  // it in its constructor, before SetUp opens the file.
  bool pack_rows_ = false;
  // Whether TearDown runs the integrity check over the file.
  bool check_at_teardown_ = true;
};

}  // namespace quor::testing
