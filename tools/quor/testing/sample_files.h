// Test support for the tool's commands: a small database made through the
// engine in a scratch folder, damaged copies of it, and a runner that calls a
// command as the command line would and keeps what it printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "quor/core/page/layout.h"
#include "quor/core/storage/header_page.h"
#include "quor/core/testing/test_db.h"
#include "quor/core/util/bytes.h"
#include "tools/quor/command.h"

namespace quor::tools::testing {

// What a command printed and returned.
struct Run {
  int exit = -1;
  std::string out;
  std::string err;
};

// Runs the tool with `args` (the command line without the program name).
Run RunTool(const std::vector<std::string>& args, bool err_is_terminal = false);

// The sample database, written to `path`:
//   table users: id (int64, primary index pk_users), name (32byte, btree index
//     by_name), age (int32), email (16byte): version 1 holds id, name and age;
//     version 2 adds email; version 3 drops age. Five rows:
//       1  v1  "Ann, \"the\" first"  age 30
//       2  v1  "Bob\nline"           age -5
//       3  v2  "Cy"                  age 41  email "cy@x.org"
//       4  v3  "Dee"                         email "d@x.org"
//       5  v3  bytes ff 00 01                (no email)
//   table notes: id (int64, primary index pk_notes), text (64byte); no rows.
// Returns whether it was made (a failure also fails the test).
bool MakeSampleDatabase(const std::string& path);

// A database of `rows` users in table "users" (core::testing::CreateUsers).
bool MakeUsersDatabase(const std::string& path, int rows);

// A database whose last commit wrote its log but crashed before the pages
// reached their places: the header names a committed, pending log.
bool MakePendingLogDatabase(const std::string& path);

core::util::Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const core::util::Bytes& bytes);
core::HeaderPage HeaderOf(const core::util::Bytes& file);
std::span<uint8_t> PageOf(core::util::Bytes& file, uint32_t id);

// The line of `text` that starts with `prefix`, or "" when none does.
std::string LineStartingWith(const std::string& text, const std::string& prefix);
// The words of the first line of `text` whose first word is `first`; empty when
// there is none.
std::vector<std::string> RowStartingWith(const std::string& text, const std::string& first);

// The command line that runs `command` on `path`, naming `table` for the
// commands that take one, and a new file beside `path` for the one that writes
// one (compact).
std::vector<std::string> ArgsFor(const std::string& command, const std::string& path,
                                 const std::string& table = "users");

// A test with the sample database in a scratch folder.
class SampleFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeSampleDatabase(path_));
    sample_ = ReadFile(path_);
  }
  // Writes the sample with `damage` done to it.
  void Damage(const std::function<void(core::util::Bytes&)>& damage) {
    core::util::Bytes bytes = sample_;
    damage(bytes);
    WriteFile(path_, bytes);
  }
  core::HeaderPage Header() const { return HeaderOf(sample_); }

  core::testing::ScratchDir dir_;
  const std::string path_ = dir_.Path("sample.db");
  core::util::Bytes sample_;  // the file as made
};

}  // namespace quor::tools::testing
