#include "quor/core/table/table_set.h"

#include <utility>

#include "quor/core/base/sentinel_errors.h"

namespace quor::core {

TableSet::TableSet(HandleDb handle) : handle_(handle), directory_(std::move(handle)) {}

Result<std::unique_ptr<Table>> TableSet::open(TableRecord record) const {
  const uint32_t first_index_page = record.Info.FirstIndexID;
  auto table = std::make_unique<Table>(std::move(record), handle_);
  QUOR_RETURN_IF_ERROR(table->Indexes().Init(first_index_page));
  return table;
}

Status TableSet::Init(uint32_t pageID) {
  tables_.clear();
  std::vector<TableRecord> records;
  // The records before a damaged directory page are loaded all the same; an index
  // catalog that fails before them is the first damage in directory order.
  Status loaded = directory_.Init(pageID, &records);
  for (TableRecord& record : records) {
    const RecordPlace place = record.Place;
    Result<std::unique_ptr<Table>> table = open(std::move(record));
    if (!table.ok()) {
      return Error::Wrapf(table.error(), "table directory page %u: record at %u: ", place.PageID,
                          place.Offset);
    }
    tables_.push_back(std::move(*table));
  }
  return loaded;
}

Result<std::unique_ptr<PageBuf>> TableSet::InitHeader(uint32_t pageID) {
  return directory_.InitHeader(pageID);
}

Result<Table*> TableSet::Create(std::string_view name, const std::vector<FieldInfo>& fields) {
  // A name too long to store cannot be taken; the directory refuses it.
  if (Find(name) != nullptr) return ErrTableExists;
  Result<TableRecord> record = directory_.Create(name, fields);
  if (!record.ok()) return record.error();
  Result<std::unique_ptr<Table>> table = open(std::move(*record));
  if (!table.ok()) return table.error();
  tables_.push_back(std::move(*table));
  return tables_.back().get();
}

Table* TableSet::Find(std::string_view name) const {
  for (const auto& table : tables_) {
    const TableInfo& info = table->Info();
    if (!IsHighBitSet(info.Flag) && BytesToString(info.Name) == name) return table.get();
  }
  return nullptr;
}

}  // namespace quor::core
