// Tests of the in-memory and fault-injecting file systems that the crash and I/O
// error tests rely on.
#include "quor/core/storage/testing/fault_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/storage/testing/mem_file.h"

namespace quor::core::testing {
namespace {

util::Bytes Fill(size_t n, uint8_t v) { return util::Bytes(n, v); }

// Handles are opened on the one path "m", so those made through the same file system see the same
// file.
class MemFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<OsFile> Open(FileSystem& fs) {
    Result<std::unique_ptr<OsFile>> f = fs.Open("m");
    EXPECT_QUOR_OK(f);
    return std::move(*f);
  }
  MemFileSystem mem_;
};

TEST_F(MemFileTest, CrashKeepsWhatWasForced) {
  std::unique_ptr<OsFile> f = Open(mem_);
  ASSERT_QUOR_OK(f->WriteAt(0, Fill(10, 1)));
  ASSERT_QUOR_OK(f->Sync());
  // Overwrites bytes 5 to 9 and extends the file to 15, so the crash has both changed bytes and a
  // changed size to undo.
  ASSERT_QUOR_OK(f->WriteAt(5, Fill(10, 2)));
  EXPECT_EQ(mem_.Contents("m").size(), 15u);

  mem_.Crash();
  EXPECT_EQ(mem_.Contents("m"), Fill(10, 1));
  EXPECT_FALSE(f->Sync().ok()) << "a handle from before the crash is dead";
  std::unique_ptr<OsFile> g = Open(mem_);
  EXPECT_QUOR_OK(g->Lock()) << "locks do not survive a crash";
}

// One forced write of ones is followed by ten unforced ones with the values 2 to 11, each over the
// same four sectors. Dropping them all leaves 1 and keeping them all leaves 11, while the random
// policy may leave sectors from different writes.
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
    ASSERT_QUOR_OK(f->WriteAt(0, Fill(4 * SectorSize, 1)));
    ASSERT_QUOR_OK(f->Sync());
    for (uint8_t w = 2; w < 12; ++w) ASSERT_QUOR_OK(f->WriteAt(0, Fill(4 * SectorSize, w)));
    mem.Crash(*c.make());
    util::Bytes after = mem.Contents("m");
    ASSERT_EQ(after.size(), 4 * SectorSize);
    for (size_t s = 0; s < 4; ++s) {
      auto sector = after.begin() + static_cast<ptrdiff_t>(s * SectorSize);
      // Comparing a sector with its own first byte catches a mix inside the sector without fixing
      // which write it came from.
      EXPECT_TRUE(std::all_of(sector, sector + SectorSize, [&](uint8_t b) { return b == *sector; }))
          << "sectors land whole";
    }
    // For the random policy the check of whole sectors above is all that can be asked.
    if (c.whole >= 0) {
      EXPECT_EQ(after, Fill(4 * SectorSize, static_cast<uint8_t>(c.whole)));
    }
  }
}

