// What opening a typed table changed in its stored columns and indexes to match
// the record type, and what it could not (Table<T>::Changes(), quor/table.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quor/errors.h"

namespace quor {

// A column reconciliation could not bring in line with the model, and why.
struct SchemaRefusal {
  std::string Column;
  Error Reason;
};

// What reconciliation did to a table's columns and indexes, each list in the
// order of the changes.
struct SchemaChanges {
  std::vector<std::string> Added;      // added or revived
  std::vector<std::string> Dropped;    // marked dropped
  std::vector<SchemaRefusal> Refused;  // left as they were

  // Declared indexes the table lacked, created and filled with its rows.
  std::vector<std::string> AddedIndexes;
  // Indexes the table has but the record type does not declare (the key index
  // aside); they are left in place and kept up to date.
  std::vector<std::string> UndeclaredIndexes;
  // Declared indexes that could not be made as declared (Column: the index's
  // name): over a column the table lacks, an index of that name over another
  // column or of another kind, or a unique one whose rows repeat a key.
  std::vector<SchemaRefusal> RefusedIndexes;

  bool Empty() const {
    return Added.empty() && Dropped.empty() && Refused.empty() && AddedIndexes.empty() &&
           UndeclaredIndexes.empty() && RefusedIndexes.empty();
  }
};

// Called while an index is filled with a table's rows: the index's name, the rows
// read so far and the table's row count (reported as the fill goes).
using IndexProgress = std::function<void(const std::string& index, uint64_t done, uint64_t total)>;

}  // namespace quor
