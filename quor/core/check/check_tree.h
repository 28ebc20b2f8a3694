// The check of the B+trees an index catalog names: a primary tree with the data
// pages and rows it leads to, and a secondary tree. Internal to quor/core/check;
// one thread.
#pragma once

#include <cstdint>
#include <string>

#include "quor/core/check/check_context.h"
#include "quor/core/check/check_rows.h"

namespace quor::core::check {

// Checks the primary tree rooted at `root` (named on catalog page `from`) of the
// index `structure`, then every data page its leaves name and every row in
// them. Returns the tally of the live rows.
RowTally CheckPrimaryIndex(CheckContext& ctx, const std::string& structure, uint32_t root,
                           uint32_t from, const RowSchema& table);

// Checks the secondary tree rooted at `root` (named on catalog page `from`) of the
// index `structure`. `rows` is the tally of the table's primary index: each leaf
// entry's primary key ID must be the key field of one of its rows; null when the
// table has no primary index to check against.
void CheckSecondaryIndex(CheckContext& ctx, const std::string& structure, uint32_t root,
                         uint32_t from, const RowTally* rows);

}  // namespace quor::core::check
