// A second peer: LMDB, the workload's records under 8-byte integer keys, one
// write transaction per 1,000 records, committed durably (the default sync).
#pragma once

#include <memory>

#include "bench/contender.h"

namespace quor::bench {

// Records per LMDB write transaction during the load, as SQLite's and quor-packed's.
inline constexpr uint64_t LmdbRowsPerTransaction = 1000;

std::unique_ptr<Contender> MakeLmdbContender(const ContenderConfig& config);

}  // namespace quor::bench
