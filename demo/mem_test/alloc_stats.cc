// Counting replacements of the global allocation functions.
//
// Every block carries a small header in front of the pointer handed out: the last
// 8 bytes of the header hold the requested size, which the matching delete reads
// back, so no size has to be trusted from the caller's sized delete. The header is
// as large as the block's alignment (at least the default new alignment), so the
// pointer handed out keeps the alignment that was asked for. Aligned forms must be
// released by aligned deletes with the same alignment, as the language requires,
// which is how the header size is known again when the block is freed.
#include "demo/mem_test/alloc_stats.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quor::demo {
namespace {

constinit std::atomic<uint64_t> current_bytes{0};
constinit std::atomic<uint64_t> total_bytes{0};

}  // namespace

AllocSnapshot AllocStats() {
  AllocSnapshot snapshot;
  snapshot.Alloc = current_bytes.load(std::memory_order_relaxed);
  snapshot.TotalAlloc = total_bytes.load(std::memory_order_relaxed);
  return snapshot;
}

}  // namespace quor::demo

#ifndef QUOR_ALLOC_STATS_DISABLED

namespace quor::demo {
namespace {

constexpr std::size_t DefaultAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
constexpr std::size_t SizeWordBytes = sizeof(uint64_t);
static_assert(DefaultAlign >= SizeWordBytes, "the size word must fit in the smallest header");

std::size_t headerBytes(std::size_t align) { return align > DefaultAlign ? align : DefaultAlign; }

// Returns nullptr when the system has no memory for the block.
void* tryAllocate(std::size_t size, std::size_t align) noexcept {
  const std::size_t header = headerBytes(align);
  if (size > SIZE_MAX - header) return nullptr;
  void* base = nullptr;
  if (align <= DefaultAlign) {
    base = std::malloc(header + size);
  } else if (posix_memalign(&base, align, header + size) != 0) {
    base = nullptr;
  }
  if (base == nullptr) return nullptr;
  unsigned char* user = static_cast<unsigned char*>(base) + header;
  const uint64_t size_word = size;
  std::memcpy(user - SizeWordBytes, &size_word, SizeWordBytes);
  current_bytes.fetch_add(size, std::memory_order_relaxed);
  total_bytes.fetch_add(size, std::memory_order_relaxed);
  return user;
}

void release(void* block, std::size_t align) noexcept {
  if (block == nullptr) return;
  unsigned char* user = static_cast<unsigned char*>(block);
  uint64_t size = 0;
  std::memcpy(&size, user - SizeWordBytes, SizeWordBytes);
  current_bytes.fetch_sub(size, std::memory_order_relaxed);
  std::free(user - headerBytes(align));
}

// The throwing forms: retry through the new-handler, as the language asks, and
// fail with std::bad_alloc when there is none.
void* allocateOrFail(std::size_t size, std::size_t align) {
  for (;;) {
    if (void* block = tryAllocate(size, align)) return block;
    std::new_handler handler = std::get_new_handler();
#if defined(__cpp_exceptions)
    if (handler == nullptr) throw std::bad_alloc();
#else
    if (handler == nullptr) std::abort();
#endif
    handler();
  }
}

void* allocateOrNull(std::size_t size, std::size_t align) noexcept {
#if defined(__cpp_exceptions)
  try {
    return allocateOrFail(size, align);
  } catch (...) {
    return nullptr;
  }
#else
  return tryAllocate(size, align);
#endif
}

std::size_t alignOf(std::align_val_t align) { return static_cast<std::size_t>(align); }

}  // namespace
}  // namespace quor::demo

using quor::demo::alignOf;
using quor::demo::allocateOrFail;
using quor::demo::allocateOrNull;
using quor::demo::DefaultAlign;
using quor::demo::release;

void* operator new(std::size_t size) { return allocateOrFail(size, DefaultAlign); }
void* operator new[](std::size_t size) { return allocateOrFail(size, DefaultAlign); }
void* operator new(std::size_t size, std::align_val_t align) {
  return allocateOrFail(size, alignOf(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocateOrFail(size, alignOf(align));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, DefaultAlign);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, DefaultAlign);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, alignOf(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, alignOf(align));
}

void operator delete(void* block) noexcept { release(block, DefaultAlign); }
void operator delete[](void* block) noexcept { release(block, DefaultAlign); }
void operator delete(void* block, std::size_t) noexcept { release(block, DefaultAlign); }
void operator delete[](void* block, std::size_t) noexcept { release(block, DefaultAlign); }
void operator delete(void* block, std::align_val_t align) noexcept {
  release(block, alignOf(align));
}
void operator delete[](void* block, std::align_val_t align) noexcept {
  release(block, alignOf(align));
}
void operator delete(void* block, std::size_t, std::align_val_t align) noexcept {
  release(block, alignOf(align));
}
void operator delete[](void* block, std::size_t, std::align_val_t align) noexcept {
  release(block, alignOf(align));
}
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block, DefaultAlign); }
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  release(block, DefaultAlign);
}
void operator delete(void* block, std::align_val_t align, const std::nothrow_t&) noexcept {
  release(block, alignOf(align));
}
void operator delete[](void* block, std::align_val_t align, const std::nothrow_t&) noexcept {
  release(block, alignOf(align));
}

#endif  // QUOR_ALLOC_STATS_DISABLED
