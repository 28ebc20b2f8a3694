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
  // `using core::Error;` names the error type, not a sentinel.
  std::erase_if(typed, [](const std::string& name) {
    return name.empty() || !std::isupper(static_cast<unsigned char>(name.front()));
  });
  EXPECT_FALSE(engine.empty());
  EXPECT_EQ(typed, engine);
}

// The typed headers forward-declare the engine objects they name, so that an
// application compiles without the engine's file, pool, log, table directory,
// index registry or table objects.
TEST(PublicHeaderTest, LeavesTheEngineInsidesOut) {
  const std::set<std::string> closure = IncludeClosure("quor/quor.h");
  ASSERT_TRUE(closure.count("quor/table.h"));
  const char* const kept_out[] = {
      "quor/core/db.h",
      "quor/core/auto_commit.h",
      "quor/core/storage/",
      "quor/core/pool/",
      "quor/core/table/",
      "quor/core/catalog/table_page.h",
      "quor/core/index/registry.h",
      "quor/typed/engine_access.h",
  };
  for (const std::string& header : closure) {
    for (const char* prefix : kept_out) {
      EXPECT_NE(header.rfind(prefix, 0), 0u) << "quor/quor.h includes " << header;
    }
  }
}

}  // namespace
