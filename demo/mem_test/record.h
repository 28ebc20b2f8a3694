// The driver's record type and its description for the typed layer: the key from
// the embedded BaseModel, then Name, Age, Score and Dept, giving the table columns
// _id, Name, Age, Score and Dept in this order.
#pragma once

#include <cstdint>
#include <string>

#include "quor/quor.h"

namespace quor::demo {

struct Record {
  BaseModel Base;  // quor:"_id"
  std::string Name;
  int64_t Age = 0;
  int64_t Score = 0;
  std::string Dept;
};

}  // namespace quor::demo

template <>
struct quor::Describe<quor::demo::Record> {
  static RecordDescription Get() {
    using quor::demo::Record;
    return DescribeRecord<Record>(
        "Record", Embed(&Record::Base), Field("Name", &Record::Name, "32byte"),
        Field("Age", &Record::Age, "8byte"), Field("Score", &Record::Score, "8byte"),
        Field("Dept", &Record::Dept, "16byte"));
  }
};
