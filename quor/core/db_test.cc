/*
 * Takes database files through creation, commit, close, crash and damage, and checks the API's
 * answers as well as the raw bytes. A typical test builds a closed file with MakeFile, copies or
 * alters its bytes, puts them back with SetContents and opens the file again. DebugHeader shows
 * the header in memory and DiskHeader the one in the file; several tests rest on the two differing
 * until a commit. Opens through the fixture share one in-memory file system, so a database must be
 * closed or destroyed before the next open can take the lock.
 */
#include "quor/core/db.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/query/query.h"
#include "quor/core/storage/testing/fault_file.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/test_db.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;
using util::Bytes;

constexpr char kPath[] = "test.db";

// Drops the value and keeps the error, so that calls with different result types fit in one table
// of Status functions.
template <class T>
Status StatusOf(const Result<T>& r) {
  return r.ok() ? OkStatus() : Status(r.error());
}

// Counts the directory forces it is asked for; everything else goes to `base`.
class DirSyncCounter final : public FileSystem {
 public:
  // Keeps a reference, so `base` must outlive the counter.
  explicit DirSyncCounter(FileSystem& base) : base_(base) {}
  Result<std::unique_ptr<OsFile>> Open(const std::string& path) override {
    return base_.Open(path);
  }
  Status Remove(const std::string& path) override { return base_.Remove(path); }
  Status SyncDir(const std::string& path) override {
    // Counted before the call is passed on, so a force that fails in `base` counts too.
    ++syncs;
    return base_.SyncDir(path);
  }
  int syncs = 0;

 private:
  FileSystem& base_;
};

// Gives each test a fresh in-memory file system, plus helpers that work on the file from both
// sides: through DB, and directly on its bytes and its lock.
class DbTest : public ::testing::Test {
 protected:
  Result<std::unique_ptr<DB>> TryOpen() { return DB::Open(kPath, qt::OnFileSystem(fs_)); }
  // A failed open is recorded without ending the test and returns null, so callers check the
  // pointer before using it.
  std::unique_ptr<DB> Open() {
    Result<std::unique_ptr<DB>> db = TryOpen();
    EXPECT_QUOR_OK(db);
    return db.ok() ? std::move(*db) : nullptr;
  }
  // A file holding one user table "t" with the given names, closed.
  void MakeFile(std::initializer_list<const char*> names) {
    auto db = Open();
    ASSERT_NE(db, nullptr);
    Table* t = qt::CreateUsers(*db, "t").value();
    for (const char* name : names) ASSERT_QUOR_OK(qt::AddUser(*t, name));
    ASSERT_QUOR_OK(db->Close());
  }
  Bytes Contents() { return fs_.Contents(kPath); }
  // Decodes the header from the file's current bytes, whether or not a database has it open, so it
  // shows what has been written and not what an open database holds in memory.
  HeaderPage DiskHeader() {
    Bytes bytes = Contents();
    EXPECT_GE(bytes.size(), HeaderPage::Size);
    // EXPECT_GE does not stop the function. Growing a short file with zeros keeps the fixed-size
    // span below inside the buffer.
    bytes.resize(std::max<size_t>(bytes.size(), HeaderPage::Size));
    return HeaderPage::Decode(std::span<const uint8_t, HeaderPage::Size>(bytes.data(), 4096));
  }
  // The counterpart of DiskHeader: encodes a header into a zeroed buffer of exactly its size,
  // ready to be laid over the start of a file.
  static Bytes Image(const HeaderPage& h) {
    Bytes image(HeaderPage::Size);
    h.EncodeTo(std::span<uint8_t, HeaderPage::Size>(image.data(), HeaderPage::Size));
    return image;
  }
  // Whether nobody holds the file's lock (every failed open closed the file).
  bool Unlocked() {
    // Tests the lock by taking it on a handle of its own and giving it back through Close, so the
    // check leaves the file free for the next open.
    Result<std::unique_ptr<OsFile>> f = fs_.Open(kPath);
    if (!f.ok() || !(*f)->Lock().ok()) return false;
    return (*f)->Close().ok();
  }

  qt::MemFileSystem fs_;
};

