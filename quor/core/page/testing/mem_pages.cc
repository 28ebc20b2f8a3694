#include "quor/core/page/testing/mem_pages.h"

// memcpy rather than std::copy: pages never overlap, and under AddressSanitizer the
// memmove that std::copy becomes runs a byte loop, which dominates page-heavy tests.
#include <cstring>

namespace quor::core::testing {

MemPages::MemPages() = default;

Status MemPages::SavePage(uint32_t id, ConstPageSpan buf) {
  ++saves_;
  std::memcpy(pages_[id].data(), buf.data(), PageSize);
  return OkStatus();
}

Status MemPages::ReadPage(uint32_t id, PageSpan buf) {
  ++reads_;
  auto it = pages_.find(id);
  if (it == pages_.end() || failing_.count(id) != 0) {
    return Error::Format("page %u cannot be read", id);
  }
  std::memcpy(buf.data(), it->second.data(), PageSize);
  return OkStatus();
}

}  // namespace quor::core::testing
