// Settling a pending write-ahead log when a database opens, and giving a log's
// pages back once it is no longer needed (after recovery, and at the end of every
// commit).
//
// Recovery decides from the log's first page:
//   - no log named: nothing to do;
//   - the first page lies past the end of the file or is not that log's first
//     page (the log never reached the disk): the log is dropped;
//   - a log that is not committed: nothing of it was applied; it is dropped;
//   - a committed log: it is read back whole and every entry verified first (a
//     fault fails the open with ErrCorrupt and changes nothing), then every page
//     image is written in place again (replaying twice is harmless), the file is
//     forced, and the log is released.
// A dropped log whose bounds are the run just below NextFreePage (where the
// writer places every log) gives that whole run back by lowering NextFreePage,
// however much of the log reached the disk; elsewhere the pages of an
// uncommitted log's chain go onto the free list, and a log whose first page is
// not its own is only forgotten.
// The header image a log carries is verified but not written: the header that
// names the log is at least as new as that image.
//
// Once the log is settled, recovery checks the free list (ValidateFreeList), so
// that an open fails with ErrCorrupt on a list that loops or leaves the file
// instead of letting the allocator hand a page out twice, and arms the File's
// tail guard (File::GuardTail) from NextFreePage.
//
// Thread-safety: run by the thread that opens the database, before any other
// use of the file and the header.
#pragma once

#include <cstdint>
#include <span>

#include "quor/core/base/errors.h"
#include "quor/core/storage/file.h"
#include "quor/core/storage/header_page.h"

namespace quor::core {

// Settles the log `header` names (see above), changing `header` (the in-memory
// header read at open) and writing and forcing it, then validates the free list
// and arms the tail guard. On success the header names no log and its free list
// is sound. A read error of
// the log, a corrupt committed log, or a failing write or force is returned, and
// the header on disk still names the log; a free list that fails its check is
// returned (ErrCorrupt, or the read's error) after the log was settled.
Status RecoverWAL(File& file, HeaderPage& header);

// Ends recovery of a log that needs no release: the header names no log any more;
// writes it and forces it.
Status recoverHeader(File& file, HeaderPage& header);

// Gives the pages of a log that no longer matters back, and clears the header's
// log fields; `logPages` are the log's pages in chain order. A log that is the
// run of pages just below NextFreePage (as the writer places every log) is
// released by one header write that also lowers NextFreePage, then forced. Any
// other log is released page by page onto the free list: first the header stops
// naming the log (forced), then each page becomes a free page (forced), then the
// header takes them onto the list (forced), so that no crash leaves the header
// naming a half-overwritten log or listing a page that is not yet a free page (a
// crash in between only leaks pages).
Status releaseLog(File& file, HeaderPage& header, std::span<const uint32_t> logPages);

}  // namespace quor::core
