/*
 * Compares a stored table with a record model by column and index name, and changes the table
 * where the engine allows it. Columns come first, since an index can be created only over a live
 * column; the type lookup that tells live columns from dropped ones serves every step. Outcomes
 * gather in one SchemaChanges: refusals become entries and the work goes on, while other errors
 * end it at once. A separate step rewrites a copy of the model to the stored types.
 */
#include "quor/typed/schema_sync.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/table/table.h"
#include "quor/core/util/bytes.h"

namespace quor::typed {
namespace {

// Key columns are not in model.Fields, so without this test the drop loop would take them for
// undeclared columns.
bool isKeyColumn(std::string_view name) { return name == "_id" || name == "_ts"; }

// Errors by which the schema layer refuses a change it cannot make safely; the
// table is unchanged after them.
bool isRefusal(const Error& err) {
  return Is(err, core::ErrFieldWidthChanged) || Is(err, core::ErrSchemaLimit) ||
         Is(err, core::ErrRowTooLarge) || Is(err, core::ErrFieldExists) ||
         Is(err, core::ErrFieldNotFound) || Is(err, core::ErrReadOnly);
}

// The stored type of the live column `name`, or nullopt when there is none.
std::optional<core::FieldType> liveColumnType(const core::Table& table, std::string_view name) {
  const int index = table.Codec().findFieldIndex(name);
  if (index < 0) return std::nullopt;
  const core::FieldType type = table.Codec().Columns()[index].FieldType;
  // The lookup by name also finds dropped columns, whose type carries the high bit; an index of
  // zero or more does not yet mean the column is live.
  if (core::IsHighBitSet(type)) return std::nullopt;
  return type;
}

// Records the outcome of one schema change: done, refused (listed), or an error
// that ends reconciliation.
Status record(const Status& change, const char* verb, const std::string& column,
              std::vector<std::string>& done, std::vector<SchemaRefusal>& refused) {
  if (change.ok()) {
    done.push_back(column);
    return core::OkStatus();
  }
  Error err = Error::Wrapf(change.error(), "%s column %s: ", verb, column.c_str());
  // The test uses the unwrapped cause. A refusal ends in an OK status, so the QUOR_RETURN_IF_ERROR
  // in syncSchema goes on to the next column; only other errors leave the loop.
  if (!isRefusal(change.error())) return err;
  refused.push_back({column, err});
  return core::OkStatus();
}

// For a 32-byte column of type 6 declared as type 7, the text gives "type 6 (32 bytes)" and "type
// 7 (64 bytes)".
Error typeKept(const std::string& column, core::FieldType stored, core::FieldType declared) {
  return Error::Format(
      "column %s keeps its stored type %u (%u bytes); the record declares type %u (%u bytes)",
      column.c_str(), unsigned{stored}, unsigned{core::getFieldSize(stored)}, unsigned{declared},
      unsigned{core::getFieldSize(declared)});
}

}  // namespace

Result<SchemaChanges> syncSchema(core::Table& table, const ModelInfo& model) {
  std::set<std::string> model_columns;
  for (const FieldDef& fd : model.Fields) model_columns.insert(fd.ColName);
  // Taken before any change, so the drop loop walks the columns as they were on entry and does not
  // meet the ones just added.
  const std::vector<std::string> listed = table.Codec().GetActiveFieldNames();
  std::set<std::string> stored;
  for (const std::string& name : listed) {
    if (!isKeyColumn(name)) stored.insert(name);
  }

  SchemaChanges changes;
  for (const FieldDef& fd : model.Fields) {
    if (stored.contains(fd.ColName)) continue;
    Status added = table.AddField({fd.FieldType, core::util::ToBytes(fd.ColName)});
    QUOR_RETURN_IF_ERROR(record(added, "add", fd.ColName, changes.Added, changes.Refused));
  }
  // Walks the list and not the set `stored`, which is sorted by name, so that drops follow the
  // order of the version.
  for (const std::string& name : listed) {
    if (isKeyColumn(name) || model_columns.contains(name)) continue;
    Status dropped = table.DropField(name);
    QUOR_RETURN_IF_ERROR(record(dropped, "drop", name, changes.Dropped, changes.Refused));
  }
  for (const FieldDef& fd : model.Fields) {
    // Looked up again after the changes. A column whose add was refused is not live, gives no type
    // here and so is not listed a second time.
    std::optional<core::FieldType> type = liveColumnType(table, fd.ColName);
    if (type && *type != fd.FieldType) {
      changes.Refused.push_back({fd.ColName, typeKept(fd.ColName, *type, fd.FieldType)});
    }
  }
  return changes;
}

Status syncIndexes(core::Table& table, const ModelInfo& model, const std::string& keyIndex,
                   const IndexProgress& progress, SchemaChanges& changes) {
  for (const IndexDef& declared : model.Indexes) {
    const int column = table.Codec().findFieldIndex(declared.ColName);
    // An index of -1 means no such column, and a dropped column still has an index; `live`
    // excludes both, and `column` is used as a field id only after that test.
    const bool live = column >= 0 && liveColumnType(table, declared.ColName).has_value();
    std::optional<core::IndexMeta> held = table.Indexes().findIndexMetaByName(declared.Name);
    if (held) {
      // Either kind satisfies a plain declaration, so an existing index is kept even if a new one
      // would get the other kind.
      const bool secondary =
          held->IndexType == core::IndexTypeBTree || held->IndexType == core::IndexTypeStr;
      const bool kind_matches =
          declared.Composite ? held->IndexType == core::IndexTypeCompose : secondary;
      // A wrong kind, a column that is not live or another first column leaves the held index as
      // it is: it is reported, not dropped or rebuilt.
      if (!kind_matches || !live || held->FieldIDs[0] != column) {
        changes.RefusedIndexes.push_back(
            {declared.Name,
             Error::Format(
                 "index %s is over column %u, of kind %u; the record declares a "
                 "%s index over column %s",
                 declared.Name.c_str(), unsigned{held->FieldIDs[0]}, unsigned{held->IndexType},
                 declared.Composite ? "composite" : "secondary", declared.ColName.c_str())});
        continue;
      }
      // Uniqueness is only ever added here: an index that is already unique stays so when the
      // declaration does not ask for it.
      if (declared.Unique && !table.IsUnique(declared.Name)) {
        Status unique = table.RequireUnique(declared.Name);
        if (!unique.ok()) {
          Error err = Error::Wrapf(unique.error(), "index %s: ", declared.Name.c_str());
          // Repeated keys are a matter of the stored rows, so they are listed and the loop goes
          // on; any other cause is returned.
          if (!Is(unique.error(), core::ErrDuplicateKey)) return err;
          changes.RefusedIndexes.push_back({declared.Name, err});
        }
      }
      continue;
    }
    if (!live) {
      changes.RefusedIndexes.push_back(
          {declared.Name, Error::Format("index %s: the table has no live column %s",
                                        declared.Name.c_str(), declared.ColName.c_str())});
      continue;
    }
    // The index names its record field, not its column, so the field is matched on Name. An index
    // with no field name, or with one the model lacks, counts as not bytes and gets IndexTypeBTree
    // unless it is composite.
    const bool bytes = declared.Field.empty() ? false : [&] {
      for (const FieldDef& fd : model.Fields) {
        if (fd.Name == declared.Field) {
          return fd.NativeKind == NativeKind::Text || fd.NativeKind == NativeKind::Bytes;
        }
      }
      return false;
    }();
    core::IndexOptions options;
    options.unique = declared.Unique;
    // Wrapped only when a callback was given, because calling an empty std::function throws. The
    // lambda holds references to `declared` and `progress`, which both outlive the CreateIndex
    // call.
    if (progress) {
      options.progress = [&progress, &declared](uint64_t done, uint64_t total) {
        progress(declared.Name, done, total);
      };
    }
    const uint8_t fields[] = {static_cast<uint8_t>(column)};
    const uint8_t kind = declared.Composite ? core::IndexTypeCompose
                         : bytes            ? core::IndexTypeStr
                                            : core::IndexTypeBTree;
    Result<core::IndexMeta> created = table.CreateIndex(declared.Name, kind, fields, options);
    if (created.ok()) {
      changes.AddedIndexes.push_back(declared.Name);
      continue;
    }
    Error err = Error::Wrapf(created.error(), "create index %s: ", declared.Name.c_str());
    if (!Is(created.error(), core::ErrDuplicateKey)) return err;
    changes.RefusedIndexes.push_back({declared.Name, err});
  }
  // Runs after the creations; new indexes appear here too but are declared, so they are not
  // listed. The key index is skipped because the model need not declare it.
  for (const core::IndexMeta& m : table.Indexes().metas()) {
    const std::string name = m.Name();
    if (name == keyIndex) continue;
    const bool declared = std::any_of(model.Indexes.begin(), model.Indexes.end(),
                                      [&](const IndexDef& d) { return d.Name == name; });
    if (!declared) changes.UndeclaredIndexes.push_back(name);
  }
  return core::OkStatus();
}

ModelInfo withStoredTypes(const ModelInfo& model, const core::Table& table) {
  ModelInfo stored = model;
  // Fields and AllFields hold separate copies of each FieldDef, so both are adjusted; otherwise
  // they could disagree on a type. Columns not live in the table keep the model's type.
  auto adopt = [&table](std::vector<FieldDef>& fields) {
    for (FieldDef& fd : fields) {
      if (auto type = liveColumnType(table, fd.ColName)) fd.FieldType = *type;
    }
  };
  adopt(stored.Fields);
  adopt(stored.AllFields);
  return stored;
}

}  // namespace quor::typed
