// Tests of the in-memory and fault-injecting file systems that the crash and I/O
// error tests rely on.
#include "quor/core/storage/testing/fault_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "quor/core/storage/testing/mem_file.h"

namespace quor::core::testing {
namespace {

util::Bytes Fill(size_t n, uint8_t v) { return util::Bytes(n, v); }

class MemFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<OsFile> Open(FileSystem& fs) {
    Result<std::unique_ptr<OsFile>> f = fs.Open("m");
    EXPECT_TRUE(f.ok());
    return std::move(*f);
  }
  MemFileSystem mem_;
};

TEST_F(MemFileTest, CrashKeepsWhatWasForced) {
  std::unique_ptr<OsFile> f = Open(mem_);
  ASSERT_TRUE(f->WriteAt(0, Fill(10, 1)).ok());
  ASSERT_TRUE(f->Sync().ok());
  ASSERT_TRUE(f->WriteAt(5, Fill(10, 2)).ok());
  EXPECT_EQ(mem_.Contents("m").size(), 15u);

  mem_.Crash();
  EXPECT_EQ(mem_.Contents("m"), Fill(10, 1));
  EXPECT_FALSE(f->Sync().ok()) << "a handle from before the crash is dead";
  std::unique_ptr<OsFile> g = Open(mem_);
  EXPECT_TRUE(g->Lock().ok()) << "locks do not survive a crash";
}

TEST_F(MemFileTest, CrashPoliciesDecideWhatUnforcedWritesLeave) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<CrashPolicy>()> make;
    int whole;  // the value every byte holds afterwards, or -1 for a mix
  } cases[] = {
      {"drop", [] { return DropUnforced(); }, 1},
      {"keep", [] { return KeepUnforced(); }, 11},
      {"random", [] { return RandomUnforced(7); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemFileSystem mem;
    std::unique_ptr<OsFile> f = Open(mem);
    ASSERT_TRUE(f->WriteAt(0, Fill(4 * SectorSize, 1)).ok());
    ASSERT_TRUE(f->Sync().ok());
    for (uint8_t w = 2; w < 12; ++w) ASSERT_TRUE(f->WriteAt(0, Fill(4 * SectorSize, w)).ok());
    mem.Crash(*c.make());
    util::Bytes after = mem.Contents("m");
    ASSERT_EQ(after.size(), 4 * SectorSize);
    for (size_t s = 0; s < 4; ++s) {
      auto sector = after.begin() + static_cast<ptrdiff_t>(s * SectorSize);
      EXPECT_TRUE(std::all_of(sector, sector + SectorSize, [&](uint8_t b) { return b == *sector; }))
          << "sectors land whole";
    }
    if (c.whole >= 0) {
      EXPECT_EQ(after, Fill(4 * SectorSize, static_cast<uint8_t>(c.whole)));
    }
  }
}

TEST(FaultFile, FailsTheNthOperationOnceOrFromThenOn) {
  MemFileSystem mem;
  for (bool persistent : {false, true}) {
    FaultFileSystem faults(mem);
    std::unique_ptr<OsFile> f = std::move(*faults.Open("m"));
    faults.FailAt(1, FileOp::Write, FaultKind::NoSpace, persistent);
    EXPECT_TRUE(f->WriteAt(0, Fill(4, 1)).ok());
    EXPECT_TRUE(f->Sync().ok()) << "other kinds are not counted";
    EXPECT_FALSE(f->WriteAt(0, Fill(4, 2)).ok());
    EXPECT_EQ(f->WriteAt(0, Fill(4, 3)).ok(), !persistent);
    EXPECT_TRUE(faults.Fired());
    EXPECT_EQ(faults.Ops(FileOp::Write), 3u);
  }
}

TEST(FaultFile, ShortWriteLandsHalfAndFails) {
  MemFileSystem mem;
  FaultFileSystem faults(mem);
  std::unique_ptr<OsFile> f = std::move(*faults.Open("m"));
  faults.FailAt(0, std::nullopt, FaultKind::ShortWrite, false);
  util::Bytes a = Fill(6, 1), b = Fill(6, 2);
  const ConstByteSpan parts[] = {a, b};
  EXPECT_FALSE(f->WriteVAt(0, parts).ok());
  EXPECT_EQ(mem.Contents("m"), Fill(6, 1));
}

TEST(FaultFile, CrashTearsTheWriteAndStopsEverything) {
  MemFileSystem mem;
  FaultFileSystem faults(mem);
  std::unique_ptr<OsFile> f = std::move(*faults.Open("m"));
  faults.CrashAt(1, /*tear=*/true);
  EXPECT_TRUE(f->WriteAt(0, Fill(8, 1)).ok());
  EXPECT_FALSE(f->WriteAt(0, Fill(8, 2)).ok());
  util::Bytes buf(8);
  EXPECT_FALSE(f->ReadAt(0, buf).ok());
  EXPECT_FALSE(f->Sync().ok());
  util::Bytes want = Fill(8, 1);
  std::fill_n(want.begin(), 4, 2);
  EXPECT_EQ(mem.Contents("m"), want) << "the first half of the torn write landed";
}

}  // namespace
}  // namespace quor::core::testing
