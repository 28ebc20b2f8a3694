#include "quor/core/table/table.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace quor::core {

Table::Table(TableInfo info, Schema schema, HandleDb handle, uint32_t table_page_id,
             uint32_t table_start_offset)
    : info(info),
      Field(std::move(schema.Field)),
      handle(std::move(handle)),
      indexMeta(this->handle),
      tablePageID(table_page_id),
      tableStartOffset(table_start_offset),
      activeVersion(schema.activeVersion),
      versions(std::move(schema.versions)) {}

const SchemaVersion* Table::getVersion(uint8_t version) const {
  auto it = std::find_if(versions.begin(), versions.end(),
                         [version](const SchemaVersion& v) { return v.Version == version; });
  return it == versions.end() ? nullptr : &*it;
}

std::optional<FieldInfo> Table::findFieldByName(std::span<const uint8_t> name) const {
  int pos = findFieldPosByName(name);
  if (pos < 0) return std::nullopt;
  return Field[pos];
}

int Table::findFieldPosByName(std::span<const uint8_t> name) const {
  std::string wanted = BytesToString(name);
  for (size_t i = 0; i < Field.size(); ++i) {
    if (BytesToString(Field[i].FieldName) == wanted) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> Table::GetActiveFieldNames() const {
  std::vector<std::string> names;
  for (uint8_t index : activeIndices()) {
    if (index < Field.size() && !IsHighBitSet(Field[index].FieldType)) {
      names.emplace_back(Field[index].FieldName.begin(), Field[index].FieldName.end());
    }
  }
  return names;
}

int Table::findFieldIndex(std::span<const uint8_t> name) const {
  for (size_t i = 0; i < Field.size(); ++i) {
    if (std::equal(Field[i].FieldName.begin(), Field[i].FieldName.end(), name.begin(),
                   name.end())) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int Table::findFieldIndex(std::string_view name) const {
  return findFieldIndex(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
}

std::vector<uint8_t> Table::activeIndices() const {
  const SchemaVersion* active = getVersion(activeVersion);
  return active ? active->FieldIndices : std::vector<uint8_t>{};
}

void Table::saveTableInfo() {
  auto page = std::make_unique<PageBuf>();
  if (!handle.ReadPage(tablePageID, PageSpan(*page)).ok()) return;
  if (!info.WriteCounters(*page, tableStartOffset).ok()) return;
  // Saving into the buffer pool keeps a dirty copy; its failures are not reported.
  static_cast<void>(handle.SavePage(tablePageID, ConstPageSpan(*page)));
}

uint16_t columnWidth(const std::vector<FieldInfo>& fields, uint8_t index) {
  return index < fields.size() ? getFieldSize(fields[index].FieldType) : 0;
}

uint32_t rowDataSizeOf(const std::vector<FieldInfo>& fields, const SchemaVersion& version) {
  uint32_t size = 1;
  for (uint8_t index : version.FieldIndices) size += columnWidth(fields, index);
  return size;
}

}  // namespace quor::core
