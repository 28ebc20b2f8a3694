#include "quor/table_core.h"

#include <chrono>
#include <cinttypes>
#include <utility>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/db.h"
#include "quor/core/index/stored_row.h"
#include "quor/core/query/query.h"
#include "quor/core/table/table.h"
#include "quor/db.h"
#include "quor/names.h"
#include "quor/record_codec.h"

namespace quor {
namespace {

Status checkTableName(std::string_view name) {
  Status valid = CheckName(name, "table");
  if (!valid.ok()) return Error::Wrap("quor: use table: ", valid.error());
  if (name.size() <= MaxTableNameSize) return core::OkStatus();
  const std::string text(name);
  return Error::Wrapf(core::ErrTableNameTooLong,
                      "quor: use table %s: the name is %zu bytes, at most %zu fit (its key index "
                      "\"pk_%s\" must fit %u bytes): ",
                      text.c_str(), name.size(), MaxTableNameSize, text.c_str(),
                      core::IndexMeta::IndexNameSize);
}

// Creates the key index of table `name`, which holds the model's columns.
Status createKeyIndex(core::Table& table, const std::string& name, const ModelInfo& model) {
  const uint8_t key_field[] = {model.CorePKField};
  Result<core::IndexMeta> index =
      table.CreateIndex(pkIndexNameOf(name), GetIndexType(model), key_field);
  if (!index.ok()) {
    return Error::Wrapf(index.error(), "quor: create index for %s: ", name.c_str());
  }
  return core::OkStatus();
}

// A table is found by its stored name, its key index by "pk_" + that name. A
// table that holds another name's key index had that name once: its stored name
// was damaged, and a new table of that name would hide its rows.
Status checkNoTableHoldsKeyIndex(core::DB& db, const std::string& name) {
  const std::string key_index = pkIndexNameOf(name);
  for (core::Table* other : db.Tables()) {
    if (other->Indexes().findIndexMetaByName(key_index)) {
      return Error::Wrapf(core::ErrCorrupt,
                          "quor: use table %s: no table has that name, but table \"%s\" holds "
                          "its key index %s: ",
                          name.c_str(), core::BytesToString(other->Info().Name).c_str(),
                          key_index.c_str());
    }
  }
  return core::OkStatus();
}

// Creates the table with the model's columns and its key index.
Result<core::Table*> createTable(core::DB& db, const std::string& name, const ModelInfo& model) {
  QUOR_RETURN_IF_ERROR(checkNoTableHoldsKeyIndex(db, name));
  Result<core::Table*> table = db.CreateTable(name, model.CoreFields);
  if (!table.ok()) return Error::Wrapf(table.error(), "quor: create table %s: ", name.c_str());
  QUOR_RETURN_IF_ERROR(createKeyIndex(**table, name, model));
  return *table;
}

// Whether a found table lacks its key index and may be given one: a commit can
// fall between the creation of a table and that of its index, and a crash then
// keep only the table. Such a table holds no rows and no other index that stores
// rows; a table that does lost its key index to damage (a changed name, type or
// deleted mark), and a new, empty key index would hide its rows for good:
// ErrCorrupt, before anything is changed.
Result<bool> keyIndexToCreate(const core::Table& table, const std::string& name) {
  const std::string key_index = pkIndexNameOf(name);
  if (table.Indexes().findIndexMetaByName(key_index)) return false;
  if (table.TotalRows() > 0) {
    return Error::Wrapf(core::ErrCorrupt,
                        "quor: use table %s: the table counts %" PRIu64
                        " rows but has no key index %s: ",
                        name.c_str(), table.TotalRows(), key_index.c_str());
  }
  for (const core::IndexMeta& m : table.Indexes().metas()) {
    if (m.StoresRows()) {
      return Error::Wrapf(core::ErrCorrupt,
                          "quor: use table %s: the table has no key index %s, but index %s of "
                          "kind %u stores its rows: ",
                          name.c_str(), key_index.c_str(), m.Name().c_str(), unsigned{m.IndexType});
    }
  }
  return true;
}

// The key index is made by UseTable itself; a declared index cannot take its name.
Status checkNoIndexIsKeyIndex(const ModelInfo& model, const std::string& name) {
  const std::string key_index = pkIndexNameOf(name);
  for (const IndexDef& index : model.Indexes) {
    if (index.Name == key_index) {
      return Error::Wrapf(core::ErrIndexExists,
                          "quor: use table %s: the record declares an index named like the "
                          "table's key index %s: ",
                          name.c_str(), key_index.c_str());
    }
  }
  return core::OkStatus();
}

// Nanoseconds since 1970-01-01 00:00 UTC (never 0: a zero time means "none").
uint64_t wallClockNanos() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns > 0 ? static_cast<uint64_t>(ns) : 1;
}

// Puts `key` into the implicit key column's value of `values`.
void setImplicitKey(core::Row& values, const ModelInfo& model, uint64_t key) {
  const core::util::Bytes column = core::util::ToBytes(model.AllFields[model.PKIndex].ColName);
  for (core::FieldValue& value : values) {
    if (value.FieldName == column) value.Value = key;
  }
}

}  // namespace

