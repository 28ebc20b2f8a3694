// Tests of the public header: what an application gets from it, and what it is
// spared.
#include "quor/quor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The source tree, named by the build (a file name from __FILE__ may be relative).
const std::filesystem::path kRoot = QUOR_SOURCE_DIR;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every piece of `text` that sits between `before` and the next `after`.
std::set<std::string> Between(const std::string& text, const std::string& before,
                              const std::string& after) {
  std::set<std::string> found;
  for (size_t at = text.find(before); at != std::string::npos; at = text.find(before, at)) {
    at += before.size();
    const size_t end = text.find(after, at);
    if (end == std::string::npos) break;
    found.insert(text.substr(at, end - at));
    at = end;
  }
  return found;
}

// The headers of the tree that `header` includes, directly or through others,
// itself included.
std::set<std::string> IncludeClosure(const std::string& header) {
  std::set<std::string> seen;
  std::vector<std::string> todo = {header};
  while (!todo.empty()) {
    const std::string next = todo.back();
    todo.pop_back();
    if (!seen.insert(next).second) continue;
    const std::string text = ReadFile(kRoot / next);
    EXPECT_FALSE(text.empty()) << next << " is missing";
    for (const std::string& included : Between(text, "#include \"quor/", "\"")) {
      todo.push_back("quor/" + included);
    }
  }
  return seen;
}

// An application tests for every kind of failure under quor::, never under the
// engine's namespace.
TEST(PublicHeaderTest, EverySentinelHasItsTypedName) {
  const std::set<std::string> engine =
      Between(ReadFile(kRoot / "quor/core/base/sentinel_errors.h"), "inline const Error Err", " =");
  std::set<std::string> typed = Between(ReadFile(kRoot / "quor/errors.h"), "using core::Err", ";");
  // Only the sentinels' names, should a type's ever be listed the same way.
  std::erase_if(typed, [](const std::string& name) {
    return name.empty() || !std::isupper(static_cast<unsigned char>(name.front()));
  });
  EXPECT_FALSE(engine.empty());
  EXPECT_EQ(typed, engine);
}

// The public headers forward-declare the typed layer's internals and the engine
// objects they name, so that an application compiles the public headers and the
// engine's error values, nothing else: not the typed layer's conversions or table
// core, not the engine's pages, indexes, tables or queries.
const std::set<std::string> kPublicHeaders = {
    "quor/check.h",
    "quor/core/base/errors.h",
    "quor/core/base/sentinel_errors.h",
    "quor/db.h",
    "quor/errors.h",
    "quor/model.h",
    "quor/native_kind.h",
    "quor/query.h",
    "quor/quor.h",
    "quor/record_description.h",
    "quor/schema_changes.h",
    "quor/table.h",
    "quor/value_view.h",
};

TEST(PublicHeaderTest, ReachesExactlyThePublicHeaders) {
  EXPECT_EQ(IncludeClosure("quor/quor.h"), kPublicHeaders);
}

// What `cmake --install` ships is the same list (the package_consumer test checks
// the installed tree itself).
TEST(PublicHeaderTest, InstallsExactlyThePublicHeaders) {
  const std::set<std::string> lists =
      Between(ReadFile(kRoot / "cmake/install.cmake"), "set(QUOR_PUBLIC_HEADERS", ")");
  ASSERT_EQ(lists.size(), 1u) << "one list of installed headers";
  std::istringstream words(*lists.begin());
  std::set<std::string> installed;
  for (std::string header; words >> header;) installed.insert(header);
  EXPECT_EQ(installed, kPublicHeaders);
}

}  // namespace
