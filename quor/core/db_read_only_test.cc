// Read-only databases: a shared lock that readers hold together and that a
// writer cannot take, every change refused with ErrReadOnly, and not one byte of
// the file changed by a read-only session, whatever it asks.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/db.h"
#include "quor/core/query/query.h"
#include "quor/core/storage/testing/fault_file.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/test_db.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;
using util::Bytes;

constexpr char kPath[] = "ro.db";

// Every open in a test goes to the same path on the same `fs_`, so locks taken by one DB are seen
// by the next, and the raw bytes can be read behind the database's back. As a fixture member,
// `fs_` outlives the databases that a test body holds as locals.
class ReadOnlyDbTest : public ::testing::Test {
 protected:
  // Hands back the Result unchecked, for tests that expect a refusal and look at its error.
  Result<std::unique_ptr<DB>> TryOpen(bool read_only) {
    DBOptions options = qt::OnFileSystem(fs_);
    options.read_only = read_only;
    return DB::Open(kPath, options);
  }
  // ASSERT macros cannot be used in a function that returns a value, so a failed open is recorded
  // as a non-fatal failure and comes back as null. Callers check for null before they use the
  // pointer.
  std::unique_ptr<DB> Open(bool read_only) {
    Result<std::unique_ptr<DB>> db = TryOpen(read_only);
    EXPECT_QUOR_OK(db);
    return db.ok() ? std::move(*db) : nullptr;
  }
  // A closed file holding the user table "users" with `names`.
  void MakeFile(const std::vector<std::string>& names) {
    // A fatal failure in here leaves only this helper, not the test that called it. The explicit
    // Close lets its status be checked and frees the lock for the open that follows.
    std::unique_ptr<DB> db = Open(false);
    ASSERT_NE(db, nullptr);
    Table* users = qt::CreateUsers(*db, "users").value();
    for (const std::string& name : names) ASSERT_QUOR_OK(qt::AddUser(*users, name));
    ASSERT_QUOR_OK(db->Close());
  }
  // The open's error message; a successful open fails the test.
  std::string OpenError(bool read_only) {
    Result<std::unique_ptr<DB>> db = TryOpen(read_only);
    EXPECT_FALSE(db.ok());
    // The empty string stands in for a message when the open succeeded, since there is no error to
    // read then.
    return db.ok() ? std::string() : db.error().Message();
  }

  qt::MemFileSystem fs_;
};

TEST_F(ReadOnlyDbTest, ReadsWhatIsCommitted) {
  MakeFile({"ann", "bob", "cy"});
  std::unique_ptr<DB> db = Open(true);
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(db->ReadOnly());
  Table* users = db->FindTable("users");
  ASSERT_NE(users, nullptr);
  EXPECT_EQ(qt::UserNames(*users), (std::vector<std::string>{"ann", "bob", "cy"}));
  EXPECT_EQ(users->Query().Count().value(), 3);
  ASSERT_QUOR_OK(db->Close());
}

