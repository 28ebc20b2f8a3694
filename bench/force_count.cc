#include "bench/force_count.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/types.h>

#include <atomic>
#include <cstdarg>

// A force is a call of fsync or fdatasync, or a write to a file opened with
// O_SYNC or O_DSYNC (LMDB writes its meta page that way): each returns only once
// the data is on the disk. The files opened with those flags are remembered by
// descriptor when they are opened here.
namespace {

std::atomic<uint64_t> forces{0};

// Descriptors below this are tracked; a syncing file opened above it is not
// counted (the benchmarks open a handful of files).
constexpr int TrackedDescriptors = 4096;
std::atomic<bool> syncing[TrackedDescriptors];

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void noteOpen(int fd, int flags) {
  if (fd >= 0 && fd < TrackedDescriptors) {
    syncing[fd].store((flags & (O_SYNC | O_DSYNC)) != 0, std::memory_order_relaxed);
  }
}

bool syncingWrite(int fd) {
  return fd >= 0 && fd < TrackedDescriptors && syncing[fd].load(std::memory_order_relaxed);
}

void count() { forces.fetch_add(1, std::memory_order_relaxed); }

using ForceFunction = int (*)(int);
using OpenFunction = int (*)(const char*, int, ...);
using PwriteFunction = ssize_t (*)(int, const void*, size_t, off_t);

int force(ForceFunction real, int fd) {
  count();
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd);
}

int openWith(OpenFunction real, const char* path, int flags, va_list args) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = va_arg(args, mode_t);
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const int fd = real(path, flags, mode);
  noteOpen(fd, flags);
  return fd;
}

ssize_t pwriteWith(PwriteFunction real, int fd, const void* buf, size_t n, off_t offset) {
  if (syncingWrite(fd)) count();
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd, buf, n, offset);
}

}  // namespace

extern "C" {

int fsync(int fd) {
  static const auto real = next<ForceFunction>("fsync");
  return force(real, fd);
}

int fdatasync(int fd) {
  static const auto real = next<ForceFunction>("fdatasync");
  return force(real, fd);
}

int open(const char* path, int flags, ...) {
  static const auto real = next<OpenFunction>("open");
  va_list args;
  va_start(args, flags);
  const int fd = openWith(real, path, flags, args);
  va_end(args);
  return fd;
}

// On a 64-bit system the 64 variants are the same functions under a second name.
static_assert(sizeof(off_t) == 8, "open64 and pwrite64 are open and pwrite");
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  static const auto real = next<PwriteFunction>("pwrite");
  return pwriteWith(real, fd, buf, n, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t offset) __attribute__((alias("pwrite")));

}  // extern "C"

namespace quor::bench {

uint64_t ForcesSoFar() { return forces.load(std::memory_order_relaxed); }

}  // namespace quor::bench
