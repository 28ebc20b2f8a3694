/*
 * Checks the transfer loops against fake system calls and then the real file system in a temporary
 * directory. The loop tests pass callables that interrupt or shorten calls in a fixed pattern, so
 * each run takes the same path through the retries. Callables with state go in by std::ref, since
 * std::function would otherwise copy them and the test would look at an untouched original. The
 * fixture tests open one path through DefaultFileSystem, often with several handles, and judge the
 * outcome by sentinel errors, by reading back, or by asking the system with stat and access.
 */
#include "quor/core/storage/posix_file.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"

namespace quor::core {
namespace {

// A source of `size` bytes (byte i is i % 251) that hands out at most `step`
// bytes per call and is interrupted every other call.
struct ChoppyReader {
  size_t size, step;
  int calls = 0;
  ssize_t operator()(void* buf, size_t len, off_t off) {
    // The count is raised before the test, so calls 1, 3, 5 fail and the very first call is
    // already interrupted.
    if (++calls % 2 == 1) {
      errno = EINTR;
      return -1;
    }
    size_t at = static_cast<size_t>(off);
    // Zero stands for end of file. Returning here also keeps size - at below from wrapping around.
    if (at >= size) return 0;
    size_t n = std::min({len, step, size - at});
    // The value depends on the file offset, not the buffer index, so a loop that resumes at the
    // wrong offset yields wrong bytes unless it is off by a multiple of 251.
    for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(buf)[i] = (at + i) % 251;
    return static_cast<ssize_t>(n);
  }
};

// At 7 bytes a call, 600 bytes need 85 full reads (595 bytes) and one of 5, each after an
// interrupted call. Both the buffer position and the file offset have to advance by what each call
// returned.
TEST(PosixReadFull, LoopsOverShortAndInterruptedReads) {
  ChoppyReader src{1000, 7};
  std::vector<uint8_t> buf(600);
  ASSERT_QUOR_OK(posix_io::ReadFull(std::ref(src), buf, 300, "f"));
  for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], (300 + i) % 251);
}

// Only 500 of the 600 bytes exist from offset 500 on. The loop gets seven reads of 64 and one of
// 52 before it meets the end, so the error comes after partial success.
TEST(PosixReadFull, EndOfFileBeforeTheBufferIsFullIsAnError) {
  ChoppyReader src{1000, 64};
  std::vector<uint8_t> buf(600);
  Status st = posix_io::ReadFull(std::ref(src), buf, 500, "f");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(Is(st.error(), ErrReadPastEnd)) << st.error().Message();
}

TEST(PosixReadFull, SystemErrorIsReported) {
  // Unlike EINTR, EIO must end the loop, and its system text has to appear in the message.
  auto failing = [](void*, size_t, off_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  std::vector<uint8_t> buf(10);
  Status st = posix_io::ReadFull(failing, buf, 0, "f");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().Message().find(std::strerror(EIO)), std::string::npos)
      << st.error().Message();
}

// A sink that takes at most `step` bytes per call, is interrupted every third
// call, and records the bytes at their offsets and the largest part count.
struct ChoppyWriter {
  size_t step;
  std::vector<uint8_t> file;
  int calls = 0, most_parts = 0;
  ssize_t operator()(const struct iovec* iov, int count, off_t off) {
    // Recorded before the interruption check, so interrupted calls count towards the maximum too.
    most_parts = std::max(most_parts, count);
    if (++calls % 3 == 0) {
      errno = EINTR;
      return -1;
    }
    // Counts bytes across all parts of the call, so a call can stop in the middle of a part and an
    // empty part adds nothing.
    size_t n = 0;
    for (int i = 0; i < count && n < step; ++i) {
      for (size_t j = 0; j < iov[i].iov_len && n < step; ++j, ++n) {
        size_t at = static_cast<size_t>(off) + n;
        // Growing fills any gap with zeros, as a sparse file reads.
        if (file.size() <= at) file.resize(at + 1);
        file[at] = static_cast<const uint8_t*>(iov[i].iov_base)[j];
      }
    }
    return static_cast<ssize_t>(n);
  }
};