// A cut that was not forced is, after a crash, what the policy makes of it:
// undone, done, or done in part (at a sector boundary, never below its size).
// Writes after it land on the shorter file.
TEST_F(MemFileTest, CrashPoliciesDecideWhatUnforcedCutsLeave) {
  // The cut falls 100 bytes into the third sector, so it is not itself on a sector boundary.
  constexpr size_t kLong = 8 * SectorSize, kCut = 2 * SectorSize + 100;
  struct Case {
    const char* name;
    std::function<std::unique_ptr<CrashPolicy>()> make;
    size_t size;  // the size afterwards, or 0 for anything from kCut to kLong
  } cases[] = {
      {"drop", [] { return DropUnforced(); }, kLong},
      {"keep", [] { return KeepUnforced(); }, kCut},
      {"random", [] { return RandomUnforced(3); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemFileSystem mem;
    std::unique_ptr<OsFile> f = Open(mem);
    ASSERT_QUOR_OK(f->WriteAt(0, Fill(kLong, 1)));
    ASSERT_QUOR_OK(f->Sync());
    ASSERT_QUOR_OK(f->Truncate(kCut));
    EXPECT_EQ(*f->Size(), kCut) << "the handle sees the cut at once";
    // ForcedContents shows what has been forced so far, while the handle's Size already reflects
    // the pending cut.
    EXPECT_EQ(mem.ForcedContents("m").size(), kLong) << "not forced yet";
    mem.Crash(*c.make());
    util::Bytes after = mem.Contents("m");
    if (c.size != 0) {
      EXPECT_EQ(after.size(), c.size);
    } else {
      EXPECT_GE(after.size(), kCut);
      EXPECT_LE(after.size(), kLong);
    }
    // The file held nothing but ones, so a zero left by cutting and growing again would show up
    // here.
    EXPECT_EQ(after, Fill(after.size(), 1)) << "what stays keeps its bytes";
  }

  // Forced, a cut survives every crash; a later write past it leaves zeros
  // between.
  MemFileSystem mem;
  std::unique_ptr<OsFile> f = Open(mem);
  ASSERT_QUOR_OK(f->WriteAt(0, Fill(kLong, 1)));
  // The write and the cut are both pending when Sync comes, so forcing has to apply them in order.
  ASSERT_QUOR_OK(f->Truncate(kCut));
  ASSERT_QUOR_OK(f->Sync());
  ASSERT_QUOR_OK(f->WriteAt(kCut + 10, Fill(5, 2)));
  ASSERT_QUOR_OK(f->Sync());
  // With everything forced, even the policy that keeps all pending changes has none left to apply.
  mem.Crash(*KeepUnforced());
  util::Bytes want = Fill(kCut, 1);
  // resize gives the value only to the bytes it adds, so this builds kCut ones, ten zeros for the
  // gap, then five twos.
  want.resize(kCut + 10, 0);
  want.resize(kCut + 15, 2);
  EXPECT_EQ(mem.Contents("m"), want);
}

TEST_F(MemFileTest, TruncateRefusesReadOnlyAndNeverGrows) {
  std::unique_ptr<OsFile> f = Open(mem_);
  ASSERT_QUOR_OK(f->WriteAt(0, Fill(100, 1)));
  ASSERT_QUOR_OK(f->Truncate(500));
  EXPECT_EQ(*f->Size(), 100u);
  Result<std::unique_ptr<OsFile>> ro = mem_.OpenReadOnly("m");
  ASSERT_QUOR_OK(ro);
  // 10 is below the size of 100, so this would be a real cut, and only the read-only open can be
  // the reason for the refusal.
  EXPECT_FALSE((*ro)->Truncate(10).ok());
  EXPECT_EQ(mem_.Contents("m").size(), 100u);
}

// An exclusive create makes a file only where there was none: an existing file,
// whether one it made or one put there otherwise, is refused and left alone.
TEST(ExclusiveCreate, RefusesAnExistingPathOnEitherFileSystem) {
  // The fault-injecting round has no plan set, so it checks that the wrapper hands on the base's
  // result, including an error that still matches ErrFileExists.
  for (bool faulty : {false, true}) {
    SCOPED_TRACE(faulty ? "fault-injecting" : "in-memory");
    MemFileSystem mem;
    FaultFileSystem faults(mem);
    FileSystem& fs = faulty ? static_cast<FileSystem&>(faults) : mem;
    Result<std::unique_ptr<OsFile>> made = fs.CreateNew("new");
    ASSERT_QUOR_OK(made);
    ASSERT_QUOR_OK((*made)->WriteAt(0, Fill(10, 3)));
    EXPECT_TRUE(mem.Exists("new"));
    // Put there directly, without a create through fs.
    mem.SetContents("old", Fill(7, 5));
    for (const char* path : {"new", "old"}) {
      SCOPED_TRACE(path);
      // Taken from mem in both rounds, because it is the base that holds the bytes even behind the
      // wrapper.
      const util::Bytes before = mem.Contents(path);
      Result<std::unique_ptr<OsFile>> again = fs.CreateNew(path);
      ASSERT_FALSE(again.ok());
      EXPECT_TRUE(Is(again.error(), ErrFileExists)) << again.error().Message();
      EXPECT_EQ(mem.Contents(path), before);
    }
    ASSERT_QUOR_OK((*made)->Lock()) << "the refusals opened no handle that holds the file";
  }
}

TEST(FaultFile, AFailingCutLeavesTheFileAndIsCountedApart) {
  MemFileSystem mem;
  FaultFileSystem faults(mem);
  std::unique_ptr<OsFile> f = std::move(*faults.Open("m"));
  ASSERT_QUOR_OK(f->WriteAt(0, Fill(100, 1)));
  // Number 0 is counted over cuts alone, so the write before it does not shift the target.
  faults.FailAt(0, FileOp::Truncate, FaultKind::IO, false);
  EXPECT_FALSE(f->Truncate(10).ok());
  EXPECT_EQ(mem.Contents("m").size(), 100u);
  EXPECT_QUOR_OK(f->Truncate(10)) << "the fault fired once";
  EXPECT_EQ(mem.Contents("m").size(), 10u);
  EXPECT_EQ(faults.Ops(FileOp::Truncate), 2u);
  EXPECT_EQ(faults.Ops(FileOp::Write), 1u);
  // One write and two cuts; the failed cut counts like the successful one.
  EXPECT_EQ(faults.Ops(), 3u);
}

TEST(FaultFile, FailsTheNthOperationOnceOrFromThenOn) {
  MemFileSystem mem;
  for (bool persistent : {false, true}) {
    // Built afresh in each round so that the counters start at 0, while mem carries on. It is
    // declared before f, so f, which refers to it, is destroyed first.
    FaultFileSystem faults(mem);
    std::unique_ptr<OsFile> f = std::move(*faults.Open("m"));
    faults.FailAt(1, FileOp::Write, FaultKind::NoSpace, persistent);
    EXPECT_QUOR_OK(f->WriteAt(0, Fill(4, 1)));
    // The sync has its own counter, so the next write is still write number 1, the one planned to
    // fail.
    EXPECT_QUOR_OK(f->Sync()) << "other kinds are not counted";
    EXPECT_FALSE(f->WriteAt(0, Fill(4, 2)).ok());
    // Write number 2 matches the plan only through persistence, so it succeeds when the fault is
    // meant to fire once.
    EXPECT_EQ(f->WriteAt(0, Fill(4, 3)).ok(), !persistent);
    EXPECT_TRUE(faults.Fired());
    EXPECT_EQ(faults.Ops(FileOp::Write), 3u);
  }
}

// The two parts total 12 bytes and half of that is 6, so exactly part a lands and nothing of b.
// With no kind given, number 0 is simply the first operation.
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
  // Operation 0 is the first write, so the crash hits the second one, and 4 of its 8 bytes land
  // over the ones already there.
  faults.CrashAt(1, /*tear=*/true);
  EXPECT_QUOR_OK(f->WriteAt(0, Fill(8, 1)));
  EXPECT_FALSE(f->WriteAt(0, Fill(8, 2)).ok());
  util::Bytes buf(8);
  // The read and the sync come after the crash and fail although neither has the planned number.
  EXPECT_FALSE(f->ReadAt(0, buf).ok());
  EXPECT_FALSE(f->Sync().ok());
  util::Bytes want = Fill(8, 1);
  std::fill_n(want.begin(), 4, 2);
  // Contents asks the base directly, so it still answers. mem itself has not crashed, which is why
  // these bytes show without having been forced.
  EXPECT_EQ(mem.Contents("m"), want) << "the first half of the torn write landed";
}

}  // namespace
}  // namespace quor::core::testing
