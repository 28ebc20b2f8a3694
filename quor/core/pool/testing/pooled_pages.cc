/*
 * Backs a BufferPool with the map disk_ through a read and a write callback, and counts marks and
 * in-place changes as they pass to the pool.
 */
#include "quor/core/pool/testing/pooled_pages.h"

#include <algorithm>

namespace quor::core::testing {

PooledPages::PooledPages()
    : pool_(
          16,
          [this](uint32_t id, std::span<uint8_t> buf) -> Status {
            auto it = disk_.find(id);
            if (it == disk_.end()) return Error::Format("page %u past the end", id);
            // The length comes from the destination, so a stored page must hold at least that many
            // bytes.
            std::copy_n(it->second.begin(), buf.size(), buf.begin());
            return OkStatus();
          },
          [this](uint32_t id, std::span<const uint8_t> buf) -> Status {
            disk_[id].assign(buf.begin(), buf.end());
            return OkStatus();
          }) {}

void PooledPages::MarkRowsChecked(uint32_t id, const PageImage& image) {
  // Counts the call even if the pool ignores the mark because the image was replaced.
  ++marks_;
  pool_.MarkRowsChecked(id, image);
}

bool PooledPages::ChangeInPlace(std::span<const HeldPageChange> changes) {
  if (!inPlace_) return false;
  const bool changed = pool_.ChangeInPlace(changes);
  // A change to two pages adds 2; a refused one adds nothing.
  if (changed) inPlaceChanges_ += static_cast<int>(changes.size());
  return changed;
}

PageImage PooledPages::Current(uint32_t id) { return pool_.Borrow(id).value().Image; }

void PooledPages::Overwrite(uint32_t id, std::span<const uint8_t> bytes) {
  static_cast<void>(pool_.WritePage(id, bytes));
}

}  // namespace quor::core::testing
