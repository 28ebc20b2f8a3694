// The file interface every byte of the database goes through: an open file with
// positioned reads and writes, its size, a cut to a shorter size, a force to
// stable storage, an exclusive lock, and close; and a file system that opens,
// creates and removes files by path.
//
// The engine uses the POSIX implementation (posix_file.h) by default. Tests inject
// an in-memory file system that can lose unforced writes in a simulated crash, and
// a wrapper that injects I/O errors (quor/core/storage/testing/mem_file.h and
// fault_file.h).
//
// Thread-safety: an OsFile may be used from several threads at once; positioned
// reads and writes share no file position. A FileSystem is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "quor/core/base/errors.h"

namespace quor::core {

using ConstByteSpan = std::span<const uint8_t>;

// A run of bytes of a file: Len bytes from Offset.
struct ByteRange {
  uint64_t Offset = 0;
  uint64_t Len = 0;
};

class OsFile {
 public:
  virtual ~OsFile() = default;

  // Fills all of `buf` from the bytes at `offset`. A read that cannot fill the whole
  // buffer (the file ends first) fails with ErrReadPastEnd; other failures carry
  // the system's reason. Never reports success for a partial read.
  virtual Status ReadAt(uint64_t offset, std::span<uint8_t> buf) = 0;

  // Writes `parts` back to back starting at `offset`, as one gathered write,
  // extending the file when needed (a skipped region reads as zeros). Succeeds
  // only when every byte was written; after a failure an unknown prefix may have
  // reached the file.
  virtual Status WriteVAt(uint64_t offset, std::span<const ConstByteSpan> parts) = 0;

  // Writes `data` at `offset`; the single-buffer form of WriteVAt.
  Status WriteAt(uint64_t offset, ConstByteSpan data) {
    const ConstByteSpan parts[1] = {data};
    return WriteVAt(offset, parts);
  }

  // A hint that the ranges (ascending, not overlapping) are about to be read: the
  // file may start reading them ahead so that the reads find them in memory. It
  // reports nothing, a failure of it changes nothing, and reads return the same
  // bytes with or without it. Files without such a hint do nothing (this default).
  virtual void WillRead(std::span<const ByteRange> ranges) { static_cast<void>(ranges); }

  // The file's current size in bytes.
  virtual Result<uint64_t> Size() = 0;

  // Cuts the file to `size` bytes; a file already no longer is left as it is.
  // Like a write, the cut is durable only after the next Sync. After a failure
  // the file may still be longer. Files that cannot be cut refuse (this default).
  virtual Status Truncate(uint64_t size) {
    return Error::Format("truncate to %llu bytes: not supported by this file",
                         static_cast<unsigned long long>(size));
  }

  // Forces every completed write to stable storage. After a failed force the
  // state of earlier unforced writes is unknown.
  virtual Status Sync() = 0;

  // Takes an exclusive lock on the file without waiting (a shared one for a file
  // opened read-only: any number of read-only handles may hold it together, while
  // it and the exclusive lock exclude each other). Fails with ErrFileLocked while
  // a handle holds a lock this one cannot share, also one of this process.
  // Closing another handle of the same file does not release this handle's lock.
  virtual Status Lock() = 0;

  // Releases the lock (if held) and closes the file. Later calls fail. The result
  // is the system's report of the close.
  virtual Status Close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens `path` for reading and writing, creating it (permission bits 0644) when
  // absent; never truncates. The caller owns the returned file. An error names
  // the step and the path: "open <path>: <reason>".
  virtual Result<std::unique_ptr<OsFile>> Open(const std::string& path) = 0;

  // Creates `path` and opens it for reading and writing (permission bits 0644),
  // failing when anything already exists at `path`: the error is then
  // ErrFileExists, "create <path>: file exists", and nothing is changed. Unlike
  // Open, a success means this call made the file. File systems that cannot
  // create a file exclusively refuse (this default).
  virtual Result<std::unique_ptr<OsFile>> CreateNew(const std::string& path) {
    return Error::Format("create %s: exclusive create not supported by this file system",
                         path.c_str());
  }

  // Opens the existing file `path` for reading only; fails when it is absent.
  // Writes through the returned file fail, and its Lock is the shared one. File
  // systems that cannot open a file read-only refuse (this default).
  virtual Result<std::unique_ptr<OsFile>> OpenReadOnly(const std::string& path) {
    return Error::Format("open %s read-only: not supported by this file system", path.c_str());
  }

  // Deletes the file at `path`. Open handles of it stay usable.
  virtual Status Remove(const std::string& path) = 0;

  // Forces the directory entry that names `path` to stable storage, so that a
  // file just created is still there after a crash. File systems without
  // directories do nothing.
  virtual Status SyncDir(const std::string& path) {
    static_cast<void>(path);
    return OkStatus();
  }
};

// The operating system's file system; a process-wide object that lives forever.
FileSystem& DefaultFileSystem();

}  // namespace quor::core
