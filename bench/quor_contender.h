// The engine itself: the driver's workload through quor's typed layer, with the
// auto-commit off so that only the dirty-page threshold commits during the load.
#pragma once

#include <memory>

#include "bench/contender.h"

namespace quor::bench {

std::unique_ptr<Contender> MakeQuorContender(const ContenderConfig& config);
// The same with page checksums on: what they cost.
std::unique_ptr<Contender> MakeQuorChecksumContender(const ContenderConfig& config);

}  // namespace quor::bench
