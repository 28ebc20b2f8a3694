// The row codec of a table: row bytes are the schema version number followed by
// the values of that version's columns, each at the fixed width of its type, with
// no separators, null markers or lengths. A value not supplied is zero bytes.
#include <algorithm>

#include "quor/core/table/row_value.h"
#include "quor/core/table/table.h"

namespace quor::core {

uint32_t Table::calcRowDataSize() const {
  const SchemaVersion* active = getVersion(activeVersion);
  return active ? rowDataSizeOf(Field, *active) : 1;
}

Result<util::Bytes> Table::serializeRow(const std::vector<FieldValue>& values) const {
  util::Bytes row(calcRowDataSize(), 0);
  row[0] = activeVersion;
  const SchemaVersion* active = getVersion(activeVersion);
  if (active == nullptr) return row;
  // The column each entry names; the first entry naming a column wins.
  std::vector<int> named(values.size());
  for (size_t e = 0; e < values.size(); ++e) named[e] = findFieldIndex(values[e].FieldName);
  size_t offset = 1;
  for (uint8_t index : active->FieldIndices) {
    uint16_t width = columnWidth(Field, index);
    auto entry = std::find(named.begin(), named.end(), static_cast<int>(index));
    if (entry != named.end()) {
      const FieldInfo& column = Field[index];
      std::span<uint8_t> place(row.data() + offset, width);
      Status written =
          writeFieldValue(place, column.FieldType, values[entry - named.begin()].Value);
      if (!written.ok()) {
        return Error::Wrapf(written.error(),
                            "column %s: ", BytesToString(column.FieldName).c_str());
      }
    }
    offset += width;
  }
  return row;
}

Row Table::deserializeRow(std::span<const uint8_t> row) const {
  Row out;
  if (row.empty()) return out;
  const SchemaVersion* version = getVersion(row[0]);
  if (version == nullptr) return out;
  size_t offset = 1;
  for (uint8_t index : version->FieldIndices) {
    if (index >= Field.size()) break;
    const FieldInfo& column = Field[index];
    uint16_t width = columnWidth(Field, index);
    if (!IsHighBitSet(column.FieldType) && offset + width <= row.size()) {
      out.push_back(FieldValue{column.FieldName,
                               readFieldValue(row.subspan(offset), column.FieldType, width)});
    }
    offset += width;
  }
  return out;
}

}  // namespace quor::core
