/*
 * Checks `quor schema` against the sample table users, which has one dropped column and three
 * versions, and against a table name that does not exist. Columns are looked up by their first
 * word, versions by their whole line.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/quor/command.h"
#include "tools/quor/testing/sample_files.h"

namespace quor::tools {
namespace {

using testing::RowStartingWith;
using testing::RunTool;
using Words = std::vector<std::string>;

class SchemaTest : public testing::SampleFileTest {};

// Whether a line of `text`, its runs of spaces taken as one and its ends trimmed,
// is `line`.
bool HasLine(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::string collapsed;
    for (char c : l) {
      // A space is kept only after a non-space, which drops the indent and all but one of a run: "
      // 1   45  id" becomes "1 45 id".
      if (c != ' ' || (!collapsed.empty() && collapsed.back() != ' ')) collapsed += c;
    }
    if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    if (collapsed == line) return true;
  }
  return false;
}

TEST_F(SchemaTest, ShowsEveryColumnAndEveryVersion) {
  testing::Run run = RunTool({"schema", path_, "users"});
  ASSERT_EQ(run.exit, ExitOk) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "table users: 4 columns (1 dropped), 3 schema versions, version 3 active");
  // A live column's last cell is empty, so its row has four words; a dropped one has a fifth.
  EXPECT_EQ(RowStartingWith(run.out, "0"), (Words{"0", "id", "int64", "8"}));
  EXPECT_EQ(RowStartingWith(run.out, "1"), (Words{"1", "name", "32byte", "32"}));
  EXPECT_EQ(RowStartingWith(run.out, "2"), (Words{"2", "age", "int32", "4", "dropped"}));
  EXPECT_EQ(RowStartingWith(run.out, "3"), (Words{"3", "email", "16byte", "16"}));
  // Rows of each version: the version byte, then its columns' widths.
  EXPECT_TRUE(HasLine(run.out, "1 45 id, name, age (dropped)")) << run.out;
  // Version 2 adds the 16 bytes of email to 45; version 3 loses the 4 of age, 61 - 4 = 57.
  EXPECT_TRUE(HasLine(run.out, "2 61 id, name, age (dropped), email")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "3 (active) 57 id, name, email")) << run.out;
}

TEST_F(SchemaTest, UnknownTableIsAnError) {
  testing::Run run = RunTool({"schema", path_, "nobody"});
  EXPECT_EQ(run.exit, ExitFailure);
  EXPECT_EQ(run.err,
            "quor schema: " + path_ + " has no table named 'nobody' (its tables: users, notes)\n");
  EXPECT_TRUE(run.out.empty());
}

}  // namespace
}  // namespace quor::tools
