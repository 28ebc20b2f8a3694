/*
 * Checks ParseFlags on whole command lines, covering the defaults, both spellings of a value, the
 * floor's flags, help and rejected input. The tests go through parse, except the one that has to
 * pass floor_flags as false.
 */
#include "bench/flags.h"

#include <gtest/gtest.h>

#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/util/format.h"

namespace quor::bench {
namespace {

// Puts a program name in front, because ParseFlags starts reading at index 1.
core::Result<CompareFlags> parse(std::vector<const char*> args) {
  args.insert(args.begin(), "compare");
  return ParseFlags(static_cast<int>(args.size()), args.data());
}

TEST(ParseFlagsTest, DefaultsFollowTheDriver) {
  auto flags = parse({});
  ASSERT_QUOR_OK(flags);
  EXPECT_EQ(flags->Rounds, 3u);
  EXPECT_EQ(flags->Rows, 200000u);
  EXPECT_EQ(flags->Dir, ".");
  // 200000 rows plus 200000 * 3 / 1000 = 600.
  EXPECT_EQ(flags->Floor.DataPages, 200600u);
  EXPECT_EQ(flags->Floor.CommitPages, 2000u);
  EXPECT_FALSE(flags->Help);
}

TEST(ParseFlagsTest, ValuesInBothSpellings) {
  auto flags = parse({"--rounds=5", "--rows", "1000", "--dir=/tmp/x", "--floor-commit-pages", "7"});
  ASSERT_QUOR_OK(flags);
  EXPECT_EQ(flags->Rounds, 5u);
  EXPECT_EQ(flags->Rows, 1000u);
  EXPECT_EQ(flags->Dir, "/tmp/x");
  EXPECT_EQ(flags->Floor.DataPages, 1003u);  // follows the rows
  EXPECT_EQ(flags->Floor.CommitPages, 7u);
}

TEST(ParseFlagsTest, FloorPagesOverrideTheRows) {
  // The rows come second on purpose: they must not replace a page count given earlier.
  auto flags = parse({"--floor-pages=42", "--rows=1000"});
  ASSERT_QUOR_OK(flags);
  EXPECT_EQ(flags->Floor.DataPages, 42u);
}

// A comparison without a floor refuses the floor's flags instead of ignoring them.
TEST(ParseFlagsTest, FloorFlagsAreRefusedWithoutAFloor) {
  for (const char* flag : {"--floor-pages=5", "--floor-commit-pages=5"}) {
    const char* args[] = {"query_compare", flag};
    auto flags = ParseFlags(2, args, /*floor_flags=*/false);
    ASSERT_FALSE(flags.ok()) << flag;
    // 5 is a valid number, so the message shows that the name was what got refused.
    EXPECT_NE(flags.error().Message().find("unknown flag"), std::string::npos)
        << flags.error().Message();
  }
}

TEST(ParseFlagsTest, HelpIsNoted) {
  auto flags = parse({"--help"});
  ASSERT_QUOR_OK(flags);
  EXPECT_TRUE(flags->Help);
}

TEST(ParseFlagsTest, BadCommandLinesAreErrors) {
  // "--rows" alone lacks a value, the long number overflows 64 bits, and "--rounds= 3" has a blank
  // that strtoull alone would skip.
  const std::vector<std::vector<const char*>> cases = {
      {"--rounds=0"},  {"--rows=-5"},     {"--rows=12x"},
      {"--rows="},     {"--rows"},        {"--rows=99999999999999999999999"},
      {"--dir="},      {"--colour=blue"}, {"stray"},
      {"--rounds= 3"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    auto flags = parse(args);
    EXPECT_FALSE(flags.ok());
  }
}

}  // namespace
}  // namespace quor::bench
