/*
 * Runs the core checker on a path and turns its report into the public CheckProblem list; a
 * failure of the check itself is passed on with "quor: " in front.
 */
#include "quor/check.h"

#include <cinttypes>

#include "quor/core/check/check.h"
#include "quor/core/util/format.h"

namespace quor {

Result<std::vector<CheckProblem>> Check(const std::string& path) { return Check(path, {}); }

Result<std::vector<CheckProblem>> Check(const std::string& path, const CheckProgress& progress) {
  core::CheckOptions options;
  options.progress = progress;
  Result<core::CheckReport> report = core::CheckDatabase(path, options);
  if (!report.ok()) return Error::Wrap("quor: ", report.error());
  std::vector<CheckProblem> problems;
  problems.reserve(report->problems.size() + 1);
  // Taken by non-const reference so that the strings can be moved out of the report, which is
  // dropped on return.
  for (core::CheckProblem& p : report->problems) {
    problems.push_back(CheckProblem{
        p.page, std::move(p.structure), std::move(p.message),
        p.severity == core::CheckSeverity::Error ? CheckSeverity::Error : CheckSeverity::Warning});
  }
  // Without this entry a caller would take a cut-off list for the whole.
  if (report->problems_not_listed > 0) {
    problems.push_back(
        CheckProblem{0, "check",
                     core::util::Format("%" PRIu64 " more problems were found and not listed",
                                        report->problems_not_listed),
                     CheckSeverity::Error});
  }
  return problems;
}

}  // namespace quor
