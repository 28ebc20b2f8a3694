/*
 * Exercises the overlay over a 10000-byte in-memory file opened read-only: writes across block
 * boundaries, growth past the end and reads beyond it. Expected bytes are built by hand from
 * base_, and the first two tests also look at the file itself through fs_.
 */
#include "quor/core/check/overlay_file.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/storage/testing/mem_file.h"

namespace quor::core {
namespace {

class OverlayFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_.resize(10000);
    // Byte n holds n mod 256, so a copy from the wrong offset shows up unless it is off by a
    // multiple of 256.
    std::iota(base_.begin(), base_.end(), uint8_t{0});
    fs_.SetContents("f", base_);
    Result<std::unique_ptr<OsFile>> f = fs_.OpenReadOnly("f");
    ASSERT_QUOR_OK(f);
    overlay_ = std::make_unique<OverlayFile>(std::move(*f));
  }

  std::vector<uint8_t> Read(uint64_t offset, size_t len) {
    std::vector<uint8_t> out(len);
    Status st = overlay_->ReadAt(offset, out);
    EXPECT_QUOR_OK(st);
    return out;
  }

  testing::MemFileSystem fs_;
  util::Bytes base_;
  std::unique_ptr<OverlayFile> overlay_;
};

TEST_F(OverlayFileTest, WritesAreReadBackButNeverReachTheFile) {
  // Two parts that straddle a block boundary, the second crossing into the next.
  const std::vector<uint8_t> a(100, 0xaa), b(5000, 0xbb);
  const ConstByteSpan parts[] = {a, b};
  ASSERT_QUOR_OK(overlay_->WriteVAt(4000, parts));
  ASSERT_QUOR_OK(overlay_->Sync());

  std::vector<uint8_t> want(base_.begin(), base_.end());
  std::fill_n(want.begin() + 4000, 100, 0xaa);
  std::fill_n(want.begin() + 4100, 5000, 0xbb);
  EXPECT_EQ(Read(0, 10000), want);
  // All 20 bytes lie in block 0: ten kept from the file when the block was made, then ten of 0xaa.
  EXPECT_EQ(Read(3990, 20), std::vector<uint8_t>(want.begin() + 3990, want.begin() + 4010));
  // The write ends at 9100, short of the underlying end, so the size stays.
  EXPECT_EQ(*overlay_->Size(), 10000u);
  EXPECT_EQ(fs_.Contents("f"), base_) << "the underlying file is untouched";
}

TEST_F(OverlayFileTest, WritesPastTheEndGrowTheFileWithZerosInBetween) {
  const std::vector<uint8_t> tail(10, 7);
  ASSERT_QUOR_OK(overlay_->WriteAt(20000, tail));
  EXPECT_EQ(*overlay_->Size(), 20010u);
  std::vector<uint8_t> want(base_.end() - 5, base_.end());
  want.resize(5 + 10000, 0);
  want.insert(want.end(), tail.begin(), tail.end());
  // Five file bytes, then zeros up to 20000: those before 16384 come from the gap fill, the rest
  // from the new block, which also holds the tail.
  EXPECT_EQ(Read(9995, 10015), want);
  EXPECT_EQ(fs_.Contents("f").size(), 10000u);
}

TEST_F(OverlayFileTest, ReadsPastTheEndFail) {
  std::vector<uint8_t> buf(10);
  Status st = overlay_->ReadAt(9995, buf);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(Is(st.error(), ErrReadPastEnd));
  const std::vector<uint8_t> one(1, 1);
  // One byte at 10004 makes the size 10005, exactly where the ten-byte read from 9995 ends.
  ASSERT_QUOR_OK(overlay_->WriteAt(10004, one));
  EXPECT_QUOR_OK(overlay_->ReadAt(9995, buf)) << "the write grew the file";
}

}  // namespace
}  // namespace quor::core
