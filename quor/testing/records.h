// Record types shared by the typed layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/model.h"
#include "quor/record_description.h"
#include "quor/typed/model_parse.h"

namespace quor::testing {

// A record with the test driver's columns: the key "_id", then Name, Age, Score
// and Dept. Kept here so that the library's tests need nothing from the driver.
struct Record {
  BaseModel Base;
  std::string Name;
  int64_t Age = 0;
  int64_t Score = 0;
  std::string Dept;
};

// The model of T; a failure to parse fails the calling test.
template <class T>
ModelInfo ParsedModel() {
  Result<ModelInfo> model = typed::ParseModel<T>();
  EXPECT_QUOR_OK(model);
  return model.ok() ? *model : ModelInfo{};
}

}  // namespace quor::testing

template <>
struct quor::Describe<quor::testing::Record> {
  static RecordDescription Get() {
    using R = quor::testing::Record;
    return DescribeRecord<R>("Record", Embed(&R::Base), Field("Name", &R::Name, "32byte"),
                             Field("Age", &R::Age, "8byte"), Field("Score", &R::Score, "8byte"),
                             Field("Dept", &R::Dept, "16byte"));
  }
};
