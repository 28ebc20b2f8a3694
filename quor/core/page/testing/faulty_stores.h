// Test support: stores over another store that fail one kind of operation, as a
// full file or a failing disk would. Everything else passes to the store beneath,
// which must outlive them. Single-threaded.
#pragma once

#include <cstdint>
#include <span>

#include "quor/core/page/page_store.h"

namespace quor::core::testing {

// Has no page number left to hand out: NewPage gives NoPage.
class NoPageLeftStore final : public ForwardingPageStore {
 public:
  explicit NoPageLeftStore(PageStore& base) : ForwardingPageStore(base) {}
  uint32_t NewPage() override { return NoPage; }
};

// Between Refuse and Allow, fails the saves of one page (or of every page) with
// "disk full": SavePage and SaveImage fail and ChangeInPlace changes nothing.
class RefusingSavesStore final : public ForwardingPageStore {
 public:
  explicit RefusingSavesStore(PageStore& base) : ForwardingPageStore(base) {}

  // Refuses the saves of `pageID`, or of every page when it is NoPage.
  void Refuse(uint32_t pageID = NoPage) {
    refusing_ = true;
    page_ = pageID;
  }
  // Lets every save through again.
  void Allow() { refusing_ = false; }

  Status SavePage(uint32_t pageID, ConstPageSpan image) override {
    if (refuses(pageID)) return Error::New("disk full");
    return base().SavePage(pageID, image);
  }
  Status SaveImage(uint32_t pageID, PageImage image, bool rowsChecked) override {
    if (refuses(pageID)) return Error::New("disk full");
    return base().SaveImage(pageID, std::move(image), rowsChecked);
  }
  bool ChangeInPlace(std::span<const HeldPageChange> changes) override {
    for (const HeldPageChange& change : changes) {
      if (refuses(change.PageID)) return false;
    }
    return base().ChangeInPlace(changes);
  }

 private:
  bool refuses(uint32_t pageID) const { return refusing_ && (page_ == NoPage || page_ == pageID); }

  bool refusing_ = false;
  uint32_t page_ = NoPage;
};

}  // namespace quor::core::testing
