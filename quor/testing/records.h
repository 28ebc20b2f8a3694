// Record types shared by the typed layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "quor/model.h"
#include "quor/record_description.h"

namespace quor::testing {

// The memory test driver's record.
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
  Result<ModelInfo> model = ParseModel<T>();
  EXPECT_TRUE(model.ok()) << model.error().Message();
  return model.ok() ? *model : ModelInfo{};
}

}  // namespace quor::testing

template <>
struct quor::Describe<quor::testing::Record> {
  static RecordDescription Get() {
    using quor::testing::Record;
    return DescribeRecord<Record>(
        "Record", Embed(&Record::Base), Field("Name", &Record::Name, "32byte"),
        Field("Age", &Record::Age, "8byte"), Field("Score", &Record::Score, "8byte"),
        Field("Dept", &Record::Dept, "16byte"));
  }
};
