#include "quor/core/storage/wal_recovery.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/page/layout.h"
#include "quor/core/storage/wal_reader.h"
#include "quor/core/util/bytes.h"

namespace quor::core {
namespace {

Status writeHeaderForced(File& file, const HeaderPage& header) {
  QUOR_RETURN_IF_ERROR(file.WriteHeader(header));
  return file.sync();
}

// Whether `pages` is the run first, first + 1, ... ending just below NextFreePage.
bool isTailRun(const HeaderPage& header, std::span<const uint32_t> pages) {
  if (pages.empty()) return false;
  for (size_t i = 1; i < pages.size(); ++i) {
    if (pages[i] != pages[0] + i) return false;
  }
  return uint64_t{pages.back()} + 1 == header.NextFreePage;
}

// Whether the header's log bounds are the run just below NextFreePage. The writer
// places every log there, and a header naming a log is written only while the log
// is that run, so the run holds the log's pages and nothing else.
bool namesTailRun(const HeaderPage& header) {
  return header.FirstWALPage <= header.LastWALPage &&
         uint64_t{header.LastWALPage} + 1 == header.NextFreePage;
}

// Replays a committed log: verifies all of it, then writes every page image in
// place, then forces. The log's header image, when it has one, becomes `header`,
// keeping the log's bounds and run from the header that names it (the header on
// disk holds the state before the commit). Returns the log's pages.
Result<std::vector<uint32_t>> replayCommitted(File& file, HeaderPage& header) {
  std::optional<HeaderPage> logged;
  auto verifyOnly = [&logged](uint32_t pageID, ConstPageSpan image) {
    if (pageID == NoPage) logged = HeaderPage::Decode(image.first<HeaderPage::Size>());
    return OkStatus();
  };
  Result<std::vector<uint32_t>> pages = ReadLog(file, header, verifyOnly);
  if (!pages.ok()) return pages.error();
  if (logged) {
    Status valid = ValidateHeader(*logged);
    if (!valid.ok()) {
      return Error::Wrapf(valid.error(),
                          "recover log: header image in the log at page %u: ", header.FirstWALPage);
    }
  }
  auto writeInPlace = [&file](uint32_t pageID, ConstPageSpan image) -> Status {
    if (pageID == NoPage) return OkStatus();
    return file.writePageDisk(pageID, image);
  };
  Result<std::vector<uint32_t>> replayed = ReadLog(file, header, writeInPlace);
  if (!replayed.ok()) return Error::Wrap("replay log: ", replayed.error());
  QUOR_RETURN_IF_ERROR(file.sync());
  if (logged) {
    logged->NextFreePage = std::max(logged->NextFreePage, header.NextFreePage);
    logged->FirstWALPage = header.FirstWALPage;
    logged->LastWALPage = header.LastWALPage;
    logged->Checksummed = header.Checksummed;  // the opening's choice, not the image's
    header = *logged;
  }
  return pages;
}

// Gives back the pages a dropped commit had handed out. They lie just below its
// log, past the NextFreePage of the last commit, and were to be written in place
// only once the log was marked committed; so the disk holds there what it held
// before they were handed out: nothing, zeros or a released log's page. Lowers
// NextFreePage past every such page that is not on the free list and stops at the
// first other page, which is in use (or at the table directory's first page).
// Reclaiming nothing is safe, so a page that cannot be read stops it.
void reclaimUnwritten(File& file, HeaderPage& header) {
  std::set<uint32_t> free_pages;
  Status listed = ValidateFreeList(header, [&](uint32_t id, PageSpan page) {
    free_pages.insert(id);
    return file.readPageDisk(id, page);
  });
  Result<uint64_t> size = file.Size();
  if (!listed.ok() || !size.ok()) return;
  PageBuf page;
  while (header.NextFreePage > FirstAllocatedPage + 1 &&
         header.NextFreePage - 1 > header.TablePage) {
    const uint32_t id = header.NextFreePage - 1;
    if (free_pages.count(id) != 0) return;
    // A page the file ends inside is what a torn write of a log left.
    if (PageOffset(id) + PageSize <= *size) {
      if (!file.readPageDisk(id, page).ok()) return;
      if (!util::AllZero(page) && PageTypeOf(page) != WALIndex) return;
    }
    --header.NextFreePage;
  }
}

}  // namespace

Status recoverHeader(File& file, HeaderPage& header) {
  header.FirstWALPage = NoPage;
  header.LastWALPage = NoPage;
  return writeHeaderForced(file, header);
}

Status releaseLog(File& file, HeaderPage& header, std::span<const uint32_t> logPages) {
  if (logPages.empty()) return recoverHeader(file, header);
  if (isTailRun(header, logPages)) {
    header.NextFreePage = logPages.front();
    return recoverHeader(file, header);
  }
  QUOR_RETURN_IF_ERROR(recoverHeader(file, header));
  auto saveDirect = [&file](uint32_t id, ConstPageSpan page) {
    return file.WritePageDirect(id, page);
  };
  HeaderPage released = header;
  for (uint32_t id : logPages) QUOR_RETURN_IF_ERROR(released.recyclePage(id, saveDirect));
  QUOR_RETURN_IF_ERROR(file.sync());
  header = released;
  return writeHeaderForced(file, header);
}

namespace {

// Drops a log that is not replayed. A log in the tail run is given back whole by
// lowering NextFreePage, however much of it reached the disk. Any other log is
// released page by page as far as its chain can be walked when `walkable` (the
// first page is this log's), else only forgotten: pages that cannot be proven to
// be the log's are never put on the free list.
Status dropLog(File& file, HeaderPage& header, bool walkable) {
  if (namesTailRun(header)) {
    header.NextFreePage = header.FirstWALPage;
    reclaimUnwritten(file, header);
    return recoverHeader(file, header);
  }
  if (!walkable) return recoverHeader(file, header);
  std::vector<uint32_t> pages = WalkLogPages(file, header);
  return releaseLog(file, header, pages);
}

// Replays or drops the log the header names.
Status settleLog(File& file, HeaderPage& header) {
  if (header.FirstWALPage == NoPage) return OkStatus();
  if (!header.IsAllocated(header.FirstWALPage) || !header.IsAllocated(header.LastWALPage)) {
    return Error::Wrapf(ErrCorrupt,
                        "recover log: header names log pages %u..%u outside the allocated "
                        "pages (next free page %u): ",
                        header.FirstWALPage, header.LastWALPage, header.NextFreePage);
  }
  Result<uint64_t> size = file.Size();
  if (!size.ok()) return Error::Wrap("recover log: ", size.error());
  // A first page past the end of the file: the log never reached the disk.
  if (PageOffset(header.FirstWALPage) + PageSize > *size) return dropLog(file, header, false);
  Result<std::optional<LogHead>> head = ReadLogHead(file, header);
  if (!head.ok()) return Error::Wrap("recover log: ", head.error());
  // A first page that is not this log's: the log's own first page never reached it.
  if (!head->has_value()) return dropLog(file, header, false);
  if (!(*head)->Committed) return dropLog(file, header, true);
  Result<std::vector<uint32_t>> pages = replayCommitted(file, header);
  if (!pages.ok()) return Error::Wrap("recover log: ", pages.error());
  return releaseLog(file, header, *pages);
}

}  // namespace

Status RecoverWAL(File& file, HeaderPage& header) {
  QUOR_RETURN_IF_ERROR(settleLog(file, header));
  QUOR_RETURN_IF_ERROR(ValidateFreeList(
      header, [&file](uint32_t id, PageSpan page) { return file.readPageDisk(id, page); }));
  return file.GuardTail(header.NextFreePage);
}

}  // namespace quor::core
