// Read-only opens, the same on the operating system's file system and on the
// in-memory one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/storage/os_file.h"
#include "quor/core/storage/testing/mem_file.h"

namespace quor::core {
namespace {

// One file system to run the tests on. The name is used for both the test's suffix and its printed
// parameter.
struct FsCase {
  const char* name;
  std::function<std::unique_ptr<FileSystem>()> make;  // nullptr: the OS's
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const FsCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlyOpen : public ::testing::TestWithParam<FsCase> {
 protected:
  void SetUp() override {
    // An empty std::function tests as false, so the Posix case leaves owned_ null and falls
    // through to DefaultFileSystem.
    owned_ = GetParam().make ? GetParam().make() : nullptr;
    fs_ = owned_ ? owned_.get() : &DefaultFileSystem();
    // The in-memory case needs no directory. Leaving dir_ empty is what tells TearDown that there
    // is nothing on disk to delete.
    if (owned_) {
      path_ = "f.db";
      return;
    }
    char dir[] = "/tmp/quor_ro_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/f.db";
  }
  void TearDown() override {
    if (dir_.empty()) return;
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }

  std::unique_ptr<OsFile> Open(bool read_only) {
    Result<std::unique_ptr<OsFile>> f = read_only ? fs_->OpenReadOnly(path_) : fs_->Open(path_);
    EXPECT_QUOR_OK(f);
    // A failed open is recorded as a test failure and gives null, so the result is never
    // dereferenced in that case.
    return f.ok() ? std::move(*f) : nullptr;
  }

  std::string dir_;
  std::unique_ptr<FileSystem> owned_;
  // Points at owned_ or at the shared default file system, and owns neither.
  FileSystem* fs_ = nullptr;
  std::string path_;
};

TEST_P(ReadOnlyOpen, AbsentFileIsNotCreated) {
  EXPECT_FALSE(fs_->OpenReadOnly(path_).ok());
  // Remove fails on a missing path, which makes it a check for absence that works on both file
  // systems.
  EXPECT_FALSE(fs_->Remove(path_).ok()) << "the failed open left no file behind";
}

TEST_P(ReadOnlyOpen, ReadsWhatWasWrittenAndRefusesWrites) {
  std::unique_ptr<OsFile> rw = Open(false);
  const std::vector<uint8_t> data(300, 9);
  ASSERT_QUOR_OK(rw->WriteAt(50, data));
  ASSERT_QUOR_OK(rw->Close());

  std::unique_ptr<OsFile> ro = Open(true);
  ASSERT_NE(ro, nullptr);
  // 50 skipped bytes plus 300 written ones.
  EXPECT_EQ(*ro->Size(), 350u);
  std::vector<uint8_t> back(300);
  ASSERT_QUOR_OK(ro->ReadAt(50, back));
  EXPECT_EQ(back, data);
  EXPECT_FALSE(ro->WriteAt(0, data).ok());
  EXPECT_EQ(*ro->Size(), 350u) << "the refused write changed nothing";
  ASSERT_QUOR_OK(ro->ReadAt(50, back));
  EXPECT_EQ(back, data);
}

TEST_P(ReadOnlyOpen, SharedLocksCoexistAndExcludeTheExclusiveOne) {
  // A read-only open does not create the file, so a writable one makes it first.
  ASSERT_QUOR_OK(Open(false)->Close());
  std::unique_ptr<OsFile> reader1 = Open(true), reader2 = Open(true), writer = Open(false);
  ASSERT_QUOR_OK(reader1->Lock());
  ASSERT_QUOR_OK(reader2->Lock()) << "two readers share the lock";
  Status st = writer->Lock();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(Is(st.error(), ErrFileLocked));
  ASSERT_QUOR_OK(reader1->Close());
  EXPECT_FALSE(writer->Lock().ok()) << "the second reader still holds it";
  ASSERT_QUOR_OK(reader2->Close());
  // Succeeds only after both readers have closed, and shows that two refused attempts leave the
  // handle usable.
  ASSERT_QUOR_OK(writer->Lock());
  std::unique_ptr<OsFile> late = Open(true);
  st = late->Lock();
  ASSERT_FALSE(st.ok()) << "a reader cannot lock while the writer holds the lock";
  EXPECT_TRUE(Is(st.error(), ErrFileLocked));
}

// The last argument turns each case's name into the test suffix, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    FileSystems, ReadOnlyOpen,
    ::testing::Values(FsCase{"Posix", nullptr},
                      FsCase{"Memory", [] { return std::make_unique<testing::MemFileSystem>(); }}),
    [](const ::testing::TestParamInfo<FsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::core