// The 38 bytes go out 4 at a time, which does not divide the first part: a call starting at byte 8
// can take the last two bytes of a and the first two of c. The empty b in between must be stepped
// over and not taken for a lack of progress.
TEST(PosixWriteFull, LoopsOverShortWritesAcrossParts) {
  std::vector<uint8_t> a(10, 1), b(0), c(25, 2), d(3, 3);
  const ConstByteSpan parts[] = {a, b, c, d};
  ChoppyWriter sink{4, {}};
  ASSERT_QUOR_OK(posix_io::WriteFull(std::ref(sink), parts, 5, "f"));
  // Five zeros come first because the write starts at offset 5 of an empty sink.
  std::vector<uint8_t> want(5, 0);
  for (const auto* p : {&a, &c, &d}) want.insert(want.end(), p->begin(), p->end());
  EXPECT_EQ(sink.file, want);
}

TEST(PosixWriteFull, PassesAtMostIovMaxParts) {
  std::vector<uint8_t> byte(1, 9);
  std::vector<ConstByteSpan> parts(IOV_MAX + 10, ConstByteSpan(byte));
  // The large step keeps the byte limit out of play, so the part count alone forces a second call.
  ChoppyWriter sink{1 << 20, {}};
  ASSERT_QUOR_OK(posix_io::WriteFull(std::ref(sink), parts, 0, "f"));
  EXPECT_EQ(sink.file.size(), parts.size());
  EXPECT_LE(sink.most_parts, IOV_MAX);
}

// A call that returns 0 sets no errno, and a loop that merely continued after it would never end.
TEST(PosixWriteFull, NoProgressIsAnError) {
  std::vector<uint8_t> a(10, 1);
  const ConstByteSpan parts[] = {a};
  auto stuck = [](const struct iovec*, int, off_t) -> ssize_t { return 0; };
  EXPECT_FALSE(posix_io::WriteFull(stuck, parts, 0, "f").ok());
}

class PosixFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/quor_posix_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/f.db";
  }
  // The file goes first because rmdir removes only an empty directory. Results are ignored, since
  // a test may already have removed the file.
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  std::unique_ptr<OsFile> Open() {
    Result<std::unique_ptr<OsFile>> f = DefaultFileSystem().Open(path_);
    EXPECT_QUOR_OK(f);
    return std::move(*f);
  }

  std::string dir_, path_;
};

TEST_F(PosixFileTest, CreatesWithMode0644AndNeverTruncates) {
  // The umask clears bits from the mode of a new file, so it is pinned to 022 during the open and
  // restored at once; under 077, for example, 0644 would come out as 0600.
  mode_t mask = ::umask(022);
  std::unique_ptr<OsFile> f = Open();
  ::umask(mask);
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  std::vector<uint8_t> data(5000, 7);
  ASSERT_QUOR_OK(f->WriteAt(100, data));
  ASSERT_QUOR_OK(f->Sync());
  ASSERT_QUOR_OK(f->Close());
  // A truncating open would show here as size 0 instead of 5100.
  f = Open();
  EXPECT_EQ(*f->Size(), 5100u);
  std::vector<uint8_t> back(5000);
  ASSERT_QUOR_OK(f->ReadAt(100, back));
  EXPECT_EQ(back, data);
  // Prefilled with ones, so the zeros expected below can only come from the read.
  std::vector<uint8_t> head(100, 1);
  ASSERT_QUOR_OK(f->ReadAt(0, head));
  EXPECT_EQ(head, std::vector<uint8_t>(100, 0)) << "a skipped region reads as zeros";
  // Just 100 bytes are left from offset 5000, too few for the 5000-byte buffer.
  Status past = f->ReadAt(5000, back);
  ASSERT_FALSE(past.ok());
  EXPECT_TRUE(Is(past.error(), ErrReadPastEnd));
}

TEST_F(PosixFileTest, CreateNewMakesAFileOnlyWhereThereIsNone) {
  mode_t mask = ::umask(022);
  Result<std::unique_ptr<OsFile>> made = DefaultFileSystem().CreateNew(path_);
  ::umask(mask);
  ASSERT_QUOR_OK(made);
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const std::vector<uint8_t> data(300, 4);
  ASSERT_QUOR_OK((*made)->WriteAt(0, data));
  ASSERT_QUOR_OK((*made)->Close());

  // The first handle is closed by now, so the refusal rests on the path existing and not on an
  // open handle.
  Result<std::unique_ptr<OsFile>> again = DefaultFileSystem().CreateNew(path_);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(Is(again.error(), ErrFileExists)) << again.error().Message();
  EXPECT_NE(again.error().Message().find(path_), std::string::npos) << again.error().Message();
  std::unique_ptr<OsFile> f = Open();
  ASSERT_EQ(*f->Size(), data.size()) << "the refused create left the file alone";
  std::vector<uint8_t> back(data.size());
  ASSERT_QUOR_OK(f->ReadAt(0, back));
  EXPECT_EQ(back, data);
}

