// The peer: SQLite in WAL mode with synchronous=FULL, one transaction per 1,000
// records, the workload's records in a table with an integer primary key.
#pragma once

#include <memory>

#include "bench/contender.h"

namespace quor::bench {

std::unique_ptr<Contender> MakeSqliteContender(const ContenderConfig& config);

}  // namespace quor::bench