core::util::Bytes encodePKKey(uint64_t pk) { return core::util::EncodeBE64(pk); }

std::string pkIndexNameOf(std::string_view table) { return "pk_" + std::string(table); }

core::IndexType GetIndexType(const ModelInfo& model) {
  return model.IsTimeSeries ? core::IndexTypeTime : core::IndexTypePrimary;
}

TableCore::TableCore(core::Table& table, ModelInfo model, std::string name, SchemaChanges changes)
    : coreTable(&table),
      model(std::move(model)),
      name(std::move(name)),
      changes(std::move(changes)) {}

TableCore::~TableCore() = default;

Result<std::shared_ptr<TableCore>> TableCore::Use(
    DB& typed_db, std::string_view name, std::shared_ptr<const RecordDescription> description,
    const IndexProgress& progress) {
  core::DB& db = *typed_db.coreDB;
  Result<ModelInfo> model = ParseModel(std::move(description));
  if (!model.ok()) return Error::Wrap("quor: parse model: ", model.error());
  QUOR_RETURN_IF_ERROR(checkTableName(name));
  const std::string table_name(name);
  QUOR_RETURN_IF_ERROR(checkNoIndexIsKeyIndex(*model, table_name));

  // One database operation from the lookup to the column list read back, so that
  // no other thread changes the table's columns in between.
  auto scope = db.BeginOperation();
  if (!scope.ok()) return Error::Wrapf(scope.error(), "quor: use table %s: ", table_name.c_str());
  SchemaChanges changes;
  bool fresh = false;
  core::Table* table = db.FindTable(table_name);
  if (table != nullptr) {
    Result<bool> create_key_index = keyIndexToCreate(*table, table_name);
    if (!create_key_index.ok()) return create_key_index.error();
    Result<SchemaChanges> synced = syncSchema(*table, *model);
    if (!synced.ok()) {
      return Error::Wrapf(synced.error(), "quor: sync schema of %s: ", table_name.c_str());
    }
    changes = std::move(*synced);
    if (*create_key_index) QUOR_RETURN_IF_ERROR(createKeyIndex(*table, table_name, *model));
  } else {
    Result<core::Table*> created = createTable(db, table_name, *model);
    if (!created.ok()) return created.error();
    table = *created;
    fresh = true;
  }
  Status indexed = syncIndexes(*table, *model, pkIndexNameOf(table_name), progress, changes);
  if (!indexed.ok()) {
    return Error::Wrapf(indexed.error(), "quor: use table %s: ", table_name.c_str());
  }
  // A new table's indexes are made with it: they are no change to report.
  if (fresh) changes.AddedIndexes.clear();
  std::shared_ptr<TableCore> core(
      new TableCore(*table, std::move(*model), table_name, std::move(changes)));
  core->openedIn = db.TransactionMarks();
  core->refreshActiveColumns();
  return core;
}

Status TableCore::usable() const {
  for (const auto& mark : openedIn) {
    if (mark->load()) {
      return Error::Format(
          "quor: table %s: this handle was opened inside a transaction that was rolled back; "
          "open the table again with UseTable",
          name.c_str());
    }
  }
  return core::OkStatus();
}

void TableCore::refreshActiveColumns() {
  std::vector<std::string> names = coreTable->Codec().GetActiveFieldNames();
  activeColumns = ColumnSet(names.begin(), names.end());
  rowModel = withStoredTypes(model, *coreTable);
  recordCodec = std::make_unique<RecordCodec>(model, rowModel, activeColumns, coreTable->Codec());
}

const RecordCodec* TableCore::codecFor(ConstRecordRef record) const {
  if (!recordCodec->Fits(coreTable->Codec()) || !recordCodec->Takes(record)) return nullptr;
  return recordCodec.get();
}

