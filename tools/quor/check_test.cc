#include <gtest/gtest.h>

#include <string>

#include "quor/core/catalog/table_info.h"
#include "tools/quor/command.h"
#include "tools/quor/testing/sample_files.h"

namespace quor::tools {
namespace {

using testing::RunTool;

class CheckCommandTest : public testing::SampleFileTest {};

TEST_F(CheckCommandTest, SoundFileHasNoProblem) {
  testing::Run run = RunTool({"check", path_});
  EXPECT_EQ(run.exit, ExitOk) << run.out;
  const uint32_t allocated = Header().NextFreePage - 2;
  EXPECT_EQ(run.out, "0 problems; 2 tables, 5 rows; " + std::to_string(allocated) + " of " +
                         std::to_string(allocated) + " allocated pages reached\n");
  EXPECT_TRUE(run.err.empty()) << "no progress bar off a terminal";
}

TEST_F(CheckCommandTest, ProblemsAreListedAndFailTheCheck) {
  const uint32_t dir = Header().TablePage;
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
  EXPECT_NE(run.out.find("\n1 problem; 2 tables"), std::string::npos) << run.out;
}

TEST_F(CheckCommandTest, ProgressBarOnATerminal) {
  testing::Run run = RunTool({"check", path_}, true);
  EXPECT_EQ(run.exit, ExitOk);
  EXPECT_NE(run.err.find("\r[" + std::string(40, '#') + "] 100% of "), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.back(), '\r') << "the bar's line is cleared";
}

}  // namespace
}  // namespace quor::tools
