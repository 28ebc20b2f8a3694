// The example of the README, compiled and run as a test. The code between the two
// marker lines is the README's "Example" section, byte for byte; the last test
// here keeps the two the same. No header of quor comes before the example, so it
// compiles with the public header alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// README example begin
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "quor/quor.h"

// A record type is a plain struct, described once beside it.
struct User {
  quor::BaseModel Base{};  // the key column "_id", filled on insert
  std::string Name;
  int64_t Age = 0;
};

template <>
struct quor::Describe<User> {
  static quor::RecordDescription Get() {
    return quor::DescribeRecord<User>("User", quor::Embed(&User::Base),
                                      quor::Field("Name", &User::Name, "32byte"),
                                      quor::Field("Age", &User::Age, "8byte"),
                                      quor::Index("by_age", &User::Age));  // kept on insert
  }
};

quor::Status RunExample(const std::string& path) {
  quor::Options options;
  options.pack_rows = true;       // rows share data pages (see below)
  options.page_checksums = true;  // a damaged page reads as an error, never as data
  quor::Result<quor::DB> db = quor::DB::Open(path, options);
  if (!db.ok()) return db.error();
  quor::Result<quor::Table<User>> users = quor::UseTable<User>(*db, "users");
  if (!users.ok()) return users.error();

  const std::pair<const char*, int64_t> people[] = {{"alice", 30}, {"bob", 25}, {"carol", 41}};
  for (const auto& [name, age] : people) {
    User user{.Name = name, .Age = age};
    QUOR_RETURN_IF_ERROR(users->Insert(user));  // user.Base.ID becomes 1, 2, 3
  }

  quor::Result<User> alice = users->Find(1);
  if (!alice.ok()) return alice.error();
  std::printf("found %s, %lld\n", alice->Name.c_str(), static_cast<long long>(alice->Age));

  User dave{.Base = {.ID = 1}, .Name = "dave", .Age = 19};  // a key the table holds
  quor::Status taken = users->Insert(dave);
  if (!taken.ok() && quor::Is(taken.error(), quor::ErrDuplicateKey)) {
    std::printf("key 1 is taken\n");
  }

  quor::Result<int64_t> count = users->Count();
  if (!count.ok()) return count.error();
  std::printf("%lld users\n", static_cast<long long>(*count));

  // Answered from the index by_age: only the rows it names are read.
  quor::Result<std::vector<User>> young = users->Query().Where("Age", "=", 25).All();
  if (!young.ok()) return young.error();
  for (const User& user : *young) std::printf("%s is 25\n", user.Name.c_str());

  quor::Result<std::vector<User>> older =
      users->Query().Where("Age", ">=", 30).OrderBy("Age", /*descending=*/true).Limit(10).All();
  if (!older.ok()) return older.error();
  for (const User& user : *older) {
    std::printf("%s is %lld\n", user.Name.c_str(), static_cast<long long>(user.Age));
  }

  QUOR_RETURN_IF_ERROR(db->Commit());
  return db->Close();
}
// README example end

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/testing/test_db.h"

namespace {

TEST(ReadmeExampleTest, Runs) {
  quor::core::testing::ScratchDir dir;
  ::testing::internal::CaptureStdout();
  quor::Status status = RunExample(dir.Path("example.db"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_QUOR_OK(status);
  EXPECT_EQ(out, "found alice, 30\nkey 1 is taken\n3 users\nbob is 25\ncarol is 41\nalice is 30\n");
}

// The text between `begin` and `end` lines of `path`, or "<missing>".
std::string Between(const std::filesystem::path& path, const std::string& begin,
                    const std::string& end) {
  std::ifstream in(path);
  std::string line;
  std::ostringstream text;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == end && inside) return text.str();
    if (inside) text << line << '\n';
    if (line == begin) inside = true;
  }
  return "<missing>";
}

TEST(ReadmeExampleTest, ReadmeShowsThisCode) {
  // The source tree, named by the build (__FILE__ may be relative to the build's
  // folder, which the tests need not run in).
  const std::filesystem::path root = QUOR_SOURCE_DIR;
  const std::filesystem::path here = root / "quor" / "readme_example_test.cc";
  const std::filesystem::path readme = root / "README.md";
  const std::string code = Between(here, "// README example begin", "// README example end");
  ASSERT_NE(code, "<missing>");
  EXPECT_EQ(Between(readme, "```cpp", "```"), code);
}

}  // namespace
