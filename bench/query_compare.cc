// Compares queries through secondary indexes: each contender loads the driver's
// rows, answers Age = 20 by a full scan, creates indexes on Age and on Score, and
// answers Age = 20, Score between 100 and 199, 1,000 lookups by Age and the count
// of Age >= 60 through them. Each round runs every contender once, in a child
// process of its own, alternating which goes first; then the per-phase medians
// over the rounds are printed with the quor/SQLite ratios and quor's gain of the
// index over the full scan.
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <system_error>
#include <vector>

#include "bench/child_run.h"
#include "bench/comparison_main.h"
#include "bench/flags.h"
#include "bench/query_contender.h"
#include "bench/query_phases.h"
#include "bench/report.h"
#include "bench/scratch_dir.h"

namespace quor::bench {
namespace {

using core::Error;
using core::Result;
using core::Status;

// SQLite last: every other contender's times are compared with it.
constexpr QueryContenderEntry QueryContenders[] = {
    {"quor", MakeQuorQueryContender},
    {"quor-packed", MakeQuorPackedQueryContender},
    {"sqlite", MakeSqliteQueryContender},
};
constexpr size_t ContenderCount = std::size(QueryContenders);
constexpr size_t SqliteAt = ContenderCount - 1;

// The child reports "ok <phase seconds...> <file bytes>" or "error <message>".
std::string encode(const Result<QueryRun>& run) {
  if (!run.ok()) return "error " + run.error().Message();
  std::ostringstream out;
  out.precision(9);
  out << "ok";
  for (double s : run->Seconds) out << ' ' << std::fixed << s;
  out << ' ' << run->FileBytes;
  return out.str();
}

Result<QueryRun> decode(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  in >> word;
  if (word == "error") {
    std::string message;
    std::getline(in >> std::ws, message, '\0');
    return Error::New(message);
  }
  QueryRun run;
  if (word == "ok") {
    for (double& s : run.Seconds) in >> s;
    in >> run.FileBytes;
    if (in) return run;
  }
  return Error::Format("the child's report is unreadable: \"%s\"", text.c_str());
}

Result<QueryRun> runOne(const QueryContenderEntry& entry, const std::filesystem::path& scratch,
                        uint64_t rows) {
  const std::filesystem::path dir = scratch / entry.Name;
  std::error_code ec;
  if (!std::filesystem::create_directory(dir, ec)) {
    return Error::Format("cannot make %s: %s", dir.c_str(), ec.message().c_str());
  }
  Result<std::string> report = RunJobInChild([&] {
    std::unique_ptr<QueryContender> contender = entry.Make(dir);
    return encode(RunQueryPhases(*contender, rows));
  });
  std::filesystem::remove_all(dir, ec);
  if (!report.ok()) return report.error();
  return decode(*report);
}

double medianOf(const std::vector<std::vector<QueryRun>>& rounds, size_t c, size_t phase) {
  std::vector<double> values;
  for (const auto& runs : rounds) values.push_back(runs[c].Seconds[phase]);
  return Median(std::move(values));
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

double medianBytes(const std::vector<std::vector<QueryRun>>& rounds, size_t c) {
  std::vector<double> values;
  for (const auto& runs : rounds) values.push_back(static_cast<double>(runs[c].FileBytes));
  return Median(std::move(values));
}

void printMedians(const std::vector<std::vector<QueryRun>>& rounds) {
  std::printf("\nmedians over %zu rounds (seconds; ratios against sqlite)\n%-18s", rounds.size(),
              "phase");
  for (const QueryContenderEntry& c : QueryContenders) std::printf(" %12s", c.Name);
  for (size_t c = 0; c < SqliteAt; ++c)
    std::printf(" %19s", (std::string(QueryContenders[c].Name) + "/sqlite").c_str());
  std::printf("\n");
  for (size_t p = 0; p < QueryPhaseCount; ++p) {
    std::printf("%-18s", QueryPhaseName(static_cast<QueryPhase>(p)));
    for (size_t c = 0; c < ContenderCount; ++c) std::printf(" %11.4fs", medianOf(rounds, c, p));
    const double sqlite = medianOf(rounds, SqliteAt, p);
    for (size_t c = 0; c < SqliteAt; ++c)
      std::printf(" %19.2f", ratio(medianOf(rounds, c, p), sqlite));
    std::printf("\n");
  }
  for (size_t c = 0; c < SqliteAt; ++c) {
    const double scan = medianOf(rounds, c, static_cast<size_t>(QueryPhase::ScanAge20));
    const double indexed = medianOf(rounds, c, static_cast<size_t>(QueryPhase::Age20));
    std::printf("%s Age=20: full scan / through the index %.1f\n", QueryContenders[c].Name,
                ratio(scan, indexed));
  }
  std::printf("file size (MiB):");
  for (size_t c = 0; c < ContenderCount; ++c) {
    std::printf(" %s %.1f", QueryContenders[c].Name, medianBytes(rounds, c) / 1048576.0);
  }
  std::printf("\n");
}

void printRound(uint64_t round, const std::vector<QueryRun>& runs) {
  std::printf("round %" PRIu64 ":", round);
  for (size_t c = 0; c < runs.size(); ++c) {
    std::printf(" %s", QueryContenders[c].Name);
    for (double s : runs[c].Seconds) std::printf(" %.4f", s);
    std::printf(";");
  }
  std::printf("\n");
}

Status runComparison(const CompareFlags& flags) {
  Result<ScratchDir> scratch = ScratchDir::Create(flags.Dir);
  if (!scratch.ok()) return scratch.error();
  std::printf("rows %" PRIu64 ", rounds %" PRIu64 "; phases:", flags.Rows, flags.Rounds);
  for (size_t p = 0; p < QueryPhaseCount; ++p) {
    std::printf(" %s%s", QueryPhaseName(static_cast<QueryPhase>(p)),
                p + 1 < QueryPhaseCount ? "," : "\n");
  }
  constexpr size_t count = ContenderCount;
  std::vector<std::vector<QueryRun>> rounds;
  for (uint64_t round = 0; round < flags.Rounds; ++round) {
    std::vector<QueryRun> runs(count);
    for (size_t k = 0; k < count; ++k) {
      const size_t c = (round + k) % count;
      Result<QueryRun> run = runOne(QueryContenders[c], scratch->Path(), flags.Rows);
      if (!run.ok()) {
        return Error::Wrapf(run.error(), "round %" PRIu64 ", %s: ", round + 1,
                            QueryContenders[c].Name);
      }
      runs[c] = *run;
    }
    printRound(round + 1, runs);
    std::fflush(stdout);
    rounds.push_back(std::move(runs));
  }
  printMedians(rounds);
  return core::OkStatus();
}

std::string usage(const char* program) {
  return std::string("usage: ") + program +
         " [--rounds N] [--rows N] [--dir DIR]\n"
         "  Loads the driver's rows into quor and SQLite and times queries through\n"
         "  secondary indexes on Age and Score; prints per-phase medians and ratios.\n"
         "  --rounds N  rounds (default 3)\n"
         "  --rows N    records (default 200000)\n"
         "  --dir DIR   where the scratch directory goes (default: .)\n";
}

}  // namespace
}  // namespace quor::bench

int main(int argc, char** argv) {
  using namespace quor::bench;
  return ComparisonMain({"query_compare", false, usage, runComparison}, argc, argv);
}
