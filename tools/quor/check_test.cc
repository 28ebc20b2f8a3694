/*
 * Runs the check command through RunTool and compares its exit status and output. The fixture
 * tests use a sample file, first as it is and then with one stored value overwritten, so that the
 * report can be matched to a known cause. The time series test builds its own database, checks it,
 * then edits the closed file's bytes and checks again. Expected page numbers are read from the
 * file, not written into the tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/catalog/table_info.h"
#include "quor/core/db.h"
#include "quor/core/table/table.h"
#include "tools/quor/command.h"
#include "tools/quor/testing/sample_files.h"

namespace quor::tools {
namespace {

using testing::RunTool;

class CheckCommandTest : public testing::SampleFileTest {};

TEST_F(CheckCommandTest, SoundFileHasNoProblem) {
  testing::Run run = RunTool({"check", path_});
  EXPECT_EQ(run.exit, ExitOk) << run.out;
  // Pages are counted from id 2, where the scan in TimeSeriesFile also starts: a NextFreePage of
  // 12 would give 10. The same number on both sides of "of" means no allocated page was left
  // unreached.
  const uint32_t allocated = Header().NextFreePage - 2;
  EXPECT_EQ(run.out, "0 problems; 2 tables, 5 rows; " + std::to_string(allocated) + " of " +
                         std::to_string(allocated) + " allocated pages reached\n");
  EXPECT_TRUE(run.err.empty()) << "no progress bar off a terminal";
}

TEST_F(CheckCommandTest, ProblemsAreListedAndFailTheCheck) {
  const uint32_t dir = Header().TablePage;
  // Only the stored row count of the directory page's first entry changes; the index still holds 5
  // rows, so exactly one problem is expected.
  Damage([&](core::util::Bytes& f) {
    core::util::StoreLE64(
        testing::PageOf(f, dir).data() + core::PageHdrSize + core::TableInfo::TotalRowsOffset, 6);
  });
  testing::Run run = RunTool({"check", path_});
  EXPECT_EQ(run.exit, ExitFailure);
  EXPECT_NE(run.out.find("error: page " + std::to_string(dir) +
                         " (table users): TotalRows 6, but index pk_users holds 5 live rows\n"),
            std::string::npos)
      << run.out;
  // The leading newline ties the match to the start of a line, so a count such as 11 would not
  // pass.
  EXPECT_NE(run.out.find("\n1 problem; 2 tables"), std::string::npos) << run.out;
}

TEST_F(CheckCommandTest, ProgressBarOnATerminal) {
  // The last argument makes the tool treat its error stream as a terminal.
  testing::Run run = RunTool({"check", path_}, true);
  EXPECT_EQ(run.exit, ExitOk);
  EXPECT_NE(run.err.find("\r[" + std::string(40, '#') + "] 100% of "), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.back(), '\r') << "the bar's line is cleared";
}

// A time series with a composite index: the check reads both entry chains, so the
// file passes, and fails once the composite chain's page counts more entries
// than it can hold.
TEST(CheckCommand, TimeSeriesFile) {
  core::testing::ScratchDir dir;
  const std::string path = dir.Path("series.db");
  {
    core::Result<std::unique_ptr<core::DB>> db = core::DB::Open(path);
    ASSERT_QUOR_OK(db);
    core::Result<core::Table*> ts = (*db)->CreateTable(
        "ts", {core::FieldInfo{core::FieldType_8byte, core::util::ToBytes("t")},
               core::FieldInfo{core::FieldType_8byte, core::util::ToBytes("v")}});
    ASSERT_QUOR_OK(ts);
    const uint8_t time[] = {0}, value[] = {1};
    ASSERT_QUOR_OK((*ts)->CreateIndex("pk_ts", core::IndexTypeTime, time));
    ASSERT_QUOR_OK((*ts)->CreateIndex("c_ts", core::IndexTypeCompose, value));
    // The 50 rows share seven times, 100 to 106, so time keys repeat: 101 occurs eight times and
    // the others seven. The values 1 to 50 are all distinct.
    for (uint64_t i = 1; i <= 50; ++i) {
      core::Row row = {core::FieldValue{core::util::ToBytes("t"), uint64_t{100 + i % 7}},
                       core::FieldValue{core::util::ToBytes("v"), i}};
      ASSERT_QUOR_OK((*ts)->InsertRow(row));
    }
    // Closed before the check, which fails on a file that is open in a database, and before the
    // bytes are read directly.
    ASSERT_QUOR_OK((*db)->Close());
  }
  testing::Run run = RunTool({"check", path});
  EXPECT_EQ(run.exit, ExitOk) << run.out;
  EXPECT_NE(run.out.find("0 problems; 1 tables, 50 rows"), std::string::npos) << run.out;

  core::util::Bytes bytes = testing::ReadFile(path);
  // Zero serves as "not found", since the scan starts at page 2.
  uint32_t compose = 0;
  for (uint32_t id = 2; id < testing::HeaderOf(bytes).NextFreePage; ++id) {
    const core::IndexHead head = core::IndexHead::Read(testing::PageOf(bytes, id));
    if (head.Hdr.Type == core::IndexDataIndex && head.IndexType == 0 && head.EntryLen == 16) {
      compose = id;
    }
  }
  ASSERT_NE(compose, 0u) << "no composite entry page";
  // 5000 entries of 16 bytes would take 80000 bytes, and the table has only 50 rows.
  core::util::StoreLE32(testing::PageOf(bytes, compose).data() + core::IndexHead::CountOffset,
                        5000);
  testing::WriteFile(path, bytes);
  run = RunTool({"check", path});
  EXPECT_EQ(run.exit, ExitFailure);
  EXPECT_NE(run.out.find("error: page " + std::to_string(compose) + " (index c_ts): "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Count 5000"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace quor::tools
