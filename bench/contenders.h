// The contenders the comparison runs, in order. The first is the floor, against
// which every other contender's time is measured; each later contender is also
// compared with every contender registered before it (other than the floor).
//
// To add a contender, implement Contender (contender.h) in a file of its own with
// a factory of this shape, and append one entry to the list in contenders.cc.
#pragma once

#include <memory>
#include <span>

#include "bench/contender.h"

namespace quor::bench {

using ContenderFactory = std::unique_ptr<Contender> (*)(const ContenderConfig& config);

struct ContenderEntry {
  const char* Name;  // a short lower-case name, used in the report and as a directory name
  ContenderFactory Make;
};

// The registered contenders; a static list, safe to read from any thread.
std::span<const ContenderEntry> Contenders();

}  // namespace quor::bench
