// The check of the data pages a primary index names and of the rows in them.
// Internal to quor/core/check; one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quor/core/catalog/schema_bytes.h"
#include "quor/core/check/check_context.h"

namespace quor::core::index {
struct TimeEntry;
}  // namespace quor::core::index

namespace quor::core::check {

// A stored row's number (its 8-byte key prefix) and the data page holding it.
struct RowNumber {
  uint64_t number = 0;
  uint32_t page = 0;
};

// What the rows of one primary index add up to.
struct RowTally {
  uint64_t live_rows = 0;
  std::vector<RowNumber> numbers;  // of every live row with a key prefix
  // The key field of every live row that holds one: what a secondary index names
  // a row by. Sorted by CheckPrimaryIndex.
  std::vector<uint64_t> keys;
};

// The table whose rows are checked: its schema (null when it could not be read,
// and the rows' versions are then not checked) and its TotalRows.
struct RowSchema {
  const Schema* schema = nullptr;
  uint64_t total_rows = 0;
};

// Checks data page `pid` of `structure`; `keys` are the keys of every leaf entry
// that names it. Counts its live rows into `tally`.
// The caller has claimed the page.
void CheckDataPage(CheckContext& ctx, const std::string& structure, uint32_t pid,
                   const std::vector<uint64_t>& keys, const RowSchema& table, RowTally& tally);

// Checks time-ordered data page `pid` of `structure`, named by `entry` (entry
// `entry_index` of index entry page `entry_page`): the page and its rows as
// CheckDataPage does, but each row's time (its first field) must lie within the
// entry's span instead of matching a leaf entry. Counts its live rows into
// `tally`. The caller has claimed the page.
void CheckTimeDataPage(CheckContext& ctx, const std::string& structure, uint32_t pid,
                       const index::TimeEntry& entry, uint32_t entry_page, uint32_t entry_index,
                       const RowSchema& table, RowTally& tally);

// Reports every row number that more than one live row carries; sorts `tally`.
void CheckRowNumbersUnique(CheckContext& ctx, const std::string& structure, RowTally& tally);

}  // namespace quor::core::check
