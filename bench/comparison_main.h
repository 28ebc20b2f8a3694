// The main function the comparisons share: flags parsed (usage errors exit 2),
// --help answered, interruptions caught so that scratch files are deleted, the
// comparison run (a failure exits 1).
#pragma once

#include <string>

#include "bench/flags.h"
#include "quor/core/base/errors.h"

namespace quor::bench {

struct ComparisonProgram {
  const char* name;                           // prefixes error messages
  bool floor_flags;                           // whether the floor's flags are accepted
  std::string (*usage)(const char* program);  // the help text
  core::Status (*run)(const CompareFlags& flags);
  uint64_t default_rows = 0;  // rows without --rows (0: ParseFlags' default)
};

int ComparisonMain(const ComparisonProgram& program, int argc, char** argv);

}  // namespace quor::bench
