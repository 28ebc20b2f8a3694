// The page buffers a commit lays its log out in, kept from one commit to the next.
//
// A log page is mostly zeros: its header, one entry and, after UseSize, zeros to
// the end of the page. Laying every page out in a fresh buffer would allocate and
// clear a whole page each time; these buffers stay allocated with the File, and
// each remembers how far its bytes may be non-zero, so that a page laid out again
// clears only what the page before it left behind.
//
// Use: Begin(i) hands out buffer i; the caller writes every byte of the page up to
// some end (its UseSize) and calls End(i, end), which clears the bytes from end up
// to what the buffer's previous page reached. The page is then whole: its bytes from
// end to the page end are zero. A buffer stays valid until the next Begin of the
// same index. Not thread-safe: used by the committing thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "quor/core/page/layout.h"

namespace quor::core {

class LogPageBuffers {
 public:
  // Buffer `i` (made, zero, on its first use), for a page the caller writes from
  // offset 0 up to the end it passes to End.
  PageSpan Begin(size_t i);
  // Zeroes buffer `i` from `end` (at most PageSize) to where its bytes may be
  // non-zero, and notes that they are non-zero at most up to `end` from now on.
  void End(size_t i, uint32_t end);

  // Buffers made so far.
  size_t Count() const { return pages_.size(); }

 private:
  struct buffer {
    std::unique_ptr<PageBuf> page;
    uint32_t dirtyEnd = 0;  // bytes from here on are zero
  };
  std::vector<buffer> pages_;
};

}  // namespace quor::core
