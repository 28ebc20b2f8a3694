#include "quor/core/page/testing/mem_pages.h"

#include <algorithm>

namespace quor::core::testing {

MemPages::MemPages() = default;

HandleDb MemPages::Handle() {
  HandleDb h;
  h.NewPage = [this]() { return next_++; };
  h.FreePage = [](uint32_t) {};
  h.SavePage = [this](uint32_t id, ConstPageSpan buf) -> Status {
    ++saves_;
    std::copy(buf.begin(), buf.end(), pages_[id].begin());
    return OkStatus();
  };
  h.ReadPage = [this](uint32_t id, PageSpan buf) -> Status {
    ++reads_;
    auto it = pages_.find(id);
    if (it == pages_.end() || failing_.count(id) != 0) {
      return Error::Format("page %u cannot be read", id);
    }
    std::copy(it->second.begin(), it->second.end(), buf.begin());
    return OkStatus();
  };
  return h;
}

}  // namespace quor::core::testing
