/*
 * Converts records to stored rows and back by plans that pair a field's path with its slot, so
 * that columns are not matched by name again for each row. The constructor makes the one write
 * plan, for the schema's active version; Encode follows it and puts that version in the row's
 * first byte. Decode takes the version from that byte and follows the read plan for it, which
 * readPlan builds on first use and keeps.
 */
#include "quor/typed/record_codec.h"

#include <algorithm>
#include <string>
#include <utility>

#include "quor/core/table/row_value.h"

namespace quor::typed {
namespace {

using core::RowCodec;
using core::TaggedValue;

bool isColumnType(core::FieldType type) {
  return type >= core::FieldType_1byte && type <= core::FieldType_Dynamicbyte;
}

// A view into `row`, not a copy: `row` must not be resized while the span is in use. Encode sizes
// it once, before the first write.
std::span<uint8_t> placeOf(core::util::Bytes& row, const RowCodec::Slot& slot) {
  return std::span<uint8_t>(row).subspan(slot.offset, slot.width);
}

// What deserializeRow and setFieldFromValue make of a slot: integers through the
// decoded value, a byte column's bytes as they are (readFieldValue would copy them
// into a byte string of the slot's width), nothing for a type without a registry
// entry.
Status decodeSlot(const FieldRef& target, std::span<const uint8_t> bytes, core::FieldType type,
                  uint16_t width) {
  if (type >= core::FieldType_1byte && type <= core::FieldType_8byte) {
    return setFieldFromValue(target, core::readFieldValue(bytes, type, width));
  }
  if (core::LookupType(type) != nullptr) setBytesField(target, bytes);
  return core::OkStatus();
}

}  // namespace

// Writes are planned from `rowModel`, key access and reads from `model`. If the key has no place
// in the struct, both key paths stay empty: KeyOf then returns 0 and SetKey does nothing.
RecordCodec::RecordCodec(const ModelInfo& model, const ModelInfo& rowModel,
                         const ColumnSet& activeColumns, const core::RowCodec& schema)
    : model_(model),
      description_(model.StructType.get()),
      schema_(schema),
      write_(planWrites(rowModel, activeColumns, schema)) {
  // A negative PKIndex becomes a huge size_t, so the single range test below refuses it too.
  const auto key = static_cast<size_t>(model.PKIndex);
  if (description_ == nullptr || !model.PKInStruct || key >= model.AllFields.size()) return;
  keyRead_ = FieldPath::Find(*description_, model.AllFields[key].Name, false);
  keyWrite_ = FieldPath::Find(*description_, model.AllFields[key].Name, true);
}

uint64_t RecordCodec::KeyOf(ConstRecordRef record) const {
  if (!keyRead_) return 0;
  std::optional<ConstFieldRef> field = keyRead_->In(record);
  return field ? toUint64(field->Get()) : 0;
}

void RecordCodec::SetKey(RecordRef record, uint64_t key) const {
  if (!keyWrite_) return;
  if (std::optional<FieldRef> field = keyWrite_->In(record)) field->Set(TaggedValue(key));
}

// Returns nullopt for a layout the plan cannot express. Encode dereferences write_ without a test,
// so it may be called only when a plan was made.
std::optional<RecordCodec::WritePlan> RecordCodec::planWrites(const ModelInfo& rowModel,
                                                              const ColumnSet& activeColumns,
                                                              const core::RowCodec& schema) {
  if (rowModel.StructType == nullptr) return std::nullopt;
  const std::span<const RowCodec::Slot> slots = schema.SlotsOf(schema.ActiveVersion());
  const std::vector<core::FieldInfo>& columns = schema.Columns();
  // serializeRow writes every slot of a column: a column listed twice is not
  // planned for.
  std::vector<int> slot_of(256, -1);
  // Inverts the slot list: slots for columns 2 and 0, in that order, give slot_of[2] = 0 and
  // slot_of[0] = 1, with -1 for a column that has no slot.
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].field >= columns.size()) continue;
    if (slot_of[slots[i].field] >= 0) return std::nullopt;
    slot_of[slots[i].field] = static_cast<int>(i);
  }
  WritePlan plan;
  plan.rowSize = schema.calcRowDataSize();
  std::vector<bool> taken(columns.size(), false);
  for (size_t i = 0; i < rowModel.AllFields.size(); ++i) {
    const FieldDef& fd = rowModel.AllFields[i];
    if (!activeColumns.contains(fd.ColName)) continue;
    std::optional<RowCodec::Slot> slot;
    const int column = schema.findFieldIndex(fd.ColName);
    if (column >= 0 && !taken[column]) {
      taken[column] = true;
      if (slot_of[column] >= 0) {
        slot = slots[slot_of[column]];
        // The value is made for the model's type and written with the column's.
        if (columns[column].FieldType != fd.FieldType || !isColumnType(fd.FieldType)) {
          return std::nullopt;
        }
      }
    } else if (column >= 0) {
      return std::nullopt;  // a second entry for one column: serializeRow passes it over
    }
    if (isImplicitKey(rowModel, i)) {
      // The key travels as a uint64_t, which only an 8-byte column takes.
      if (slot && columns[column].FieldType != core::FieldType_8byte) return std::nullopt;
      // Without a slot plan.key stays empty, and Encode then leaves the implicit key out of the
      // row.
      plan.key = slot;
      continue;
    }
    // A step is kept even without a slot, because Encode still checks that the field's value can
    // be stored.
    plan.steps.push_back(
        WriteStep{FieldPath::Find(*rowModel.StructType, fd.Name, false), fd, slot});
  }
  return plan;
}

