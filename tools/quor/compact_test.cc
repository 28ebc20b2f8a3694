#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/quor/command.h"
#include "tools/quor/testing/sample_files.h"

namespace quor::tools {
namespace {

using testing::RunTool;

// `text` with every JSON member "age": N (N a whole number, maybe negative) replaced
// by the word age, so that dumps compare without the values of that column.
std::string MaskAges(const std::string& text) {
  const std::string member = "\"age\":";
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(member); at != std::string::npos; at = text.find(member, from)) {
    size_t end = at + member.size();
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
    if (end < text.size() && text[end] == '-') ++end;
    const size_t digits = end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == digits) end = at + member.size();  // not a number: keep it as it is
    out.append(text, from, at - from);
    out += end == at + member.size() ? member : "age";
    from = end;
  }
  out.append(text, from, std::string::npos);
  return out;
}

class CompactCommandTest : public testing::SampleFileTest {
 protected:
  const std::string copy_ = dir_.Path("copy.db");

  // What `args` (with FILE in place of the file) prints for the source and for
  // the copy.
  std::pair<std::string, std::string> Both(std::vector<std::string> args) {
    std::vector<std::string> of_copy = args;
    args.insert(args.begin() + 1, path_);
    of_copy.insert(of_copy.begin() + 1, copy_);
    testing::Run a = RunTool(args), b = RunTool(of_copy);
    EXPECT_EQ(a.exit, ExitOk) << a.err;
    EXPECT_EQ(b.exit, ExitOk) << b.err;
    return {a.out, b.out};
  }
};

// The sample's users went through three schema versions, with rows under each;
// the copy shows the same tables, schema history, indexes and rows. The value of
// a dropped column (age, in the rows of versions 1 and 2) is not copied: nothing
// reads it through a database, and the copy stores zeros there.
TEST_F(CompactCommandTest, TheCopyShowsTheSameTablesVersionsIndexesAndRows) {
  testing::Run run = RunTool({"compact", path_, copy_});
  ASSERT_EQ(run.exit, ExitOk) << run.err;
  EXPECT_EQ(run.out.rfind("2 tables, 5 rows, 3 indexes copied in ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find(" MiB -> "), std::string::npos) << run.out;
  EXPECT_TRUE(run.err.empty()) << "no progress off a terminal";
  EXPECT_EQ(testing::ReadFile(path_), sample_) << "the source is not changed";

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"schema", "users"}, {"schema", "notes"}, {"indexes", "users"}, {"indexes", "notes"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    auto [source, copy] = Both(args);
    EXPECT_EQ(copy, source);
  }
  auto [source, copy] = Both({"dump", "users", "--format", "json"});
  EXPECT_NE(MaskAges(source), source) << "rows of versions with age";
  EXPECT_EQ(MaskAges(copy), MaskAges(source));
  testing::Run check = RunTool({"check", copy_});
  EXPECT_EQ(check.exit, ExitOk) << check.out;
}

TEST_F(CompactCommandTest, ACopyOfManyRowsIsSmallerAndDumpsAlike) {
  const std::string many = dir_.Path("many.db");
  ASSERT_TRUE(testing::MakeUsersDatabase(many, 300));
  testing::Run run = RunTool({"compact", many, copy_, "--commit-rows", "7"});
  ASSERT_EQ(run.exit, ExitOk) << run.err;
  EXPECT_EQ(run.out.rfind("1 tables, 300 rows, 1 indexes copied in ", 0), 0u) << run.out;
  EXPECT_LT(testing::ReadFile(copy_).size() * 10, testing::ReadFile(many).size());
  for (const char* format : {"csv", "json"}) {
    testing::Run a = RunTool({"dump", many, "users", "--format", format});
    testing::Run b = RunTool({"dump", copy_, "users", "--format", format});
    ASSERT_EQ(a.exit, ExitOk);
    EXPECT_EQ(b.out, a.out) << format;
  }
  EXPECT_EQ(RunTool({"check", copy_}).exit, ExitOk);
}

TEST_F(CompactCommandTest, ProgressOnATerminal) {
  testing::Run run = RunTool({"compact", path_, copy_, "--commit-rows=2"}, true);
  ASSERT_EQ(run.exit, ExitOk) << run.err;
  EXPECT_NE(run.err.find("\r2 of 5 rows (table users)"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\r5 of 5 rows (table notes)"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - 4), "\r\x1b[K") << "the line is cleared";
}

TEST_F(CompactCommandTest, RefusalsLeaveNoNewFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit;
    const char* message;
  } cases[] = {
      {"no NEWFILE", {"compact", path_}, ExitUsage, "quor compact: missing argument"},
      {"a word for --commit-rows",
       {"compact", path_, copy_, "--commit-rows", "ten"},
       ExitUsage,
       "quor compact: --commit-rows takes a number of rows, not 'ten'"},
      {"a negative --commit-rows",
       {"compact", path_, copy_, "--commit-rows=-1"},
       ExitUsage,
       "quor compact: --commit-rows takes a number of rows, not '-1'"},
      {"no such FILE",
       {"compact", dir_.Path("absent.db"), copy_},
       ExitFailure,
       "quor compact: open "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Run run = RunTool(c.args);
    EXPECT_EQ(run.exit, c.exit);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_FALSE(std::filesystem::exists(copy_)) << "no NEWFILE";
  }

  // A damaged FILE fails the copy once NEWFILE was made: it is removed.
  Damage([](core::util::Bytes& f) { f.resize(f.size() - core::PageSize / 2); });
  testing::Run damaged = RunTool({"compact", path_, copy_});
  EXPECT_EQ(damaged.exit, ExitFailure);
  EXPECT_FALSE(damaged.err.empty());
  EXPECT_FALSE(std::filesystem::exists(copy_)) << "no NEWFILE";
}

TEST_F(CompactCommandTest, AnExistingNewFileIsRefusedAndKept) {
  testing::WriteFile(copy_, {1, 2, 3});
  testing::Run run = RunTool({"compact", path_, copy_});
  EXPECT_EQ(run.exit, ExitFailure);
  EXPECT_NE(run.err.find("quor compact: " + copy_ + " exists; compact writes a new file only"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(testing::ReadFile(copy_), (core::util::Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace quor::tools
