/*
 * Calls the replaced allocation functions directly and through containers, and compares
 * AllocStats() snapshots taken around each step. A table pairs every allocation form with a
 * matching release, and one test runs it over several sizes; the others cover zero-byte blocks, a
 * vector and sizes that cannot be met. The counters belong to the whole process, so only
 * differences are compared, and nothing else may allocate between two snapshots. The fixture skips
 * the tests when counting is disabled.
 */
#include "demo/mem_test/alloc_stats.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

// The sized deletes, which <new> declares only when the compiler turns sized
// deallocation on (clang does not by default); the driver replaces them anyway.
void operator delete(void* block, std::size_t size) noexcept;
void operator delete[](void* block, std::size_t size) noexcept;
void operator delete(void* block, std::size_t size, std::align_val_t align) noexcept;
void operator delete[](void* block, std::size_t size, std::align_val_t align) noexcept;

namespace quor::demo {
namespace {

// One form of the allocation functions with its matching release.
struct AllocForm {
  const char* name;
  void* (*allocate)(std::size_t size);
  // Every release takes the size so that all forms share one signature; those without a sized
  // delete ignore it.
  void (*release)(void* block, std::size_t size);
  std::size_t align;
};

// Both alignments are powers of two above the usual default of 16, so these blocks come from
// posix_memalign and carry headers of 64 and 4096 bytes.
constexpr std::size_t Align64 = 64;
constexpr std::size_t Align4K = 4096;

// These are direct calls to the operators because a compiler may remove a new expression together
// with its delete. Each release names the alignment of its allocation, since the start of the
// block is computed from it: with a default of 16, freeing a 64-aligned block as a plain one would
// miss the start by 48 bytes.
const AllocForm allocForms[] = {
    {"plain", [](std::size_t n) { return ::operator new(n); },
     [](void* p, std::size_t) { ::operator delete(p); }, __STDCPP_DEFAULT_NEW_ALIGNMENT__},
    {"plain sized delete", [](std::size_t n) { return ::operator new(n); },
     [](void* p, std::size_t n) { ::operator delete(p, n); }, __STDCPP_DEFAULT_NEW_ALIGNMENT__},
    {"array", [](std::size_t n) { return ::operator new[](n); },
     [](void* p, std::size_t) { ::operator delete[](p); }, __STDCPP_DEFAULT_NEW_ALIGNMENT__},
    {"array sized delete", [](std::size_t n) { return ::operator new[](n); },
     [](void* p, std::size_t n) { ::operator delete[](p, n); }, __STDCPP_DEFAULT_NEW_ALIGNMENT__},
    {"nothrow", [](std::size_t n) { return ::operator new(n, std::nothrow); },
     [](void* p, std::size_t) { ::operator delete(p, std::nothrow); },
     __STDCPP_DEFAULT_NEW_ALIGNMENT__},
    {"array nothrow", [](std::size_t n) { return ::operator new[](n, std::nothrow); },
     [](void* p, std::size_t) { ::operator delete[](p, std::nothrow); },
     __STDCPP_DEFAULT_NEW_ALIGNMENT__},
    {"aligned 64", [](std::size_t n) { return ::operator new (n, std::align_val_t{Align64}); },
     [](void* p, std::size_t) { ::operator delete (p, std::align_val_t{Align64}); }, Align64},
    {"aligned 64 sized delete",
     [](std::size_t n) { return ::operator new (n, std::align_val_t{Align64}); },
     [](void* p, std::size_t n) { ::operator delete (p, n, std::align_val_t{Align64}); }, Align64},
    {"array aligned 4096",
     [](std::size_t n) { return ::operator new[](n, std::align_val_t{Align4K}); },
     [](void* p, std::size_t) { ::operator delete[](p, std::align_val_t{Align4K}); }, Align4K},
    {"array aligned 4096 sized delete",
     [](std::size_t n) { return ::operator new[](n, std::align_val_t{Align4K}); },
     [](void* p, std::size_t n) { ::operator delete[](p, n, std::align_val_t{Align4K}); }, Align4K},
    {"aligned 64 nothrow",
     [](std::size_t n) { return ::operator new (n, std::align_val_t{Align64}, std::nothrow); },
     [](void* p, std::size_t) { ::operator delete (p, std::align_val_t{Align64}, std::nothrow); },
     Align64},
    {"array aligned 4096 nothrow",
     [](std::size_t n) { return ::operator new[](n, std::align_val_t{Align4K}, std::nothrow); },
     [](void* p, std::size_t) { ::operator delete[](p, std::align_val_t{Align4K}, std::nothrow); },
     Align4K},
};

class AllocStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running; without counting, every difference would
    // be zero.
    if (!AllocStatsCounting) GTEST_SKIP() << "allocation counting is disabled in this build";
  }
};

