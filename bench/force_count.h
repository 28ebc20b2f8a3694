// Counts the forces the process makes (fsync, fdatasync, and writes to files
// opened with O_SYNC or O_DSYNC), whoever makes them: quor, SQLite and LMDB
// alike. The benchmark binaries define these functions (and open, to note such
// files) and pass each call on to the C library's, counting it; the shared
// libraries that call them (SQLite, LMDB) are bound to these definitions by the
// dynamic linker, as the executable's own symbols come first.
#pragma once

#include <cstdint>

namespace quor::bench {

// Forces made by this process so far. Thread-safe.
uint64_t ForcesSoFar();

}  // namespace quor::bench
