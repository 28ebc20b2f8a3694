// Assertions on the project's Status and Result values that print the error's
// message when they fail, instead of a bare "false":
//
//   ASSERT_QUOR_OK(db->Commit());
//   Result<uint64_t> key = table.NextKey();
//   ASSERT_QUOR_OK(key);
//   EXPECT_QUOR_OK(status) << "while inserting row " << i;
//
// The expression is evaluated once. Both macros accept further `<<` context, as
// gtest's own assertions do.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "quor/core/base/errors.h"

namespace quor::core::testing {

// "OK", or the error's message: what the assertions print.
template <class R>
std::string StatusText(const R& result) {
  return result.ok() ? std::string("OK") : result.error().Message();
}

}  // namespace quor::core::testing

// The switch keeps a following `else` of the caller's from binding to the if.
#define QUOR_STATUS_ASSERTION_(expr, fail)                                                     \
  switch (0)                                                                                   \
  case 0:                                                                                      \
  default:                                                                                     \
    if (const auto& quor_assert_result_ = (expr); quor_assert_result_.ok()) {                  \
    } else                                                                                     \
      fail() << #expr << " failed: " << ::quor::core::testing::StatusText(quor_assert_result_) \
             << "\n"

#define ASSERT_QUOR_OK(expr) QUOR_STATUS_ASSERTION_(expr, FAIL)
#define EXPECT_QUOR_OK(expr) QUOR_STATUS_ASSERTION_(expr, ADD_FAILURE)
