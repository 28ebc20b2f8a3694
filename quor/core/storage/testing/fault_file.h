// Test support: a file system wrapper that injects faults into the files opened
// through it. Every read, write, cut and force of those files gets a number in the
// order they happen (0, 1, 2, ...; size, lock and close are not counted), and one
// planned fault fires at a chosen number:
//   - FailAt: the operation fails with EIO or ENOSPC, or (a write) lands only in
//     part and then fails; once, or that operation and every later one.
//   - CrashAt: the machine stops at that operation. A write may land torn (its
//     first half), and that operation and everything after it fails. Pair it with
//     MemFileSystem::Crash to lose what was not forced.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "quor/core/storage/os_file.h"

namespace quor::core::testing {

enum class FileOp { Read, Write, Sync, Truncate };
enum class FaultKind { IO, NoSpace, ShortWrite };

class FaultFileSystem final : public FileSystem {
 public:
  // Wraps `base`, which must outlive this object and every file it opens.
  explicit FaultFileSystem(FileSystem& base);
  ~FaultFileSystem() override;

  Result<std::unique_ptr<OsFile>> Open(const std::string& path) override;
  // The base's exclusive create, with faults injected like any other file's.
  Result<std::unique_ptr<OsFile>> CreateNew(const std::string& path) override;
  // The base's read-only open, with faults injected like any other file's.
  Result<std::unique_ptr<OsFile>> OpenReadOnly(const std::string& path) override;
  Status Remove(const std::string& path) override;

  // Plans a failure of operation number `n`, counted over the operations of kind
  // `only` when given (the n-th write, say), else over all operations. With
  // `persistent`, every later operation (of that kind, if given) fails too.
  // A ShortWrite on a read, a cut or a force fails it like IO.
  void FailAt(uint64_t n, std::optional<FileOp> only, FaultKind kind, bool persistent);
  // Plans a crash at operation number `n` (over all operations). With `tear`, a
  // write at that number lands half.
  void CrashAt(uint64_t n, bool tear);
  // Removes the planned fault and resets the counters.
  void Reset();
  // With `refuse`, the files cut nothing: their Truncate is the interface's
  // default, which refuses, as on a file system that cannot cut files (such a
  // refusal is not counted as an operation). Reset leaves this setting alone.
  void RefuseCuts(bool refuse);
  bool CutsRefused() const;

  // Operations counted so far, all of them or of one kind.
  uint64_t Ops() const;
  uint64_t Ops(FileOp kind) const;
  // Whether the planned fault has fired.
  bool Fired() const;

  // Decides the fate of one operation; used by the wrapped files.
  struct Verdict {
    std::optional<Error> error;  // the operation fails with this
    size_t write_prefix = 0;     // bytes of a failing write that reach the file first
  };
  Verdict Next(FileOp op, size_t write_len);

 private:
  struct Plan {
    uint64_t at = 0;
    std::optional<FileOp> only;
    FaultKind kind = FaultKind::IO;
    bool persistent = false;
    bool crash = false;
    bool tear = false;
  };

  FileSystem& base_;
  mutable std::mutex mu_;  // guards every field below
  std::optional<Plan> plan_;
  uint64_t ops_ = 0;
  uint64_t ops_by_kind_[4] = {0, 0, 0, 0};
  bool fired_ = false;
  bool refuse_cuts_ = false;
};

}  // namespace quor::core::testing
