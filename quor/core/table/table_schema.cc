// Schema changes of a table: adding, reviving and dropping columns, and storing the
// schema. A change is built on a copy of the schema state, checked against every
// limit, then made the table's state and written; a failed write puts the previous
// state back, so rows are never written under a version that is not on disk.
#include <algorithm>
#include <utility>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/catalog/schema_blocks.h"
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
  auto scope = BeginOperation();
  if (!scope.ok()) return scope.error();
  Schema next{activeVersion, Field, versions};
  TableInfo next_info = info;
  std::vector<uint8_t> indices = activeIndices();
  QUOR_RETURN_IF_ERROR(checkFieldType(new_field));
  int found = findFieldPosByName(new_field.FieldName);
  if (found >= 0) {
    QUOR_RETURN_IF_ERROR(reviveField(next.Field[found], new_field.FieldType));
    indices.push_back(static_cast<uint8_t>(found));
  } else {
    if (Field.size() >= MaxFieldCount) {
      return Error::Wrapf(ErrSchemaLimit, "the table has %zu columns, at most %zu: ", Field.size(),
                          MaxFieldCount);
    }
    indices.push_back(static_cast<uint8_t>(Field.size()));
    next.Field.push_back(new_field);
    next_info.FieldCount = static_cast<uint8_t>(next_info.FieldCount + 1);
  }
  next_info.ActiveFieldCount = static_cast<uint8_t>(next_info.ActiveFieldCount + 1);
  return commitSchemaChange(std::move(next), std::move(indices), next_info);
}

Status Table::DropField(std::string_view name) {
  auto scope = BeginOperation();
  if (!scope.ok()) return scope.error();
  auto it = std::find_if(Field.begin(), Field.end(), [name](const FieldInfo& f) {
    return !IsHighBitSet(f.FieldType) &&
           std::equal(f.FieldName.begin(), f.FieldName.end(), name.begin(), name.end());
  });
  if (it == Field.end()) return ErrFieldNotFound;
  auto index = static_cast<uint8_t>(it - Field.begin());
  Schema next{activeVersion, Field, versions};
  next.Field[index].FieldType |= DroppedMark;
  std::vector<uint8_t> indices = activeIndices();
  std::erase(indices, index);
  TableInfo next_info = info;
  next_info.ActiveFieldCount = static_cast<uint8_t>(next_info.ActiveFieldCount - 1);
  return commitSchemaChange(std::move(next), std::move(indices), next_info);
}

Result<util::Bytes> Table::serializeSchema() const {
  return core::serializeSchema(Schema{activeVersion, Field, versions});
}

Status Table::writeSchema() {
  Result<util::Bytes> bytes = serializeSchema();
  if (!bytes.ok()) return bytes.error();
  Result<OverflowPages> overflow = writeSchemaBlocks(
      handle, tablePageID, tableStartOffset + TableInfoSize, info.FieldAllocateSize,
      OverflowPages{info.FirstOverflow, info.LastOverflow}, *bytes);
  if (!overflow.ok()) return overflow.error();
  info.FirstOverflow = overflow->FirstOverflow;
  info.LastOverflow = overflow->LastOverflow;
  return OkStatus();
}

Status Table::commitSchemaChange(Schema next, std::vector<uint8_t> indices, TableInfo next_info) {
  if (activeVersion >= MaxVersionNumber) {
    return Error::Wrapf(ErrSchemaLimit, "version %u is the last a row can record: ", activeVersion);
  }
  next.activeVersion = static_cast<uint8_t>(activeVersion + 1);
  next.versions.push_back(SchemaVersion{next.activeVersion, std::move(indices)});
  QUOR_RETURN_IF_ERROR(index::CheckStoredRowSize(rowDataSizeOf(next.Field, next.versions.back())));
  std::swap(info, next_info);
  swapSchema(next);
  Status written = writeSchema();
  if (!written.ok()) {
    std::swap(info, next_info);
    swapSchema(next);
    return written;
  }
  saveTableInfo();
  return OkStatus();
}

void Table::swapSchema(Schema& schema) {
  std::swap(activeVersion, schema.activeVersion);
  std::swap(Field, schema.Field);
  std::swap(versions, schema.versions);
}

}  // namespace quor::core