TEST_F(ReadOnlyDbTest, EveryChangeIsRefusedAndTheFileKeepsItsBytes) {
  MakeFile({"ann"});
  // Taken after the writer has closed, so these are the settled bytes that the session below must
  // leave alone.
  const Bytes before = fs_.Contents(kPath);
  struct Case {
    const char* what;
    std::function<Status(DB&, Table&)> change;
  };
  // Each entry turns its call into a plain Status, dropping the value of a Result, so that one
  // loop can check them all. They run in turn against the same open database, so a change that got
  // through would also disturb the checks after the loop.
  const Case cases[] = {
      {"CreateTable",
       [](DB& db, Table&) {
         Result<Table*> t = db.CreateTable("more", qt::UserFields());
         return t.ok() ? OkStatus() : Status(t.error());
       }},
      {"InsertRow", [](DB&, Table& t) { return qt::AddUser(t, "bob"); }},
      {"CreateIndex",
       [](DB&, Table& t) {
         const uint8_t name_field[] = {1};
         Result<IndexMeta> index = t.CreateIndex("by_name", IndexTypeBTree, name_field);
         return index.ok() ? OkStatus() : Status(index.error());
       }},
      {"AddField",
       [](DB&, Table& t) {
         return t.AddField({FieldType_8byte, util::ToBytes("age")});
       }},
      {"DropField", [](DB&, Table& t) { return t.DropField("name"); }},
      {"Commit", [](DB& db, Table&) { return db.Commit(); }},
  };
  std::unique_ptr<DB> db = Open(true);
  ASSERT_NE(db, nullptr);
  Table* users = db->FindTable("users");
  ASSERT_NE(users, nullptr);
  const uint64_t rows = users->TotalRows();
  // The header in memory, kept to show that a refused call stops before it allocates a page or
  // moves the free list.
  const HeaderPage at_open = db->DebugHeader();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status changed = c.change(*db, *users);
    // Fatal, because the next line reads the error, which exists only if the call failed.
    ASSERT_FALSE(changed.ok());
    EXPECT_TRUE(Is(changed.error(), ErrReadOnly)) << changed.error().Message();
  }
  EXPECT_EQ(db->FindTable("more"), nullptr);
  EXPECT_EQ(users->TotalRows(), rows);
  EXPECT_EQ(users->Codec().GetActiveFieldNames(), (std::vector<std::string>{"id", "name"}));
  // The one index is the one CreateUsers made; a "by_name" that slipped through would make it two.
  EXPECT_EQ(users->Indexes().metas().size(), 1u);
  EXPECT_EQ(db->DebugDirtyCount(), 0);
  EXPECT_EQ(db->DebugHeader().NextFreePage, at_open.NextFreePage) << "no page was handed out";
  EXPECT_EQ(db->DebugHeader().FreePageStart, at_open.FreePageStart);
  // A delay of one nanosecond makes an automatic commit due almost at once, and NotifyWrite
  // reports a write although there was none. Neither this nor the Close after it may write to the
  // file.
  db->SetAutoCommitDelay(std::chrono::nanoseconds(1));
  db->NotifyWrite();
  ASSERT_QUOR_OK(db->Close());
  // Comparing inside EXPECT_TRUE keeps a failure from printing both files in full.
  EXPECT_TRUE(fs_.Contents(kPath) == before) << "a read-only session changed the file";
  // The writable open comes last, after the byte comparison, because a writer is free to change
  // the file.
  EXPECT_EQ(qt::ReadUsers(*Open(false), {"users"}).at("users"), (std::vector<std::string>{"ann"}));
}

TEST_F(ReadOnlyDbTest, ReadersShareTheFileAndExcludeAWriter) {
  MakeFile({"ann"});
  std::unique_ptr<DB> reader1 = Open(true);
  std::unique_ptr<DB> reader2 = Open(true);
  ASSERT_NE(reader1, nullptr);
  ASSERT_NE(reader2, nullptr);
  Result<std::unique_ptr<DB>> writer = TryOpen(false);
  ASSERT_FALSE(writer.ok());
  EXPECT_TRUE(Is(writer.error(), ErrFileLocked)) << writer.error().Message();
  ASSERT_QUOR_OK(reader1->Close());
  // One reader's Close must release only its own share of the lock.
  ASSERT_FALSE(TryOpen(false).ok()) << "the second reader still holds the file";
  ASSERT_QUOR_OK(reader2->Close());

  // The other direction: now the writer is first, and a reader is the one turned away.
  std::unique_ptr<DB> owner = Open(false);
  ASSERT_NE(owner, nullptr);
  Result<std::unique_ptr<DB>> reader = TryOpen(true);
  ASSERT_FALSE(reader.ok());
  EXPECT_TRUE(Is(reader.error(), ErrFileLocked)) << reader.error().Message();
}

