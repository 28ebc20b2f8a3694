// The engine itself: the driver's workload through quor's typed layer, with the
// auto-commit off so that only the dirty-page threshold commits during the load.
#pragma once

#include <cstdint>
#include <memory>

#include "bench/contender.h"

namespace quor::bench {

// A transaction's pages must fit the cache budget, and on the default layout each
// row takes a 16 KiB page of its own: the rolled-back transaction of quor and
// quor+crc stops at half the default budget's pages.
inline constexpr uint64_t UnpackedRollbackRows = 2048;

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
