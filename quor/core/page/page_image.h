// Page images shared between the buffer pool and the structures that read pages.
//
// A shared image is a buffer of PageSize bytes that no holder sees change: a write
// gives the pool a new image instead of changing the old one, so a holder's view
// stays valid and unchanged for as long as it holds the pointer, whatever the pool
// does meanwhile (a later write, an eviction, a commit). The one exception keeps
// that promise: the pool changes an image in place only for a writer that holds it
// while nobody but the pool and that writer does (BufferPool::ChangeInPlace), so
// there is no other holder to see the change.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "quor/core/page/layout.h"
#include "quor/core/util/bytes.h"

namespace quor::core {

using PageImage = std::shared_ptr<const util::Bytes>;

// A page image lent by the pool, and whether the rows it holds were checked since
// the image last changed (see BufferPool::MarkRowsChecked). A reader that checks a
// page's rows on load may skip that walk when the mark is set; the page header
// fields are checked on every load regardless.
struct BorrowedPage {
  PageImage Image;  // never null; PageSize bytes
  bool RowsChecked = false;
};

// A change to make to a page image in place: a reference to a callable taking the
// image's bytes (PageSpan), without owning it or copying it. It is valid while the
// callable it was made from lives, so it is passed down a call and never kept.
class PageChange {
 public:
  template <class Change,
            class = std::enable_if_t<!std::is_same_v<std::decay_t<Change>, PageChange>>>
  PageChange(Change&& change)  // NOLINT(google-explicit-constructor): passed like a lambda
      : target_(const_cast<void*>(static_cast<const void*>(std::addressof(change)))),
        call_([](void* target, PageSpan image) {
          (*static_cast<std::remove_reference_t<Change>*>(target))(image);
        }) {}

  void operator()(PageSpan image) const { call_(target_, image); }

 private:
  void* target_;
  void (*call_)(void*, PageSpan);
};

// One page of a change made to several pages in place at once (see
// BufferPool::ChangeInPlace): the page, the image of it the writer holds, whether
// the writer vouches for the rows the change leaves, and the change.
struct HeldPageChange {
  uint32_t PageID = 0;
  const PageImage* Held = nullptr;  // the writer's own pointer, never null
  bool RowsChecked = false;
  PageChange Change;
};

}  // namespace quor::core
