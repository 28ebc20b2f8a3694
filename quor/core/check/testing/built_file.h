// Test support: a fixture for tests that damage copies of one database file. The
// suite builds the file once, in memory, and keeps its clean bytes and the facts a
// test reads from them (where its structures lie); each test then checks or
// damages a copy.
#pragma once

#include <gtest/gtest.h>

#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/util/bytes.h"

namespace quor::core::testing {

// `Build` makes the file `Path` on the file system it is given, failing with
// fatal test assertions; `Read` finds the facts in the file's bytes. A test of a
// suite whose file could not be built fails in SetUp.
template <typename Facts, const char* Path, void (*Build)(MemFileSystem&),
          Facts (*Read)(util::Bytes&)>
class BuiltFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    MemFileSystem fs;
    Build(fs);
    if (::testing::Test::HasFatalFailure()) return;
    clean_ = new util::Bytes(fs.Contents(Path));
    facts_ = new Facts(Read(*clean_));
  }
  static void TearDownTestSuite() {
    delete clean_;
    delete facts_;
    clean_ = nullptr;
    facts_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(clean_, nullptr) << "the test database was not built"; }

  static inline util::Bytes* clean_ = nullptr;  // the file as built
  static inline Facts* facts_ = nullptr;        // what Read found in it
};

}  // namespace quor::core::testing
