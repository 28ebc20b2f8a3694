/*
 * Exercises the scratch directory on the real file system: deletion at the end of a scope,
 * distinct names, and failure under a missing parent.
 */
#include "bench/scratch_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "quor/core/base/testing/status_assertions.h"

namespace quor::bench {
namespace {

TEST(ScratchDirTest, RemovedWithEverythingInIt) {
  // Declared outside the scope, so that the path can still be tested after its owner is destroyed.
  std::filesystem::path path;
  {
    auto scratch = ScratchDir::Create(std::filesystem::temp_directory_path());
    ASSERT_QUOR_OK(scratch);
    path = scratch->Path();
    ASSERT_TRUE(std::filesystem::is_directory(path));
    std::filesystem::create_directory(path / "store");
    // The temporary stream closes at the end of this statement, so the data is written before the
    // check below.
    std::ofstream(path / "store" / "file.db") << "data";
    ASSERT_TRUE(std::filesystem::exists(path / "store" / "file.db"));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ScratchDirTest, TwoAreDistinct) {
  auto first = ScratchDir::Create(std::filesystem::temp_directory_path());
  auto second = ScratchDir::Create(std::filesystem::temp_directory_path());
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first->Path(), second->Path());
}

TEST(ScratchDirTest, MissingParentIsAnError) {
  // mkdtemp creates just the last path component, so a missing parent makes it fail.
  auto scratch = ScratchDir::Create("/nonexistent-parent-for-quor-bench");
  EXPECT_FALSE(scratch.ok());
}

}  // namespace
}  // namespace quor::bench
