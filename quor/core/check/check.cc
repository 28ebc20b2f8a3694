#include "quor/core/check/check.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <optional>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/check/check_catalog.h"
#include "quor/core/check/check_context.h"
#include "quor/core/check/overlay_file.h"
#include "quor/core/storage/file.h"
#include "quor/core/storage/header_page.h"
#include "quor/core/storage/wal_reader.h"
#include "quor/core/storage/wal_recovery.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

using check::CheckContext;
using check::Claim;
using check::OwnerID;

constexpr const char* HeaderStructure = "header";
constexpr const char* LogStructure = "log";

void headerProblem(CheckReport& report, std::string message) {
  report.problems.push_back(CheckProblem{0, HeaderStructure, std::move(message)});
}

// The fields without which nothing else can be read: false when the file is not
// a database this engine can read.
bool checkIdentity(const HeaderPage& h, CheckReport& report) {
  if (h.Magic != std::array<uint8_t, 4>{'Q', 'U', 'O', 'R'}) {
    headerProblem(report, util::Format("Magic %02x %02x %02x %02x is not \"QUOR\"", h.Magic[0],
                                       h.Magic[1], h.Magic[2], h.Magic[3]));
    return false;
  }
  if (h.Version != Version) {
    headerProblem(report, util::Format("Version %u, this engine reads %u", h.Version, Version));
    return false;
  }
  if (h.PageSize != PageSize) {
    headerProblem(report, util::Format("PageSize %u, not %u", h.PageSize, PageSize));
    return false;
  }
  if (h.NextFreePage < FirstAllocatedPage) {
    headerProblem(report,
                  util::Format("NextFreePage %u is below %u", h.NextFreePage, FirstAllocatedPage));
    return false;
  }
  return true;
}

// The page fields of the header: 0 or an allocated page; the log bounds in pairs.
void checkPageFields(const HeaderPage& h, CheckReport& report) {
  struct Field {
    const char* name;
    uint32_t value;
  } fields[] = {{"TablePage", h.TablePage},
                {"FreePageStart", h.FreePageStart},
                {"FirstWALPage", h.FirstWALPage},
                {"LastWALPage", h.LastWALPage}};
  for (const Field& f : fields) {
    if (f.value != NoPage && !h.IsAllocated(f.value)) {
      headerProblem(report, util::Format("%s %u is not an allocated page (NextFreePage %u)", f.name,
                                         f.value, h.NextFreePage));
    }
  }
  if ((h.FirstWALPage == NoPage) != (h.LastWALPage == NoPage)) {
    headerProblem(report, util::Format("FirstWALPage %u and LastWALPage %u: one names a log, "
                                       "the other none",
                                       h.FirstWALPage, h.LastWALPage));
  }
}

// Settles a pending log as the next open would, into the overlay. Returns the
// header as recovery leaves it, or the header as read when recovery would refuse
// the log (reported). Fails only on an I/O error.
Result<HeaderPage> settleLog(File& file, const HeaderPage& header, CheckReport& report) {
  if (header.FirstWALPage == NoPage) return header;
  Result<std::optional<LogHead>> head = ReadLogHead(file, header);
  const bool committed = head.ok() && head->has_value() && (*head)->Committed;
  HeaderPage recovered = header;
  Status settled = RecoverWAL(file, recovered);
  if (recovered.FirstWALPage != NoPage) {
    // Recovery stopped before it let go of the log: the next open fails.
    report.log = CheckLogState::Unrecovered;
    const std::string why =
        settled.ok() ? std::string("no reason given") : settled.error().Message();
    report.problems.push_back(CheckProblem{header.FirstWALPage, LogStructure,
                                           "the next open cannot settle the log: " + why});
    return header;
  }
  // A free list that fails recovery's check is reported by the free list check.
  if (committed) {
    report.log = CheckLogState::Replayed;
    report.notes.push_back(util::Format(
        "a committed log (pages %u to %u) is pending: the file was checked as it is after "
        "its replay, which the next open performs",
        header.FirstWALPage, header.LastWALPage));
  } else {
    report.log = CheckLogState::Dropped;
    report.notes.push_back(util::Format(
        "an uncommitted log (pages %u to %u) is pending: the next open drops it, and the file "
        "was checked without it",
        header.FirstWALPage, header.LastWALPage));
  }
  return recovered;
}

