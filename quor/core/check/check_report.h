// What a check of a database file finds (check.h): its problems, each naming the
// page and the structure, what became of a pending log, and its options. Plain
// values; thread-safe as any value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quor/core/storage/os_file.h"

namespace quor::core {

enum class CheckSeverity {
  // The file holds a structure the engine cannot use as it is.
  Error,
  // The data is whole, but space or bookkeeping is off (a leaked page).
  Warning,
};

struct CheckProblem {
  // The page where the fault lies; 0 is the header.
  uint32_t page = 0;
  // The structure the page belongs to: "header", "free list", "table directory",
  // "table users", "index pk_users", ...
  std::string structure;
  // What is wrong, naming the field and the value found.
  std::string message;
  CheckSeverity severity = CheckSeverity::Error;
};

// What became of a write-ahead log the header names.
enum class CheckLogState {
  None,         // the header names no log
  Replayed,     // a committed log: checked as it is after replay
  Dropped,      // a log recovery drops (uncommitted, or never whole on disk)
  Unrecovered,  // recovery would refuse the log: see the problems
};

struct CheckReport {
  std::vector<CheckProblem> problems;
  // Problems found beyond CheckOptions::max_problems, not listed.
  uint64_t problems_not_listed = 0;
  CheckLogState log = CheckLogState::None;
  // Facts about the check that are not faults: the log replayed in memory, a
  // structure of a kind the check does not read, ...
  std::vector<std::string> notes;
  // Allocated pages (2 up to NextFreePage) and how many of them were reached.
  uint64_t pages_total = 0;
  uint64_t pages_reached = 0;
  uint32_t tables = 0;
  uint64_t rows = 0;

  bool ok() const { return problems.empty() && problems_not_listed == 0; }
};

struct CheckOptions {
  // The file system that holds the file; the operating system's when null. It
  // must be able to open files read-only (FileSystem::OpenReadOnly).
  FileSystem* file_system = nullptr;
  // Take the file's shared lock, so that no database opens it while it is being
  // checked; a database that has it open makes the check fail with
  // ErrFileLocked.
  bool lock = true;
  // Problems listed at most; later ones are only counted.
  size_t max_problems = 1000;
  // Called now and then, and once at the end, with the pages reached so far and
  // the pages to reach (the allocated pages); may be empty.
  std::function<void(uint64_t reached, uint64_t total)> progress;
};

// A report as text, one line per problem ("error: page 12 (index pk_users): ..."),
// then the notes and a summary line.
std::string FormatCheckReport(const CheckReport& report);

}  // namespace quor::core
