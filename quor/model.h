// Record models: the table columns a record type maps to.
//
// A ModelInfo lists a record type's columns in row order, with their field types
// and names, which column is the key, whether the record is a time series and the
// indexes the record declares. Table<T>::Model() gives the model of a typed table;
// how a description becomes a model is the typed layer's (quor/typed/
// model_parse.h). Each field's column comes from its quor tag and its kind:
//   - a first tag part that is not a type keyword names the column, otherwise the
//     column takes the field's name;
//   - the first part that is a type keyword ("1byte" .. "256byte", "dynamic")
//     gives the column type; without one the field's kind decides;
//   - the keyword "truncate" (float fields only) lets a value with a fraction be
//     stored truncated toward zero.
// The key column always comes first in the row: "_id" for a record embedding
// BaseModel (or neither model: an implicit key no record field holds), "_ts" for
// one embedding TimeSeriesModel.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "quor/native_kind.h"
#include "quor/record_description.h"

namespace quor {

// Embed one of these in a record to hold its key.
struct BaseModel {
  uint64_t ID = 0;  // quor:"_id"
};
struct TimeSeriesModel {
  uint64_t TS = 0;  // quor:"_ts"
};

template <>
struct Describe<BaseModel> {
  static RecordDescription Get();
};
template <>
struct Describe<TimeSeriesModel> {
  static RecordDescription Get();
};

// One column of a model.
struct FieldDef {
  std::string Name;       // the record field that holds the value
  std::string ColName;    // the column's name in the table
  uint8_t FieldType = 0;  // the column's type code, as the file stores it
  quor::NativeKind NativeKind = quor::NativeKind::Other;
  // A float field whose tag has "truncate": a value with a fraction is stored
  // truncated toward zero instead of refused.
  bool AcceptsTruncation = false;

  bool operator==(const FieldDef&) const = default;
};

// An index the record type declares (IndexDescription), with its column.
struct IndexDef {
  std::string Name;     // the index's name in the table
  std::string Field;    // the record field it is over
  std::string ColName;  // that field's column
  bool Unique = false;
  bool Composite = false;  // a composite index (IndexTypeCompose), else a secondary one

  bool operator==(const IndexDef&) const = default;
};

struct ModelInfo {
  std::vector<FieldDef> Fields;     // the ordinary columns, model keys not included
  std::vector<FieldDef> AllFields;  // every column in row order, the key first
  std::string PKField = "_id";      // "_id", or "_ts" for a time series
  int PKIndex = 0;                  // position of the key column in AllFields (always 0)
  bool IsTimeSeries = false;
  std::shared_ptr<const RecordDescription> StructType;
  // The key lives in the record (an embedded BaseModel or TimeSeriesModel); when
  // false the key column is the implicit one and no record field holds it.
  bool PKInStruct = false;
  // The indexes the record type declares, in declaration order.
  std::vector<IndexDef> Indexes;
};

// Names of the columns a row is written with.
using ColumnSet = std::set<std::string>;

}  // namespace quor
