#include "quor/db.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/test_db.h"

namespace quor {
namespace {

using core::testing::OnFileSystem;

TEST(TypedDatabaseTest, OpenErrorNamesThePathAndKeepsTheCause) {
  core::testing::MemFileSystem fs;
  Result<DB> first = DB::Open("app.db", OnFileSystem(fs));
  ASSERT_TRUE(first.ok()) << first.error().Message();
  Result<DB> second = DB::Open("app.db", OnFileSystem(fs));
  ASSERT_FALSE(second.ok());
  std::optional<Error> cause = second.error().Cause();
  ASSERT_TRUE(cause.has_value());
  EXPECT_EQ(second.error().Message(), "quor: open app.db: " + cause->Message());
  EXPECT_TRUE(Is(second.error(), core::ErrFileLocked));

  fs.SetContents("bad.db", core::util::Bytes(8192, 0x5a));
  Result<DB> bad = DB::Open("bad.db", OnFileSystem(fs));
  ASSERT_FALSE(bad.ok());
  ASSERT_TRUE(bad.error().Cause().has_value());
  EXPECT_EQ(bad.error().Message(), "quor: open bad.db: " + bad.error().Cause()->Message());
}

TEST(TypedDatabaseTest, CommitAndCloseReachTheEngine) {
  core::testing::MemFileSystem fs;
  Result<DB> db = DB::Open("app.db", OnFileSystem(fs));
  ASSERT_TRUE(db.ok());
  db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  ASSERT_TRUE(db->Core().CreateTable("t", {{core::FieldType_8byte, {'i', 'd'}}}).ok());
  EXPECT_GT(db->Core().DebugDirtyCount(), 0);
  ASSERT_TRUE(db->Commit().ok());
  EXPECT_EQ(db->Core().DebugDirtyCount(), 0);
  ASSERT_TRUE(db->Close().ok());
  Status again = db->Close();
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(Is(again.error(), core::ErrDatabaseClosed));
  Status commit = db->Commit();
  ASSERT_FALSE(commit.ok());
  EXPECT_TRUE(Is(commit.error(), core::ErrDatabaseClosed));
}

TEST(TypedDatabaseTest, DebugDBStatePrintsTheEngineState) {
  core::testing::MemFileSystem fs;
  Result<DB> db = DB::Open("app.db", OnFileSystem(fs));
  ASSERT_TRUE(db.ok());
  ::testing::internal::CaptureStdout();
  db->DebugDBState();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("[DEBUG] Header: TablePage=", 0), 0u) << out;
  EXPECT_NE(out.find("\n[DEBUG] BufferPool: total="), std::string::npos) << out;
}

}  // namespace
}  // namespace quor
