/*
 * Renders a finished report as text, keeping problems and notes in the order they were recorded
 * and checking nothing itself.
 */
#include "quor/core/check/check_report.h"

#include <cinttypes>

#include "quor/core/util/format.h"

namespace quor::core {

std::string FormatCheckReport(const CheckReport& report) {
  std::string out;
  for (const CheckProblem& p : report.problems) {
    out += util::Format("%s: page %u (%s): %s\n",
                        p.severity == CheckSeverity::Error ? "error" : "warning", p.page,
                        p.structure.c_str(), p.message.c_str());
  }
  if (report.problems_not_listed > 0) {
    out += util::Format("... and %" PRIu64 " more problems\n", report.problems_not_listed);
  }
  for (const std::string& note : report.notes) out += "note: " + note + "\n";
  // The summary counts unlisted problems too: 1000 listed and 5 unlisted print "... and 5 more
  // problems" and then "1005 problems".
  const uint64_t problems = report.problems.size() + report.problems_not_listed;
  out += util::Format("%" PRIu64 " problem%s; %u tables, %" PRIu64 " rows; %" PRIu64 " of %" PRIu64
                      " allocated pages reached\n",
                      problems, problems == 1 ? "" : "s", report.tables, report.rows,
                      report.pages_reached, report.pages_total);
  return out;
}

}  // namespace quor::core
