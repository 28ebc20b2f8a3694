// Test support: a page store whose pages live in a BufferPool over an in-memory
// map standing for the file, working like the database's store (borrowed reads,
// images handed in without a copy, the rows-checked mark, changes in place). Pages
// are numbered from 2 like a new file. Single-threaded.
#pragma once

#include <map>
#include <memory>

#include "quor/core/page/page_store.h"
#include "quor/core/pool/buffer_pool.h"

namespace quor::core::testing {

class PooledPages final : public PageStore {
 public:
  PooledPages();

  uint32_t NewPage() override { return next_++; }
  void FreePage(uint32_t) override {}
  Status SavePage(uint32_t id, ConstPageSpan buf) override { return pool_.WritePage(id, buf); }
  Status ReadPage(uint32_t id, PageSpan buf) override { return pool_.ReadPage(id, buf); }
  Result<BorrowedPage> BorrowPage(uint32_t id) override { return pool_.Borrow(id); }
  Status SaveImage(uint32_t id, PageImage image, bool rowsChecked) override {
    return pool_.WriteImage(id, std::move(image), rowsChecked);
  }
  void MarkRowsChecked(uint32_t id, const PageImage& image) override;
  bool ChangeInPlace(std::span<const HeldPageChange> changes) override;
  bool IsCurrentImage(uint32_t id, const PageImage& held) override {
    return pool_.IsCurrent(id, held);
  }

  pool::BufferPool& Pool() { return pool_; }
  // The pool's current image of a page, shared; the page must be readable.
  PageImage Current(uint32_t id);
  // Replaces the page's image with a copy of `bytes`, as a write that did not
  // come through a page structure (the rows-checked mark is dropped).
  void Overwrite(uint32_t id, std::span<const uint8_t> bytes);
  // Rows-checked marks set through the store.
  int marks() const { return marks_; }
  // Images the pool changed in place through the store (each page of a change to
  // several pages counts).
  int inPlaceChanges() const { return inPlaceChanges_; }
  // Whether the store offers changes in place (on at first); off, every change
  // goes to a copy, as with a store that has none.
  void SetInPlace(bool on) { inPlace_ = on; }

 private:
  std::map<uint32_t, util::Bytes> disk_;
  pool::BufferPool pool_;
  uint32_t next_ = 2;
  int marks_ = 0;
  int inPlaceChanges_ = 0;
  bool inPlace_ = true;
};

}  // namespace quor::core::testing
