// KeptImages: what the buffer pool keeps to undo writes. A frame is opened around
// a group of writes (one write operation, or a transaction holding many); the
// first write of a page inside the innermost frame keeps the page's entry as it
// was (its image pointer, dirty flag, rows-checked mark and version, or "no
// entry"). Nothing is copied: a write replaces an entry's image, so the kept
// pointer still shows the page as it was, and keeping it adds a holder, which
// makes ChangeInPlace refuse that image.
//
// Frames nest. A frame that succeeds hands its kept states to the enclosing frame
// (which keeps the older state of a page both kept), or drops them when it is the
// outermost; a frame that fails gives them back for the pool to restore.
//
// Not thread-safe: the pool guards it with its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "quor/core/page/page_image.h"

namespace quor::core::pool {

// A pool entry as it was before a frame's first write of its page.
struct KeptEntry {
  uint32_t PageID = 0;
  bool Present = false;  // false: the pool held no entry for the page
  PageImage Image;       // the entry's image when Present
  bool Dirty = false;
  bool RowsChecked = false;
  size_t PageLen = 0;
  uint64_t Version = 0;
};

class KeptImages {
 public:
  // Opens a frame inside the current one (or the first).
  void Open();
  // Open frames.
  size_t Depth() const { return depth_; }
  bool Active() const { return depth_ > 0; }
  // Whether the innermost frame has kept the page.
  bool KeptInTop(uint32_t pageID) const;
  // Keeps `before` for its page in the innermost frame unless that frame kept the
  // page already. Requires an open frame.
  void Keep(KeptEntry before);
  // Ends the innermost frame as a success (see above). Requires an open frame.
  void Merge();
  // Ends the innermost frame as a failure and returns its kept states, each page
  // once, for the pool to restore. Requires an open frame.
  std::vector<KeptEntry> Take();
  // Drops what every open frame kept, leaving them open: their writes have become
  // durable, and undoing them would go behind the file.
  void Rebase();
  // Pages the innermost frame has kept.
  size_t KeptInTopCount() const { return depth_ == 0 ? 0 : frames_[depth_ - 1].kept.size(); }

 private:
  struct Frame {
    std::vector<KeptEntry> kept;
    // The kept pages for a quick look-up once a frame keeps more than a few; a
    // short frame (one insert) searches `kept` instead and allocates nothing else.
    std::unordered_set<uint32_t> pages;
    bool Has(uint32_t pageID) const;
    void Add(KeptEntry entry);
    void Clear();
  };
  // Frames are reused (their storage too) as frames open and close.
  std::vector<Frame> frames_;
  size_t depth_ = 0;
};

}  // namespace quor::core::pool
