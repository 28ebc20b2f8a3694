// Reading a write-ahead log back from the file (layout in wal_format.h). Every
// field read from a log page is checked before it is used, and every walk is
// bounded: each page must carry its own ID and name the page before it as its
// PrePage, so a chain that loops back ends the walk.
//
// Not thread-safe beyond File's own guarantees; used by recovery at open.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/storage/file.h"
#include "quor/core/storage/header_page.h"

namespace quor::core {

// The fields of a log's first page.
struct LogHead {
  uint64_t TxnID = 0;
  uint32_t TotalEntries = 0;
  bool Committed = false;  // the Committed byte is exactly 1
};

// Reads the first page of the log `header` names and returns its fields when it
// is the first page of that log: kind 7, its own page ID, no previous page, and
// the transaction the header's NextTxnID follows (the header that names a log is
// written by that log's commit, after its transaction began). Returns nullopt
// when the page lies past the end of the file or is not that log's first page:
// the log never reached the disk. A failing read is returned.
Result<std::optional<LogHead>> ReadLogHead(File& file, const HeaderPage& header);

// Called for each entry: the page ID (0 = the header image) and the image, its
// logged bytes followed by zeros.
using LogEntryFn = std::function<Status(uint32_t pageID, ConstPageSpan image)>;

// Reads the whole log `header` names: every page, entry and checksum must be
// sound, the chain must hold exactly TotalEntries entries and end at
// LastWALPage. Calls `onEntry` for each entry in log order as soon as it is
// verified (verify the whole log first when nothing may happen before all is
// read). Returns the log's pages in chain order. A fault in the log is an error
// wrapping ErrCorrupt that names the page and the field; a failing read or a
// failing `onEntry` is returned as it is.
Result<std::vector<uint32_t>> ReadLog(File& file, const HeaderPage& header,
                                      const LogEntryFn& onEntry);

// Walks the chain of the log `header` names from its first page as long as each
// page reads and is a log page in its place (kind 7, own ID, PrePage), without
// checking entries; returns the pages walked. For a log that may not have fully
// reached the disk.
std::vector<uint32_t> WalkLogPages(File& file, const HeaderPage& header);

}  // namespace quor::core