// Claims the pages of a log recovery would refuse, so that they are not leaked.
void claimLogPages(CheckContext& ctx, File& file) {
  const OwnerID owner = ctx.NewOwner("pending log");
  uint32_t from = 0;
  for (uint32_t id : WalkLogPages(file, ctx.Header())) {
    if (ctx.ClaimPage(id, owner, from) != Claim::New) break;
    from = id;
  }
}

// The free list: links inside the allocated pages, no page twice, as many pages
// as FreePageCount, every free page zero behind its link.
void checkFreeList(CheckContext& ctx) {
  const std::string structure = "free list";
  const OwnerID owner = ctx.NewOwner(structure);
  const HeaderPage& h = ctx.Header();
  uint64_t pages = 0;
  uint32_t from = 0;
  for (uint32_t id = h.FreePageStart; id != NoPage;) {
    if (ctx.ClaimPage(id, owner, from) != Claim::New) break;
    ++pages;
    std::unique_ptr<PageBuf> page = ctx.Read(id, structure);
    if (page == nullptr) break;
    auto data = std::find_if(page->begin() + 4, page->end(), [](uint8_t b) { return b != 0; });
    if (data != page->end()) {
      ctx.Problem(id, structure,
                  util::Format("a free page holds data: byte %td behind its link is not zero",
                               data - page->begin()));
    }
    from = id;
    id = util::LoadBE32(page->data());
  }
  if (pages != h.FreePageCount) {
    ctx.Problem(0, HeaderStructure,
                util::Format("FreePageCount %u, but the free list holds %" PRIu64 " pages",
                             h.FreePageCount, pages));
  }
}

// Whether the first directory page never reached the file: past its end, or all
// zeros. The next open makes it again, empty, which is sound only while the header
// counts no table.
bool directoryPageMissing(File& file, const HeaderPage& h, uint64_t size) {
  if (h.TablePage == NoPage || !h.IsAllocated(h.TablePage)) return false;
  if (PageOffset(h.TablePage) + PageSize > size) return true;
  PageBuf page;
  if (!file.ReadPage(h.TablePage, page).ok()) return false;
  return std::all_of(page.begin(), page.end(), [](uint8_t b) { return b == 0; });
}

// Every allocated page in the file must belong to a structure or be free.
void reportLeaks(CheckContext& ctx) {
  const uint32_t limit = ctx.PageLimit();
  for (uint32_t id = FirstAllocatedPage; id < limit;) {
    if (ctx.OwnerOf(id) != 0) {
      ++id;
      continue;
    }
    uint32_t end = id;
    while (end < limit && ctx.OwnerOf(end) == 0) ++end;
    std::string message =
        end - id == 1 ? std::string("leaked: neither reachable from any structure nor free")
                      : util::Format(
                            "leaked: pages %u to %u (%u pages) are neither reachable from any "
                            "structure nor free",
                            id, end - 1, end - id);
    ctx.Problem(id, "pages", std::move(message), CheckSeverity::Warning);
    id = end;
  }
}

