/*
 * Exercises opening, committing, closing and read-only use of a typed database, checking both the
 * error texts an application sees and the effect on the engine or the file. The TypedDatabaseTest
 * cases run mostly on an in-memory file system and reach beneath the typed layer through EngineOf.
 * The ReadOnlyTest cases use real files in a scratch directory, since they depend on the operating
 * system's locks and on the bytes left on disk. Two of them start from MakeUsers, which has to
 * close its database before the path is opened again.
 */
#include "quor/db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/test_db.h"
#include "quor/testing/records.h"
#include "quor/testing/typed_db.h"
#include "quor/typed/engine_access.h"

namespace quor {
namespace {

using typed::EngineOf;

using quor::testing::Must;
using quor::testing::OptionsOn;
using quor::testing::Record;

// The driver's record with one more field, as a newer program declares it.
struct RecordWithEmail {
  BaseModel Base;
  std::string Name;
  int64_t Age = 0;
  int64_t Score = 0;
  std::string Dept;
  // The one column a "users" table made from Record lacks, so using that table with this type asks
  // for a schema change.
  std::string Email;
};

}  // namespace

// The anonymous namespace is closed around this specialization because a template can be
// specialized only in a namespace that encloses it.
template <>
struct Describe<RecordWithEmail> {
  static RecordDescription Get() {
    using R = RecordWithEmail;
    // The tags hold only a type keyword, so the columns take the field names; the read-only test
    // looks for "Email" under that name.
    return DescribeRecord<R>("RecordWithEmail", Embed(&R::Base), Field("Name", &R::Name, "32byte"),
                             Field("Age", &R::Age, "8byte"), Field("Score", &R::Score, "8byte"),
                             Field("Dept", &R::Dept, "16byte"),
                             Field("Email", &R::Email, "64byte"));
  }
};

namespace {

TEST(TypedDatabaseTest, OpenErrorNamesThePathAndKeepsTheCause) {
  core::testing::MemFileSystem fs;
  Result<DB> first = DB::Open("app.db", OptionsOn(fs));
  ASSERT_QUOR_OK(first);
  // `first` is still open and holds the lock, which is what makes this open fail.
  Result<DB> second = DB::Open("app.db", OptionsOn(fs));
  ASSERT_FALSE(second.ok());
  std::optional<Error> cause = second.error().Cause();
  ASSERT_TRUE(cause.has_value());
  // The outer error adds only the "quor: " prefix to its cause, so the step and path must already
  // be in the cause and appear once.
  EXPECT_EQ(second.error().Message(), "quor: " + cause->Message());
  EXPECT_EQ(second.error().Message(), "quor: open app.db: mem lock: " + ErrFileLocked.Message());
  EXPECT_TRUE(Is(second.error(), ErrFileLocked));

  fs.SetContents("bad.db", core::util::Bytes(8192, 0x5a));
  Result<DB> bad = DB::Open("bad.db", OptionsOn(fs));
  ASSERT_FALSE(bad.ok());
  ASSERT_TRUE(bad.error().Cause().has_value());
  EXPECT_EQ(bad.error().Message(), "quor: " + bad.error().Cause()->Message());
  // rfind with position 0 can match only at the start, so this is a prefix check; the engine's
  // wording after the path is left open.
  EXPECT_EQ(bad.error().Message().rfind("quor: open bad.db: ", 0), 0u) << bad.error().Message();
}

// The step and the path are named once, on the operating system's files too.
TEST(TypedDatabaseTest, OpenErrorsOnDiskNameTheStepOnce) {
  core::testing::ScratchDir dir;
  const std::string path = dir.Path("app.db");
  Result<DB> first = DB::Open(path);
  ASSERT_QUOR_OK(first);

  const std::string missing = dir.Path("no/such/dir.db");
  struct Case {
    const char* what;
    std::string path;
    std::string message;
    const Error* sentinel;  // nullptr: none
  };
  // `first` stays open through the loop and keeps the lock the first case runs into. The second
  // case expects the system's own text for a missing path and has no sentinel to match.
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
  ASSERT_QUOR_OK(db);
  // A zero delay turns the timed commit off, so a drop in the dirty count below can come only from
  // the threshold.
  ASSERT_QUOR_OK(db->SetAutoCommitDelay(std::chrono::nanoseconds(0)));
  EXPECT_TRUE(fs.Exists("app.db")) << "the file is made on the given file system";
  core::DB& engine = EngineOf(*db);
  // Each table takes a few new pages; past the threshold a commit runs once the
  // operation has finished.
  for (const char* name : {"a", "b", "c", "d"}) {
    ASSERT_QUOR_OK(engine.CreateTable(name, {{core::FieldType_8byte, {'i', 'd'}}}));
  }
  // Four tables at a few pages each would leave more than 3 dirty pages if no commit had run.
  EXPECT_LT(engine.DebugDirtyCount(), 3);
}

TEST(TypedDatabaseTest, CommitAndCloseReachTheEngine) {
  core::testing::MemFileSystem fs;
  Result<DB> db = DB::Open("app.db", OptionsOn(fs));
  ASSERT_QUOR_OK(db);
  ASSERT_QUOR_OK(db->SetAutoCommitDelay(std::chrono::nanoseconds(0)));
  core::DB& engine = EngineOf(*db);
  ASSERT_QUOR_OK(engine.CreateTable("t", {{core::FieldType_8byte, {'i', 'd'}}}));
  // Shows there is something to write, so that the zero after Commit means the commit reached the
  // engine.
  EXPECT_GT(engine.DebugDirtyCount(), 0);
  ASSERT_QUOR_OK(db->Commit());
  EXPECT_EQ(engine.DebugDirtyCount(), 0);
  ASSERT_QUOR_OK(db->Close());
  // A second Close is reported as an error rather than ignored, and Commit after Close fails the
  // same way.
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
  ASSERT_QUOR_OK(db);
  ::testing::internal::CaptureStdout();
  db->DebugDBState();
  // Ends the capture before the checks, so that their own output is not swallowed.
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("[DEBUG] Header: TablePage=", 0), 0u) << out;
  EXPECT_NE(out.find("\n[DEBUG] BufferPool: total="), std::string::npos) << out;
}

// ---- read-only databases -----------------------------------------------------------

Options ReadOnly() {
  Options options;
  options.read_only = true;
  return options;
}

// Binary mode keeps the bytes as stored, without line-end conversion.
std::vector<char> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fails the test (and stops it) unless `result` holds a value.
#define ASSIGN_OR_FAIL(lhs, expr) \
  auto lhs##_result = (expr);     \
  ASSERT_QUOR_OK(lhs##_result);   \
  auto lhs = std::move(*lhs##_result)

// A file on disk holding the table "users" with ann (30) and bob (41), closed.
void MakeUsers(const std::string& path) {
  // ASSERT macros return from the enclosing function without a value, so a function using
  // ASSIGN_OR_FAIL must return void.
  ASSIGN_OR_FAIL(db, DB::Open(path));
  ASSIGN_OR_FAIL(users, UseTable<Record>(db, "users"));
  // No key is set, so the rows are numbered in insertion order: ann gets 1 and bob 2, the keys the
  // tests look up.
  for (auto [name, age] : {std::pair{"ann", 30}, std::pair{"bob", 41}}) {
    Record r;
    r.Name = name;
    r.Age = age;
    ASSERT_QUOR_OK(users.Insert(r));
  }
  // Releases the writer's lock; a later open of the path would otherwise fail with ErrFileLocked.
  ASSERT_QUOR_OK(db.Close());
}

// The operating system's locks: readers share a file, and a writer and readers
// exclude each other.
TEST(ReadOnlyTest, ReadersShareTheFileAndAWriterExcludesThem) {
  core::testing::ScratchDir dir;
  const std::string path = dir.Path("app.db");
  MakeUsers(path);

  ASSIGN_OR_FAIL(first, DB::Open(path, ReadOnly()));
  ASSIGN_OR_FAIL(second, DB::Open(path, ReadOnly()));
  // Held in optionals so that one reader can be destroyed early with reset() while the other is
  // closed explicitly; both ways must release the lock.
  std::optional<DB> reader1(std::move(first));
  std::optional<DB> reader2(std::move(second));
  EXPECT_TRUE(reader1->ReadOnly());
  for (DB* reader : {&*reader1, &*reader2}) {
    ASSIGN_OR_FAIL(users, UseTable<Record>(*reader, "users"));
    EXPECT_EQ(Must(users.Find(2)).Name, "bob");
    EXPECT_EQ(Must(users.Count()), 2);
  }
  Result<DB> writer = DB::Open(path);
  ASSERT_FALSE(writer.ok());
  EXPECT_TRUE(Is(writer.error(), ErrFileLocked)) << writer.error().Message();
  ASSERT_QUOR_OK(reader1->Close());
  reader2.reset();  // closes on destruction

  // Succeeds only if both readers have let go of the file.
  ASSIGN_OR_FAIL(owner, DB::Open(path));
  Result<DB> reader = DB::Open(path, ReadOnly());
  ASSERT_FALSE(reader.ok());
  EXPECT_TRUE(Is(reader.error(), ErrFileLocked)) << reader.error().Message();
  EXPECT_EQ(reader.error().Message().rfind("quor: open " + path + ": ", 0), 0u)
      << reader.error().Message();
}

TEST(ReadOnlyTest, EveryWriteIsRefusedAndTheFileKeepsItsBytes) {
  core::testing::ScratchDir dir;
  const std::string path = dir.Path("app.db");
  MakeUsers(path);
  // Taken after MakeUsers has closed the file, so it is the finished state to compare with at the
  // end.
  const std::vector<char> before = FileBytes(path);

  ASSIGN_OR_FAIL(db, DB::Open(path, ReadOnly()));
  ASSIGN_OR_FAIL(users, UseTable<Record>(db, "users"));
  struct Case {
    const char* what;
    // Each case is reduced to a Status so that one loop can check them all for the same sentinel
    // and text.
    std::function<Status()> write;
  };
  const Case cases[] = {
      {"Insert",
       [&users] {
         Record r;
         r.Name = "cy";
         return users.Insert(r);
       }},
      {"Insert with a key of its own",
       [&users] {
         Record r;
         r.Base.ID = 10;
         r.Name = "dee";
         return users.Insert(r);
       }},
      {"UseTable creating a table",
       [&db] {
         Result<Table<Record>> t = UseTable<Record>(db, "others");
         return t.ok() ? OkStatus() : Status(t.error());
       }},
      {"Commit", [&db] { return db.Commit(); }},
      {"auto-commit", [&db] { return db.SetAutoCommitDelay(std::chrono::seconds(1)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status written = c.write();
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(Is(written.error(), ErrReadOnly)) << written.error().Message();
    EXPECT_NE(written.error().Message().find("database is open read-only"), std::string::npos)
        << written.error().Message();
  }
  // Zero asks for no timed commit, which needs no write, so unlike the one-second delay above it
  // is accepted.
  EXPECT_QUOR_OK(db.SetAutoCommitDelay(std::chrono::nanoseconds(0))) << "off is what it is";

  // A newer record type reads the stored columns; the column it lacks is listed
  // as refused, not added.
  Result<Table<RecordWithEmail>> newer = UseTable<RecordWithEmail>(db, "users");
  ASSERT_QUOR_OK(newer);
  ASSERT_EQ(newer->Changes().Refused.size(), 1u);
  EXPECT_EQ(newer->Changes().Refused[0].Column, "Email");
  EXPECT_TRUE(Is(newer->Changes().Refused[0].Reason, ErrReadOnly));
  EXPECT_TRUE(newer->Changes().Added.empty());
  EXPECT_EQ(Must(newer->Find(1)).Name, "ann");

  EXPECT_EQ(Must(users.Count()), 2);
  // Of the ages 30 and 41 only 41 is above 35, so bob alone is returned.
  Result<std::vector<Record>> older = users.Query().Where("Age", ">", 35).All();
  ASSERT_QUOR_OK(older);
  ASSERT_EQ(older->size(), 1u);
  EXPECT_EQ((*older)[0].Name, "bob");
  // Closed before the bytes are read again, so that anything Close might write is part of the
  // comparison.
  ASSERT_QUOR_OK(db.Close());
  EXPECT_TRUE(FileBytes(path) == before) << "a read-only session changed the file";
}

TEST(ReadOnlyTest, AbsentFileIsRefusedAndNotCreated) {
  core::testing::ScratchDir dir;
  const std::string path = dir.Path("none.db");
  Result<DB> db = DB::Open(path, ReadOnly());
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().Message().rfind("quor: open " + path + ": ", 0), 0u) << db.error().Message();
  // An ifstream opens for reading only and creates nothing, so the check itself cannot make the
  // file.
  EXPECT_FALSE(std::ifstream(path).good()) << "no file was made";
}

}  // namespace
}  // namespace quor
