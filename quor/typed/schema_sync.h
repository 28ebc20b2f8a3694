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
#include "quor/schema_changes.h"
#include "quor/typed/model_parse.h"

namespace quor::core {
class Table;
}  // namespace quor::core

namespace quor::typed {

// Reconciles `table`'s active columns with `model`: first adds, in model order,
// every column of model.Fields (the key columns are not in it) the active version
// lacks; then drops, in the version's order, every live column that is neither a
// key column nor a column of model.Fields; finally lists, in model order, every
// column whose stored type differs from the model's (Reason: the two types).
// Returns what it did. Fails with "add column <name>: <cause>" or "drop column
// <name>: <cause>" on an error that is not a refusal.
Result<SchemaChanges> syncSchema(core::Table& table, const ModelInfo& model);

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

}  // namespace quor::typed