// `raw` is the file under `file`, for reading a header whose checksum fails.
Status checkFile(File& file, OsFile& raw, const CheckOptions& options, CheckReport& report) {
  Result<uint64_t> size = file.Size();
  if (!size.ok()) return size.error();
  if (*size < HeaderPage::Size) {
    headerProblem(report,
                  util::Format("the file is %" PRIu64 " bytes, shorter than its header", *size));
    return OkStatus();
  }
  Result<bool> blank = file.BlankHeaderArea(*size);
  if (!blank.ok()) return blank.error();
  if (*blank) {
    headerProblem(report, "the header area is blank: no database was ever written here");
    return OkStatus();
  }
  Result<HeaderPage> read = file.ReadHeader();
  if (!read.ok() && Is(read.error(), ErrCorrupt)) {
    // The checksum does not match: a foreign file is reported as one, any other
    // header as damaged.
    std::array<uint8_t, HeaderPage::Size> image;
    QUOR_RETURN_IF_ERROR(raw.ReadAt(0, image));
    if (checkIdentity(HeaderPage::Decode(image), report)) {
      headerProblem(report, read.error().Message());
    }
    return OkStatus();
  }
  if (!read.ok()) return read.error();
  if (!checkIdentity(*read, report)) return OkStatus();
  checkPageFields(*read, report);

  Result<HeaderPage> header = settleLog(file, *read, report);
  if (!header.ok()) return header.error();
  size = file.Size();  // replay may have grown the file
  if (!size.ok()) return size.error();
  const HeaderPage& h = *header;

  CheckContext ctx(file, h, *size, options, report);
  const bool directory_missing = directoryPageMissing(file, h, *size);
  const uint64_t file_pages = *size > PageSize4K ? (*size - PageSize4K) / PageSize : 0;
  // Every allocated page lies in the file: the allocations a commit made reach
  // it with that commit. Only a first directory page that never reached the file
  // may be missing, and the next open makes it again.
  const uint64_t last_needed = directory_missing && h.TablePage == h.NextFreePage - 1
                                   ? h.NextFreePage - 2
                                   : h.NextFreePage - 1;
  // Page 1 is never used, so a file may end before it.
  if (last_needed >= FirstAllocatedPage && last_needed > file_pages) {
    ctx.Problem(0, HeaderStructure,
                util::Format("NextFreePage %u, but the file ends after page %" PRIu64,
                             h.NextFreePage, file_pages));
  }
  if (report.log == CheckLogState::Unrecovered) claimLogPages(ctx, file);
  checkFreeList(ctx);
  if (directory_missing) {
    if (h.TableCount != 0) {
      ctx.Problem(h.TablePage, "table directory",
                  util::Format("the first directory page is blank or missing, but the header "
                               "counts %u tables",
                               h.TableCount));
    } else {
      ctx.Note("the first directory page never reached the file; the next open makes it again");
    }
    if (ctx.Readable(h.TablePage)) ctx.ClaimPage(h.TablePage, ctx.NewOwner("table directory"), 0);
  } else {
    check::CheckDirectory(ctx);
  }
  if (ctx.UnknownPages()) {
    ctx.Note("unreached pages were not reported as leaked");
  } else {
    reportLeaks(ctx);
  }
  ctx.ReportProgress(true);
  return OkStatus();
}

}  // namespace

Result<CheckReport> CheckDatabase(const std::string& path, const CheckOptions& options) {
  FileSystem& fs = options.file_system != nullptr ? *options.file_system : DefaultFileSystem();
  Result<std::unique_ptr<OsFile>> base = fs.OpenReadOnly(path);
  if (!base.ok()) return Error::Wrapf(base.error(), "check %s: ", path.c_str());
  // Every write the check makes (a log's replay) lands in the overlay only.
  auto overlay = std::make_unique<OverlayFile>(std::move(*base));
  OsFile& raw = *overlay;
  File file(std::move(overlay));
  if (options.lock) {
    Status locked = file.Lock();
    if (!locked.ok()) {
      static_cast<void>(file.Close());
      return Error::Wrapf(locked.error(), "check %s: ", path.c_str());
    }
  }
  CheckReport report;
  Status checked = checkFile(file, raw, options, report);
  static_cast<void>(file.Close());
  if (!checked.ok()) return Error::Wrapf(checked.error(), "check %s: ", path.c_str());
  return report;
}

}  // namespace quor::core
