/*
 * Implements the file interface on POSIX calls. PosixFileSystem opens a descriptor and hands it to
 * a PosixFile, which owns it until Close or destruction. Reads and writes pass their system call
 * as a callable to ReadFull and WriteFull, which repeat it until every byte is moved or an error
 * ends the transfer. Interrupted opens, locks, cuts and forces are retried in place.
 */
#include "quor/core/storage/posix_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>  // IOV_MAX
#include <cstring>
#include <vector>

#include "quor/core/base/sentinel_errors.h"

namespace quor::core {
namespace {

// Takes the error number by value, so the caller's errno is read before the formatting calls can
// change it.
Error SystemError(const char* op, const std::string& what, int err) {
  return Error::Format("%s %s: %s", op, what.c_str(), std::strerror(err));
}

class PosixFile final : public OsFile {
 public:
  PosixFile(int fd, std::string path, bool read_only)
      : fd_(fd), path_(std::move(path)), read_only_(read_only) {}
  // Covers a file dropped without Close; the result of this close is lost, so a caller that needs
  // it must call Close.
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status ReadAt(uint64_t offset, std::span<uint8_t> buf) override {
    QUOR_RETURN_IF_ERROR(CheckOpen());
    auto call = [this](void* p, size_t n, off_t off) { return ::pread(fd_, p, n, off); };
    return posix_io::ReadFull(call, buf, offset, path_);
  }

  Status WriteVAt(uint64_t offset, std::span<const ConstByteSpan> parts) override {
    QUOR_RETURN_IF_ERROR(CheckOpen());
    if (read_only_) return Error::Format("write %s: opened read-only", path_.c_str());
    auto call = [this](const struct iovec* iov, int count, off_t off) {
      return ::pwritev(fd_, iov, count, off);
    };
    return posix_io::WriteFull(call, parts, offset, path_);
  }

  void WillRead(std::span<const ByteRange> ranges) override {
    // Only the first range is probed: if its first byte is in memory, the hint is skipped for all
    // ranges.
    if (fd_ < 0 || ranges.empty() || firstInMemory(ranges.front())) return;
    // posix_fadvise reports failures through its result, never errno; a hint
    // that fails leaves the reads to fetch the bytes themselves.
    for (const ByteRange& r : ranges) {
      static_cast<void>(::posix_fadvise(fd_, static_cast<off_t>(r.Offset),
                                        static_cast<off_t>(r.Len), POSIX_FADV_WILLNEED));
    }
  }

  Result<uint64_t> Size() override {
    QUOR_RETURN_IF_ERROR(CheckOpen());
    struct stat st;
    if (::fstat(fd_, &st) != 0) return SystemError("stat", path_, errno);
    return static_cast<uint64_t>(st.st_size);
  }

