// The engine itself: the driver's workload through quor's typed layer, with the
// auto-commit off so that only the dirty-page threshold commits during the load.
#pragma once

#include <cstdint>
#include <memory>

#include "bench/contender.h"

namespace quor::bench {

std::unique_ptr<Contender> MakeQuorContender(const ContenderConfig& config);
// The same with page checksums on: what they cost.
std::unique_ptr<Contender> MakeQuorChecksumContender(const ContenderConfig& config);

// Rows between the commits of the packed contender: SQLite's batch in this
// comparison.
inline constexpr uint64_t PackedCommitRows = 1000;
// Packed rows (Options::pack_rows), committing every PackedCommitRows rows during
// the insert phase: the like-for-like peer of SQLite.
std::unique_ptr<Contender> MakeQuorPackedContender(const ContenderConfig& config);

}  // namespace quor::bench
