/*
 * Runs the status assertions on passing and failing values; gtest's spi macros catch the failures
 * raised on purpose and look for the expected text in them.
 */
#include "quor/core/base/testing/status_assertions.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "quor/core/base/errors.h"

namespace quor::core {
namespace {

Status Failing() { return Error::New("page 7: bad magic"); }

TEST(StatusAssertions, PassOnSuccess) {
  EXPECT_QUOR_OK(OkStatus());
  ASSERT_QUOR_OK(Result<int>(3));
}

TEST(StatusAssertions, FailuresPrintTheErrorsMessageAndTheCallersContext) {
  EXPECT_NONFATAL_FAILURE(EXPECT_QUOR_OK(Failing()) << "row 12", "page 7: bad magic");
  EXPECT_NONFATAL_FAILURE(EXPECT_QUOR_OK(Failing()) << "row 12", "row 12");
  // EXPECT_FATAL_FAILURE cannot refer to local variables of the test, so the failing Result is
  // built in place.
  EXPECT_FATAL_FAILURE(ASSERT_QUOR_OK(Result<int>(Error::New("short read"))), "short read");
}

TEST(StatusAssertions, EvaluateTheExpressionOnce) {
  int calls = 0;
  auto counted = [&calls] {
    ++calls;
    return OkStatus();
  };
  EXPECT_QUOR_OK(counted());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quor::core
