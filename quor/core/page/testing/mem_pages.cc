#include "quor/core/page/testing/mem_pages.h"

// memcpy rather than std::copy: pages never overlap, and under AddressSanitizer the
// memmove that std::copy becomes runs a byte loop, which dominates page-heavy tests.
#include <cstring>

namespace quor::core::testing {

MemPages::MemPages() = default;

HandleDb MemPages::Handle() {
  HandleDb h;
  h.NewPage = [this]() { return next_++; };
  h.FreePage = [this](uint32_t id) { freed_.push_back(id); };
  h.SavePage = [this](uint32_t id, ConstPageSpan buf) -> Status {
    ++saves_;
    std::memcpy(pages_[id].data(), buf.data(), PageSize);
    return OkStatus();
  };
  h.ReadPage = [this](uint32_t id, PageSpan buf) -> Status {
    ++reads_;
    auto it = pages_.find(id);
    if (it == pages_.end() || failing_.count(id) != 0) {
      return Error::Format("page %u cannot be read", id);
    }
    std::memcpy(buf.data(), it->second.data(), PageSize);
    return OkStatus();
  };
  return h;
}

}  // namespace quor::core::testing
