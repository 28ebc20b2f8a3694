// TableSet: the tables of a database. It loads a Table for every record of the
// table directory (catalog/table_page.h) when the database opens, with the table's
// index catalog, makes new tables through the directory and finds tables by name.
// It owns the Table objects; pointers it hands out stay valid as long as the set
// lives.
//
// Not thread-safe: the database serialises every call.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/catalog/table_page.h"
#include "quor/core/page/page_store.h"
#include "quor/core/table/table.h"
#include "quor/core/types/field_type.h"

namespace quor::core {

class TableSet {
 public:
  // An empty set over a directory without pages; Init loads one. Its tables read
  // and save pages through `handle` and pick their index handlers from `registry`;
  // both must outlive the set.
  explicit TableSet(PageStore& handle, const index::ComposeType& registry = index::Compose());
  TableSet(const TableSet&) = delete;
  TableSet& operator=(const TableSet&) = delete;

  // Drops the loaded tables and loads every live table of the directory chain
  // that begins at `pageID` (TablePage::Init, whose errors it returns), each with
  // its index catalog, in directory order. Loading stops at the first damage,
  // keeping the tables before it: a directory error, or an index catalog that
  // cannot be loaded (IndexMetaPage::Init's error) or does not fit its table
  // (ErrCorrupt: an index over a column the table lacks, a primary index over a
  // column not 8 bytes wide, or rows counted in TotalRows with no live primary or
  // time index to hold them), behind "table directory page P: record at O: ".
  Status Init(uint32_t pageID);

  // Saves an empty directory page under `pageID` (TablePage::InitHeader).
  Result<std::unique_ptr<PageBuf>> InitHeader(uint32_t pageID);

  // Creates a table named `name` with the columns `fields` (TablePage::Create)
  // and returns it, loaded with its empty index catalog; the set owns it. The new
  // table has no write callback and no gate. Fails, changing nothing, with
  // ErrTableExists when a live table has the name, and otherwise with the
  // directory's errors; when the new catalog page cannot be read back, with that
  // error (the record stays in the directory).
  Result<Table*> Create(std::string_view name, const std::vector<FieldInfo>& fields);

  // The first live table whose stored name (up to its first zero byte, or all 24
  // bytes) equals `name`; nullptr when there is none.
  Table* Find(std::string_view name) const;

  // The loaded tables, in directory order.
  const std::vector<std::unique_ptr<Table>>& Tables() const { return tables_; }

  // After an undo put the directory's and the tables' pages back as they were when
  // the set held `keep` tables: detaches the tables made since (Table::Detach; they
  // stay allocated, are no longer found, and refuse every operation), reads the
  // directory again and gives each remaining table its record and its entry of
  // `counts` (Table::Reload). Fails when the directory no longer lists those tables
  // in that order, or with a load's error.
  Status Restore(size_t keep, std::span<const Table::SavedCounts> counts);

 private:
  // A table of `record` with its index catalog loaded.
  Result<std::unique_ptr<Table>> open(TableRecord record) const;

  PageStore& handle_;
  const index::ComposeType& registry_;
  TablePage directory_;
  std::vector<std::unique_ptr<Table>> tables_;
  // Tables an undo detached; kept so that pointers to them stay valid.
  std::vector<std::unique_ptr<Table>> detached_;
  uint32_t firstPage_ = 0;  // the directory's first page, as Init was given it
};

}  // namespace quor::core
