// Checking a database file: quor::Check reads the file at a path, never writes
// it, and lists every fault it finds, each naming the page where it lies.
//
//   quor::Result<std::vector<quor::CheckProblem>> problems = quor::Check("app.db");
//   if (!problems.ok()) ...               // the file could not be opened or read
//   else if (!problems->empty()) ...      // the file is damaged
//
// What is checked: the header, a pending write-ahead log (a committed one is
// checked as replayed, in memory only), the free list, the table directory and
// every table's schema and index catalog, every primary and secondary B+tree, the
// data pages and their rows, and that every allocated page belongs to exactly one
// structure or is free.
//
// Thread-safety: Check may run on any thread; calls share nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quor/errors.h"

namespace quor {

enum class CheckSeverity {
  // The file holds a structure the engine cannot use as it is.
  Error,
  // The data is whole, but space or bookkeeping is off (a page leaked).
  Warning,
};

// One fault of a database file.
struct CheckProblem {
  // The page where the fault lies; 0 is the file's header.
  uint32_t page = 0;
  // The structure the page belongs to: "header", "free list", "table directory",
  // "table users", "index pk_users", ...
  std::string structure;
  // What is wrong, naming the field and the value found.
  std::string what;
  CheckSeverity severity = CheckSeverity::Error;
};

// Called now and then during a check, and once at its end, with the pages reached
// so far and the pages to reach (the allocated pages). Runs on the calling thread.
using CheckProgress = std::function<void(uint64_t reached, uint64_t total)>;

// Checks the database file at `path` (see above) and returns its problems, in the
// order found; empty for a sound file. At most 1000 problems are listed: when
// there are more, a last entry on page 0 ("check") tells how many were left out.
// The file is opened read-only under a shared lock, so a database that has it
// open makes the check fail with ErrFileLocked, and no database can open it while
// it is checked. Fails only when the file cannot be opened, locked or read; a
// damaged file gives problems, not an error.
Result<std::vector<CheckProblem>> Check(const std::string& path);
Result<std::vector<CheckProblem>> Check(const std::string& path, const CheckProgress& progress);

}  // namespace quor