TEST_F(DbTest, OpeningAndClosingANewFile) {
  auto db = Open();
  ASSERT_NE(db, nullptr);
  // The new header and the empty directory page it names are forced at once: a
  // table is never counted in a header whose directory page may be missing.
  const Bytes opened_bytes = Contents();
  // The header takes 4096 bytes and a page 16384, with pages numbered from 1. Page 2 therefore
  // starts at 20480, and the file ends at 36864, right after the directory page.
  ASSERT_EQ(opened_bytes.size(), PageOffset(2) + PageSize);
  EXPECT_EQ(fs_.ForcedContents(kPath), opened_bytes) << "the header and directory are forced";
  EXPECT_EQ(PageTypeOf(std::span(opened_bytes).subspan(PageOffset(2), PageSize)), TableIndex);
  ::testing::internal::CaptureStdout();
  // The exact text is pinned, so a change to the debug output has to be made here too. The pool
  // still counts the directory page as dirty, although its bytes have already been forced to the
  // file.
  db->DebugDBState();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[DEBUG] Header: TablePage=2 NextFreePage=3 FreePageStart=0 FirstWAL=0 LastWAL=0 "
            "NextTxn=0\n"
            "[DEBUG] BufferPool: total=1 dirty=1\n");
  // Copied before Close so that the creation time can be compared with the one read from the file
  // afterwards.
  const HeaderPage opened = db->DebugHeader();
  ASSERT_QUOR_OK(db->Close());

  const Bytes bytes = Contents();
  ASSERT_EQ(bytes.size(), PageOffset(3));
  EXPECT_EQ(fs_.ForcedContents(kPath), bytes) << "a closed database has nothing unforced";
  HeaderPage h = DiskHeader();
  EXPECT_EQ(h.TablePage, 2u);
  // The transaction number was 0 in the state printed after opening; the commit made by Close
  // moves it to 1.
  EXPECT_EQ(h.NextTxnID, 1u);
  EXPECT_EQ(h.FirstWALPage, 0u);
  EXPECT_EQ(h.LastWALPage, 0u);
  // The closing commit's log took pages 3 and 4 from the end of the file and gave
  // them back whole, so NextFreePage is 3 again, and the close cut them away: the
  // file ends with the directory page.
  EXPECT_EQ(h.NextFreePage, 3u);
  EXPECT_EQ(h.FreePageCount, 0u);
  EXPECT_EQ(h.CreateTime, opened.CreateTime);
  EXPECT_EQ(BytesToString(h.Comment), "quor");
  // Page 1 covers bytes 4096 to 20479, between the header and the directory page.
  EXPECT_TRUE(std::all_of(bytes.begin() + 4096, bytes.begin() + 4096 + 16384, [](uint8_t b) {
    return b == 0;
  })) << "page 1 is never used";
  PageHdr dir = PageHdr::Read(std::span(bytes).subspan(PageOffset(2), PageSize));
  EXPECT_EQ(dir.Type, TableIndex);
  EXPECT_EQ(dir.PageID, 2u);
  // An empty directory uses nothing beyond its page header.
  EXPECT_EQ(dir.UseSize, PageHdrSize);

  auto again = Open();
  ASSERT_NE(again, nullptr);
  // Compares with the header decoded from the file, so a field lost in encoding or decoding, or
  // changed by the open itself, shows up here.
  EXPECT_EQ(again->DebugHeader(), h) << "reopening reads back every field";
}

TEST_F(DbTest, AnEmptyFileIsANewDatabaseAndItsDirectoryEntryIsForcedOnce) {
  // An empty file, and what a crash can leave of a creation whose header was
  // never forced: zeros up to the header's length.
  for (size_t zeros : {0, 100, 4096}) {
    SCOPED_TRACE(zeros);
    // Made anew for each size, so the count starts at 0 every time.
    DirSyncCounter counting(fs_);
    fs_.SetContents(kPath, Bytes(zeros, 0));
    auto db = DB::Open(kPath, qt::OnFileSystem(counting));
    ASSERT_QUOR_OK(db);
    EXPECT_EQ((*db)->DebugHeader().TablePage, 2u);
    // Creation forces the directory entry once, so that a crash cannot lose the new file's name.
    EXPECT_EQ(counting.syncs, 1);
    ASSERT_QUOR_OK((*db)->Close());
    auto again = DB::Open(kPath, qt::OnFileSystem(counting));
    ASSERT_QUOR_OK(again);
    EXPECT_EQ(counting.syncs, 1) << "an existing file is not created again";
  }
}

