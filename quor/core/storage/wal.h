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
//
// Failures. A failure in step 1 undoes the writer's changes to the in-memory
// header: the file does not rely on them, and a retried commit starts over. A
// failure after the log reached stable storage puts the File in its failed
// state (File::MarkFailed), leaving the in-memory header naming the log so that
// no later header write hides it; the next open replays or drops it.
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
  // without entries. On success the entries are dropped.
  Status Commit();

  // Step 1: allocates the log's run, writes its pages and the header naming it.
  // Returns the log's pages in chain order. No force.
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
  Status writeImagesInPlace();
  Status failAfterLogged(const Error& err);

  uint64_t txnID;
  std::vector<walEntry> entries;
  std::unordered_map<uint32_t, size_t> position;  // page ID -> index in entries
  File& file;
  HeaderPage& header;
  PageBuf firstPage{};  // the first log page as written by writeWALPages
};

}  // namespace quor::core
