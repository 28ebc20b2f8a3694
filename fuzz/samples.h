// Small valid database files, made by the engine on an in-memory file system: the
// seeds of the fuzz corpus (make_corpus.cc) and the files the log target damages.
// Each is cut behind its last allocated page. The same on every run but for the
// times the header (and a logged header image) records.
#pragma once

#include <string>
#include <vector>

#include "quor/core/util/bytes.h"

namespace quor::fuzz {

struct SampleFile {
  std::string name;  // a short name for the corpus file
  core::util::Bytes bytes;
};

// Databases whose last commit is settled: empty, one small table, tables with a
// secondary index and three schema versions, a schema that needs overflow pages,
// and a table written with page checksums.
std::vector<SampleFile> SettledDatabases();

// A time series: rows of repeated and out-of-order times in several time-ordered
// data pages under a time index, with a composite and a secondary index over
// their values.
SampleFile TimeSeriesDatabase();

// The kinds of pending log a database can be left with.
enum class PendingLog {
  Committed,    // the commit mark reached the disk, the pages in place did not
  Uncommitted,  // the log reached the disk, the commit mark did not
  LargeImage,   // committed, with an image that continues on the next log page
  Checksums,    // committed, written with page checksums
};

// A database with a table of rows in a settled commit and a second commit left as
// a pending log of kind `kind` (a crash in the middle of that commit).
core::util::Bytes PendingLogDatabase(PendingLog kind);

// The page number where a file's pending log begins (the header's FirstWALPage).
uint32_t FirstLogPage(const core::util::Bytes& file);

}  // namespace quor::fuzz
