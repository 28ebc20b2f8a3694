// An integrity check of a database file. CheckDatabase reads the file, never
// writes it, and reports every fault it finds as a problem naming the page and
// the structure that holds it:
//
//   - the header: magic, version, page size, NextFreePage (at least 2, every
//     allocated page inside the file), TableCount, the page fields and the log
//     bounds;
//   - a pending write-ahead log: a committed log is replayed, and an uncommitted
//     one dropped, exactly as the next open would do it, but into memory only
//     (the report says which); a log that the open would refuse is a problem, and
//     the file is then checked as it stands;
//   - the free list: every link inside the allocated pages, no page twice, the
//     count in the header, each free page all zeros behind its link;
//   - the table directory chain, every table record, its schema block chain and
//     the schema (columns, versions, the active version, the record's counters),
//     and the pages the record names;
//   - each table's index catalog chain and every record (known index kind, field
//     count and positions, flags, reserved fields, unique live names);
//   - every primary B+tree: node kinds and headers, entry lengths, key order in
//     and across nodes, separators that route every key to the child holding it,
//     leaves at one depth, the leaf chain both ways; and every secondary B+tree
//     the catalog names, by the same rules with its own key order;
//   - every data page a primary tree names: header, length words, row count,
//     min and max keys, key order; and every row: its schema version exists, its
//     length is that version's, its key field is a key of a leaf entry naming
//     the page, its row number is unique and within TotalRows; the live rows of
//     a table's primary index number TotalRows;
//   - every time index: its chain of index entry pages (time entries in begin
//     order, begin <= last, each data page named once) and every data page and
//     row it names (each row's time within its entry's span), its live rows
//     numbering TotalRows; every composite index: its chain, entry length, key
//     order within each page, and each entry naming a row of the table;
//   - secondary trees and composite indexes name a row through the table's first
//     index that stores rows: by its key field for a primary index, by its row
//     number for a time index;
//   - pages: no page belongs to two structures (several leaf entries of one tree
//     may name one data page), and every allocated page is reachable or free
//     (unreachable ones are reported as leaked).
//
// Every walk is bounded: a page met a second time is a problem, not a loop, and
// no read goes past a page, whatever the file holds.
//
// Thread-safety: CheckDatabase may run on any thread; it shares nothing.
#pragma once

#include <string>

#include "quor/core/base/errors.h"
#include "quor/core/check/check_report.h"

namespace quor::core {

// Checks the database file at `path` without changing it (see above). Returns the
// report, whose problems are empty for a sound file. Fails only when the file
// cannot be opened, locked or read (an I/O error); a damaged file gives a report.
Result<CheckReport> CheckDatabase(const std::string& path, const CheckOptions& options);

}  // namespace quor::core
