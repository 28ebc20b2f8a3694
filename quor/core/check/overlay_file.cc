/*
 * Serves reads from a sparse map of 4096-byte blocks and falls back to the underlying file for the
 * gaps. A write first turns each block it touches into a full copy through blockForWrite, which
 * fills it by way of ReadAt, so a block in blocks_ alone answers for its whole range. Size, the
 * larger of the underlying size and end_, bounds both the reads and that fill.
 */
#include "quor/core/check/overlay_file.h"

#include <algorithm>

#include "quor/core/base/sentinel_errors.h"

namespace quor::core {

OverlayFile::OverlayFile(std::unique_ptr<OsFile> base) : base_(std::move(base)) {}

Result<uint64_t> OverlayFile::Size() {
  // The underlying file is asked once and the answer reused; a failed call leaves the flag unset,
  // so the next one asks again.
  if (!base_size_known_) {
    Result<uint64_t> size = base_->Size();
    if (!size.ok()) return size.error();
    base_size_ = *size;
    base_size_known_ = true;
  }
  return std::max(base_size_, end_);
}

Status OverlayFile::ReadAt(uint64_t offset, std::span<uint8_t> buf) {
  Result<uint64_t> size = Size();
  if (!size.ok()) return size.error();
  // Testing the offset first keeps the subtraction from wrapping, and offset plus length is summed
  // only once it is known to fit.
  if (offset > *size || *size - offset < buf.size()) {
    return Error::Wrapf(ErrReadPastEnd, "overlay read of %zu bytes at %llu: ", buf.size(),
                        static_cast<unsigned long long>(offset));
  }
  const uint64_t end = offset + buf.size();
  uint64_t pos = offset;
  while (pos < end) {
    uint64_t index = pos / BlockSize;
    auto it = blocks_.find(index);
    if (it != blocks_.end()) {
      uint64_t chunk_end = std::min(end, (index + 1) * BlockSize);
      std::copy_n(it->second->begin() + (pos - index * BlockSize), chunk_end - pos,
                  buf.begin() + static_cast<ptrdiff_t>(pos - offset));
      pos = chunk_end;
      continue;
    }
    // A run of blocks the overlay does not hold: one read of the underlying file,
    // zeros past its end.
    uint64_t run_end = std::min(end, (index + 1) * BlockSize);
    while (run_end < end && blocks_.find(run_end / BlockSize) == blocks_.end()) {
      run_end = std::min(end, run_end + BlockSize);
    }
    // With 10000 underlying bytes, a run from 8192 to 12288 takes 1808 from the file and 2480 as
    // zeros; a run starting at or past 10000 is all zeros.
    uint64_t from_base = pos < base_size_ ? std::min(run_end, base_size_) - pos : 0;
    std::span<uint8_t> out = buf.subspan(pos - offset, run_end - pos);
    if (from_base > 0) QUOR_RETURN_IF_ERROR(base_->ReadAt(pos, out.first(from_base)));
    std::fill(out.begin() + static_cast<ptrdiff_t>(from_base), out.end(), uint8_t{0});
    pos = run_end;
  }
  return OkStatus();
}

Result<OverlayFile::Block*> OverlayFile::blockForWrite(uint64_t index) {
  auto it = blocks_.find(index);
  if (it != blocks_.end()) return it->second.get();
  auto block = std::make_unique<Block>();
  block->fill(0);
  const uint64_t start = index * BlockSize;
  Result<uint64_t> size = Size();
  if (!size.ok()) return size.error();
  // The block's earlier bytes: what a read of it gives now (the underlying file
  // up to its end, zeros behind).
  uint64_t known = start < *size ? std::min<uint64_t>(BlockSize, *size - start) : 0;
  // The block is not in blocks_ yet, so this read goes to the underlying file; a failure returns
  // before the emplace and leaves no half-filled block behind.
  if (known > 0) QUOR_RETURN_IF_ERROR(ReadAt(start, std::span(*block).first(known)));
  Block* raw = block.get();
  blocks_.emplace(index, std::move(block));
  return raw;
}

Status OverlayFile::WriteVAt(uint64_t offset, std::span<const ConstByteSpan> parts) {
  uint64_t pos = offset;
  for (ConstByteSpan part : parts) {
    size_t done = 0;
    while (done < part.size()) {
      uint64_t index = pos / BlockSize;
      Result<Block*> block = blockForWrite(index);
      if (!block.ok()) return block.error();
      uint64_t in_block = pos - index * BlockSize;
      size_t n = std::min<size_t>(part.size() - done, BlockSize - in_block);
      std::copy_n(part.begin() + static_cast<ptrdiff_t>(done), n,
                  (*block)->begin() + static_cast<ptrdiff_t>(in_block));
      done += n;
      pos += n;
    }
  }
  // Taking the maximum keeps a later write at a lower offset from shrinking the file.
  end_ = std::max(end_, pos);
  return OkStatus();
}

Status OverlayFile::Sync() { return OkStatus(); }

Status OverlayFile::Lock() { return base_->Lock(); }

Status OverlayFile::Close() {
  blocks_.clear();
  return base_->Close();
}

}  // namespace quor::core
