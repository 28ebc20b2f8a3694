// The row operations of a table: inserting a row through the index catalog,
// fetching a row through a named index, and the next automatic key. Each runs as
// one public operation of the database (through the table's gate).
#include <cinttypes>
#include <cstdint>
#include <string>
#include <utility>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/catalog/table_record.h"
#include "quor/core/index/btree/primary.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/index/stored_row.h"
#include "quor/core/table/table.h"

namespace quor::core {

// Only the first field is checked. Indexes that do not store rows pass, and so does an empty field
// list, whose error is left to other code.
Status Table::checkPrimaryKeyFields(uint8_t type, std::span<const uint8_t> fields) const {
  if (!IndexTypeStoresRows(type) || fields.empty()) return OkStatus();
  // Rows are found again by the 8 bytes of their first column (a time index reads
  // a row's time there), which must therefore be the key itself.
  const std::vector<uint8_t> active = codec_.ActiveIndices();
  // Lists the live columns by their position in Columns. With column 0 dropped its front is 1, so
  // a primary index on column 0 is refused.
  const std::vector<FieldInfo>& columns = codec_.Columns();
  const bool first = !active.empty() && active.front() == fields.front();
  // The bound is tested before the column is read, as the field number comes from the caller.
  if (first && fields.front() < columns.size() &&
      getFieldSize(columns[fields.front()].FieldType) == StoredRowKeySize) {
    return OkStatus();
  }
  return Error::Wrapf(ErrPrimaryKeyField, "column %u: ", unsigned{fields.front()});
}

Result<uint64_t> Table::InsertRow(const std::vector<FieldValue>& values) {
  auto scope = BeginWrite();
  if (!scope.ok()) return scope.error();
  // The body is a lambda called on the spot, so that every early return still passes through
  // scope->Done.
  return scope->Done([&]() -> Result<uint64_t> {
    if (!indexes_.HasRowStoringIndex()) {
      return Error::Wrapf(ErrNoPrimaryIndex,
                          "insert into table %s: ", BytesToString(info_.Name).c_str());
    }
    Result<util::Bytes> row = codec_.serializeRow(values);
    if (!row.ok()) return row.error();
    return storeRow(*row);
  }());
}

Result<uint64_t> Table::InsertStoredRow(std::span<const uint8_t> row) {
  auto scope = BeginWrite();
  if (!scope.ok()) return scope.error();
  return scope->Done([&]() -> Result<uint64_t> {
    if (!indexes_.HasRowStoringIndex()) {
      return Error::Wrapf(ErrNoPrimaryIndex,
                          "insert into table %s: ", BytesToString(info_.Name).c_str());
    }
    Status sound = codec_.CheckRow(row);
    // Evaluated only once CheckRow has passed, because an empty row has no first byte. A sound row
    // of an older version is refused too: storeRow hands the row on as one of the active version.
    if (sound.ok() && row[0] != codec_.ActiveVersion()) {
      sound = Error::Wrapf(ErrCorrupt, "row of schema version %u, not the active version %u: ",
                           unsigned{row[0]}, unsigned{codec_.ActiveVersion()});
    }
    if (!sound.ok()) {
      return Error::Wrapf(sound.error(),
                          "insert into table %s: ", BytesToString(info_.Name).c_str());
    }
    return storeRow(row);
  }());
}

// The order matters: size and unique keys are checked before the indexes write, so those refusals
// leave the pages alone, and the count rises only once the row is in. Returns the row's number.
Result<uint64_t> Table::storeRow(std::span<const uint8_t> row) {
  // Provisional until TotalRows is set below; a failed insert leaves the number to the next row.
  const uint64_t key = info_.TotalRows + 1;
  QUOR_RETURN_IF_ERROR(index::CheckStoredRowSize(row.size()));
  Status unique = checkUniqueKeys(row);
  if (!unique.ok()) {
    return Error::Wrapf(unique.error(),
                        "insert into table %s: ", BytesToString(info_.Name).c_str());
  }
  std::optional<uint64_t> pk;  // the row's key in the primary index, if the table has one
  Status inserted = indexes_.InsertRow(codec_.Columns(), key, row, codec_.ActiveVersion(),
                                       codec_.Versions(), &pk);
  if (!inserted.ok()) {
    // The indexes before the failing one keep the row: look the largest key up again.
    maxKey_.reset();
    return inserted.error();
  }
  // The outer optional is empty until the largest key has been looked up, the inner one while the
  // tree has no rows. Only a known value is raised: 9 stays 9 after key 4 and becomes 12 after key
  // 12. An unknown one must stay unknown, or this single key would pass for the largest.
  if (maxKey_ && pk && (!*maxKey_ || **maxKey_ < *pk)) *maxKey_ = *pk;
  info_.TotalRows = key;
  // With deferred counts the row's number exists only in memory until SaveRowCount writes it.
  if (defer_counts_) {
    counts_unsaved_ = true;
    if (on_write_) on_write_();
    return key;
  }
  // The row is already stored, so a failed save is reported but neither lowers the count nor skips
  // the callback. Otherwise the next row would get the same number.
  Status saved = saveTableInfo(handle_, place_, info_);
  if (on_write_) on_write_();
  if (!saved.ok()) {
    return Error::Wrapf(saved.error(),
                        "insert into table %s: row %" PRIu64
                        " is stored, but the table's row count could not be saved: ",
                        BytesToString(info_.Name).c_str(), key);
  }
  return key;
}

Status Table::SaveRowCount() {
  if (!counts_unsaved_) return OkStatus();
  Status saved = saveTableInfo(handle_, place_, info_);
  if (!saved.ok()) {
    return Error::Wrapf(saved.error(), "table %s: row count %" PRIu64 ": ",
                        BytesToString(info_.Name).c_str(), info_.TotalRows);
  }
  // Cleared only after a successful save, so a failed call can be repeated.
  counts_unsaved_ = false;
  return OkStatus();
}

// Looks the largest key up in the primary tree once and then relies on storeRow to raise it. It
// reserves nothing: two calls without an insert between them give the same key.
Result<uint64_t> Table::NextKey() {
  auto scope = BeginOperation();
  if (!scope.ok()) return scope.error();
  if (!maxKey_) {
    const IndexMeta* primary = nullptr;
    for (const IndexMeta& m : indexes_.metas()) {
      if (m.IndexType == IndexTypePrimary) {
        primary = &m;
        break;
      }
    }
    // A table whose rows are stored elsewhere numbers them.
    if (primary == nullptr) return info_.TotalRows + 1;
    Result<std::optional<uint64_t>> largest = index::BTreePKMaxKey(primary->EntryPage, handle_);
    if (!largest.ok()) {
      return Error::Wrapf(largest.error(),
                          "next key of table %s: index %s: ", BytesToString(info_.Name).c_str(),
                          primary->Name().c_str());
    }
    // An empty tree is remembered as well, as a set outer and an empty inner optional, which gives
    // key 1.
    maxKey_ = *largest;
  }
  if (!*maxKey_) return uint64_t{1};
  // Tested before adding, since the sum would wrap to 0.
  if (**maxKey_ == UINT64_MAX) {
    return Error::Wrapf(ErrNoKeyLeft, "next key of table %s: ", BytesToString(info_.Name).c_str());
  }
  return **maxKey_ + 1;
}

// The result is the 8-byte key followed by the row bytes, checked against the row's schema. A miss
// returns plain ErrFieldNotFound, without the table's name.
Result<util::Bytes> Table::SearchStoredRow(std::string_view name, std::span<const uint8_t> key) {
  auto scope = BeginOperation();
  if (!scope.ok()) return scope.error();
  Result<std::optional<util::Bytes>> stored = indexes_.SearchByIndex(name, key, codec_.Columns());
  if (!stored.ok()) {
    return Error::Wrapf(stored.error(), "search table %s: ", BytesToString(info_.Name).c_str());
  }
  if (!*stored) return ErrFieldNotFound;
  const std::string table = BytesToString(info_.Name);
  // Must come before subspan and LoadBE64, both of which need the full key to be present.
  if ((*stored)->size() < StoredRowKeySize) {
    return Error::Wrapf(ErrCorrupt,
                        "search table %s: index %s: a stored row of %zu bytes: ", table.c_str(),
                        std::string(name).c_str(), (*stored)->size());
  }
  Status sound = codec_.CheckRow(std::span<const uint8_t>(**stored).subspan(StoredRowKeySize));
  if (!sound.ok()) {
    return Error::Wrapf(sound.error(), "search table %s: index %s: row of key %" PRIu64 ": ",
                        table.c_str(), std::string(name).c_str(),
                        util::LoadBE64((*stored)->data()));
  }
  return std::move(**stored);
}

Result<Row> Table::SearchByIndex(std::string_view name, std::span<const uint8_t> key) {
  Result<util::Bytes> stored = SearchStoredRow(name, key);
  if (!stored.ok()) return stored.error();
  // Checked by SearchStoredRow: decoding cannot fail.
  return codec_.deserializeRow(std::span<const uint8_t>(*stored).subspan(StoredRowKeySize));
}

}  // namespace quor::core
