// Tests of how the tool opens a file: read-only, never changing it, and refusing
// what it cannot read as it stands, with every command.
#include "tools/quor/examined_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/db.h"
#include "tools/quor/command.h"
#include "tools/quor/testing/sample_files.h"

namespace quor::tools {
namespace {

using testing::ArgsFor;
using testing::RunTool;

class ExaminedFileTest : public testing::SampleFileTest {};

// Runs each listed command and two variants on the same file and compares its bytes with the
// sample once, at the end. A change left behind by one of the runs fails the test, but the failure
// does not tell which run made it.
TEST_F(ExaminedFileTest, NoCommandChangesTheFile) {
  for (const CommandEntry& c : Commands()) {
    testing::Run run = RunTool(ArgsFor(c.name, path_));
    EXPECT_EQ(run.exit, ExitOk) << c.name << ": " << run.err;
  }
  // The variants that read more of the file than the plain commands do.
  const std::vector<std::vector<std::string>> variants = {
      {"pages", path_, "--list"}, {"dump", path_, "users", "--format", "json"}};
  for (const std::vector<std::string>& args : variants) {
    testing::Run run = RunTool(args);
    EXPECT_EQ(run.exit, ExitOk) << args[0] << ": " << run.err;
  }
  EXPECT_EQ(testing::ReadFile(path_), sample_);
}

// The database stays open during the whole loop, so each command meets its lock. Commands()
// supplies the list, which brings a newly registered command under this test without an edit here.
TEST_F(ExaminedFileTest, FileOpenInADatabaseIsRefusedByEveryCommand) {
  Result<std::unique_ptr<core::DB>> db = core::DB::Open(path_);
  ASSERT_QUOR_OK(db);
  for (const CommandEntry& c : Commands()) {
    testing::Run run = RunTool(ArgsFor(c.name, path_));
    EXPECT_EQ(run.exit, ExitFailure) << c.name;
    // The expected text joins the command's prefix to the message from ExaminedFile::Open and
    // stops before the wrapped lock error, whose wording may therefore change freely.
    EXPECT_NE(run.err.find("quor " + std::string(c.name) + ": " + path_ +
                           " is open in a database, which holds it locked; close the "
                           "database first"),
              std::string::npos)
        << run.err;
    // A refused command must not leave partial output behind.
    EXPECT_TRUE(run.out.empty()) << c.name << ": " << run.out;
  }
  ASSERT_QUOR_OK((*db)->Close());
  // Once the database is closed, the file can be read again.
  EXPECT_EQ(RunTool({"tables", path_}).exit, ExitOk);
}

// Tests the lock from the other side. The first ExaminedFile lives until the end of the test, so
// its shared lock is held both when the database tries to open and when the second inspection
// does.
TEST_F(ExaminedFileTest, InspectionKeepsADatabaseOut) {
  Result<std::unique_ptr<ExaminedFile>> file = ExaminedFile::Open(path_);
  ASSERT_QUOR_OK(file);
  Result<std::unique_ptr<core::DB>> db = core::DB::Open(path_);
  ASSERT_FALSE(db.ok());
  // Looks for the sentinel inside the error, so the message text does not matter.
  EXPECT_TRUE(core::Is(db.error(), core::ErrFileLocked)) << db.error().Message();
  // Two inspections share the lock.
  Result<std::unique_ptr<ExaminedFile>> second = ExaminedFile::Open(path_);
  EXPECT_QUOR_OK(second);
}

TEST(ExaminedFile, PendingLogIsRefusedButDescribed) {
  core::testing::ScratchDir dir;
  const std::string path = dir.Path("pending.db");
  ASSERT_TRUE(testing::MakePendingLogDatabase(path));
  // Taken before the first command and compared after the last, so both the refusing commands and
  // the two that accept the file must leave the log in place.
  const core::util::Bytes before = testing::ReadFile(path);
  const core::HeaderPage h = testing::HeaderOf(before);
  // These names are written out because info and check accept a file with a pending log. Another
  // command that refuses one has to be added here by hand.
  for (const char* command : {"tables", "schema", "indexes", "dump", "pages"}) {
    testing::Run run = RunTool(ArgsFor(command, path));
    EXPECT_EQ(run.exit, ExitFailure) << command;
    EXPECT_NE(run.err.find(path + " has a pending write-ahead log (pages " +
                           std::to_string(h.FirstWALPage) + " to " + std::to_string(h.LastWALPage) +
                           "): open it with the library once to recover it"),
              std::string::npos)
        << run.err;
  }
  // info describes the log, and check sees the file as the next open will.
  testing::Run info = RunTool({"info", path});
  EXPECT_EQ(info.exit, ExitOk) << info.err;
  const std::string log = testing::LineStartingWith(info.out, "pending log:");
  EXPECT_NE(log.find("committed"), std::string::npos) << log;
  // Only the committed branch of describeLog writes this phrase, so it tells a committed log from
  // an uncommitted one.
  EXPECT_NE(log.find("the next open replays it"), std::string::npos) << log;
  testing::Run check = RunTool({"check", path});
  EXPECT_EQ(check.exit, ExitOk) << check.out;
  EXPECT_NE(check.out.find("note: a committed log"), std::string::npos) << check.out;
  EXPECT_EQ(testing::ReadFile(path), before) << "the log is still pending";
}

TEST(ExaminedFile, WhatIsNotADatabaseIsRefused) {
  core::testing::ScratchDir dir;
  const std::string path = dir.Path("file.db");
  // A header area and one page, all zero but for two bytes. The length passes the size check and
  // the two bytes keep the header area from being blank, which leaves the refusal to the header
  // validation.
  core::util::Bytes bad_magic(4096 + 16384, 0);
  bad_magic[0] = 'Q';
  bad_magic[1] = 'X';
  // The cases stop at three successive checks in ExaminedFile::Open: 100 bytes fail the length
  // check, 4096 zero bytes pass it and fail the blank check, and the third file passes both and
  // fails validation.
  struct Case {
    const char* name;
    core::util::Bytes bytes;
    const char* message;
  } cases[] = {
      {"short", core::util::Bytes(100, 1), "is not a quor database: it is 100 bytes long"},
      {"blank", core::util::Bytes(4096, 0), "is not a quor database: its header area is blank"},
      {"bad magic", bad_magic, "is not a sound quor database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFile(path, c.bytes);
    for (const CommandEntry& command : Commands()) {
      if (std::string(command.name) == "check") continue;  // reports it as a problem
      testing::Run run = RunTool(ArgsFor(command.name, path));
      EXPECT_EQ(run.exit, ExitFailure) << command.name;
      EXPECT_NE(run.err.find(path + " " + c.message), std::string::npos) << run.err;
    }
    // check gives its finding on standard output, where the other commands write their refusal to
    // the error stream.
    testing::Run check = RunTool({"check", path});
    EXPECT_EQ(check.exit, ExitFailure);
    EXPECT_NE(check.out.find("error: page 0 (header)"), std::string::npos) << check.out;
  }
  testing::Run missing = RunTool({"info", dir.Path("absent.db")});
  EXPECT_EQ(missing.exit, ExitFailure);
  // Only the file name is compared, since the rest of the message is the system's error.
  EXPECT_NE(missing.err.find("absent.db"), std::string::npos) << missing.err;
}

TEST_F(ExaminedFileTest, PageReadsStayInsideTheAllocatedPages) {
  Result<std::unique_ptr<ExaminedFile>> file = ExaminedFile::Open(path_);
  ASSERT_QUOR_OK(file);
  const uint32_t next = Header().NextFreePage;
  core::PageBuf page;
  // Both ends of the allocated range must be readable; the ids after them lie just outside it, far
  // outside it and at the largest 32-bit value.
  EXPECT_QUOR_OK((*file)->ReadPage(core::FirstAllocatedPage, page));
  EXPECT_QUOR_OK((*file)->ReadPage(next - 1, page));
  for (uint32_t id : {0u, 1u, next, next + 1000, 0xffffffffu}) {
    Status read = (*file)->ReadPage(id, page);
    // Must stop the test on failure, because the next statement asks the status for its error.
    ASSERT_FALSE(read.ok()) << id;
    EXPECT_NE(read.error().Message().find("page " + std::to_string(id)), std::string::npos)
        << read.error().Message();
  }
  // The store refuses a save with an error, but NewPage returns a bare page number, so NoPage is
  // its way to refuse.
  EXPECT_FALSE((*file)->Handle().SavePage(2, page).ok());
  EXPECT_EQ((*file)->Handle().NewPage(), core::NoPage);
}

}  // namespace
}  // namespace quor::tools
