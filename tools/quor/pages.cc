// quor pages FILE: the kinds and fill of the file's pages, by kind and by the
// structure they belong to, for seeing where the space goes.
#include <map>
#include <optional>
#include <ostream>

#include "quor/core/util/format.h"
#include "tools/quor/command.h"
#include "tools/quor/examined_file.h"
#include "tools/quor/page_survey.h"
#include "tools/quor/text_table.h"

namespace quor::tools {
namespace {

using core::util::Format;

constexpr OptionSpec kOptions[] = {{"list", false}};

// RunPages takes positional[0] without a check and relies on the minimum of one argument set here.
constexpr CommandSpec kSpec{
    .name = "pages",
    .help =
        "Usage: quor pages FILE [--list]\n"
        "\n"
        "Shows where the space of the database FILE goes: its allocated pages\n"
        "counted by kind and by the structure that holds them (a table's rows, an\n"
        "index's nodes, the free list, ...), with the bytes in use and the fill\n"
        "(bytes in use over the pages' size). Pages that no structure reaches are\n"
        "counted as \"(unreached)\"; quor check tells why.\n"
        "\n"
        "Options:\n"
        "  --list      also list every page: its kind, bytes in use, fill and structure\n"
        "  -h, --help  this help\n",
    .min_args = 1,
    .max_args = 1,
    .options = kOptions,
};

// Sums for one row of a table. The 32-bit counts of single pages are added up in 64 bits, so a
// large file does not overflow them.
struct Tally {
  uint64_t pages = 0;
  uint64_t used = 0;
};

// Two pages with one page's worth of bytes between them give 50.0%. No pages gives a dash in place
// of a division by zero.
std::string fill(uint64_t used, uint64_t pages) {
  if (pages == 0) return "-";
  return Format("%.1f%%",
                100.0 * static_cast<double>(used) / (static_cast<double>(pages) * core::PageSize));
}

void printTallies(std::ostream& out, const char* heading,
                  const std::vector<std::pair<std::string, Tally>>& tallies) {
  TextTable table({heading, ">pages", ">bytes used", ">fill"});
  Tally total;
  for (const auto& [name, t] : tallies) {
    table.Add({name, std::to_string(t.pages), std::to_string(t.used), fill(t.used, t.pages)});
    total.pages += t.pages;
    total.used += t.used;
  }
  // The total's fill comes from the sums, not from the rows' fills: one full page in one row and
  // three empty pages in another give 25.0%, not 50.0%.
  table.Add({"total", std::to_string(total.pages), std::to_string(total.used),
             fill(total.used, total.pages)});
  table.Print(out);
}

}  // namespace

int RunPages(CommandArgs args, CommandIo& io) {
  int exit = ExitOk;
  std::optional<ParsedArgs> parsed = ParseCommandArgs(kSpec, args, io, exit);
  if (!parsed) return exit;
  Result<std::unique_ptr<ExaminedFile>> file = ExaminedFile::Open(parsed->positional[0]);
  if (!file.ok()) return Failure(kSpec, io, file.error());
  Result<PageSurvey> survey = SurveyPages(**file);
  if (!survey.ok()) return Failure(kSpec, io, survey.error());
  // Must run before the structures are counted. It reports trouble as notes, so the command still
  // prints its tables and exits with success.
  AttributePages(**file, *survey);

  std::vector<std::pair<std::string, Tally>> by_kind;
  {
    // Indexed by the enumerator's value, so PageKindCount must cover the last one: Unknown is 9
    // and the count is 10. A new kind without a higher count would write past the array.
    Tally kinds[PageKindCount];
    for (const PageFacts& p : survey->pages) {
      ++kinds[static_cast<int>(p.kind)].pages;
      kinds[static_cast<int>(p.kind)].used += p.used;
    }
    for (int k = 0; k < PageKindCount; ++k) {
      if (kinds[k].pages > 0)
        by_kind.emplace_back(PageKindName(static_cast<PageKind>(k)), kinds[k]);
    }
  }
  std::vector<std::pair<std::string, Tally>> by_owner;
  {
    // The map puts the structures in byte order of their names, so "(unreached)" comes before
    // "free list".
    std::map<std::string, Tally> owners;
    for (const PageFacts& p : survey->pages) {
      Tally& t = owners[p.owner.empty() ? "(unreached)" : p.owner];
      ++t.pages;
      t.used += p.used;
    }
    by_owner.assign(owners.begin(), owners.end());
  }

  const core::HeaderPage& h = (*file)->Header();
  // Counted from the header: NextFreePage 12 means 10 pages, 2 to 11. Pages past the end of the
  // file are included here but not in the tables below; a note gives their number.
  io.out << Format("%s: %u allocated pages of %u bytes (pages %u to %u)\n\n",
                   (*file)->Path().c_str(), h.NextFreePage - core::FirstAllocatedPage,
                   core::PageSize, core::FirstAllocatedPage, h.NextFreePage - 1);
  printTallies(io.out, "kind", by_kind);
  io.out << "\n";
  printTallies(io.out, "structure", by_owner);
  if (survey->pages_past_allocated > 0) {
    io.out << Format("\n%u pages of the file lie past the allocated ones (released log pages)\n",
                     survey->pages_past_allocated);
  }
  for (const std::string& note : survey->notes) io.out << "note: " << note << "\n";
  if (parsed->Option("list")) {
    io.out << "\n";
    TextTable list({">page", "kind", ">bytes used", ">fill", "structure"});
    for (const PageFacts& p : survey->pages) {
      std::string kind = PageKindName(p.kind);
      // The raw type tells unknown pages apart; type 0 here means a page that is not all zeros.
      if (p.kind == PageKind::Unknown) kind += Format(" (type %u)", p.type);
      list.Add({std::to_string(p.id), kind, std::to_string(p.used), fill(p.used, 1),
                p.owner.empty() ? "(unreached)" : p.owner});
    }
    list.Print(io.out);
  }
  return ExitOk;
}

}  // namespace quor::tools
