/*
 * Computes row lengths from a version's column indices: widths 4 and 8 give 1 + 4 + 8 = 13, and a
 * repeated index counts twice.
 */
#include "quor/core/catalog/row_size.h"

namespace quor::core {

uint16_t columnWidth(const std::vector<FieldInfo>& fields, uint8_t index) {
  return index < fields.size() ? getFieldSize(fields[index].FieldType) : 0;
}

uint32_t rowDataSizeOf(const std::vector<FieldInfo>& fields, const SchemaVersion& version) {
  uint32_t size = 1;
  for (uint8_t index : version.FieldIndices) size += columnWidth(fields, index);
  return size;
}

}  // namespace quor::core