// Files a read-only open cannot read as a settled database are refused, and
// left as they are.
TEST_F(ReadOnlyDbTest, FileWithoutASettledDatabaseIsRefused) {
  const std::string where = std::string("open ") + kPath + ": ";
  // No file has been made yet in this test, so this must run before the first SetContents.
  // `rfind(where, 0)` looks at position 0 only, which makes it a starts-with test.
  EXPECT_EQ(OpenError(true).rfind(where, 0), 0u);
  EXPECT_FALSE(fs_.Exists(kPath)) << "a read-only open creates no file";

  struct Case {
    const char* what;
    Bytes contents;
    std::string message;
  };
  // The messages are prefixes. Zero bytes and 4096 zero bytes both count as a database not made
  // yet, and the reported size tells them apart. The last case is 8192 bytes of 0x5a, whose header
  // area is not blank, so it is refused as foreign or damaged.
  const Case cases[] = {
      {"empty", Bytes{},
       where + "the file holds no database yet (0 bytes, a blank header area), and a read-only "
               "open creates none"},
      {"blank header area", Bytes(HeaderPage::Size, 0),
       where + "the file holds no database yet (4096 bytes, a blank header area)"},
      {"not a database", Bytes(2 * HeaderPage::Size, 0x5a),
       where + "not a quor database or a damaged one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs_.SetContents(kPath, c.contents);
    const std::string message = OpenError(true);
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    EXPECT_TRUE(fs_.Contents(kPath) == c.contents);
  }
}

TEST_F(ReadOnlyDbTest, PendingLogIsRefusedUntilAWriterSettlesIt) {
  {
    qt::FaultFileSystem fault(fs_);
    DBOptions options = qt::OnFileSystem(fault, 0);
    std::unique_ptr<DB> db = DB::Open(kPath, options).value();
    db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    Table* users = qt::CreateUsers(*db, "users").value();
    ASSERT_QUOR_OK(qt::AddUser(*users, "ann"));
    // Settles the table and "ann", so that "bob" is the only row that depends on the commit made
    // to fail below.
    ASSERT_QUOR_OK(db->Commit());
    ASSERT_QUOR_OK(qt::AddUser(*users, "bob"));
    // The log and its commit mark reach the disk; forcing the pages in place
    // fails, so the header keeps naming the log.
    fault.Reset();
    // Operations count from 0, so 2 lets two forces through, the log and its commit mark, and
    // fails the third. The fault is persistent: later forces fail as well, so nothing done before
    // the block ends can settle the log.
    fault.FailAt(2, qt::FileOp::Sync, qt::FaultKind::IO, true);
    // The status is dropped on purpose; what matters is the state of the file, which the check of
    // FirstWALPage below confirms.
    static_cast<void>(db->Commit());
  }
  // Comes after the block, when the database and the fault layer over `fs_` are both gone.
  fs_.Crash();
  const Bytes pending = fs_.Contents(kPath);
  const HeaderPage header = HeaderPage::Decode(std::span(pending).first<HeaderPage::Size>());
  ASSERT_NE(header.FirstWALPage, NoPage) << "the header names a pending log";

  // The refusal must name the log's page range as the header has it and tell the user how to
  // recover, and it must not start the recovery itself.
  const std::string message = OpenError(true);
  EXPECT_NE(
      message.find("has a pending write-ahead log (pages " + std::to_string(header.FirstWALPage) +
                   " to " + std::to_string(header.LastWALPage) + ")"),
      std::string::npos)
      << message;
  EXPECT_NE(message.find("open it once without read_only to recover it"), std::string::npos)
      << message;
  EXPECT_TRUE(fs_.Contents(kPath) == pending);

  ASSERT_QUOR_OK(Open(false)->Close());  // settles the log
  std::unique_ptr<DB> reader = Open(true);
  ASSERT_NE(reader, nullptr);
  // "bob" is there although his commit was cut short: his log and its commit mark were on the
  // disk, so recovery completes it.
  EXPECT_EQ(qt::ReadUsers(*reader, {"users"}).at("users"),
            (std::vector<std::string>{"ann", "bob"}));
}

// A crash can leave a new file whose first directory page never reached it; the
// next open that writes makes it. A reader sees a database without tables.
TEST_F(ReadOnlyDbTest, MissingFirstDirectoryPageReadsAsNoTable) {
  ASSERT_QUOR_OK(Open(false)->Close());
  Bytes header_only = fs_.Contents(kPath);
  // Leaves the 4096 header bytes, which still name a directory page that now lies past the end of
  // the file. The header counts no table, and that is why this is not taken for damage.
  header_only.resize(HeaderPage::Size);
  fs_.SetContents(kPath, header_only);
  std::unique_ptr<DB> db = Open(true);
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(db->Tables().empty());
  EXPECT_EQ(db->FindTable("users"), nullptr);
  ASSERT_QUOR_OK(db->Close());
  // The reader must do without the missing page, not add it to the file.
  EXPECT_TRUE(fs_.Contents(kPath) == header_only);
}

}  // namespace
}  // namespace quor::core
