/*
 * Describes each embeddable key model by its single field, whose tag names the key column: "_id"
 * or "_ts".
 */
#include "quor/model.h"

namespace quor {

RecordDescription Describe<BaseModel>::Get() {
  return DescribeRecord<BaseModel>("BaseModel", Field("ID", &BaseModel::ID, "_id"));
}

RecordDescription Describe<TimeSeriesModel>::Get() {
  return DescribeRecord<TimeSeriesModel>("TimeSeriesModel",
                                         Field("TS", &TimeSeriesModel::TS, "_ts"));
}

}  // namespace quor
