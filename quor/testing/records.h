// Record types shared by the typed layer's tests.
#pragma once

#include <gtest/gtest.h>

#include "demo/mem_test/record.h"
#include "quor/model.h"

namespace quor::testing {

// The memory test driver's record.
using Record = quor::demo::Record;

// The model of T; a failure to parse fails the calling test.
template <class T>
ModelInfo ParsedModel() {
  Result<ModelInfo> model = ParseModel<T>();
  EXPECT_TRUE(model.ok()) << model.error().Message();
  return model.ok() ? *model : ModelInfo{};
}

}  // namespace quor::testing
