// Compaction: copies a database file into a new one that holds the same tables,
// the same schema history and the same live indexes, with its rows packed into
// shared data pages (DBOptions::pack_rows) in key order, so that the copy takes a
// fraction of the pages of a file written a page per row.
//
// What the copy holds:
//   - every live table of the source, in directory order; dropped tables and
//     dropped indexes are left behind;
//   - every schema version of each table, numbered as in the source, with the
//     same columns in the same positions (dropped columns stay dropped); every
//     row is stored under the version it was written under;
//   - every live index, under its name, kind and fields: the indexes that store
//     rows (primary, time) are made before the rows, the others after them and
//     filled from them;
//   - the rows in the order a full scan of the source delivers them: key order,
//     time order for a table whose rows live in a time index.
// Row numbers and page numbers are new; the copy's tables count the rows copied.
//
// The source is opened read-only (so it must have no pending log) and is never
// changed. The copy commits every `commit_rows` rows, besides the commits the
// dirty-page threshold makes, and once more when it is closed.
//
// A scan delivers a row with the live columns of its version but not the
// version's number: the version is the one whose live columns are the row's, and
// where several versions have the same ones (a column dropped since), the one its
// stored row records, looked up through the primary index by the row's key (a
// time-series table without a primary index cannot be looked up so, and such a
// table is refused). The copy can only move forward through the versions (each
// move a schema change of the copy), so it needs each table's rows in
// nondecreasing version order in scan order, which is how a table whose keys grow
// with time is written. A table whose rows are not is refused (ErrCompactOrder)
// rather than copied with rows under other versions.
//
// The values of dropped columns are not copied: a scan does not deliver them, and
// the copy stores zeros there. Nothing reads them through a database; only a raw
// reader of rows (quor dump) shows them.
//
// Thread-safety: Compact opens both files itself and uses them on the calling
// thread only; it may run beside other work that does not hold either file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "quor/core/base/errors.h"
#include "quor/core/storage/os_file.h"

namespace quor::core {

// Something is at the destination of a compaction already; it is left as it is.
inline const Error ErrCompactTarget = Error::New("compaction target exists");
// A table's rows, in key order, are not in nondecreasing schema-version order.
inline const Error ErrCompactOrder =
    Error::New("rows out of schema-version order cannot keep their versions in a copy");

// Rows copied between two commits of the copy when the caller does not say.
inline constexpr uint64_t DefaultCompactCommitRows = 10000;

// Where a compaction stands, as its progress callback sees it.
struct CompactProgress {
  std::string table;         // the table being copied
  uint64_t table_rows = 0;   // its rows copied so far
  uint64_t table_total = 0;  // its row count in the source
  uint64_t rows = 0;         // rows copied so far, all tables
  uint64_t total = 0;        // the source's row count, all tables
};

struct CompactOptions {
  // The file system of both files; the operating system's when null. Must outlive
  // the call.
  FileSystem* file_system = nullptr;
  // The copy commits after every `commit_rows` rows; 0: only at the dirty-page
  // threshold and at the end.
  uint64_t commit_rows = DefaultCompactCommitRows;
  // Called after every commit of the copy and at the end of each table, on the
  // calling thread; may be empty.
  std::function<void(const CompactProgress&)> progress;
};

// What a compaction copied.
struct CompactStats {
  uint64_t tables = 0;
  uint64_t rows = 0;
  uint64_t indexes = 0;   // live indexes made in the copy
  uint64_t versions = 0;  // schema versions made in the copy, all tables
  uint64_t commits = 0;   // commits asked for by commit_rows (and the last)
};

// Copies the database `src` into the new file `dst` (see above), which it creates
// exclusively (DBOptions::create_new). Fails when anything is at `dst` already,
// whether it can be read or not, and leaves it as it is (ErrCompactTarget). Fails
// when `src` cannot be opened read-only, when a table cannot be reproduced
// (ErrCompactOrder, or a schema history that no sequence of column changes made),
// and on any read, write or commit error of the copy; on every such failure the
// file this call created is removed, and only that one. A cut of the copy's
// file that fails at the close is no failure (the copy is complete, only longer).
// The errors name the step and, where there is one, the table.
Result<CompactStats> Compact(const std::string& src, const std::string& dst,
                             const CompactOptions& options);

}  // namespace quor::core
