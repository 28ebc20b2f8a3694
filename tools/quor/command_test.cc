// Tests of the tool's dispatch and argument parsing, common to every command.
#include "tools/quor/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/quor/testing/sample_files.h"

namespace quor::tools {
namespace {

using testing::RunTool;

// The three calls that must print the same tool help. The loop over Commands() means a newly
// registered command is checked here without a change to the test.
TEST(QuorTool, HelpListsEveryCommand) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}}) {
    testing::Run run = RunTool(args);
    EXPECT_EQ(run.exit, ExitOk);
    // rfind with position 0 can match only at the very start, so a result of 0 means the output
    // begins with this text.
    EXPECT_EQ(run.out.rfind("Usage: quor COMMAND", 0), 0u) << run.out;
    for (const CommandEntry& c : Commands()) {
      // The line break, the indent and the space after the name make this match a list entry, not
      // the same word inside a summary.
      EXPECT_NE(run.out.find("\n  " + std::string(c.name) + " "), std::string::npos) << c.name;
    }
  }
}

TEST(QuorTool, EveryCommandHasItsHelp) {
  for (const CommandEntry& c : Commands()) {
    SCOPED_TRACE(c.name);
    // No some.db has to exist, and one file name is too few for compact: -h must win before
    // arguments are counted or a file is opened.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {c.name, "--help"}, {c.name, "some.db", "-h"}, {"help", c.name}}) {
      testing::Run run = RunTool(args);
      EXPECT_EQ(run.exit, ExitOk);
      EXPECT_EQ(run.out.rfind("Usage: quor " + std::string(c.name) + " FILE", 0), 0u) << run.out;
      EXPECT_NE(run.out.find("Exit status: 0"), std::string::npos) << run.out;
      EXPECT_TRUE(run.err.empty()) << run.err;
    }
  }
}

// The files named here need not exist. A command that opened its file before checking its
// arguments would end with ExitFailure instead of ExitUsage.
TEST(QuorTool, UsageErrorsExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "Usage: quor COMMAND"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
      {{"info"}, "quor info: missing argument"},
      {{"info", "a.db", "b.db"}, "quor info: unexpected argument 'b.db'"},
      {{"tables", "a.db", "--verbose"}, "quor tables: unknown option '--verbose'"},
      {{"tables", "a.db", "-v"}, "quor tables: unknown option '-v'"},
      {{"schema", "a.db"}, "quor schema: missing argument"},
      {{"indexes", "a.db"}, "quor indexes: missing argument"},
      {{"check", "a.db", "users"}, "quor check: unexpected argument 'users'"},
      {{"dump", "a.db", "users", "--format", "xml"}, "quor dump: unknown format 'xml'"},
      {{"dump", "a.db", "users", "--format"}, "quor dump: option '--format' needs a value"},
      {{"dump", "a.db", "users", "--limit=ten"}, "quor dump: --limit takes a number"},
      {{"dump", "a.db", "users", "--limit", "-1"}, "quor dump: --limit takes a number"},
      {{"pages", "a.db", "--list=yes"}, "quor pages: option '--list' takes no value"},
  };
  for (const Case& c : cases) {
    testing::Run run = RunTool(c.args);
    EXPECT_EQ(run.exit, ExitUsage) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Usage errors leave the output stream empty. This holds for the empty command line too, whose
    // help goes to the error stream.
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

TEST(QuorTool, DoubleDashEndsTheOptions) {
  // "--list" after "--" is a second file name, not the option.
  testing::Run run = RunTool({"pages", "--", "a.db", "--list"});
  EXPECT_EQ(run.exit, ExitUsage);
  EXPECT_NE(run.err.find("unexpected argument '--list'"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace quor::tools
