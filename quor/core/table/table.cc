/*
 * Builds a table from its directory record and, after an undo, replaces that state in place while
 * keeping the gate, write callback and unique index names.
 */
#include "quor/core/table/table.h"

#include <utility>

namespace quor::core {

Table::Table(TableRecord record, PageStore& handle, const index::ComposeType& registry)
    : info_(record.Info),
      codec_(std::move(record.TableSchema)),
      handle_(handle),
      indexes_(handle_, registry),
      place_(record.Place) {}

Status Table::Reload(TableRecord record, SavedCounts counts) {
  info_ = record.Info;
  // The record read back from the pages may lack unsaved inserts, so the saved count wins.
  info_.TotalRows = counts.TotalRows;
  counts_unsaved_ = counts.Unsaved;
  codec_ = RowCodec(std::move(record.TableSchema));
  place_ = record.Place;
  maxKey_.reset();
  return indexes_.Init(info_.FirstIndexID);
}

Error Table::detachedError() const {
  return Error::Format(
      "table %s: it was created by changes that were rolled back, and no longer exists",
      BytesToString(info_.Name).c_str());
}

}  // namespace quor::core
