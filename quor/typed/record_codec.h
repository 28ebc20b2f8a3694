// RecordCodec: a typed table's records written straight into row bytes and read
// straight out of them, without the core::Row in between.
//
// structToFieldValues + RowCodec::serializeRow and RowCodec::deserializeRow +
// fieldValuesToStruct (quor/convert.h) are the rules; a RecordCodec works out once
// what they look up for every row: which record field fills which slot of the
// active version's rows (the write plan, made when the codec is built) and, for
// each schema version a stored row may carry, which slot goes into which field
// (a read plan, made the first time a row of that version is read). It then gives
// the same row bytes, the same errors and the same records, through the same
// per-value helpers (checkStorable, writeStoredValue, setFieldFromValue,
// setBytesField).
//
// The plans hold for the table's schema as it was when the codec was built and
// for records of the model's own description: Fits says whether a table's
// schema still is that one, and Encode and Decode require it and such records
// (TableCore takes the reference path otherwise). A schema whose active rows the
// write plan cannot reproduce (a column listed twice in a version, a column type
// the model's does not match) gets no write plan: CanEncode is false.
//
// Thread-safe: the write plan is fixed, and read plans are made under a mutex and
// published once; Encode and Decode may run on several threads at once.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "quor/core/table/row_codec.h"
#include "quor/core/util/bytes.h"
#include "quor/errors.h"
#include "quor/model.h"
#include "quor/typed/convert.h"
#include "quor/typed/field_lookup.h"

namespace quor::typed {

class RecordCodec {
 public:
  // The codec of the records of `model` (as parsed; its StructType is their
  // description) for a table whose schema is `schema` and whose rows are written
  // with the columns `activeColumns` of `rowModel` (the model with the table's
  // stored types), as TableCore writes them. Keeps copies of all it needs.
  RecordCodec(const ModelInfo& model, const ModelInfo& rowModel, const ColumnSet& activeColumns,
              const core::RowCodec& schema);
  RecordCodec(const RecordCodec&) = delete;
  RecordCodec& operator=(const RecordCodec&) = delete;

  // Whether `schema` (a table's schema now) is the one the codec was built for:
  // no schema change since (each change makes a new active version).
  bool Fits(const core::RowCodec& schema) const {
    return schema.ActiveVersion() == schema_.ActiveVersion() &&
           schema.Versions().size() == schema_.Versions().size();
  }
  // Whether the codec reads and writes `record`: an instance of the model's
  // record type.
  bool Takes(ConstRecordRef record) const {
    return record.Description == description_ && record.Instance != nullptr;
  }
  // Whether there is a write plan.
  bool CanEncode() const { return write_.has_value(); }

  // The row bytes that serializeRow(structToFieldValues(record, rowModel,
  // &activeColumns)) gives, with `implicitKey` in the implicit key column of a
  // model without the key in the record, written into `row` (resized; its memory
  // is reused). Fails with structToFieldValues's errors, then serializeRow's.
  // Requires CanEncode() and Takes(record).
  Status Encode(ConstRecordRef record, uint64_t implicitKey, core::util::Bytes& row) const;
  // fieldValuesToStruct(deserializeRow(row), model, out): writes the row's values
  // into `out`. `row` must pass CheckRow under the codec's schema. Requires
  // Takes(out).
  Status Decode(std::span<const uint8_t> row, RecordRef out) const;
  // getPKValue(record, model) and setPKValue(record, model, key), without a
  // search. Require Takes(record).
  uint64_t KeyOf(ConstRecordRef record) const;
  void SetKey(RecordRef record, uint64_t key) const;

 private:
  // One model column a row is written with.
  struct WriteStep {
    std::optional<FieldPath> field;            // nothing: no record field, the column stays zero
    FieldDef column;                           // with the stored type
    std::optional<core::RowCodec::Slot> slot;  // nothing: checked only
  };
  struct WritePlan {
    std::vector<WriteStep> steps;  // in model order, the order of the checks
    // The implicit key column's slot, when the model has one and rows hold it.
    std::optional<core::RowCodec::Slot> key;
    uint32_t rowSize = 1;
  };
  // One slot of a version's rows and the field it is read into.
  struct ReadStep {
    FieldPath field;
    std::string name;  // the field's name, for errors
    core::RowCodec::Slot slot;
    core::FieldType type;
  };
  struct ReadPlan {
    std::vector<ReadStep> steps;  // in model order
  };

  static std::optional<WritePlan> planWrites(const ModelInfo& rowModel,
                                             const ColumnSet& activeColumns,
                                             const core::RowCodec& schema);
  // The read plan of rows of `version` (which the schema has), made on first use.
  const ReadPlan& readPlan(uint8_t version) const;
  ReadPlan planReads(uint8_t version) const;

  ModelInfo model_;
  const RecordDescription* description_;
  core::RowCodec schema_;
  std::optional<WritePlan> write_;
  // The key field, when the key lives in the record, for reading and writing.
  std::optional<FieldPath> keyRead_;
  std::optional<FieldPath> keyWrite_;
  // The read plans made so far, by version number; set once each, under mu_.
  mutable std::array<std::atomic<const ReadPlan*>, 256> reads_{};
  mutable std::mutex mu_;  // guards made_ and the setting of reads_
  mutable std::vector<std::unique_ptr<ReadPlan>> made_;
};

}  // namespace quor::typed
