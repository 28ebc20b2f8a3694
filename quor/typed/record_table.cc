// The untyped part of Table<T> (quor/table.h), over the table core.
#include <utility>

#include "quor/table.h"
#include "quor/typed/table_core.h"

namespace quor::detail {

// The other methods use core_ unchecked, so a RecordTable must hold a core: one is built only
// after TableCore::Use has succeeded, and otherwise its error goes back unchanged.
Result<RecordTable> RecordTable::Use(DB& db, std::string_view name,
                                     std::shared_ptr<const RecordDescription> description,
                                     const IndexProgress& progress) {
  Result<std::shared_ptr<typed::TableCore>> core =
      typed::TableCore::Use(db, name, std::move(description), progress);
  if (!core.ok()) return core.error();
  return RecordTable(std::move(*core));
}

// The const covers only the handle: the insert goes through core_ and changes the table behind it.
Status RecordTable::Insert(RecordRef record) const { return core_->Insert(record); }

Status RecordTable::Find(uint64_t pk, RecordRef out) const { return core_->Find(pk, out); }

Result<int64_t> RecordTable::Count() const { return core_->Count(); }

Status RecordTable::DropIndex(std::string_view name) const { return core_->DropIndex(name); }

std::vector<std::string> RecordTable::SchemaColumns() const { return core_->SchemaColumns(); }

std::string RecordTable::PkIndexName() const { return core_->PkIndexName(); }

// Passes on the reference the core returns, as Model, Changes and ActiveColumns do, so nothing is
// copied here.
const std::string& RecordTable::Name() const { return core_->Name(); }

const ModelInfo& RecordTable::Model() const { return core_->Model(); }

const SchemaChanges& RecordTable::Changes() const { return core_->Changes(); }

const ColumnSet& RecordTable::ActiveColumns() const { return core_->ActiveColumns(); }

}  // namespace quor::detail