Status RecordCodec::Encode(ConstRecordRef record, uint64_t implicitKey,
                           core::util::Bytes& row) const {
  const WritePlan& plan = *write_;
  // Zero-filling first means that a slot no step writes, such as one whose field cannot be reached
  // in this record, holds zeros and not bytes of an earlier row. After an error `row` is only
  // partly written.
  row.assign(plan.rowSize, 0);
  row[0] = schema_.ActiveVersion();
  for (const WriteStep& step : plan.steps) {
    if (!step.field) continue;
    std::optional<ConstFieldRef> field = step.field->In(record);
    if (!field) continue;
    TaggedValue holder;
    const ValueView value = field->View(holder);
    // Checked before the slot test, so an unstorable value fails the record even if its column is
    // not in the row.
    QUOR_RETURN_IF_ERROR(checkStorable(value, step.column));
    if (!step.slot) continue;
    Status written = writeStoredValue(placeOf(row, *step.slot), value, step.column);
    if (!written.ok()) {
      return Error::Wrapf(written.error(), "column %s: ", step.column.ColName.c_str());
    }
  }
  if (plan.key) {
    const core::FieldInfo& column = schema_.Columns()[plan.key->field];
    Status written =
        core::writeFieldValue(placeOf(row, *plan.key), column.FieldType, TaggedValue(implicitKey));
    if (!written.ok()) {
      return Error::Wrapf(written.error(),
                          "column %s: ", core::BytesToString(column.FieldName).c_str());
    }
  }
  return core::OkStatus();
}

// `row` must not be empty, since its first byte selects the plan. On an error the fields set so
// far keep their new values.
Status RecordCodec::Decode(std::span<const uint8_t> row, RecordRef out) const {
  for (const ReadStep& step : readPlan(row[0]).steps) {
    std::optional<FieldRef> field = step.field.In(out);
    if (!field || !field->CanSet()) continue;
    Status set = decodeSlot(*field, row.subspan(step.slot.offset, step.slot.width), step.type,
                            step.slot.width);
    if (!set.ok()) return Error::Wrapf(set.error(), "quor: set field %s: ", step.name.c_str());
  }
  return core::OkStatus();
}

// Once a plan is published, readers get it without the lock; the acquire load pairs with the
// release store, so they see it fully built. made_ owns the plans through unique_ptr, so its
// growth does not move them and returned references stay valid as long as the codec.
const RecordCodec::ReadPlan& RecordCodec::readPlan(uint8_t version) const {
  if (const ReadPlan* plan = reads_[version].load(std::memory_order_acquire)) return *plan;
  std::lock_guard<std::mutex> lock(mu_);
  // Another thread may have built the plan between the first load and the lock. Relaxed order is
  // enough here, as the mutex already orders the two.
  if (const ReadPlan* plan = reads_[version].load(std::memory_order_relaxed)) return *plan;
  made_.push_back(std::make_unique<ReadPlan>(planReads(version)));
  reads_[version].store(made_.back().get(), std::memory_order_release);
  return *made_.back();
}

RecordCodec::ReadPlan RecordCodec::planReads(uint8_t version) const {
  // The entries deserializeRow makes of a row of this version: its readable slots
  // of live columns.
  const std::span<const RowCodec::Slot> slots = schema_.SlotsOf(version);
  const std::vector<core::FieldInfo>& columns = schema_.Columns();
  std::vector<RowCodec::Slot> entries;
  for (size_t i = 0; i < schema_.ReadableSlotsOf(version); ++i) {
    // `entry` below counts in this filtered list, not in the slots: if the second of three slots
    // is left out, entry 1 is the third slot.
    if (!core::IsHighBitSet(columns[slots[i].field].FieldType)) entries.push_back(slots[i]);
  }
  auto named = [&](size_t entry, const std::string& column) {
    return isColumnNamed(columns[entries[entry].field].FieldName, column);
  };
  ReadPlan plan;
  (void)forEachColumnEntry(model_, entries.size(), named, [&](size_t column, size_t entry) {
    const FieldDef& fd = model_.AllFields[column];
    // A column whose field is not found in the struct gets no step, so Decode passes over its
    // bytes.
    if (std::optional<FieldPath> field = FieldPath::Find(*description_, fd.Name, true)) {
      const RowCodec::Slot& slot = entries[entry];
      plan.steps.push_back(
          ReadStep{std::move(*field), fd.Name, slot, columns[slot.field].FieldType});
    }
    return core::OkStatus();
  });
  return plan;
}

}  // namespace quor::typed
