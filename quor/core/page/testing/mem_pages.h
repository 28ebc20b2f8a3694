// Test support: a page store over an in-memory page map, for exercising page-based
// structures without a file or buffer pool. Only the four required operations are
// its own: borrowed pages are fresh copies, saved images are copied, nothing
// changes in place. Pages are numbered from 2 like a new file. Reads of
// never-saved pages fail. Single-threaded.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "quor/core/page/page_store.h"

namespace quor::core::testing {

class MemPages final : public PageStore {
 public:
  MemPages();

  uint32_t NewPage() override { return next_++; }
  void FreePage(uint32_t id) override { freed_.push_back(id); }
  Status SavePage(uint32_t id, ConstPageSpan buf) override;
  Status ReadPage(uint32_t id, PageSpan buf) override;

  // The stored image of a page; the page must exist.
  PageBuf& Page(uint32_t id) { return pages_.at(id); }
  bool Has(uint32_t id) const { return pages_.count(id) != 0; }
  size_t Count() const { return pages_.size(); }
  uint32_t NextFree() const { return next_; }
  // Makes later reads of `id` fail, as an unreadable page would.
  void FailReads(uint32_t id) { failing_.insert(id); }
  int saves() const { return saves_; }
  // The pages given back through FreePage, in order (they stay readable).
  const std::vector<uint32_t>& Freed() const { return freed_; }
  int reads() const { return reads_; }

 private:
  std::map<uint32_t, PageBuf> pages_;
  std::set<uint32_t> failing_;
  uint32_t next_ = 2;
  int saves_ = 0;
  int reads_ = 0;
  std::vector<uint32_t> freed_;
};

}  // namespace quor::core::testing