  Status Truncate(uint64_t size) override {
    QUOR_RETURN_IF_ERROR(CheckOpen());
    if (read_only_) return Error::Format("truncate %s: opened read-only", path_.c_str());
    // ftruncate would lengthen a shorter file with zeros, so the size is compared first: cutting a
    // 4096-byte file to 8192 returns OK and changes nothing.
    Result<uint64_t> now = Size();
    if (!now.ok()) return now.error();
    if (*now <= size) return OkStatus();
    int rc;
    do {
      rc = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return SystemError("truncate", path_, errno);
    return OkStatus();
  }

  Status Sync() override {
    QUOR_RETURN_IF_ERROR(CheckOpen());
    int rc;
    do {
#if defined(__linux__)
      // fdatasync also forces metadata needed to read the data back, such as a new size, but may
      // leave out timestamps.
      rc = ::fdatasync(fd_);
#else
      rc = ::fsync(fd_);
#endif
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return SystemError("force", path_, errno);
    return OkStatus();
  }

  Status Lock() override {
    QUOR_RETURN_IF_ERROR(CheckOpen());
    int rc;
    do {
      // flock ties the lock to this open of the file, not to the process. A second open in the
      // same process therefore conflicts too, and LOCK_NB turns the wait into EWOULDBLOCK.
      rc = ::flock(fd_, (read_only_ ? LOCK_SH : LOCK_EX) | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return OkStatus();
    if (errno == EWOULDBLOCK) return Error::Wrapf(ErrFileLocked, "lock %s: ", path_.c_str());
    return SystemError("lock", path_, errno);
  }

  Status Close() override {
    QUOR_RETURN_IF_ERROR(CheckOpen());
    int fd = fd_;
    // Cleared before the close, so that even after a failed one the destructor does not close the
    // same number again.
    fd_ = -1;
    // The descriptor is gone after close() whatever it reports; retrying on EINTR
    // could close a descriptor another thread has just been given.
    if (::close(fd) != 0) return SystemError("close", path_, errno);
    return OkStatus();
  }

 private:
  // Whether the first byte of `r` is in the system's cache, found by a one-byte read
  // that must not wait for the disk: a file that is already in memory, the usual
  // case right after it was written, then costs one call per hint rather than one
  // per range. Where such reads are not supported the answer is no, and the hint
  // goes ahead.
  bool firstInMemory(const ByteRange& r) const {
#ifdef RWF_NOWAIT
    uint8_t byte;
    struct iovec v = {&byte, 1};
    // Only a byte actually read counts as yes; an error or the end of the file (0) lets the hint
    // go ahead.
    return ::preadv2(fd_, &v, 1, static_cast<off_t>(r.Offset), RWF_NOWAIT) == 1;
#else
    static_cast<void>(r);
    return false;
#endif
  }

  Status CheckOpen() const {
    if (fd_ < 0) return Error::Format("file %s is closed", path_.c_str());
    return OkStatus();
  }

  // -1 once closed; CheckOpen and the destructor rely on it.
  int fd_;
  std::string path_;
  // Makes Lock take the shared lock, and writes and cuts fail before any system call.
  bool read_only_;
};

}  // namespace

Result<std::unique_ptr<OsFile>> PosixFileSystem::Open(const std::string& path) {
  int fd;
  do {
    // There is no O_TRUNC, so existing contents stay. O_CLOEXEC keeps the descriptor out of
    // programs this process executes.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SystemError("open", path, errno);
  return std::unique_ptr<OsFile>(std::make_unique<PosixFile>(fd, path, false));
}

Result<std::unique_ptr<OsFile>> PosixFileSystem::CreateNew(const std::string& path) {
  int fd;
  do {
    // O_EXCL makes the existence check and the creation one step, so of two racing callers only
    // one succeeds.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EEXIST) return Error::Wrapf(ErrFileExists, "create %s: ", path.c_str());
  if (fd < 0) return SystemError("create", path, errno);
  return std::unique_ptr<OsFile>(std::make_unique<PosixFile>(fd, path, false));
}

Result<std::unique_ptr<OsFile>> PosixFileSystem::OpenReadOnly(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SystemError("open", path, errno);
  return std::unique_ptr<OsFile>(std::make_unique<PosixFile>(fd, path, true));
}

Status PosixFileSystem::Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return SystemError("remove", path, errno);
  return OkStatus();
}

Status PosixFileSystem::SyncDir(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // "a.db" gives ".", "/a.db" gives "/" and "/x/a.db" gives "/x"; keeping one character for a
  // slash at position 0 avoids an empty name.
  const std::string dir =
      slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SystemError("open directory", dir, errno);
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // Saved now because the close below may overwrite errno before the result is reported.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return SystemError("force directory", dir, err);
  return OkStatus();
}

FileSystem& DefaultFileSystem() {
  static PosixFileSystem* fs = new PosixFileSystem();  // never destroyed: used until exit
  return *fs;
}

namespace posix_io {

// A short read is continued, not reported: if 1000 of 4096 bytes arrive, the next call asks for
// 3096 at offset + 1000. An empty buffer succeeds without a call.
Status ReadFull(const ReadCall& read, std::span<uint8_t> buf, uint64_t offset,
                const std::string& what) {
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = read(buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("read", what, errno);
    }
    if (n == 0) {
      return Error::Wrapf(ErrReadPastEnd,
                          "read %s: %zu of %zu bytes at offset %llu: ", what.c_str(), done,
                          buf.size(), static_cast<unsigned long long>(offset));
    }
    done += static_cast<size_t>(n);
  }
  return OkStatus();
}

Status WriteFull(const WriteCall& write, std::span<const ConstByteSpan> parts, uint64_t offset,
                 const std::string& what) {
  std::vector<struct iovec> iov;
  iov.reserve(parts.size());
  for (ConstByteSpan p : parts) {
    // Left in, an empty part at the end would cause a write of 0 bytes, which is reported below as
    // no progress.
    if (p.empty()) continue;
    iov.push_back({const_cast<uint8_t*>(p.data()), p.size()});  // iovec is not const-correct
  }
  size_t first = 0;
  while (first < iov.size()) {
    // One call takes at most IOV_MAX parts; the rest go out in later rounds.
    int count = static_cast<int>(std::min<size_t>(iov.size() - first, IOV_MAX));
    ssize_t n = write(&iov[first], count, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("write", what, errno);
    }
    if (n == 0) return Error::Format("write %s: no progress", what.c_str());
    offset += static_cast<uint64_t>(n);
    size_t left = static_cast<size_t>(n);
    // Steps past what was written. With parts of 100 and 50 bytes and n = 120, the first part is
    // finished, the second advances by 20 and the next call writes its last 30.
    while (left > 0) {
      struct iovec& v = iov[first];
      size_t step = std::min(left, v.iov_len);
      v.iov_base = static_cast<uint8_t*>(v.iov_base) + step;
      v.iov_len -= step;
      left -= step;
      if (v.iov_len == 0) ++first;
    }
  }
  return OkStatus();
}

}  // namespace posix_io
}  // namespace quor::core
