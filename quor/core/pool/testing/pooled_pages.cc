#include "quor/core/pool/testing/pooled_pages.h"

#include <algorithm>

namespace quor::core::testing {

PooledPages::PooledPages()
    : pool_(
          16,
          [this](uint32_t id, std::span<uint8_t> buf) -> Status {
            auto it = disk_.find(id);
            if (it == disk_.end()) return Error::Format("page %u past the end", id);
            std::copy_n(it->second.begin(), buf.size(), buf.begin());
            return OkStatus();
          },
          [this](uint32_t id, std::span<const uint8_t> buf) -> Status {
            disk_[id].assign(buf.begin(), buf.end());
            return OkStatus();
          }) {}

HandleDb PooledPages::Handle() {
  HandleDb h;
  h.NewPage = [this]() { return next_++; };
  h.FreePage = [](uint32_t) {};
  h.SavePage = [this](uint32_t id, ConstPageSpan buf) { return pool_.WritePage(id, buf); };
  h.ReadPage = [this](uint32_t id, PageSpan buf) { return pool_.ReadPage(id, buf); };
  h.BorrowPage = [this](uint32_t id) { return pool_.Borrow(id); };
  h.SaveImage = [this](uint32_t id, PageImage image, bool rowsChecked) {
    return pool_.WriteImage(id, std::move(image), rowsChecked);
  };
  h.MarkRowsChecked = [this](uint32_t id, const PageImage& image) {
    ++marks_;
    pool_.MarkRowsChecked(id, image);
  };
  h.ChangeInPlace = [this](std::span<const HeldPageChange> changes) {
    if (!inPlace_) return false;
    const bool changed = pool_.ChangeInPlace(changes);
    if (changed) inPlaceChanges_ += static_cast<int>(changes.size());
    return changed;
  };
  h.IsCurrentImage = [this](uint32_t id, const PageImage& held) {
    return pool_.IsCurrent(id, held);
  };
  return h;
}

PageImage PooledPages::Current(uint32_t id) { return pool_.Borrow(id).value().Image; }

void PooledPages::Overwrite(uint32_t id, std::span<const uint8_t> bytes) {
  static_cast<void>(pool_.WritePage(id, bytes));
}

}  // namespace quor::core::testing
