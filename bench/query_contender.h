// A contender of the query comparison: one store of the driver's rows, asked the
// same questions through its secondary indexes on Age and Score. The comparison
// times each phase from outside and checks every answer against the workload
// (see query_phases.h), so a fast but wrong contender cannot win.
//
// A contender is created in a child process of its own, used by one thread, and
// destroyed there; it owns the files it makes in its directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "bench/workload.h"
#include "quor/core/base/errors.h"

namespace quor::bench {

// Called with every record an answer delivers.
using RecordSink = std::function<core::Status(const WorkloadRecord&)>;

class QueryContender {
 public:
  virtual ~QueryContender() = default;

  // Creates the store in the configured directory, inserts records 0..rows-1 of
  // the workload and commits them.
  virtual core::Status Load(uint64_t rows) = 0;
  // Creates a secondary index over the integer column `column` ("Age" or "Score")
  // of the loaded table and commits it.
  virtual core::Status CreateIndex(std::string_view column) = 0;
  // Delivers every record whose Age is `age`.
  virtual core::Status AgeEquals(int64_t age, const RecordSink& sink) = 0;
  // Delivers every record whose Score lies in [low, high].
  virtual core::Status ScoreBetween(int64_t low, int64_t high, const RecordSink& sink) = 0;
  // Delivers one record whose Age is `age`, if any.
  virtual core::Status FirstWithAge(int64_t age, const RecordSink& sink) = 0;
  // The number of records whose Age is at least `age`.
  virtual core::Result<uint64_t> CountAgeAtLeast(int64_t age) = 0;
  // Closes the store and returns the bytes its files take.
  virtual core::Result<uint64_t> Finish() = 0;
};

using QueryContenderFactory = std::unique_ptr<QueryContender> (*)(const std::filesystem::path& dir);

struct QueryContenderEntry {
  const char* Name;  // short, lower case: the report's name and the directory's
  QueryContenderFactory Make;
};

std::unique_ptr<QueryContender> MakeQuorQueryContender(const std::filesystem::path& dir);
// quor with packed rows (Options::pack_rows).
std::unique_ptr<QueryContender> MakeQuorPackedQueryContender(const std::filesystem::path& dir);
std::unique_ptr<QueryContender> MakeSqliteQueryContender(const std::filesystem::path& dir);

}  // namespace quor::bench
