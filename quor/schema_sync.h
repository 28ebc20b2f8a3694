// Schema reconciliation: bringing a stored table's columns in line with the model
// of the record type that opens it.
//
// Columns are matched by name. A model column the table lacks is added (a dropped
// column of that name is revived); a live column the model lacks is dropped,
// except the key columns "_id" and "_ts", which are never dropped. A column whose
// stored type differs from the model's keeps its stored type: rows already written
// keep decoding, and the typed table converts values to the stored type.
//
// The schema layer may refuse a change: reviving a dropped column with another
// width, a change beyond a schema limit, or a row the new version would make too
// large, or any change of a read-only database. A refused change changes nothing; reconciliation
// goes on with the next column and lists the refusal. Every other error (an I/O error, a closed
// database, a damaged schema) stops reconciliation and is returned; the changes
// made before it stay.
//
// Not thread-safe beyond the engine's table rules (quor/core/table/table.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quor/errors.h"
#include "quor/model.h"

namespace quor {

namespace core {
class Table;
}  // namespace core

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

  bool empty() const {
    return Added.empty() && Dropped.empty() && Refused.empty() && AddedIndexes.empty() &&
           UndeclaredIndexes.empty() && RefusedIndexes.empty();
  }
};

// Reconciles `table`'s active columns with `model`: first adds, in model order,
// every column of model.Fields (the key columns are not in it) the active version
// lacks; then drops, in the version's order, every live column that is neither a
// key column nor a column of model.Fields; finally lists, in model order, every
// column whose stored type differs from the model's (Reason: the two types).
// Returns what it did. Fails with "add column <name>: <cause>" or "drop column
// <name>: <cause>" on an error that is not a refusal.
Result<SchemaChanges> syncSchema(core::Table& table, const ModelInfo& model);

// Called while an index is filled with a table's rows: the index's name, the rows
// read so far and the table's row count (see core::IndexOptions::progress).
using IndexProgress = std::function<void(const std::string& index, uint64_t done, uint64_t total)>;

// Reconciles `table`'s indexes with the indexes `model` declares: creates, in
// declaration order, every declared index the table lacks (a secondary index over
// the field's column, of kind IndexTypeStr for a text or byte-sequence field and
// IndexTypeBTree otherwise, filled with the table's rows, reporting to `progress`
// when given), makes each declared unique index refuse repeated keys
// (core::Table::RequireUnique), and lists the indexes the table has that `model`
// does not declare, other than `keyIndex`. Adds to `changes`. An index that cannot
// be made as declared is listed in changes.RefusedIndexes; any other error
// ("create index <name>: <cause>", ...) stops reconciliation and is returned.
Status syncIndexes(core::Table& table, const ModelInfo& model, const std::string& keyIndex,
                   const IndexProgress& progress, SchemaChanges& changes);

// `model` with the type of every column the table holds live replaced by the
// table's stored type: the types values must be converted to for this table.
ModelInfo withStoredTypes(const ModelInfo& model, const core::Table& table);

}  // namespace quor
