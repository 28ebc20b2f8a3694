// quor info FILE: the header's fields, the pages by kind, the free list and a
// pending log.
#include <ctime>
#include <optional>
#include <ostream>

#include "quor/core/storage/wal_reader.h"
#include "quor/core/util/format.h"
#include "tools/quor/command.h"
#include "tools/quor/examined_file.h"
#include "tools/quor/page_survey.h"
#include "tools/quor/value_text.h"

namespace quor::tools {
namespace {

using core::util::Format;

constexpr CommandSpec kSpec{
    .name = "info",
    .help =
        "Usage: quor info FILE\n"
        "\n"
        "Prints the header of the database FILE (format version, page size, times,\n"
        "description, allocation state, tables, next transaction), the pages by kind,\n"
        "the free list and a pending write-ahead log. A file with a pending log is\n"
        "shown as it stands, with the log described; the other commands refuse it.\n"
        "\n"
        "Options:\n"
        "  -h, --help  this help\n",
    .min_args = 1,
    .max_args = 1,
};

// Nanoseconds since 1970 as "2024-05-01 12:34:56 UTC"; "unset" for 0.
std::string formatTime(int64_t nanos) {
  // Zero stands for a time that was not set, so the first instant of 1970 cannot be shown as a
  // date.
  if (nanos == 0) return "unset";
  int64_t seconds = nanos / 1000000000;
  // Division truncates toward zero, which would round times before 1970 up. For -1500000000 it
  // gives -1 with a negative remainder, and the decrement makes it -2, the second in which that
  // instant lies. Without it, -1 would print as 1970-01-01 00:00:00.
  if (nanos % 1000000000 < 0) --seconds;
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return Format("%lld ns", static_cast<long long>(nanos));
  char buf[64];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

// The colon joins the name before padding, so it sits right behind it and the values line up in
// one column. A name longer than the width pushes its value right and is not cut.
void field(std::ostream& out, const char* name, const std::string& value) {
  out << Format("%-22s %s\n", (std::string(name) + ":").c_str(), value.c_str());
}

// Puts the state of the log into one line of text. A log that cannot be read is part of that text
// and not an error, so info still prints the rest and succeeds.
std::string describeLog(ExaminedFile& file) {
  const core::HeaderPage& h = file.Header();
  if (!file.HasPendingLog()) return "none";
  std::string text = Format("pages %u to %u, ", h.FirstWALPage, h.LastWALPage);
  // The log reader takes the file itself, which bypasses the allocation check that Handle applies
  // to page reads.
  Result<std::optional<core::LogHead>> head = core::ReadLogHead(file.File(), h);
  if (!head.ok()) {
    text += "unreadable (" + head.error().Message() + ")";
  } else if (!head->has_value()) {
    // A successful read without a value means that the log was not completely written, which is
    // different from a log that could not be read.
    text += "never whole on disk: the next open drops it";
  } else if ((*head)->Committed) {
    text += Format("committed (transaction %llu, %u entries): the next open replays it",
                   static_cast<unsigned long long>((*head)->TxnID), (*head)->TotalEntries);
  } else {
    text += Format("uncommitted (transaction %llu): the next open drops it",
                   static_cast<unsigned long long>((*head)->TxnID));
  }
  return text + "; open the file with the library once to recover it";
}

}  // namespace

int RunInfo(CommandArgs args, CommandIo& io) {
  int exit = ExitOk;
  std::optional<ParsedArgs> parsed = ParseCommandArgs(kSpec, args, io, exit);
  if (!parsed) return exit;
  // Allow lets a file with a pending log get as far as describeLog; the default would refuse it
  // here.
  Result<std::unique_ptr<ExaminedFile>> opened =
      ExaminedFile::Open(parsed->positional[0], PendingLog::Allow);
  if (!opened.ok()) return Failure(kSpec, io, opened.error());
  ExaminedFile& file = **opened;
  // The survey runs before the first line is printed, so a failure leaves the output empty.
  Result<PageSurvey> survey = SurveyPages(file);
  if (!survey.ok()) return Failure(kSpec, io, survey.error());

  const core::HeaderPage& h = file.Header();
  std::ostream& out = io.out;
  field(out, "file", file.Path());
  field(out, "size",
        Format("%llu bytes: the header and %u pages",
               static_cast<unsigned long long>(file.FileSize()), file.FilePages()));
  field(out, "format version", std::to_string(h.Version));
  field(out, "page size", std::to_string(h.PageSize));
  field(out, "created", formatTime(h.CreateTime));
  field(out, "modified", formatTime(h.ModifyTime));
  const std::string comment = core::BytesToString(h.Comment);
  // The quotes of the JSON form set a description that reads none apart from a missing one, which
  // prints bare.
  field(out, "description", comment.empty() ? "none" : JsonString(comment));
  field(out, "tables", std::to_string(h.TableCount));
  field(out, "table directory page", std::to_string(h.TablePage));
  field(out, "next free page", std::to_string(h.NextFreePage));
  uint64_t on_list = 0;
  // Counts the free pages that the survey found, to compare with the number the header claims.
  for (const PageFacts& p : survey->pages) on_list += p.kind == PageKind::Free ? 1 : 0;
  std::string free = h.FreePageCount == 0
                         ? std::string("none")
                         : Format("%u pages, from page %u", h.FreePageCount, h.FreePageStart);
  // The header's number stays in the line and the survey's is added only when they differ: 3
  // against 2 ends in "(the list holds 2)", and 0 against 2 gives "none (the list holds 2)".
  if (on_list != h.FreePageCount) {
    free += Format(" (the list holds %llu)", static_cast<unsigned long long>(on_list));
  }
  field(out, "free pages", free);
  field(out, "next transaction", std::to_string(h.NextTxnID));
  if (h.GlobalFlags != 0) {
    field(out, "global flags", Format("0x%llx", static_cast<unsigned long long>(h.GlobalFlags)));
  }
  field(out, "pending log", describeLog(file));

  // The enumerator's value is the index, so the values of PageKind must run from 0 to
  // PageKindCount - 1.
  uint64_t counts[PageKindCount] = {};
  for (const PageFacts& p : survey->pages) ++counts[static_cast<int>(p.kind)];
  // Allocated pages run from FirstAllocatedPage up to but not including NextFreePage: with 2 and
  // 12 that makes 10.
  out << Format("pages by kind (%u allocated):\n", h.NextFreePage - core::FirstAllocatedPage);
  for (int k = 0; k < PageKindCount; ++k) {
    if (counts[k] == 0) continue;
    out << Format("  %-20s %llu\n", PageKindName(static_cast<PageKind>(k)),
                  static_cast<unsigned long long>(counts[k]));
  }
  // These pages are allocated by the header but the file ends before them, so they get a row of
  // their own beside the kinds.
  if (survey->pages_missing > 0) {
    out << Format("  %-20s %llu\n", "past the file's end",
                  static_cast<unsigned long long>(survey->pages_missing));
  }
  // The opposite case: the file goes on behind its last allocated page.
  if (survey->pages_past_allocated > 0) {
    out << Format("%u pages of the file lie past the allocated ones (released log pages)\n",
                  survey->pages_past_allocated);
  }
  // Notes do not affect the exit code, so a file with damaged pages can still be described with
  // success.
  for (const std::string& note : survey->notes) out << "note: " << note << "\n";
  return ExitOk;
}

}  // namespace quor::tools