TEST_F(AllocStatsTest, EveryFormCountsItsBytesAndKeepsItsAlignment) {
  const std::size_t sizes[] = {0, 1, 1000, 1 << 20};
  for (const AllocForm& form : allocForms) {
    for (std::size_t size : sizes) {
      // Stands before the first snapshot and lives to the end of the iteration, so memory held by
      // the trace text stays out of the differences.
      SCOPED_TRACE(std::string(form.name) + ", " + std::to_string(size) + " bytes");
      const AllocSnapshot before = AllocStats();
      void* block = form.allocate(size);
      // The assertions between this snapshot and `after` must not allocate when they pass, because
      // TotalAlloc is compared for equality.
      const AllocSnapshot held = AllocStats();
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % form.align, 0u);
      if (size > 0) {
        // The whole block is usable; a sanitizer build would catch a short one.
        static_cast<volatile unsigned char*>(block)[size - 1] = 1;
      }
      form.release(block, size);
      const AllocSnapshot after = AllocStats();

      // Only requested bytes count: 1000 bytes aligned to 4096 take 5096 from the system but raise
      // both figures by 1000, and a zero-byte block raises neither.
      EXPECT_EQ(held.Alloc - before.Alloc, size);
      EXPECT_EQ(held.TotalAlloc - before.TotalAlloc, size);
      EXPECT_EQ(after.Alloc, before.Alloc);
      // A release lowers Alloc alone; TotalAlloc keeps what was ever allocated.
      EXPECT_EQ(after.TotalAlloc, held.TotalAlloc);
    }
  }
}

TEST_F(AllocStatsTest, ZeroByteBlocksAreDistinct) {
  void* first = ::operator new(0);
  void* second = ::operator new(0);
  // Even a zero-byte block has its header, so the system is asked for a non-zero size and two live
  // blocks cannot share an address.
  EXPECT_NE(first, second);
  ::operator delete(first);
  ::operator delete(second);
}

TEST_F(AllocStatsTest, ContainersAreCounted) {
  const AllocSnapshot before = AllocStats();
  {
    // The inner scope destroys the vector before the last snapshot, which expects its memory to be
    // back.
    std::vector<uint64_t> values;
    values.reserve(4096);
    values.push_back(7);
    const AllocSnapshot held = AllocStats();
    // At least 32768 bytes, not exactly, since reserve may take more than it was asked for.
    EXPECT_GE(held.Alloc - before.Alloc, 4096 * sizeof(uint64_t));
    EXPECT_EQ(values.front(), 7u);
  }
  const AllocSnapshot after = AllocStats();
  EXPECT_EQ(after.Alloc, before.Alloc);
  EXPECT_GE(after.TotalAlloc - before.TotalAlloc, 4096 * sizeof(uint64_t));
}

// Sizes whose header would overflow: the nothrow forms give nullptr and count nothing.
TEST_F(AllocStatsTest, ImpossibleSizeFailsCleanly) {
  // Read through a volatile so the compiler cannot see the size and refuse it.
  volatile std::size_t huge = SIZE_MAX - 8;
  const AllocSnapshot before = AllocStats();
  // With a 16-byte header the sum would wrap around to 7, so tryAllocate refuses the size before
  // it reaches malloc or the counters. Where exceptions are on, the nothrow form turns the
  // resulting bad_alloc into nullptr; this relies on no new-handler being installed.
  EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
  // The same refusal with a 4096-byte header, on the aligned path.
  EXPECT_EQ(::operator new[](huge, std::align_val_t{Align4K}, std::nothrow), nullptr);
  const AllocSnapshot after = AllocStats();
  EXPECT_EQ(after.Alloc, before.Alloc);
  EXPECT_EQ(after.TotalAlloc, before.TotalAlloc);
}

}  // namespace
}  // namespace quor::demo
