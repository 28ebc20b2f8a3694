// Page images shared read-only between the buffer pool and the structures that
// read pages.
//
// A shared image is a buffer of PageSize bytes that nobody changes once it is
// shared: a write gives the pool a new image instead of changing the old one, so a
// holder's view stays valid and unchanged for as long as it holds the pointer,
// whatever the pool does meanwhile (a later write, an eviction, a commit).
#pragma once

#include <memory>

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

}  // namespace quor::core
