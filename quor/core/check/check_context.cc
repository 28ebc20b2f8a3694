/*
 * Keeps a table with one owner slot per page, so that a page named by two structures, or met twice
 * in one walk, shows up as a problem. A structure takes an ID first and then claims the pages it
 * reaches; a new claim marks the slot and advances the progress count. Reading a page is a
 * separate step that does not look at ownership. Failures of both kinds go to the report, which is
 * held by reference and must outlive the context, as must the options.
 */
#include "quor/core/check/check_context.h"

#include <algorithm>

#include "quor/core/util/format.h"

namespace quor::core::check {
namespace {

// Progress is reported about this many times over a check, and at most once
// every MinProgressStep pages.
constexpr uint64_t ProgressReports = 128;
constexpr uint64_t MinProgressStep = 64;

}  // namespace

// The guard keeps the unsigned subtraction from wrapping for a file no longer than PageSize4K, and
// the division drops a partial page at the end. owners_ starts with one blank name so that ID 0
// can mean no owner.
CheckContext::CheckContext(File& file, const HeaderPage& header, uint64_t file_size,
                           const CheckOptions& options, CheckReport& report)
    : file_(file),
      header_(header),
      file_pages_(file_size > PageSize4K ? (file_size - PageSize4K) / PageSize : 0),
      options_(options),
      report_(report),
      owners_(1) {
  // Pages past the end of the file can be named but never read or owned, so the
  // table stops at the file's end whatever NextFreePage claims.
  uint64_t limit = std::min<uint64_t>(header.NextFreePage, file_pages_ + 1);
  // With 10 whole pages and NextFreePage 50, the limit is 11 and the last slot is page 10.
  page_owner_.assign(std::max<uint64_t>(limit, FirstAllocatedPage), 0);
  report_.pages_total =
      header.NextFreePage > FirstAllocatedPage ? header.NextFreePage - FirstAllocatedPage : 0;
  // A total of 128000 pages gives a step of 1000, while 640 gives 5 and is raised to 64. The floor
  // also keeps the step above zero, since ClaimPage divides by it.
  progress_step_ = std::max(MinProgressStep, report_.pages_total / ProgressReports);
}

void CheckContext::Problem(uint32_t page, std::string_view structure, std::string message,
                           CheckSeverity severity) {
  // Past the cap a problem is still counted, so ok() turns false even when max_problems is 0.
  if (report_.problems.size() >= options_.max_problems) {
    ++report_.problems_not_listed;
    return;
  }
  report_.problems.push_back(
      CheckProblem{page, std::string(structure), std::move(message), severity});
}

OwnerID CheckContext::NewOwner(std::string name) {
  owners_.push_back(std::move(name));
  return static_cast<OwnerID>(owners_.size() - 1);
}

bool CheckContext::Readable(uint32_t page) const {
  return page >= FirstAllocatedPage && page < page_owner_.size();
}

OwnerID CheckContext::OwnerOf(uint32_t page) const {
  return Readable(page) ? page_owner_[page] : 0;
}

Claim CheckContext::ClaimPage(uint32_t page, OwnerID owner, uint32_t from, bool shareable) {
  const std::string& name = owners_[owner];
  if (!header_.IsAllocated(page)) {
    Problem(from, name,
            util::Format("links to page %u, which is not an allocated page (NextFreePage %u)", page,
                         header_.NextFreePage));
    return Claim::Refused;
  }
  // This must come before the slot is indexed: in a truncated file an allocated page can have no
  // slot.
  if (!Readable(page)) {
    Problem(from, name,
            util::Format("links to page %u, which lies past the end of the file (%llu pages)", page,
                         static_cast<unsigned long long>(file_pages_)));
    return Claim::Refused;
  }
  OwnerID& slot = page_owner_[page];
  if (slot == 0) {
    slot = owner;
    ++report_.pages_reached;
    if (report_.pages_reached % progress_step_ == 0) ReportProgress(false);
    return Claim::New;
  }
  if (slot == owner) {
    if (shareable) return Claim::Again;
    Problem(page, name, util::Format("reached a second time (through page %u): a loop", from));
    return Claim::Refused;
  }
  Problem(page, name,
          util::Format("named by page %u, but the page already belongs to %s", from,
                       owners_[slot].c_str()));
  return Claim::Refused;
}

std::unique_ptr<PageBuf> CheckContext::Read(uint32_t page, std::string_view structure) {
  auto buf = std::make_unique<PageBuf>();
  Status read = file_.ReadPage(page, *buf);
  if (!read.ok()) {
    Problem(page, structure, "cannot be read: " + read.error().Message());
    return nullptr;
  }
  return buf;
}

// The final call reports the total even when some pages were never reached, so a progress display
// ends at full.
void CheckContext::ReportProgress(bool final) {
  if (!options_.progress) return;
  uint64_t reached = final ? report_.pages_total : report_.pages_reached;
  options_.progress(std::min(reached, report_.pages_total), report_.pages_total);
}

std::string TableStructure(std::string_view name) { return "table " + std::string(name); }
std::string IndexStructure(std::string_view name) { return "index " + std::string(name); }

}  // namespace quor::core::check
