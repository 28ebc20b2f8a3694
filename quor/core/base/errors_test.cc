/*
 * Checks that errors are matched by identity through causes and kinds, that wrapping composes
 * messages in order, and that Result carries either a value or an error.
 */
#include "quor/core/base/errors.h"

#include <gtest/gtest.h>

#include "quor/core/base/testing/status_assertions.h"

namespace quor::core {
namespace {

const Error kSentinel = Error::New("字段未找到");

// Both returns convert implicitly to Result: 8 gives the value 4, 3 gives the error "odd value 3".
Result<int> Half(int v) {
  if (v % 2 != 0) return Error::Format("odd value %d", v);
  return v / 2;
}

Status Chain(int v) {
  auto r = Half(v);
  if (!r.ok()) return Error::Wrap("half: ", r.error());
  return OkStatus();
}

TEST(Error, SentinelIdentityThroughWrapping) {
  // The sentinel sits two causes deep, and the outermost prefix comes first in the message.
  Error wrapped = Error::Wrapf(Error::Wrap("insert: ", kSentinel), "quor: %s ", "t");
  EXPECT_EQ(wrapped.Message(), "quor: t insert: 字段未找到");
  EXPECT_TRUE(Is(wrapped, kSentinel));
  EXPECT_FALSE(Is(Error::New("字段未找到"), kSentinel)) << "same text, other identity";
  ASSERT_TRUE(wrapped.Cause().has_value());
  EXPECT_EQ(wrapped.Cause()->Message(), "insert: 字段未找到");
}

TEST(Error, KindAndCauseAreBothFound) {
  const Error kind = Error::New("load failed");
  const Error io = Error::New("input/output error");
  // The input/output error is the cause of the cause here, so finding it takes more than one step
  // along the chain.
  Error of_kind = Error::OfKind(kind, Error::Wrap("read page 7: ", io));
  EXPECT_EQ(of_kind.Message(), "load failed: read page 7: input/output error");
  EXPECT_TRUE(Is(of_kind, kind));
  EXPECT_TRUE(Is(of_kind, io));
  EXPECT_FALSE(Is(of_kind, kSentinel));
  ASSERT_TRUE(of_kind.Cause().has_value());
  EXPECT_EQ(of_kind.Cause()->Message(), "read page 7: input/output error");

  Error wrapped = Error::Wrap("insert: ", of_kind);
  EXPECT_TRUE(Is(wrapped, kind)) << "a kind further down the chain";
  EXPECT_TRUE(Is(wrapped, io));
  // The roles are swapped: kSentinel is now the cause, while kind is reached by entering the kind
  // link and then following that error's own cause.
  Error kind_of_kind = Error::OfKind(Error::Wrap("tree: ", kind), kSentinel);
  EXPECT_TRUE(Is(kind_of_kind, kind)) << "the kind's own chain";
  EXPECT_TRUE(Is(kind_of_kind, kSentinel));
}

TEST(Result, HoldsValueOrError) {
  auto good = Half(8);
  ASSERT_QUOR_OK(good);
  EXPECT_EQ(*good, 4);
  auto bad = Half(3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "odd value 3");
  Status s = Chain(5);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "half: odd value 5");
  EXPECT_QUOR_OK(Chain(4));
}

}  // namespace
}  // namespace quor::core
