// quor check FILE: the integrity check of a whole database file, with a progress
// bar on a terminal.
#include "quor/core/check/check.h"

#include <optional>
#include <ostream>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/util/format.h"
#include "tools/quor/command.h"

namespace quor::tools {
namespace {

using core::util::Format;

// With both limits at 1, a successful parse guarantees positional[0].
constexpr CommandSpec kSpec{
    .name = "check",
    .help =
        "Usage: quor check FILE\n"
        "\n"
        "Checks the database FILE and prints every problem found, one line each,\n"
        "naming the page and the structure that holds it (\"error: page 12 (index\n"
        "pk_users): ...\"; a warning is a fault that loses no data, such as a leaked\n"
        "page), then notes and a summary. It checks the header, the free list, the\n"
        "table directory, every table's schema and index catalog, every B+tree, the\n"
        "data pages and their rows, and that every page belongs to one structure or\n"
        "is free. A file with a pending log is checked as the next open will see it:\n"
        "the log is replayed (or dropped) in memory only. The file is never changed.\n"
        "On a terminal, a progress bar is drawn on standard error.\n"
        "\n"
        "Options:\n"
        "  -h, --help  this help\n",
    .min_args = 1,
    .max_args = 1,
    .exit_help =
        "Exit status: 0 when the file has no problem; 1 when it has one, or cannot\n"
        "be opened or read, or is open in a database; 2 on a usage error.\n",
};

constexpr int kBarWidth = 40;

// Draws the bar in place on `err`; redraws only when the shown percentage changes.
class ProgressBar {
 public:
  explicit ProgressBar(std::ostream& err) : err_(err) {}

  // Expects reached to be at most total, as the padding kBarWidth - filled must not go negative.
  // For 3 of 8 pages, percent is 300 / 8 = 37 and filled is 37 * 40 / 100 = 14.
  void Show(uint64_t reached, uint64_t total) {
    // An empty total counts as finished, which also avoids a division by zero.
    const int percent = total == 0 ? 100 : static_cast<int>(reached * 100 / total);
    // shown_ starts at -1, so the first call draws even at 0%.
    if (percent == shown_) return;
    shown_ = percent;
    const int filled = percent * kBarWidth / 100;
    err_ << "\r[" << std::string(filled, '#') << std::string(kBarWidth - filled, ' ') << "] "
         << Format("%3d%% of %llu pages", percent, static_cast<unsigned long long>(total))
         << std::flush;
    drawn_ = true;
  }
  // Clears the line the bar took.
  void Clear() {
    // The blanks must cover the longest line. That is 43 characters of bar, 4 of percentage and 30
    // for " of ", a 20-digit total and " pages": 77 of the 80 written.
    if (drawn_) err_ << "\r" << std::string(kBarWidth + 40, ' ') << "\r" << std::flush;
  }

 private:
  std::ostream& err_;
  int shown_ = -1;
  bool drawn_ = false;
};

}  // namespace

int RunCheck(CommandArgs args, CommandIo& io) {
  int exit = ExitOk;
  std::optional<ParsedArgs> parsed = ParseCommandArgs(kSpec, args, io, exit);
  // An empty result stands for both a help request and a usage error; `exit` tells them apart.
  if (!parsed) return exit;
  const std::string& path = parsed->positional[0];
  ProgressBar bar(io.err);
  core::CheckOptions options;
  // Off a terminal the callback stays unset, so nothing is drawn and Clear writes nothing.
  if (io.err_is_terminal) {
    options.progress = [&bar](uint64_t reached, uint64_t total) { bar.Show(reached, total); };
  }
  Result<core::CheckReport> report = core::CheckDatabase(path, options);
  // Comes before any report or failure text, which would otherwise start on the bar's line.
  bar.Clear();
  if (!report.ok()) {
    // The lock error gets a message that names the file and says what to do; other errors are
    // passed on as they are.
    if (core::Is(report.error(), core::ErrFileLocked)) {
      return Failure(kSpec, io,
                     Error::Format("%s is open in a database, which holds it locked; close the "
                                   "database first",
                                   path.c_str()));
    }
    return Failure(kSpec, io, report.error());
  }
  io.out << core::FormatCheckReport(*report);
  // A check that ran but found problems exits with the same status as one that could not run.
  return report->ok() ? ExitOk : ExitFailure;
}

}  // namespace quor::tools
