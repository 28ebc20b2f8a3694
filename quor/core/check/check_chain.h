// The check of the indexes kept in chains of index entry pages (entry_chain.h):
// a time index with the time-ordered data pages and rows it leads to, and a
// composite index. Every chain page is claimed for its index, so a loop, a link
// outside the file, a page shared with another structure and a page nothing
// reaches (leaked) are all reported; each problem names the page and the field.
// Internal to quor/core/check; one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quor/core/check/check_context.h"
#include "quor/core/check/check_rows.h"

namespace quor::core::check {

// Checks the time index `structure` whose chain starts at `first` (the EntryPage
// of its catalog record on page `from`):
//   - every chain page loads as an index entry page, with time entries (20 bytes:
//     begin, last, page; or 12 bytes: begin, page, written without a last time);
//   - within a page, entries ascend by begin time, and begin <= last;
//   - every data page is named by one entry only, and is claimed for the index;
//   - every data page and row as CheckTimeDataPage checks them: each row's time
//     within its entry's span, its version known, its length that version's.
// Returns the tally of the live rows; its `keys` are the rows' numbers (the
// prefixes of their stored rows), by which the table's other indexes name them.
RowTally CheckTimeIndex(CheckContext& ctx, const std::string& structure, uint32_t first,
                        uint32_t from, const RowSchema& table);

// Checks the composite index `structure` whose chain starts at `first` (the
// EntryPage of its catalog record on page `from`): every chain page loads as an
// index entry page whose EntryLen is `key_len` + 8 (the indexed column's width
// and the row's name; any length above 8 when `key_len` is unknown), its entries
// ascend by key (every byte, as unsigned bytes), and each entry names a row of
// `rows` (the tally of the table's primary or time index, whose `keys` are sorted;
// null: the names are not checked).
void CheckComposeIndex(CheckContext& ctx, const std::string& structure, uint32_t first,
                       uint32_t from, std::optional<uint32_t> key_len, const RowTally* rows);

}  // namespace quor::core::check
