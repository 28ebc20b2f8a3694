/*
 * Keeps the fixed table of contenders and hands it out as a view of static storage, which stays
 * valid until the program ends.
 */
#include "bench/contenders.h"

#include "bench/floor_contender.h"
#include "bench/lmdb_contender.h"
#include "bench/quor_contender.h"
#include "bench/sqlite_contender.h"

namespace quor::bench {

namespace {

// The position matters: the comparison indexes each round's results by it.
const ContenderEntry registered[] = {
    {"floor", MakeFloorContender},
    {"sqlite", MakeSqliteContender},
    {"lmdb", MakeLmdbContender},
    {"quor", MakeQuorContender},
    {"quor+crc", MakeQuorChecksumContender},
    {"quor-packed", MakeQuorPackedContender},
};

}  // namespace

std::span<const ContenderEntry> Contenders() { return registered; }

}  // namespace quor::bench
