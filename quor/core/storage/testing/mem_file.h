// Test support: an in-memory file system whose files keep what was forced to
// "stable storage" apart from what was only written. Crash() simulates a power
// loss: every file keeps its forced bytes, and a CrashPolicy decides what survives
// of each write and each cut that was not forced (all dropped, all kept, or a
// random mix of whole ones and torn ones). The same MemFileSystem then reopens the files as
// they are after the crash; handles opened before the crash fail from then on.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quor/core/storage/os_file.h"
#include "quor/core/util/bytes.h"

namespace quor::core::testing {

// The unit in which a crash tears a write: a torn write keeps some of its sectors
// and loses the others.
inline constexpr size_t SectorSize = 512;

// Decides what a crash leaves of the writes that were not forced.
class CrashPolicy {
 public:
  virtual ~CrashPolicy() = default;
  // Called for each unforced write of a file, oldest first:
  // copies into `image` (the file as it was last forced, already carrying the
  // surviving earlier writes) whatever survives of `data` written at `offset`.
  // `image` grows with zeros to cover what it copies.
  virtual void Apply(size_t index, uint64_t offset, ConstByteSpan data, util::Bytes& image) = 0;
  // Called, in the same order, for each unforced cut of the file to `size` bytes
  // (`index` counts writes and cuts together): shortens `image` to what survives
  // of the cut, never below `size`.
  virtual void ApplyCut(size_t index, uint64_t size, util::Bytes& image) = 0;
};

// Every unforced write and cut is lost.
std::unique_ptr<CrashPolicy> DropUnforced();
// Every unforced write and cut survives whole.
std::unique_ptr<CrashPolicy> KeepUnforced();
// Each unforced write is dropped, kept or torn (a random subset of its sectors
// kept), and each unforced cut is dropped, kept or torn (the file cut at a
// sector boundary between its length and the cut's size), chosen from `seed`.
std::unique_ptr<CrashPolicy> RandomUnforced(uint64_t seed);

class MemFileSystem final : public FileSystem {
 public:
  MemFileSystem();
  ~MemFileSystem() override;

  Result<std::unique_ptr<OsFile>> Open(const std::string& path) override;
  Result<std::unique_ptr<OsFile>> CreateNew(const std::string& path) override;
  Result<std::unique_ptr<OsFile>> OpenReadOnly(const std::string& path) override;
  Status Remove(const std::string& path) override;

  // A power loss with the unforced writes dropped.
  void Crash();
  // A power loss; `policy` decides what survives of the unforced writes. Locks are
  // released; open handles fail from now on.
  void Crash(CrashPolicy& policy);

  bool Exists(const std::string& path) const;
  // What a read of the whole file sees now (forced and unforced writes).
  util::Bytes Contents(const std::string& path) const;
  // What survives a crash that drops every unforced write.
  util::Bytes ForcedContents(const std::string& path) const;
  // Replaces a file's contents as forced bytes (for building damaged files).
  void SetContents(const std::string& path, util::Bytes bytes);

  struct Data;  // one file's bytes, shared by its handles

 private:
  std::shared_ptr<Data> Find(const std::string& path) const;

  mutable std::mutex mu_;  // guards files_
  std::map<std::string, std::shared_ptr<Data>> files_;
};

}  // namespace quor::core::testing
