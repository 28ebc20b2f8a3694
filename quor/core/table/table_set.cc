#include "quor/core/table/table_set.h"

#include <cinttypes>
#include <utility>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/index/stored_row.h"

namespace quor::core {
namespace {

// Checks a table's index catalog against its columns and rows: every live index
// names columns the table has, a primary index's key column is 8 bytes wide
// (index creation insists on it, and a column keeps its width), and a table that
// holds rows has a live index that stores them, with a handler: an insert stores
// a row nowhere else, and no operation deletes an index. ErrCorrupt otherwise.
Status checkCatalog(const Table& table) {
  const IndexMetaPage& catalog = table.Indexes();
  const std::vector<FieldInfo>& columns = table.Codec().Columns();
  bool rows_have_a_home = false;
  for (const IndexMeta& m : catalog.metas()) {
    for (uint32_t i = 0; i < m.FieldCnt; ++i) {
      if (m.FieldIDs[i] >= columns.size()) {
        return Error::Wrapf(ErrCorrupt,
                            "index %s: FieldIDs[%u] is %u, of %zu columns: ", m.Name().c_str(), i,
                            unsigned{m.FieldIDs[i]}, columns.size());
      }
    }
    const uint16_t key_width = getFieldSize(columns[m.FieldIDs[0]].FieldType);
    if (m.IndexType == IndexTypePrimary && key_width != StoredRowKeySize) {
      return Error::Wrapf(ErrCorrupt,
                          "primary index %s is over column %u of %u bytes: ", m.Name().c_str(),
                          unsigned{m.FieldIDs[0]}, unsigned{key_width});
    }
    if (m.StoresRows() && catalog.registry().GetHandler(m.IndexType) != nullptr) {
      rows_have_a_home = true;
    }
  }
  if (table.TotalRows() > 0 && !rows_have_a_home) {
    return Error::Wrapf(ErrCorrupt,
                        "the table holds %" PRIu64
                        " rows, but no live primary or time index that stores them: ",
                        table.TotalRows());
  }
  return OkStatus();
}

}  // namespace

TableSet::TableSet(PageStore& handle, const index::ComposeType& registry)
    : handle_(handle), registry_(registry), directory_(handle) {}

Result<std::unique_ptr<Table>> TableSet::open(TableRecord record) const {
  const uint32_t first_index_page = record.Info.FirstIndexID;
  auto table = std::make_unique<Table>(std::move(record), handle_, registry_);
  QUOR_RETURN_IF_ERROR(table->Indexes().Init(first_index_page));
  QUOR_RETURN_IF_ERROR(checkCatalog(*table));
  return table;
}

Status TableSet::Init(uint32_t pageID) {
  tables_.clear();
  firstPage_ = pageID;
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

Status TableSet::Restore(size_t keep, std::span<const Table::SavedCounts> counts) {
  for (size_t i = keep; i < tables_.size(); ++i) {
    tables_[i]->Detach();
    detached_.push_back(std::move(tables_[i]));
  }
  if (tables_.size() > keep) tables_.resize(keep);
  // The directory walk also resets where the directory puts its next record.
  std::vector<TableRecord> records;
  QUOR_RETURN_IF_ERROR(directory_.Init(firstPage_, &records));
  if (records.size() != tables_.size() || counts.size() < tables_.size()) {
    return Error::Wrapf(ErrCorrupt,
                        "table directory page %u: %zu table records after an undo, %zu tables "
                        "before it: ",
                        firstPage_, records.size(), tables_.size());
  }
  for (size_t i = 0; i < tables_.size(); ++i) {
    const RecordPlace at = records[i].Place;
    const RecordPlace was = tables_[i]->Place();
    if (at.PageID != was.PageID || at.Offset != was.Offset) {
      return Error::Wrapf(ErrCorrupt,
                          "table directory page %u: record at %u after an undo, at page %u "
                          "offset %u before it: ",
                          at.PageID, at.Offset, was.PageID, was.Offset);
    }
    QUOR_RETURN_IF_ERROR(tables_[i]->Reload(std::move(records[i]), counts[i]));
  }
  return OkStatus();
}

Table* TableSet::Find(std::string_view name) const {
  for (const auto& table : tables_) {
    const TableInfo& info = table->Info();
    if (!IsHighBitSet(info.Flag) && BytesToString(info.Name) == name) return table.get();
  }
  return nullptr;
}

}  // namespace quor::core
