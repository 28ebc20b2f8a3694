// OverlayFile: a file that is written only in memory. Reads see the underlying
// file with every write made through the overlay laid over it; writes, forces
// and growth never reach the underlying file. The checker opens a database file
// read-only, wraps it in an overlay and lets recovery replay a pending log into
// the overlay, so that it checks the file as the next open would see it while the
// file itself stays as it is.
//
// The overlay keeps written bytes in blocks of 4096 bytes (the header area is one
// block and every page four), each copied from the underlying file when it is
// first written. Memory grows with the bytes written, not with the file.
//
// Thread-safety: one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>

#include "quor/core/storage/os_file.h"

namespace quor::core {

class OverlayFile final : public OsFile {
 public:
  // Lays an empty overlay over `base`, which the overlay owns.
  explicit OverlayFile(std::unique_ptr<OsFile> base);

  // The underlying bytes with the overlay's writes over them. A read that reaches
  // past Size() fails with ErrReadPastEnd, as it would on a real file; bytes
  // between the underlying file's end and a write past it read as zeros.
  Status ReadAt(uint64_t offset, std::span<uint8_t> buf) override;
  // Keeps the bytes in the overlay; the underlying file is not touched.
  Status WriteVAt(uint64_t offset, std::span<const ConstByteSpan> parts) override;
  // The larger of the underlying file's size and the end of the farthest write.
  Result<uint64_t> Size() override;
  // Nothing to force: succeeds.
  Status Sync() override;
  // Takes the underlying file's lock.
  Status Lock() override;
  // Closes the underlying file and drops the overlay.
  Status Close() override;

  // Bytes held by the overlay (whole blocks).
  size_t OverlayBytes() const { return blocks_.size() * BlockSize; }

 private:
  static constexpr uint64_t BlockSize = 4096;
  using Block = std::array<uint8_t, BlockSize>;

  // The overlay's block `index`, made from the underlying bytes on first use.
  Result<Block*> blockForWrite(uint64_t index);

  std::unique_ptr<OsFile> base_;
  uint64_t base_size_ = 0;
  bool base_size_known_ = false;
  uint64_t end_ = 0;  // the end of the farthest write
  std::map<uint64_t, std::unique_ptr<Block>> blocks_;
};

}  // namespace quor::core
