// Compares the driver's workload across contenders (see contenders.h): each round
// runs every contender once, in a child process of its own, starting each round
// with a different contender so that none always runs first or last; then prints
// per-phase times, peak memory, file sizes, ratios and medians over the rounds.
// The stores live in a scratch directory that is deleted at the end, also when a
// contender fails or the comparison is interrupted.
#include <cinttypes>
#include <cstdio>
#include <system_error>
#include <vector>

#include "bench/child_run.h"
#include "bench/comparison_main.h"
#include "bench/contenders.h"
#include "bench/flags.h"
#include "bench/quor_contender.h"
#include "bench/report.h"
#include "bench/scratch_dir.h"

namespace quor::bench {
namespace {

using core::Error;
using core::Result;
using core::Status;

Result<ContenderRun> runOne(const ContenderEntry& entry, const std::filesystem::path& scratch,
                            const CompareFlags& flags) {
  ContenderConfig config;
  config.Dir = scratch / entry.Name;
  config.Rows = flags.Rows;
  config.Floor = flags.Floor;
  std::error_code ec;
  if (!std::filesystem::create_directory(config.Dir, ec)) {
    return Error::Format("cannot make %s: %s", config.Dir.c_str(), ec.message().c_str());
  }
  Result<ContenderRun> run = RunInChild(entry, config);
  // Deleted now rather than at the end, so that only one store takes disk space.
  std::filesystem::remove_all(config.Dir, ec);
  return run;
}

void printSetup(const CompareFlags& flags, const std::filesystem::path& scratch) {
  std::printf("rows %" PRIu64 ", rounds %" PRIu64 ", floor: %" PRIu64
              " pages in place, commits of %" PRIu64 " pages\n",
              flags.Rows, flags.Rounds, flags.Floor.DataPages, flags.Floor.CommitPages);
  std::printf("scratch directory %s (deleted at the end)\n", scratch.c_str());
  std::printf(
      "times in seconds; total runs from creating the store to closing it at the end, less "
      "txn-batch, txn-small and rollback\n");
  const TxnShape txn = TxnShapeFor(flags.Rows);
  std::printf("txn-batch: %" PRIu64 " transactions of %" PRIu64 " inserts; txn-small: %" PRIu64
              " of %" PRIu64 "; rollback: one transaction of %" PRIu64
              " inserts that fails (quor contenders only; quor and quor+crc at most %" PRIu64
              ", a row per page)\n",
              txn.BatchTransactions, TxnShape::BatchRows, txn.SmallTransactions,
              TxnShape::SmallRows, txn.RollbackRows, UnpackedRollbackRows);
}

Status runComparison(const CompareFlags& flags) {
  Result<ScratchDir> scratch = ScratchDir::Create(flags.Dir);
  if (!scratch.ok()) return scratch.error();
  printSetup(flags, scratch->Path());

  const std::span<const ContenderEntry> contenders = Contenders();
  std::vector<RoundRuns> rounds;
  for (uint64_t round = 0; round < flags.Rounds; ++round) {
    RoundRuns runs(contenders.size());
    for (size_t k = 0; k < contenders.size(); ++k) {
      const size_t c = (round + k) % contenders.size();
      std::printf("round %" PRIu64 ": %s ...\n", round + 1, contenders[c].Name);
      std::fflush(stdout);
      Result<ContenderRun> run = runOne(contenders[c], scratch->Path(), flags);
      if (!run.ok()) {
        return Error::Wrapf(run.error(), "round %" PRIu64 ", %s: ", round + 1, contenders[c].Name);
      }
      runs[c] = *run;
    }
    PrintRound(round + 1, flags.Rounds, contenders, runs);
    rounds.push_back(std::move(runs));
  }
  PrintMedians(contenders, rounds);
  return core::OkStatus();
}

}  // namespace
}  // namespace quor::bench

int main(int argc, char** argv) {
  using namespace quor::bench;
  return ComparisonMain({"compare", true, Usage, runComparison}, argc, argv);
}
