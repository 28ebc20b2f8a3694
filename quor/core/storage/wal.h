// The write-ahead log writer: makes one commit's page images durable through a
// log (layout in wal_format.h) so that a crash at any moment leaves either the
// whole commit or none of it.
//
// Commit, in this order:
//   1. Write the log pages (a run taken from the end of the file, chained in
//      memory, each page written once) and the header naming the log.  Force.
//   2. Mark the log committed: from here recovery replays it.             Force.
//   3. Write every image in place, in page order, one write per run of
//      consecutive pages.                                                   Force.
//   4. Release the log: the header no longer names it and NextFreePage takes
//      its run back, in one header write.                                  Force.
// The last force keeps the next log, which reuses the same pages, from
// overwriting this one while a header naming it could still be the one on disk.
// Before step 1 the log's run, and the pages handed out since the last commit
// below it, pass the File's tail guard (File::CheckTail): a log never overwrites a
// page in use because the header's NextFreePage was damaged.
//
// Failures. A failure in step 1 undoes the writer's changes to the in-memory
// header: the file does not rely on them, and a retried commit starts over. A
// failure after the log may have reached the disk puts the File in its failed
// state (File::MarkFailed), leaving the in-memory header naming the log so that
// no later header write hides it; the next open replays or drops it. What Commit
// reports follows the commit mark:
//   - a failure before the mark is written (step 1 or its force): an error; the
//     next open drops the log, so the commit is absent;
//   - a failure writing or forcing the mark: ErrCommitInDoubt; the next open
//     finds the commit whole or not at all;
//   - a failure once the mark is forced (steps 3 and 4): success, since the next
//     open replays the log; the failure stays the File's failure, so every later
//     commit is refused until the file is reopened.
//
// Thread-safety: a writer is used by one thread; the caller keeps every other
// user of the header and the file's write paths away while Commit runs.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/pool/buffer_pool.h"
#include "quor/core/storage/file.h"
#include "quor/core/storage/header_page.h"

namespace quor::core {

class WALWriter {
 public:
  // A writer for transaction `txnID` on `file`, changing `header` (both must
  // outlive the writer). Entries start with room for 16.
  WALWriter(uint64_t txnID, File& file, HeaderPage& header);

  // Adds the image of page `pageID` (0: the header image), shared, not copied.
  // Recording a page again replaces its image in place, so every page occurs
  // once, at the position of its first recording. The image must be exactly
  // 16384 bytes.
  Status RecordPage(uint32_t pageID, pool::PageImage data);
  // The same with a copy of `data`.
  Status RecordPage(uint32_t pageID, std::span<const uint8_t> data);

  // Logs and applies the recorded images (the steps above); succeeds at once
  // without entries. On success, the commit is durable and the entries are
  // dropped; when File::Failure() is then set, some images may not be in place
  // yet (the log on disk holds them until the next open).
  Status Commit();

  // Step 1: allocates the log's run, writes its pages and the header naming it.
  // The header written is the File's settled header (the in-memory one when there
  // is none) with the log's bounds, NextFreePage past the log and this
  // transaction's NextTxnID; everything else the commit changes in the header
  // reaches the disk through the log's header image. Returns the log's pages in
  // chain order. No force.
  Result<std::vector<uint32_t>> writeWALPages();
  // Step 2's write: the first log page again, with Committed set. No force.
  Status markCommitted(uint32_t firstPageID);

  size_t EntryCount() const { return entries.size(); }

 private:
  struct walEntry {
    uint32_t pageID;
    pool::PageImage data;
  };

  uint32_t logPageCount() const;
  // The header that names the log on disk (see writeWALPages).
  HeaderPage namingHeader() const;
  Status writeImagesInPlace();
  Status failAfterLogged(const Error& err);
  // A failure after the commit mark was forced: kept as the File's failure; the
  // commit itself succeeded.
  Status keepAfterCommitted(const Error& err);

  uint64_t txnID;
  std::vector<walEntry> entries;
  std::unordered_map<uint32_t, size_t> position;  // page ID -> index in entries
  File& file;
  HeaderPage& header;
  PageBuf firstPage{};  // the first log page as written by writeWALPages
};

}  // namespace quor::core
