#include "quor/core/page/page_buffers.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quor::core
