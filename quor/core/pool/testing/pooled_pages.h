// Test support: a page handle whose pages live in a BufferPool over an in-memory
// map standing for the file, wired like a database's handle (borrowed reads, images
// handed in without a copy, the rows-checked mark, changes in place). Pages are
// numbered from 2 like a new file. Single-threaded.
#pragma once

#include <map>
#include <memory>

#include "quor/core/page/page_handle.h"
#include "quor/core/pool/buffer_pool.h"

namespace quor::core::testing {

class PooledPages {
 public:
  PooledPages();

  // A handle whose callbacks refer to this object; valid while it lives.
  HandleDb Handle();

  pool::BufferPool& Pool() { return pool_; }
  // The pool's current image of a page, shared; the page must be readable.
  PageImage Current(uint32_t id);
  // Replaces the page's image with a copy of `bytes`, as a write that did not
  // come through a page structure (the rows-checked mark is dropped).
  void Overwrite(uint32_t id, std::span<const uint8_t> bytes);
  // Rows-checked marks set through the handle.
  int marks() const { return marks_; }
  // Images the pool changed in place through the handle (each page of a change to
  // several pages counts).
  int inPlaceChanges() const { return inPlaceChanges_; }
  // Whether the handle offers changes in place (on at first); off, every change
  // goes to a copy, as with a handle that does not wire them.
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
