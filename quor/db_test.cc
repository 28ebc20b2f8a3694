#include "quor/db.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/test_db.h"
#include "quor/engine_access.h"
#include "quor/testing/typed_db.h"

namespace quor {
namespace {

using quor::testing::OptionsOn;

TEST(TypedDatabaseTest, OpenErrorNamesThePathAndKeepsTheCause) {
  core::testing::MemFileSystem fs;
  Result<DB> first = DB::Open("app.db", OptionsOn(fs));
  ASSERT_TRUE(first.ok()) << first.error().Message();
  Result<DB> second = DB::Open("app.db", OptionsOn(fs));
  ASSERT_FALSE(second.ok());
  std::optional<Error> cause = second.error().Cause();
  ASSERT_TRUE(cause.has_value());
  EXPECT_EQ(second.error().Message(), "quor: " + cause->Message());
  EXPECT_EQ(second.error().Message(), "quor: open app.db: mem lock: " + ErrFileLocked.Message());
  EXPECT_TRUE(Is(second.error(), ErrFileLocked));

  fs.SetContents("bad.db", core::util::Bytes(8192, 0x5a));
  Result<DB> bad = DB::Open("bad.db", OptionsOn(fs));
  ASSERT_FALSE(bad.ok());
  ASSERT_TRUE(bad.error().Cause().has_value());
  EXPECT_EQ(bad.error().Message(), "quor: " + bad.error().Cause()->Message());
  EXPECT_EQ(bad.error().Message().rfind("quor: open bad.db: ", 0), 0u) << bad.error().Message();
}

// The step and the path are named once, on the operating system's files too.
TEST(TypedDatabaseTest, OpenErrorsOnDiskNameTheStepOnce) {
  core::testing::ScratchDir dir;
  const std::string path = dir.Path("app.db");
  Result<DB> first = DB::Open(path);
  ASSERT_TRUE(first.ok()) << first.error().Message();

  const std::string missing = dir.Path("no/such/dir.db");
  struct Case {
    const char* what;
    std::string path;
    std::string message;
    const Error* sentinel;  // nullptr: none
  };
  const Case cases[] = {
      {"locked by the first opener", path,
       "quor: open " + path + ": lock " + path + ": " + ErrFileLocked.Message(), &ErrFileLocked},
      {"in a missing directory", missing, "quor: open " + missing + ": No such file or directory",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<DB> db = DB::Open(c.path);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().Message(), c.message);
    if (c.sentinel != nullptr) {
      EXPECT_TRUE(Is(db.error(), *c.sentinel));
    }
  }
}

TEST(TypedDatabaseTest, OptionsReachTheEngine) {
  core::testing::MemFileSystem fs;
  Options options;
  options.file_system = &fs;
  options.dirty_threshold = 3;
  Result<DB> db = DB::Open("app.db", options);
  ASSERT_TRUE(db.ok()) << db.error().Message();
  db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  EXPECT_TRUE(fs.Exists("app.db")) << "the file is made on the given file system";
  core::DB& engine = EngineOf(*db);
  // Each table takes a few new pages; past the threshold a commit runs once the
  // operation has finished.
  for (const char* name : {"a", "b", "c", "d"}) {
    ASSERT_TRUE(engine.CreateTable(name, {{core::FieldType_8byte, {'i', 'd'}}}).ok());
  }
  EXPECT_LT(engine.DebugDirtyCount(), 3);
}

TEST(TypedDatabaseTest, CommitAndCloseReachTheEngine) {
  core::testing::MemFileSystem fs;
  Result<DB> db = DB::Open("app.db", OptionsOn(fs));
  ASSERT_TRUE(db.ok());
  db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  core::DB& engine = EngineOf(*db);
  ASSERT_TRUE(engine.CreateTable("t", {{core::FieldType_8byte, {'i', 'd'}}}).ok());
  EXPECT_GT(engine.DebugDirtyCount(), 0);
  ASSERT_TRUE(db->Commit().ok());
  EXPECT_EQ(engine.DebugDirtyCount(), 0);
  ASSERT_TRUE(db->Close().ok());
  Status again = db->Close();
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(Is(again.error(), ErrDatabaseClosed));
  Status commit = db->Commit();
  ASSERT_FALSE(commit.ok());
  EXPECT_TRUE(Is(commit.error(), ErrDatabaseClosed));
}

TEST(TypedDatabaseTest, DebugDBStatePrintsTheEngineState) {
  core::testing::MemFileSystem fs;
  Result<DB> db = DB::Open("app.db", OptionsOn(fs));
  ASSERT_TRUE(db.ok());
  ::testing::internal::CaptureStdout();
  db->DebugDBState();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("[DEBUG] Header: TablePage=", 0), 0u) << out;
  EXPECT_NE(out.find("\n[DEBUG] BufferPool: total="), std::string::npos) << out;
}

}  // namespace
}  // namespace quor
