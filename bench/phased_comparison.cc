/*
 * Runs each contender in a child process, round by round, and prints the medians of the figures.
 * In the child, encode turns a run into one text report; in the parent, decode turns it back, and
 * both must use the same number of phases. The results are kept by round and then by contender
 * index, whatever order the contenders ran in, and the median functions read them from there.
 */
#include "bench/phased_comparison.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <system_error>

#include "bench/child_run.h"
#include "bench/report.h"
#include "bench/scratch_dir.h"

namespace quor::bench {
namespace {

using core::Error;
using core::Result;

// The child reports "ok <phase seconds...> <file bytes> <peak rss>" or
// "error <message>".
std::string encode(const Result<PhasedRun>& run) {
  if (!run.ok()) return "error " + run.error().Message();
  std::ostringstream out;
  // With fixed notation this gives nine decimals, so seconds keep nanosecond digits.
  out.precision(9);
  out << "ok";
  for (double s : run->Seconds) out << ' ' << std::fixed << s;
  out << ' ' << run->FileBytes << ' ' << run->PeakRssBytes;
  return out.str();
}

Result<PhasedRun> decode(const std::string& text, size_t phases) {
  std::istringstream in(text);
  std::string word;
  in >> word;
  if (word == "error") {
    std::string message;
    // Reading up to a NUL instead of a newline keeps a message of several lines whole.
    std::getline(in >> std::ws, message, '\0');
    return Error::New(message);
  }
  PhasedRun run;
  // The count comes from the caller because the report does not state it.
  run.Seconds.resize(phases);
  if (word == "ok") {
    for (double& s : run.Seconds) in >> s;
    in >> run.FileBytes >> run.PeakRssBytes;
    // A failed read leaves the stream failed, so this one test covers every number above; a report
    // cut short falls through to the error.
    if (in) return run;
  }
  return Error::Format("the child's report is unreadable: \"%s\"", text.c_str());
}

Result<PhasedRun> runOne(const PhasedComparison& comparison, size_t c,
                         const std::filesystem::path& scratch, uint64_t rows) {
  const std::filesystem::path dir = scratch / comparison.Contenders[c];
  std::error_code ec;
  // create_directory also returns false for a directory that already exists, so a run does not
  // start on leftover files.
  if (!std::filesystem::create_directory(dir, ec)) {
    return Error::Format("cannot make %s: %s", dir.c_str(), ec.message().c_str());
  }
  // The job's changes to memory stay in the child; the returned text is what carries the figures
  // back.
  Result<std::string> report = RunJobInChild([&] {
    Result<PhasedRun> run = comparison.Run(c, dir, rows);
    if (run.ok()) {
      // Makes the report hold exactly as many seconds as decode will read.
      run->Seconds.resize(comparison.Phases.size());
      run->PeakRssBytes = PeakRssBytes();
    }
    return encode(run);
  });
  // Done before the report is checked, so a failed run's files go too. An error in the removal is
  // ignored.
  std::filesystem::remove_all(dir, ec);
  if (!report.ok()) return report.error();
  return decode(*report, comparison.Phases.size());
}

// A zero baseline gives 0 instead of a division by zero.
double ratio(double a, double b) { return b > 0 ? a / b : 0; }

template <typename Field>
double medianOf(const PhasedRounds& rounds, size_t c, Field field) {
  std::vector<double> values;
  for (const auto& runs : rounds) values.push_back(static_cast<double>(field(runs[c])));
  return Median(std::move(values));
}

std::string versus(const std::string& name, const std::string& baseline) {
  return name + "/" + baseline;
}

}  // namespace

Result<PhasedRounds> RunPhasedComparison(const PhasedComparison& comparison,
                                         const CompareFlags& flags) {
  Result<ScratchDir> scratch = ScratchDir::Create(flags.Dir);
  if (!scratch.ok()) return scratch.error();
  std::printf("rows %" PRIu64 ", rounds %" PRIu64 "; phases:", flags.Rows, flags.Rounds);
  for (size_t p = 0; p < comparison.Phases.size(); ++p) {
    std::printf(" %s%s", comparison.Phases[p].c_str(),
                p + 1 < comparison.Phases.size() ? "," : "\n");
  }
  const size_t count = comparison.Contenders.size();
  PhasedRounds rounds;
  for (uint64_t round = 0; round < flags.Rounds; ++round) {
    std::vector<PhasedRun> runs(count);
    for (size_t k = 0; k < count; ++k) {
      // Rotates the starting contender: with three, round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and
      // round 2 runs 2, 0, 1.
      const size_t c = (round + k) % count;
      Result<PhasedRun> run = runOne(comparison, c, scratch->Path(), flags.Rows);
      // One failed run ends the comparison, and the rounds already finished are not returned.
      if (!run.ok()) {
        return Error::Wrapf(run.error(), "round %" PRIu64 ", %s: ", round + 1,
                            comparison.Contenders[c].c_str());
      }
      runs[c] = *run;
    }
    std::printf("round %" PRIu64 ":", round + 1);
    for (size_t c = 0; c < count; ++c) {
      std::printf(" %s", comparison.Contenders[c].c_str());
      for (double s : runs[c].Seconds) std::printf(" %.4f", s);
      std::printf(";");
    }
    std::printf("\n");
    // Shows each round as it ends even when the output goes to a pipe or file.
    std::fflush(stdout);
    rounds.push_back(std::move(runs));
  }
  return rounds;
}

double MedianSeconds(const PhasedRounds& rounds, size_t c, size_t p) {
  return medianOf(rounds, c, [p](const PhasedRun& r) { return r.Seconds[p]; });
}

void PrintPhasedMedians(const PhasedComparison& comparison, const PhasedRounds& rounds) {
  const size_t count = comparison.Contenders.size();
  // There must be at least one contender, or this index wraps around.
  const size_t base = count - 1;
  const std::string& baseline = comparison.Contenders[base];
  std::printf("\nmedians over %zu rounds (ratios against %s)\n%-18s", rounds.size(),
              baseline.c_str(), "phase");
  for (const std::string& c : comparison.Contenders) std::printf(" %12s", c.c_str());
  for (size_t c = 0; c < base; ++c) {
    std::printf(" %19s", versus(comparison.Contenders[c], baseline).c_str());
  }
  std::printf("\n");
  // The scale applies to the medians but not to the ratios, where it would cancel. Each ratio
  // divides two medians: 3.0 s against a baseline of 2.0 s prints 1.50, whatever the ratios within
  // single rounds were.
  auto row = [&](const char* name, const char* format, double scale, auto field) {
    std::printf("%-18s", name);
    for (size_t c = 0; c < count; ++c) std::printf(format, medianOf(rounds, c, field) / scale);
    const double b = medianOf(rounds, base, field);
    for (size_t c = 0; c < base; ++c) std::printf(" %19.2f", ratio(medianOf(rounds, c, field), b));
    std::printf("\n");
  };
  for (size_t p = 0; p < comparison.Phases.size(); ++p) {
    // The temporary string lives until the call returns, so its c_str() stays valid inside row.
    row((comparison.Phases[p] + " (s)").c_str(), " %12.4f", 1,
        [p](const PhasedRun& r) { return r.Seconds[p]; });
  }
  // Dividing by 1048576 turns bytes into MiB: 52,428,800 prints as 50.0.
  row("peak RSS (MiB)", " %12.1f", 1048576.0, [](const PhasedRun& r) { return r.PeakRssBytes; });
  row("file (MiB)", " %12.1f", 1048576.0, [](const PhasedRun& r) { return r.FileBytes; });
}

}  // namespace quor::bench
