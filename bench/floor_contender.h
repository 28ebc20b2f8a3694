// The floor of the file format: the least work any engine writing this format
// must do for the driver's workload, done with plain positioned writes and forces.
//
// The file has the format's shape (a 4 KiB header, then 16 KiB pages); a log area
// of one commit's size comes first, the data pages after it. A commit of k dirty
// pages writes each page once into the log area, forces, writes the header to mark
// the log committed, forces, writes each page once in place, forces, writes the
// header again to retire the log and forces: the four forces of a quor commit.
// Pages go out as quor's commit writes them: the log as one run of consecutive
// pages, the pages in place as another, each run one gathered write (pwritev) per
// IOV_MAX pages.
//
// Count reads every data page once and checks its stamp; close and reopen are a
// close and an open of the file; the two lookups read one page each.
#pragma once

#include <memory>

#include "bench/contender.h"

namespace quor::bench {

std::unique_ptr<Contender> MakeFloorContender(const ContenderConfig& config);

}  // namespace quor::bench
