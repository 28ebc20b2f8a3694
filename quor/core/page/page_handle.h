// The page handle: four callbacks through which every page-based structure
// allocates, releases, saves and reads pages. The database wires them when it opens;
// no structure below the database sees the file or the buffer pool directly.
//
// The handle is a small value copied into every page-owning object. Its callbacks
// refer to the database's header and file and are valid while the database is open.
#pragma once

#include <functional>

#include "quor/core/base/errors.h"
#include "quor/core/base/sentinel_errors.h"
#include "quor/core/page/layout.h"

namespace quor::core {

struct HandleDb {
  // Allocates a page ID (head of the free list, else the end of the file) and
  // records the allocation in the header. The page's content is not touched.
  // Returns 0 when no page number is left (see AllocatePage).
  std::function<uint32_t()> NewPage;
  // Puts a page at the head of the free list.
  std::function<void(uint32_t)> FreePage;
  // Stores a copy of a page image as a dirty page; the file gets it at the next commit.
  std::function<Status(uint32_t, ConstPageSpan)> SavePage;
  // Fills the buffer with the page's current image.
  std::function<Status(uint32_t, PageSpan)> ReadPage;
  // The database's choice of row layout: when set, the primary index appends a row
  // with a key above every key of its tree to the table's newest data page while
  // it fits, instead of giving each row a data page of its own.
  bool PackRows = false;
};

// handle.NewPage, with running out of page numbers (page 0) as ErrNoPageLeft.
inline Result<uint32_t> AllocatePage(const HandleDb& handle) {
  uint32_t id = handle.NewPage();
  if (id == NoPage) return ErrNoPageLeft;
  return id;
}

}  // namespace quor::core
