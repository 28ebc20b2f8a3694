#include "quor/core/storage/log_page_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quor::core {
namespace {

// Writes `fill` over the buffer's first `end` bytes, as a log page's header and
// entry would, and ends the page there.
void Lay(LogPageBuffers& buffers, size_t i, uint32_t end, uint8_t fill) {
  PageSpan page = buffers.Begin(i);
  std::fill_n(page.begin(), end, fill);
  buffers.End(i, end);
}

bool ZeroFrom(ConstPageSpan page, uint32_t from) {
  return std::all_of(page.begin() + from, page.end(), [](uint8_t b) { return b == 0; });
}

TEST(LogPageBuffers, EveryPageEndsInZerosWhateverTheBufferHeldBefore) {
  struct Case {
    const char* name;
    uint32_t before;  // where the buffer's previous page ended (0: first use)
    uint32_t end;
  } cases[] = {
      {"first use", 0, 100},
      {"shorter than the page before", 16000, 60},
      {"longer than the page before", 60, 16000},
      {"a full page, then an empty one", PageSize, 0},
      {"the same length", 500, 500},
  };
  for (const Case& c : cases) {
    LogPageBuffers buffers;
    if (c.before != 0) Lay(buffers, 0, c.before, 0xee);
    Lay(buffers, 0, c.end, 0x11);
    ConstPageSpan page = buffers.Begin(0);
    EXPECT_TRUE(std::all_of(page.begin(), page.begin() + c.end, [](uint8_t b) {
      return b == 0x11;
    })) << c.name;
    EXPECT_TRUE(ZeroFrom(page, c.end)) << c.name;
  }
}

TEST(LogPageBuffers, BuffersAreKeptApartAndReused) {
  LogPageBuffers buffers;
  Lay(buffers, 0, 300, 0xaa);
  Lay(buffers, 2, 9000, 0xbb);  // buffer 1 is made on the way
  EXPECT_EQ(buffers.Count(), 3u);
  const uint8_t* second = buffers.Begin(2).data();
  Lay(buffers, 2, 40, 0xcc);
  EXPECT_EQ(buffers.Begin(2).data(), second) << "a buffer stays allocated";
  EXPECT_TRUE(ZeroFrom(buffers.Begin(2), 40));
  EXPECT_EQ(buffers.Begin(0)[299], 0xaa) << "buffer 0 untouched";
  EXPECT_TRUE(ZeroFrom(buffers.Begin(0), 300));
}

}  // namespace
}  // namespace quor::core