TEST_F(DbTest, ForeignAndDamagedFilesAreRefusedWithoutWritingAByte) {
  MakeFile({"a"});
  uint32_t catalog_page = NoPage;
  {
    auto db = Open();
    ASSERT_NE(db, nullptr);
    // The catalog's page number is read from the live table, so the damage below hits the right
    // page wherever it was allocated.
    catalog_page = db->FindTable("t")->Indexes().PageID();
    ASSERT_QUOR_OK(db->Close());
  }
  const Bytes good = Contents();
  const HeaderPage h = DiskHeader();
  // Builds a copy of the good file in which only the header differs, and there only what `change`
  // touches. A refusal can then be put down to that one field.
  auto withHeader = [&](std::function<void(HeaderPage&)> change) {
    HeaderPage bad = h;
    change(bad);
    Bytes bytes = good;
    Bytes image = Image(bad);
    std::copy(image.begin(), image.end(), bytes.begin());
    return bytes;
  };
  // The first page number not handed out yet, and so the smallest one that is out of range for
  // each page reference in the header.
  const uint32_t past = h.NextFreePage;
  std::string text;
  while (text.size() < 6000) text += "not a database file\n";
  Bytes bad_dir = good;
  // The first byte of a page is its type, so this turns the directory into another kind of page
  // and leaves the rest of it intact.
  bad_dir[PageOffset(h.TablePage)] = DataIndex;
  Bytes bad_catalog = good;
  bad_catalog[PageOffset(catalog_page)] = DataIndex;
  Bytes zero_dir = good;  // the header counts table t
  // An all-zero directory page is made again when the header counts no table. Here it counts one,
  // so the same zeros mean that a table was lost.
  std::fill_n(zero_dir.begin() + PageOffset(h.TablePage), PageSize, uint8_t{0});
  Bytes bad_schema = good;  // table t's active version is not among its versions
  // The byte lies just after the page header and the fixed TableInfo of the first table in the
  // directory.
  bad_schema[PageOffset(h.TablePage) + PageHdrSize + TableInfoSize] = 0;
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"magic", withHeader([](HeaderPage& b) {
         b.Magic = {'Q', 'U', 'A', 'R'};
       })},
      {"version", withHeader([](HeaderPage& b) { b.Version = 2; })},
      {"page size", withHeader([](HeaderPage& b) { b.PageSize = 4096; })},
      {"NextFreePage below 2", withHeader([](HeaderPage& b) { b.NextFreePage = 1; })},
      {"TablePage", withHeader([&](HeaderPage& b) { b.TablePage = past; })},
      {"FreePageStart", withHeader([&](HeaderPage& b) { b.FreePageStart = past; })},
      {"FirstWALPage", withHeader([&](HeaderPage& b) { b.FirstWALPage = past; })},
      {"LastWALPage", withHeader([&](HeaderPage& b) { b.LastWALPage = past + 7; })},
      {"shorter than a header", Bytes(good.begin(), good.begin() + 100)},
      {"a zero header before pages", Bytes(good.size(), 0)},
      {"a text file", util::ToBytes(text)},
      {"directory page of another kind", bad_dir},
      {"directory page zeroed", zero_dir},
      {"index catalog page of another kind", bad_catalog},
      {"schema of a table damaged", bad_schema},
      {"pages counted past the end of the file",
       withHeader([](HeaderPage& b) { b.NextFreePage = 1000; })},
  };
  // Each case must name the path in its error, leave the bytes as they were and release the lock.
  // A file that stayed locked would keep the user from opening it again after a repair.
  for (const Case& c : cases) {
    fs_.SetContents(kPath, c.bytes);
    Result<std::unique_ptr<DB>> db = TryOpen();
    ASSERT_FALSE(db.ok()) << c.what;
    EXPECT_NE(db.error().Message().find(kPath), std::string::npos) << db.error().Message();
    EXPECT_EQ(Contents(), c.bytes) << c.what << ": the file was written";
    EXPECT_TRUE(Unlocked()) << c.what << ": the file was left open";
  }
}

