/*
 * Runs quor dump on the sample database and compares its output with exact text. The two constants
 * hold the same five rows of users as CSV and as JSON, and the limit cases are cut from them. The
 * last two tests damage the file first: FirstDataPage finds the page of the first row while the
 * file is still whole, Damage changes bytes in it, and the test checks both what was still written
 * and the message.
 */
#include <gtest/gtest.h>

#include <string>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/index/stored_row.h"
#include "tools/quor/command.h"
#include "tools/quor/examined_file.h"
#include "tools/quor/testing/sample_files.h"

namespace quor::tools {
namespace {

using testing::RunTool;

// Rows 1 and 2 have no email and row 4 no age, as their versions lack the column. The name in row
// 5 is not UTF-8, so it is shown in hex, with its inner zero byte kept.
constexpr char kCsv[] =
    "_row,_version,id,name,age,email\n"
    "1,1,1,\"Ann, \"\"the\"\" first\",30,\n"
    "2,1,2,\"Bob\nline\",-5,\n"
    "3,2,3,Cy,41,cy@x.org\n"
    "4,3,4,Dee,,d@x.org\n"
    "5,3,5,0xff0001,,\n";

// A column missing from the row's version is left out here, whereas the email of row 5 is held but
// empty and shows as "".
constexpr char kJson[] =
    "[\n"
    "{\"_row\":1,\"_version\":1,\"id\":1,\"name\":\"Ann, \\\"the\\\" first\",\"age\":30},\n"
    "{\"_row\":2,\"_version\":1,\"id\":2,\"name\":\"Bob\\nline\",\"age\":-5},\n"
    "{\"_row\":3,\"_version\":2,\"id\":3,\"name\":\"Cy\",\"age\":41,\"email\":\"cy@x.org\"},\n"
    "{\"_row\":4,\"_version\":3,\"id\":4,\"name\":\"Dee\",\"email\":\"d@x.org\"},\n"
    "{\"_row\":5,\"_version\":3,\"id\":5,\"name\":\"0xff0001\",\"email\":\"\"}\n"
    "]\n";

class DumpTest : public testing::SampleFileTest {
 protected:
  // The data page holding the users' first row, from the first entry of the
  // primary tree's root (a leaf in the sample).
  uint32_t FirstDataPage() {
    Result<std::unique_ptr<ExaminedFile>> file = ExaminedFile::Open(path_);
    EXPECT_QUOR_OK(file);
    Result<core::Table*> users = (*file)->FindTable("users");
    EXPECT_QUOR_OK(users);
    // Relies on the first index of users being its primary one.
    const uint32_t root = (*users)->Indexes().metas()[0].EntryPage;
    std::span<uint8_t> leaf = testing::PageOf(sample_, root);
    EXPECT_EQ(leaf[core::IndexHead::IsLeafOffset], 1);
    // A leaf entry is the row's key followed by the number of its data page, big-endian; the first
    // entry comes right after the index head.
    return core::util::LoadBE32(leaf.data() + core::IndexHeadSize + core::StoredRowKeySize);
  }
};

TEST_F(DumpTest, RowsAsCsvUnderTheirOwnVersions) {
  testing::Run run = RunTool({"dump", path_, "users"});
  EXPECT_EQ(run.exit, ExitOk) << run.err;
  EXPECT_EQ(run.out, kCsv);
  EXPECT_EQ(RunTool({"dump", path_, "users", "--format=csv"}).out, kCsv);
}

TEST_F(DumpTest, RowsAsJsonUnderTheirOwnVersions) {
  // The option stands before the file name here: options and positional arguments may be mixed.
  testing::Run run = RunTool({"dump", "--format", "json", path_, "users"});
  EXPECT_EQ(run.exit, ExitOk) << run.err;
  EXPECT_EQ(run.out, kJson);
}

// Covers a limit below, at zero and above the five rows. Zero still gives a heading or an empty
// array.
TEST_F(DumpTest, LimitCutsTheRows) {
  struct Case {
    const char* format;
    const char* limit;
    std::string out;
  } cases[] = {
      {"csv", "2",
       "_row,_version,id,name,age,email\n1,1,1,\"Ann, \"\"the\"\" first\",30,\n"
       "2,1,2,\"Bob\nline\",-5,\n"},
      {"csv", "0", "_row,_version,id,name,age,email\n"},
      {"csv", "99", kCsv},
      {"json", "1",
       "[\n{\"_row\":1,\"_version\":1,\"id\":1,\"name\":\"Ann, \\\"the\\\" "
       "first\",\"age\":30}\n]\n"},
      {"json", "0", "[]\n"},
  };
  for (const Case& c : cases) {
    testing::Run run = RunTool({"dump", path_, "users", "--format", c.format, "--limit", c.limit});
    EXPECT_EQ(run.exit, ExitOk) << run.err;
    EXPECT_EQ(run.out, c.out) << c.format << " " << c.limit;
  }
}

TEST_F(DumpTest, TableWithoutRows) {
  EXPECT_EQ(RunTool({"dump", path_, "notes"}).out, "_row,_version,id,text\n");
  EXPECT_EQ(RunTool({"dump", path_, "notes", "--format", "json"}).out, "[]\n");
}

TEST_F(DumpTest, UnknownVersionIsWrittenAndFails) {
  // Must come before Damage, because FirstDataPage opens the file to look up the tree's root.
  const uint32_t data = FirstDataPage();
  Damage([&](core::util::Bytes& f) {
    // The first row's version byte: behind the length word and the row number.
    testing::PageOf(
        f,
        data)[core::index::DataPageHdrSize + core::index::RowLenWordSize + core::StoredRowKeySize] =
        99;
  });
  testing::Run run = RunTool({"dump", path_, "users"});
  EXPECT_EQ(run.exit, ExitFailure);
  // The row keeps its number and its version 99, has four empty columns, and is followed by row 2
  // decoded as usual.
  EXPECT_NE(run.out.find("\n1,99,,,,\n2,1,2,"), std::string::npos) << run.out;
  EXPECT_EQ(run.err,
            "quor dump: 1 rows have no schema version the table knows; their columns were not "
            "written\n");
}

TEST_F(DumpTest, UnreadableDataPageStopsTheDump) {
  const uint32_t data = FirstDataPage();
  // Overwrites the first byte of the page, after which the scan refuses it.
  Damage([&](core::util::Bytes& f) { testing::PageOf(f, data)[0] = core::HeapIndex; });
  testing::Run run = RunTool({"dump", path_, "users", "--format", "json"});
  EXPECT_EQ(run.exit, ExitFailure);
  // The first row lies on this page, so the scan fails before a row is written; the message also
  // has to give the page number.
  EXPECT_NE(run.err.find("quor dump: after 0 rows: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(std::to_string(data)), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "[]\n") << "the output stays well-formed";
}

}  // namespace
}  // namespace quor::tools
