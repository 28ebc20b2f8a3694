/*
 * Takes a comparison from its command line to an exit status, with the program's own parts
 * supplied as callbacks. Requested help goes to standard output, while usage errors go to standard
 * error.
 */
#include "bench/comparison_main.h"

#include <cstdio>

#include "bench/interrupt.h"

namespace quor::bench {

int ComparisonMain(const ComparisonProgram& program, int argc, char** argv) {
  const core::Result<CompareFlags> flags =
      ParseFlags(argc, argv, program.floor_flags, program.default_rows);
  if (!flags.ok()) {
    std::fprintf(stderr, "%s: %s\n%s", program.name, flags.error().Message().c_str(),
                 program.usage(argv[0]).c_str());
    return 2;
  }
  if (flags->Help) {
    std::fputs(program.usage(argv[0]).c_str(), stdout);
    return 0;
  }
  // Must precede run, whose child handling polls for interruptions.
  CatchInterrupts();
  const core::Status result = program.run(*flags);
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s\n", program.name, result.error().Message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace quor::bench