// A file cut anywhere past its header lacks pages its header counts: every open,
// read-only ones too, refuses it as damage and writes nothing, instead of making
// a new, empty directory over the tables it lost.
TEST_F(DbTest, ACutFileIsRefusedAsDamage) {
  DBOptions options = qt::OnFileSystem(fs_);
  options.page_checksums = true;
  {
    Result<std::unique_ptr<DB>> db = DB::Open(kPath, options);
    ASSERT_QUOR_OK(db);
    Table* t = qt::CreateUsers(**db, "t").value();
    for (const char* name : {"a", "b", "c"}) ASSERT_QUOR_OK(qt::AddUser(*t, name));
    ASSERT_QUOR_OK((*db)->Close());
  }
  const Bytes whole = Contents();
  // Every cut inside the header's first pages, and then every page boundary and a
  // byte either side of it up to the whole file.
  std::vector<size_t> cuts;
  // Starts at 4096, the shortest file with a whole header, and goes up in steps of 97 to 36785,
  // below the end of page 2 at 36864. That makes 338 cuts at many different offsets within the
  // pages.
  for (size_t size = HeaderPage::Size; size < PageOffset(3); size += 97) cuts.push_back(size);
  // The strict comparison leaves out the file's full length, which would be no cut at all, and
  // keeps the size one past a boundary within the file.
  for (uint32_t page = 3; PageOffset(page) < whole.size(); ++page) {
    for (size_t size : {PageOffset(page) - 1, PageOffset(page), PageOffset(page) + 1}) {
      cuts.push_back(size);
    }
  }
  for (size_t size : cuts) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    for (bool read_only : {false, true}) {
      // Set again for each mode, so the read-only open does not start from whatever the writable
      // one left.
      fs_.SetContents(kPath, cut);
      DBOptions opening = options;
      opening.read_only = read_only;
      Result<std::unique_ptr<DB>> db = DB::Open(kPath, opening);
      ASSERT_FALSE(db.ok()) << "cut to " << size << " bytes opened, read-only " << read_only;
      EXPECT_TRUE(Is(db.error(), ErrCorrupt)) << size << ": " << db.error().Message();
      EXPECT_EQ(Contents(), cut) << "cut to " << size << " bytes was written";
      EXPECT_TRUE(Unlocked()) << size;
    }
  }
  // The control: the uncut bytes still open with all three rows, so it was the cuts that caused
  // the refusals.
  fs_.SetContents(kPath, whole);
  auto db = Open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(qt::ReadUsers(*db, {"t"}), (qt::UserTables{{"t", {"a", "b", "c"}}}));
}

TEST_F(DbTest, AnOpenThatFailsOnAnIOErrorLeavesTheFileClosed) {
  MakeFile({"a"});
  const Bytes existing = Contents();
  qt::FaultFileSystem faults(fs_);
  // `new_file` picks the path through DB::Open: an empty file makes it write and force a header,
  // an existing one makes it read the header.
  struct Case {
    const char* what;
    bool new_file;
    qt::FileOp op;
  } cases[] = {
      {"reading the header", false, qt::FileOp::Read},
      {"writing a new header", true, qt::FileOp::Write},
      {"forcing a new header", true, qt::FileOp::Sync},
  };
  for (const Case& c : cases) {
    fs_.SetContents(kPath, c.new_file ? Bytes{} : existing);
    // Clears what the previous case armed. The fault is then set for operation 0, the first of its
    // kind during the open.
    faults.Reset();
    faults.FailAt(0, c.op, qt::FaultKind::IO, /*persistent=*/true);
    Result<std::unique_ptr<DB>> db = DB::Open(kPath, qt::OnFileSystem(faults));
    ASSERT_FALSE(db.ok()) << c.what;
    // Unlocked goes to `fs_` directly and not through `faults`, so the fault still armed cannot
    // affect its answer.
    EXPECT_TRUE(Unlocked()) << c.what;
    // Disarmed to show that the failed open left neither a lock nor a half-made file that would
    // block the next one.
    faults.Reset();
    EXPECT_QUOR_OK(DB::Open(kPath, qt::OnFileSystem(faults))) << c.what << ": a later open works";
  }
}

