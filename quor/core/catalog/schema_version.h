// SchemaVersion: one version of a table's column set. Every row records the number
// of the version it was written under, so versions are never discarded.
#pragma once

#include <cstdint>
#include <vector>

namespace quor::core {

struct SchemaVersion {
  uint8_t Version = 0;
  // Positions in the table's field list, in the order their values follow each
  // other in a row written under this version.
  std::vector<uint8_t> FieldIndices;
};

}  // namespace quor::core
