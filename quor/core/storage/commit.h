// The storage side of a commit: takes the buffer pool's dirty pages, gives them a
// transaction, and makes them durable through the write-ahead log (wal.h) with an
// image of the header.
//
// A commit either becomes durable as a whole or, if it fails, leaves its pages
// dirty in the pool for the next commit to take again; its error is returned.
// After a failure past the point where the log may be on disk (a failed force
// among them), the File is in its failed state and every later commit is refused
// with ErrFileFailed until the database is reopened; the log on disk then brings
// the file to the last commit or to this one, whole.
//
// Thread-safety: the caller runs one commit at a time and keeps page writes,
// page allocations and header changes away while it runs (the threshold callback
// runs it synchronously on the writing thread; a timer must take the caller's
// lock).
#pragma once

#include "quor/core/base/errors.h"
#include "quor/core/storage/file.h"
#include "quor/core/storage/header_page.h"

namespace quor::core {

// Commits every dirty page of `file`'s pool:
//   1. refuses (ErrFileFailed) when the File is in its failed state;
//   2. collects the dirty pages; with none, succeeds without touching anything
//      (NextTxnID unchanged);
//   3. BeginTxn on `header`; logs every page, then the header image taken after
//      BeginTxn (so it carries the advanced NextTxnID), and applies them
//      (WALWriter::Commit);
//   4. on success marks the collected images clean.
// On a failure before the log reached the disk `header` is restored as it was;
// after that it keeps naming the log (the File is failed).
Status CommitDirty(File& file, HeaderPage& header);

}  // namespace quor::core