Status TableCore::Insert(RecordRef record) {
  // The key is read and used under one table operation: another thread's insert
  // cannot take it in between.
  auto scope = coreTable->BeginOperation();
  if (!scope.ok()) return Error::Wrap("quor: insert: ", scope.error());
  QUOR_RETURN_IF_ERROR(usable());
  // The key field is found without a search for records of the model's type.
  const bool own_type = recordCodec->Takes(record);
  auto key_of = [&] { return own_type ? recordCodec->KeyOf(record) : getPKValue(record, model); };
  auto set_key = [&](uint64_t key) {
    own_type ? recordCodec->SetKey(record, key) : setPKValue(record, model, key);
  };
  uint64_t next_key = 0;
  if (model.IsTimeSeries && model.PKInStruct) {
    // A time series is keyed by time: a row without one is stamped with the
    // current wall-clock time in nanoseconds since 1970.
    if (key_of() == 0) set_key(wallClockNanos());
  } else if (!model.PKInStruct || key_of() == 0) {
    Result<uint64_t> next = coreTable->NextKey();
    if (!next.ok()) return Error::Wrap("quor: insert: ", next.error());
    next_key = *next;
    if (model.PKInStruct) set_key(next_key);
  }
  const RecordCodec* codec = codecFor(record);
  if (codec != nullptr && codec->CanEncode()) {
    Status encoded = codec->Encode(record, next_key, rowBuffer);
    if (!encoded.ok()) return Error::Wrap("quor: insert: ", encoded.error());
    Result<uint64_t> inserted = coreTable->InsertStoredRow(rowBuffer);
    if (!inserted.ok()) return Error::Wrap("quor: insert: ", inserted.error());
    return core::OkStatus();
  }
  Result<core::Row> values = structToFieldValues(record, rowModel, &activeColumns);
  if (!values.ok()) return Error::Wrap("quor: insert: ", values.error());
  if (!model.PKInStruct) setImplicitKey(*values, model, next_key);
  Result<uint64_t> inserted = coreTable->InsertRow(*values);
  if (!inserted.ok()) return Error::Wrap("quor: insert: ", inserted.error());
  return core::OkStatus();
}

Status TableCore::DropIndex(std::string_view index) {
  QUOR_RETURN_IF_ERROR(usable());
  Status dropped = coreTable->DropIndex(index);
  if (!dropped.ok()) return Error::Wrap("quor: ", dropped.error());
  return core::OkStatus();
}

Status TableCore::Find(uint64_t pk, RecordRef out) {
  // The engine answers a missing index and a missing key alike; the index is
  // looked for first, under the same operation, so that only a missing row reads
  // as ErrNotFound.
  auto scope = coreTable->BeginOperation();
  if (!scope.ok()) return scope.error();
  QUOR_RETURN_IF_ERROR(usable());
  const std::string index = pkIndexName();
  if (!coreTable->Indexes().findIndexMetaByName(index)) {
    return Error::Wrapf(core::ErrNoPrimaryIndex,
                        "quor: find in %s: no key index %s: ", name.c_str(), index.c_str());
  }
  Result<core::util::Bytes> stored = coreTable->SearchStoredRow(index, encodePKKey(pk));
  if (!stored.ok()) {
    // A missing key is the sentinel itself, wrapped by nothing (the reversed Is
    // holds only then); every other failure on the way is wrapped with its place.
    if (Is(core::ErrFieldNotFound, stored.error())) return ErrNotFound;
    return stored.error();
  }
  return fillRecord(std::span<const uint8_t>(*stored).subspan(core::StoredRowKeySize), out);
}

Result<int64_t> TableCore::Count() {
  QUOR_RETURN_IF_ERROR(usable());
  return coreTable->Query().Count();
}

Status TableCore::fillRecord(const core::Row& row, RecordRef out) const {
  return fieldValuesToStruct(row, model, out);
}

Status TableCore::fillRecord(std::span<const uint8_t> row, RecordRef out) const {
  if (const RecordCodec* codec = codecFor(out)) return codec->Decode(row, out);
  Result<core::Row> decoded = coreTable->Codec().deserializeRow(row);
  if (!decoded.ok()) return decoded.error();
  return fillRecord(*decoded, out);
}

const FieldDef* TableCore::columnFor(std::string_view field) const {
  // The implicit key column has a field name but no record field: it is named by
  // its column name only.
  const auto& columns = rowModel.AllFields;
  for (size_t i = 0; i < columns.size(); ++i) {
    const bool implicit_key = !model.PKInStruct && i == static_cast<size_t>(model.PKIndex);
    if (!implicit_key && columns[i].Name == field) return &columns[i];
  }
  for (const FieldDef& fd : rowModel.AllFields) {
    if (fd.ColName == field) return &fd;
  }
  return nullptr;
}

std::vector<std::string> TableCore::SchemaColumns() const {
  return coreTable->Codec().GetActiveFieldNames();
}

}  // namespace quor
