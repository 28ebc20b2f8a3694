// The POSIX implementation of the file interface: pread/pwritev loops that retry
// interrupted calls and continue after short transfers, fdatasync (fsync where it
// is missing) to force, and flock for the lock, exclusive or (read-only opens)
// shared (flock locks belong to the open file description, so closing another
// descriptor of the same file in this process does not drop them, and two opens
// of one file exclude each other unless both are read-only).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <functional>
#include <memory>
#include <string>

#include "quor/core/storage/os_file.h"

namespace quor::core {

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<OsFile>> Open(const std::string& path) override;
  // open(2) with O_CREAT | O_EXCL: EEXIST gives ErrFileExists.
  Result<std::unique_ptr<OsFile>> CreateNew(const std::string& path) override;
  Result<std::unique_ptr<OsFile>> OpenReadOnly(const std::string& path) override;
  Status Remove(const std::string& path) override;
  // Opens the directory that holds `path` and forces it.
  Status SyncDir(const std::string& path) override;
};

namespace posix_io {

// One positioned read: returns bytes read, 0 at end of file, or -1 with errno set.
using ReadCall = std::function<ssize_t(void* buf, size_t len, off_t offset)>;
// One positioned gathered write: returns bytes written or -1 with errno set.
using WriteCall = std::function<ssize_t(const struct iovec* iov, int count, off_t offset)>;

// Calls `read` until `buf` is full, retrying EINTR and continuing after short
// reads. End of file before the buffer is full gives ErrReadPastEnd. `what` names
// the file in messages.
Status ReadFull(const ReadCall& read, std::span<uint8_t> buf, uint64_t offset,
                const std::string& what);

// Calls `write` until every byte of `parts` is written, retrying EINTR, continuing
// after short writes, and passing at most IOV_MAX parts per call. A call that
// writes nothing is an error.
Status WriteFull(const WriteCall& write, std::span<const ConstByteSpan> parts, uint64_t offset,
                 const std::string& what);

}  // namespace posix_io
}  // namespace quor::core
