// Record types shared by the typed layer's tests.
#pragma once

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

}  // namespace quor::testing

template <>
struct quor::Describe<quor::testing::Record> {
  static RecordDescription Get() {
    using quor::testing::Record;
    return DescribeRecord<Record>("Record", Embed(&Record::Base),
                                  Field("Name", &Record::Name, "32byte"),
                                  Field("Age", &Record::Age, "8byte"),
                                  Field("Score", &Record::Score, "8byte"),
                                  Field("Dept", &Record::Dept, "16byte"));
  }
};
