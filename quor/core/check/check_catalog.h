// The check of the table directory and everything a table record leads to: its
// schema, the pages table creation made, its index catalog and each index.
// Internal to quor/core/check; one thread.
#pragma once

#include "quor/core/check/check_context.h"

namespace quor::core::check {

// Walks the directory chain from the header's TablePage (0: no directory) and
// checks every table record and what it names; counts the tables and rows into
// the report.
void CheckDirectory(CheckContext& ctx);

}  // namespace quor::core::check
