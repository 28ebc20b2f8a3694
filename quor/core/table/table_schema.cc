// Schema changes of a table: adding, reviving and dropping columns. A change is
// built on a copy of the schema, checked against every limit and stored; only a
// stored schema becomes the table's, so rows are never written under a version
// that is not on disk.
#include <algorithm>
#include <utility>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/catalog/catalog_check.h"
#include "quor/core/catalog/row_size.h"
#include "quor/core/catalog/table_record.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/index/stored_row.h"
#include "quor/core/table/table.h"

namespace quor::core {
namespace {

// Gives a dropped `column` the type `type` again; rows of older versions keep
// decoding correctly only when the width stays the same.
Status reviveField(FieldInfo& column, FieldType type) {
  if (!IsHighBitSet(column.FieldType)) return ErrFieldExists;
  if (getFieldSize(column.FieldType) != getFieldSize(type)) {
    return Error::Wrapf(ErrFieldWidthChanged, "column %s is %u bytes wide, not %u: ",
                        BytesToString(column.FieldName).c_str(), getFieldSize(column.FieldType),
                        getFieldSize(type));
  }
  column.FieldType = type;
  return OkStatus();
}

// A new or revived column needs a type of the registry: another code has no width,
// and one with the dropped mark would list a dropped column as active.
Status checkFieldType(const FieldInfo& field) {
  if (LookupType(field.FieldType) != nullptr) return OkStatus();
  return Error::Wrapf(ErrUnknownFieldType,
                      "column %s: type code 0x%02x: ", BytesToString(field.FieldName).c_str(),
                      field.FieldType);
}

}  // namespace

Status Table::AddField(const FieldInfo& new_field) {
  auto scope = BeginWrite();
  if (!scope.ok()) return scope.error();
  return scope->Done([&]() -> Status {
    const std::vector<FieldInfo>& columns = codec_.Columns();
    Schema next = codec_.StoredSchema();
    TableInfo next_info = info_;
    std::vector<uint8_t> indices = codec_.ActiveIndices();
    QUOR_RETURN_IF_ERROR(checkFieldType(new_field));
    int found = codec_.FieldPosByName(new_field.FieldName);
    if (found >= 0) {
      QUOR_RETURN_IF_ERROR(reviveField(next.Field[found], new_field.FieldType));
      indices.push_back(static_cast<uint8_t>(found));
    } else {
      // A revived column keeps its stored name; only a new one is stored as given.
      QUOR_RETURN_IF_ERROR(CheckNewName(new_field.FieldName, "column"));
      if (columns.size() >= MaxFieldCount) {
        return Error::Wrapf(ErrSchemaLimit,
                            "the table has %zu columns, at most %zu: ", columns.size(),
                            MaxFieldCount);
      }
      indices.push_back(static_cast<uint8_t>(columns.size()));
      next.Field.push_back(new_field);
      next_info.FieldCount = static_cast<uint8_t>(next_info.FieldCount + 1);
    }
    next_info.ActiveFieldCount = static_cast<uint8_t>(next_info.ActiveFieldCount + 1);
    return commitSchemaChange(std::move(next), std::move(indices), next_info);
  }());
}

Status Table::DropField(std::string_view name) {
  auto scope = BeginWrite();
  if (!scope.ok()) return scope.error();
  return scope->Done([&]() -> Status {
    const std::vector<FieldInfo>& columns = codec_.Columns();
    auto it = std::find_if(columns.begin(), columns.end(), [name](const FieldInfo& f) {
      return !IsHighBitSet(f.FieldType) &&
             std::equal(f.FieldName.begin(), f.FieldName.end(), name.begin(), name.end());
    });
    if (it == columns.end()) return ErrFieldNotFound;
    auto index = static_cast<uint8_t>(it - columns.begin());
    Schema next = codec_.StoredSchema();
    next.Field[index].FieldType |= DroppedMark;
    std::vector<uint8_t> indices = codec_.ActiveIndices();
    std::erase(indices, index);
    TableInfo next_info = info_;
    next_info.ActiveFieldCount = static_cast<uint8_t>(next_info.ActiveFieldCount - 1);
    return commitSchemaChange(std::move(next), std::move(indices), next_info);
  }());
}

Status Table::commitSchemaChange(Schema next, std::vector<uint8_t> indices, TableInfo next_info) {
  const uint8_t active = codec_.ActiveVersion();
  if (active >= MaxVersionNumber) {
    return Error::Wrapf(ErrSchemaLimit, "version %u is the last a row can record: ", active);
  }
  next.activeVersion = static_cast<uint8_t>(active + 1);
  next.versions.push_back(SchemaVersion{next.activeVersion, std::move(indices)});
  QUOR_RETURN_IF_ERROR(index::CheckStoredRowSize(rowDataSizeOf(next.Field, next.versions.back())));
  // Rows are never written under a version that is not on disk: the new schema
  // becomes the table's only once it is stored.
  QUOR_RETURN_IF_ERROR(writeSchema(handle_, place_, next, next_info));
  info_ = next_info;
  codec_ = RowCodec(std::move(next));
  Status saved = saveTableInfo(handle_, place_, info_);
  if (!saved.ok()) {
    return Error::Wrapf(saved.error(),
                        "table %s: the new schema is stored, but its column counts could not "
                        "be saved: ",
                        BytesToString(info_.Name).c_str());
  }
  return OkStatus();
}

}  // namespace quor::core