// Per-process fcntl record locks would fail this test: b could lock as well, and closing b would
// drop a's lock.
TEST_F(PosixFileTest, LockExcludesOtherHandlesAndOutlivesTheirClose) {
  std::unique_ptr<OsFile> a = Open(), b = Open(), c = Open();
  ASSERT_QUOR_OK(a->Lock());
  Status st = b->Lock();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(Is(st.error(), ErrFileLocked));
  ASSERT_QUOR_OK(b->Close());  // another handle of the file goes away
  EXPECT_FALSE(c->Lock().ok()) << "a's lock is still held";
  ASSERT_QUOR_OK(a->Close());
  EXPECT_QUOR_OK(c->Lock());
  EXPECT_FALSE(a->Sync().ok()) << "a closed file refuses calls";
}

TEST_F(PosixFileTest, TruncateCutsButNeverGrowsAndRefusesReadOnly) {
  std::unique_ptr<OsFile> f = Open();
  std::vector<uint8_t> data(10000, 9);
  ASSERT_QUOR_OK(f->WriteAt(0, data));
  // A plain ftruncate to 20000 would extend the file with zeros; here the call succeeds and leaves
  // the size alone.
  ASSERT_QUOR_OK(f->Truncate(20000));
  EXPECT_EQ(*f->Size(), 10000u) << "a cut past the end does not grow the file";
  ASSERT_QUOR_OK(f->Truncate(4096));
  ASSERT_QUOR_OK(f->Sync());
  EXPECT_EQ(*f->Size(), 4096u);
  std::vector<uint8_t> back(4096);
  ASSERT_QUOR_OK(f->ReadAt(0, back));
  EXPECT_EQ(back, std::vector<uint8_t>(4096, 9)) << "the bytes before the cut stay";
  EXPECT_TRUE(Is(f->ReadAt(4096, back).error(), ErrReadPastEnd));
  ASSERT_QUOR_OK(f->Close());

  Result<std::unique_ptr<OsFile>> ro = DefaultFileSystem().OpenReadOnly(path_);
  ASSERT_QUOR_OK(ro);
  EXPECT_FALSE((*ro)->Truncate(0).ok());
  EXPECT_EQ(*(*ro)->Size(), 4096u);
  EXPECT_FALSE(f->Truncate(0).ok()) << "a closed file refuses calls";
}

// Read-ahead is a hint: for bytes in the file, past its end, or on a closed file,
// it reports nothing and changes nothing a read returns.
TEST_F(PosixFileTest, ReadAheadHintsChangeNothingReadsReturn) {
  std::unique_ptr<OsFile> f = Open();
  std::vector<uint8_t> data(3 * 16384);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_QUOR_OK(f->WriteAt(0, data));
  // The first two ranges lie inside the 49152 bytes with a gap between them; the third starts at 1
  // GiB, far past the end.
  const ByteRange ranges[] = {{0, 16384}, {32768, 16384}, {1 << 30, 16384}};
  f->WillRead(ranges);
  f->WillRead(std::span<const ByteRange>());
  std::vector<uint8_t> back(data.size());
  ASSERT_QUOR_OK(f->ReadAt(0, back));
  EXPECT_EQ(back, data);
  EXPECT_TRUE(Is(f->ReadAt(data.size(), back).error(), ErrReadPastEnd));
  ASSERT_QUOR_OK(f->Close());
  f->WillRead(ranges);  // a closed file ignores the hint
  EXPECT_FALSE(f->ReadAt(0, back).ok());
}

TEST_F(PosixFileTest, RemoveDeletesThePath) {
  ASSERT_QUOR_OK(Open()->Close());
  ASSERT_QUOR_OK(DefaultFileSystem().Remove(path_));
  EXPECT_NE(::access(path_.c_str(), F_OK), 0);
  // Removing a path that is already gone is reported as an error.
  EXPECT_FALSE(DefaultFileSystem().Remove(path_).ok());
}

}  // namespace
}  // namespace quor::core