TEST_F(DbTest, ASecondOpenerIsRefusedUntilTheFirstCloses) {
  auto first = Open();
  ASSERT_NE(first, nullptr);
  // The lock must hold between two opens in the same process too, not just between processes.
  Result<std::unique_ptr<DB>> second = TryOpen();
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(Is(second.error(), ErrFileLocked)) << second.error().Message();
  // The refused attempt must not have taken the lock from the first opener or disturbed its work.
  ASSERT_QUOR_OK(qt::CreateUsers(*first, "t")) << "the first opener works on";
  ASSERT_QUOR_OK(first->Close());
  auto third = Open();
  ASSERT_NE(third, nullptr);
  EXPECT_NE(third->FindTable("t"), nullptr);
}

TEST_F(DbTest, ASecondOpenerInAnotherProcessIsRefused) {
  // Uses a file on disk, because fork would give the child its own copy of an in-memory file
  // system and the two would never meet at a lock.
  qt::ScratchDir dir;
  const std::string path = dir.Path("lock.db");
  // The child's exit status: 0 refused with ErrFileLocked, 1 opened, 2 other error.
  auto childOpen = [&path]() {
    pid_t pid = fork();
    if (pid == 0) {
      Result<std::unique_ptr<DB>> db = DB::Open(path);
      // `_exit` ends the child at once, without running destructors or exit handlers, so it does
      // not carry on as a second copy of the test program.
      _exit(db.ok() ? 1 : Is(db.error(), ErrFileLocked) ? 0 : 2);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    // A child that did not exit normally yields -1, which matches neither of the results expected
    // below.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  Result<std::unique_ptr<DB>> db = DB::Open(path);
  ASSERT_QUOR_OK(db);
  EXPECT_EQ(childOpen(), 0);
  ASSERT_QUOR_OK((*db)->Close());
  EXPECT_EQ(childOpen(), 1) << "the lock is released at close";
}

TEST_F(DbTest, ADirectoryPageThatNeverReachedTheFileIsMadeAgain) {
  // As a crash before the first commit leaves a new file: the header names the
  // directory page, which lies past the end of the file, inside it as zeros (the
  // file grew past it with the log of a commit that never completed), or torn.
  // A header that counts a table whose directory page is missing is damage
  // instead (DbTest.ACutFileIsRefusedAsDamage).
  HeaderPage h = newHeader("quor").value();
  h.TablePage = 2;
  struct Case {
    const char* what;
    uint32_t next_free;
    size_t file_size;
  } cases[] = {{"past the end", 3, HeaderPage::Size},
               {"zeros inside the file", 5, PageOffset(5)},
               {"cut inside the page", 3, PageOffset(2) + 100}};
  // The files are 4096, 69632 and 20580 bytes long. The first stops before page 2, the second
  // holds pages 1 to 4 as zeros, and the third has 100 bytes of page 2.
  for (const Case& c : cases) {
    h.NextFreePage = c.next_free;
    Bytes bytes = Image(h);
    bytes.resize(c.file_size, 0);
    fs_.SetContents(kPath, bytes);
    auto db = Open();
    ASSERT_NE(db, nullptr) << c.what;
    EXPECT_EQ(db->DebugHeader().TableCount, 0u) << "the empty directory counts no table";
    // An open that succeeds is not enough: the new directory has to take a table, and a second
    // open has to find it in the file.
    Result<Table*> t = qt::CreateUsers(*db, "t");
    ASSERT_QUOR_OK(t) << c.what << ": ";
    ASSERT_QUOR_OK(qt::AddUser(**t, "a"));
    ASSERT_QUOR_OK(db->Close());
    auto again = Open();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(qt::ReadUsers(*again, {"t"}), (qt::UserTables{{"t", {"a"}}})) << c.what;
  }
}

TEST_F(DbTest, FindTableTakesTheFirstLiveTableAndChangesNothing) {
  MakeFile({"a"});
  // Mark the table dropped on disk.
  Bytes bytes = Contents();
  // The first table record follows the page header of directory page 2, so this sets the top bit
  // of the flag byte of "t" and leaves its name and schema in place.
  bytes[PageOffset(2) + PageHdrSize + TableInfo::FlagOffset] |= 0x80;
  fs_.SetContents(kPath, bytes);

  auto db = Open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->FindTable("t"), nullptr);
  const HeaderPage before = db->DebugHeader();
  // The name of a dropped table can be used again. The single field "x" tells the new table apart
  // from the dropped one, which has "id" and "name".
  Table* live = db->CreateTable("t", {FieldInfo{FieldType_1byte, util::ToBytes("x")}}).value();
  const HeaderPage after = db->DebugHeader();
  EXPECT_EQ(after.TableCount, before.TableCount + 1);
  EXPECT_GE(after.ModifyTime, before.ModifyTime);
  EXPECT_EQ(db->FindTable("t"), live);
  // Compares the whole header, so a lookup that touched even the modification time would be
  // caught.
  EXPECT_EQ(db->DebugHeader(), after) << "FindTable changes nothing";
  ASSERT_QUOR_OK(db->Close());

  auto again = Open();
  ASSERT_NE(again, nullptr);
  Table* found = again->FindTable("t");
  ASSERT_NE(found, nullptr);
  // After the reopen both records named "t" are read from the file, and the dropped one comes
  // first. Finding "x" shows that it was skipped.
  EXPECT_EQ(found->Codec().Columns()[0].FieldName, util::ToBytes("x"));
  EXPECT_EQ(again->DebugHeader().TableCount, after.TableCount);
  EXPECT_EQ(again->DebugHeader().ModifyTime, after.ModifyTime);
}

TEST_F(DbTest, KeyNumbersContinueAfterAReopen) {
  MakeFile({"a", "b", "c"});
  auto db = Open();
  ASSERT_NE(db, nullptr);
  Table* t = db->FindTable("t");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->TotalRows(), 3u);
  // Built by hand because AddUser returns just a Status, and this test needs the key that
  // InsertRow returns.
  Row row = {FieldValue{util::ToBytes("id"), TaggedValue(uint64_t{4})},
             FieldValue{util::ToBytes("name"), TaggedValue(util::ToBytes("d"))}};
  Result<uint64_t> key = t->InsertRow(row);
  ASSERT_QUOR_OK(key);
  // Rows a, b and c hold keys 1 to 3, so the next is 4. A counter that started again at the reopen
  // would hand out a key already in use.
  EXPECT_EQ(*key, 4u);
  EXPECT_EQ(qt::UserNames(*t), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(t->Query().Count().value(), 4);
}

TEST_F(DbTest, PagesHandedOutBetweenCommitsLeaveTheFilesHeaderAlone) {
  MakeFile({"a"});
  const Bytes file = Contents();
  // Only the header's 4096 bytes are compared later; the pages behind it are not part of this
  // promise.
  const Bytes committed(file.begin(), file.begin() + HeaderPage::Size);
  const uint32_t committedNext = DiskHeader().NextFreePage;
  {
    auto db = Open();
    ASSERT_NE(db, nullptr);
    Table* t = db->FindTable("t");
    ASSERT_NE(t, nullptr);
    for (const char* name : {"b", "c", "d"}) ASSERT_QUOR_OK(qt::AddUser(*t, name));
    // Shows that the inserts did allocate pages, without which the check of the file's header
    // below would prove nothing.
    EXPECT_GT(db->DebugHeader().NextFreePage, committedNext);
    const Bytes now = Contents();
    EXPECT_EQ(Bytes(now.begin(), now.begin() + HeaderPage::Size), committed)
        << "the header reaches the file only with a commit";
    // Called while the database is still open, so the three inserts have not been committed by a
    // Close.
    fs_.Crash();
  }
  auto db = Open();
  ASSERT_NE(db, nullptr);
  // The page numbers handed out before the crash are free again, since the header that counted
  // them never reached the file.
  EXPECT_EQ(db->DebugHeader().NextFreePage, committedNext) << "nothing committed was lost";
  EXPECT_EQ(qt::UserNames(*db->FindTable("t")), std::vector<std::string>{"a"});
}

TEST_F(DbTest, EveryCallOnAClosedDatabaseFails) {
  auto db = Open();
  ASSERT_NE(db, nullptr);
  // The pointer is used after Close on purpose: the table object stays with `db`, and its methods
  // must report the closed database themselves.
  Table* t = qt::CreateUsers(*db, "t").value();
  ASSERT_QUOR_OK(db->Close());
  const uint8_t field[] = {1};
  struct Call {
    const char* what;
    std::function<Status()> run;
  } calls[] = {
      {"Close", [&] { return db->Close(); }},
      {"Commit", [&] { return db->Commit(); }},
      {"CreateTable", [&] { return StatusOf(db->CreateTable("u", qt::UserFields())); }},
      {"InsertRow", [&] { return qt::AddUser(*t, "a"); }},
      {"SearchByIndex", [&] { return StatusOf(t->SearchByIndex("pk_t", util::EncodeBE64(1))); }},
      {"CreateIndex", [&] { return StatusOf(t->CreateIndex("by_name", IndexTypeBTree, field)); }},
      {"AddField",
       [&] {
         return t->AddField(FieldInfo{FieldType_1byte, util::ToBytes("x")});
       }},
      {"DropField", [&] { return t->DropField("name"); }},
      {"Query", [&] { return StatusOf(t->Query().Count()); }},
  };
  for (const Call& c : calls) {
    Status st = c.run();
    ASSERT_FALSE(st.ok()) << c.what;
    EXPECT_TRUE(Is(st.error(), ErrDatabaseClosed)) << c.what << ": " << st.error().Message();
  }
  // FindTable has no Status to return, so it answers with null once the database is closed.
  EXPECT_EQ(db->FindTable("t"), nullptr);
}

// Creating a table writes nothing to the file: its count in the header, like its
// pages, reaches the disk through the next commit's log, so that a crash before
// that commit leaves no header counting a table whose record is not there.
TEST_F(DbTest, CreateTableLeavesTheFileAloneUntilTheCommit) {
  // Declared outside the block so that it outlives the database that writes through it.
  qt::FaultFileSystem faults(fs_);
  {
    std::unique_ptr<DB> db = DB::Open(kPath, qt::OnFileSystem(faults)).value();
    db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    // Taken after the open, because creating the file writes to it as well; only writes made from
    // here on count.
    const uint64_t writes = faults.Ops(qt::FileOp::Write);
    Result<Table*> t = db->CreateTable("t", qt::UserFields());
    ASSERT_QUOR_OK(t);
    EXPECT_EQ(faults.Ops(qt::FileOp::Write), writes) << "no write before the commit";
    // The table is counted in memory at once, while the file's header still says 0. The commit is
    // what brings the two together.
    EXPECT_EQ(db->DebugHeader().TableCount, 1u);
    EXPECT_EQ(DiskHeader().TableCount, 0u);
    ASSERT_QUOR_OK(db->Commit());
    EXPECT_EQ(DiskHeader().TableCount, 1u);
    ASSERT_QUOR_OK(db->Close());
  }
  auto db = Open();
  ASSERT_NE(db, nullptr);
  EXPECT_NE(db->FindTable("t"), nullptr);
}

TEST_F(DbTest, InsertingIntoATableWithoutPrimaryIndexFails) {
  auto db = Open();
  ASSERT_NE(db, nullptr);
  // CreateTable alone defines the fields and no index. The other tests go through CreateUsers,
  // whose tables accept rows.
  Table* t = db->CreateTable("t", qt::UserFields()).value();
  Status st = qt::AddUser(*t, "a");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(Is(st.error(), ErrNoPrimaryIndex)) << st.error().Message();
  // The refusal must come before the row is counted.
  EXPECT_EQ(t->TotalRows(), 0u);
}

}  // namespace
}  // namespace quor::core
