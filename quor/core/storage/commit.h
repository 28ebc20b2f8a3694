// The storage side of a commit: takes the buffer pool's dirty pages, gives them a
// transaction, and makes them durable through the write-ahead log (wal.h) with an
// image of the header.
//
// What a commit returns is what the next open finds:
//   - success: the commit is durable. If writing its pages in place failed after
//     the commit mark was forced, the File keeps that failure (File::Failure) and
//     refuses every later commit with ErrFileFailed until the database is
//     reopened, when the log puts the pages in place; until then the pool keeps
//     the committed images dirty, so reads still see them;
//   - ErrCommitInDoubt: the write or force of the commit mark failed; the next
//     open finds the commit whole or not at all. The File is failed;
//   - any other error: the commit did not happen. Its pages stay dirty in the
//     pool for the next commit; after a failed force of the log the File is
//     failed and refuses commits until the database is reopened, which drops the
//     log.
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
//   4. on success marks the collected images clean, unless the File failed
//      after the commit mark (their images may not be in place yet).
// On a failure before the log reached the disk `header` is restored as it was;
// after that it keeps naming the log (the File is failed).
Status CommitDirty(File& file, HeaderPage& header);

}  // namespace quor::core
