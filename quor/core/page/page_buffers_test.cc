#include "quor/core/page/page_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "quor/core/page/layout.h"

namespace quor::core {
namespace {

TEST(PageBuffers, ABufferIsHandedOutAgainOnlyOnceNobodyHoldsIt) {
  std::shared_ptr<util::Bytes> first = NewPageBuffer();
  ASSERT_EQ(first->size(), PageSize);
  const uint8_t* bytes = first->data();
  std::shared_ptr<const util::Bytes> shared = first;  // as an image handed to the pool
  first.reset();
  std::shared_ptr<util::Bytes> while_held = NewPageBuffer();
  EXPECT_NE(while_held->data(), bytes) << "a buffer still held is not handed out";
  shared.reset();
  std::shared_ptr<util::Bytes> again = NewPageBuffer();
  EXPECT_EQ(again->data(), bytes) << "the released buffer is reused";
  EXPECT_EQ(again->size(), PageSize);
}

// A zeroed buffer is zero whether it is new or a reused one that held bytes.
TEST(PageBuffers, AZeroedBufferIsZeroAlsoWhenReused) {
  std::shared_ptr<util::Bytes> dirty = NewPageBuffer();
  const uint8_t* bytes = dirty->data();
  std::fill(dirty->begin(), dirty->end(), 0xA5);
  dirty.reset();
  std::vector<std::shared_ptr<util::Bytes>> held;
  for (int i = 0; i < 2; ++i) {
    std::shared_ptr<util::Bytes> zeroed = NewZeroedPageBuffer();
    ASSERT_EQ(zeroed->size(), PageSize);
    if (i == 0) {
      EXPECT_EQ(zeroed->data(), bytes) << "the dirtied buffer is the one reused";
    }
    EXPECT_TRUE(std::all_of(zeroed->begin(), zeroed->end(), [](uint8_t b) { return b == 0; }));
    std::fill(zeroed->begin(), zeroed->end(), 0x5A);  // held: the second call gets a new one
    held.push_back(zeroed);
  }
}

}  // namespace
}  // namespace quor::core
