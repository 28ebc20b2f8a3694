// Allocation statistics of the driver process.
//
// The driver replaces the global allocation functions (every form of operator new
// and operator delete, plain, array, aligned, sized and nothrow) with counting ones,
// so that both figures below are exact for everything allocated through them: the
// engine's pages, strings, vectors and maps all are. Memory that C libraries take
// with malloc directly (zlib, SQLite) is not counted.
//
// Building with the compile definition QUOR_ALLOC_STATS_DISABLED keeps the standard
// allocation functions (useful with tools that need their own); AllocStats() then
// reports zero for both figures and AllocStatsCounting is false.
//
// Thread-safety: AllocStats() may be called from any thread at any time, also
// before main() runs; the counters are relaxed atomics, so a snapshot taken while
// other threads allocate is a consistent value of each counter, not of the pair.
#pragma once

#include <cstdint>

namespace quor::demo {

struct AllocSnapshot {
  uint64_t Alloc = 0;       // bytes currently allocated and not yet released
  uint64_t TotalAlloc = 0;  // bytes allocated since the process started
};

// True when the allocation functions are replaced and AllocStats() counts.
#ifdef QUOR_ALLOC_STATS_DISABLED
inline constexpr bool AllocStatsCounting = false;
#else
inline constexpr bool AllocStatsCounting = true;
#endif

// The process's allocation figures at this moment, counted in requested bytes
// (the allocator's own bookkeeping is not included).
AllocSnapshot AllocStats();

}  // namespace quor::demo
