/*
 * Keeps undo states in a stack of frames: the first depth_ elements of frames_ are open, and those
 * beyond are emptied ones awaiting reuse. Open pushes a frame, Keep fills the top one, and Merge
 * or Take pops it.
 */
#include "quor/core/pool/kept_images.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace quor::core::pool {
namespace {

// Frames keeping at most this many pages are searched linearly.
constexpr size_t LinearSearchLimit = 16;

}  // namespace

bool KeptImages::Frame::Has(uint32_t pageID) const {
  if (kept.size() <= LinearSearchLimit) {
    return std::any_of(kept.begin(), kept.end(),
                       [pageID](const KeptEntry& k) { return k.PageID == pageID; });
  }
  return pages.contains(pageID);
}

void KeptImages::Frame::Add(KeptEntry entry) {
  kept.push_back(std::move(entry));
  // The 17th entry puts all 17 page ids into the set, and later entries add one each. Up to 16 the
  // set stays empty, so Has must search the list.
  if (kept.size() == LinearSearchLimit + 1) {
    for (const KeptEntry& k : kept) pages.insert(k.PageID);
  } else if (kept.size() > LinearSearchLimit + 1) {
    pages.insert(kept.back().PageID);
  }
}

void KeptImages::Frame::Clear() {
  kept.clear();
  pages.clear();
}

void KeptImages::Open() {
  if (frames_.size() == depth_) frames_.emplace_back();
  frames_[depth_].Clear();
  ++depth_;
}

bool KeptImages::KeptInTop(uint32_t pageID) const {
  return depth_ > 0 && frames_[depth_ - 1].Has(pageID);
}

void KeptImages::Keep(KeptEntry before) {
  assert(depth_ > 0);
  Frame& top = frames_[depth_ - 1];
  if (!top.Has(before.PageID)) top.Add(std::move(before));
}

void KeptImages::Merge() {
  assert(depth_ > 0);
  Frame& inner = frames_[depth_ - 1];
  if (depth_ > 1) {
    Frame& outer = frames_[depth_ - 2];
    // If outer kept page 5 and inner kept 5 and 6, outer gains only 6.
    for (KeptEntry& k : inner.kept) {
      if (!outer.Has(k.PageID)) outer.Add(std::move(k));
    }
  }
  inner.Clear();
  --depth_;
}

std::vector<KeptEntry> KeptImages::Take() {
  assert(depth_ > 0);
  Frame& top = frames_[depth_ - 1];
  std::vector<KeptEntry> out = std::move(top.kept);
  // Moving the list out leaves the page ids behind; a reused frame would otherwise claim pages it
  // never kept.
  top.Clear();
  --depth_;
  return out;
}

void KeptImages::Rebase() {
  for (size_t i = 0; i < depth_; ++i) frames_[i].Clear();
}

}  // namespace quor::core::pool
