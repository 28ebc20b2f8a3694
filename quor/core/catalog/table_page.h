// TablePage: the table directory. It lists every table of the database in a chain
// of directory pages (page type TableIndex) linked through the NextPage field of
// their common header; the header page names the first one. Each directory page
// holds, behind its 20-byte header, a run of table records: an 80-byte TableInfo
// followed by the table's first schema block of FieldAllocateSize bytes. UseSize
// covers exactly the records, so a new record goes at UseSize of the last page.
//
// The in-memory TablePage loads the record of every live table when the database
// opens (Init) and writes the records of new tables (Create). It hands the records
// out (table_record.h) and keeps none of them: the tables built from them
// (quor/core/table/table_set.h) own the live state and decide which names are
// taken.
//
// Reading trusts nothing: a directory page must have Type TableIndex and a UseSize
// inside the page, every record must lie inside UseSize with a block size of at
// least 256, every record and schema must be one a writer could have stored
// (catalog_check.h), and the chain walk stops when it meets a page a second time.
// All such damage is reported as ErrCorrupt (or ErrSchemaCorrupt, which is of it).
//
// Not thread-safe: the database serialises every call.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/catalog/table_info.h"
#include "quor/core/catalog/table_record.h"
#include "quor/core/page/layout.h"
#include "quor/core/page/page_store.h"
#include "quor/core/types/field_type.h"

namespace quor::core {

// Where the first table record of a directory page begins.
inline constexpr uint32_t TableRecordStart = PageHdrSize;
// Columns a new table may have.
inline constexpr size_t MaxTableFieldCount = 254;
// The largest schema block a new table may have: its record and block must fit an
// empty directory page.
inline constexpr uint32_t MaxCreatableFieldAllocateSize =
    PageSize - TableRecordStart - TableInfoSize;
static_assert(MaxCreatableFieldAllocateSize == 16284);

class TablePage {
 public:
  // An empty directory without pages; Init loads one.
  explicit TablePage(PageStore& handle);
  TablePage(const TablePage&) = delete;
  TablePage& operator=(const TablePage&) = delete;

  // Replaces `records` with the record of every table of the chain that begins at
  // `pageID` (0: a directory without pages), in chain order and, within a page, in
  // record order. Dropped tables (Flag bit 7) are passed over. Loading stops at the
  // first damage, keeping the records loaded before it, and returns an error naming
  // the page and the field: a page that cannot be read (that read error) or is not
  // a well-formed directory page, a chain that returns to a page, a record that
  // does not fit its page or that no writer stores (CheckTableFlag, and for a live
  // table CheckTableRecord), all ErrCorrupt; a table whose schema blocks cannot be
  // read (that read error) or hold no well-formed schema (ErrSchemaCorrupt, also
  // from CheckStoredSchema). LastPageID() becomes the last page the walk reached.
  Status Init(uint32_t pageID, std::vector<TableRecord>* records);

  // Saves an empty directory page (Type TableIndex, PageID `pageID`, UseSize 20)
  // through the handle and returns its image, owned by the caller. Fails only when
  // the save fails.
  Result<std::unique_ptr<PageBuf>> InitHeader(uint32_t pageID);

  // Writes the record of a new table named `name` with the columns `fields`
  // (schema version 1 lists them all) and returns it. Takes, in this order, a new
  // directory page when the last one has no room (or there is none), a data page,
  // a heap page and the table's index catalog page, which it saves empty: the new
  // table has no indexes. Whether a live table has the name already is the
  // caller's question (TableSet refuses it with ErrTableExists). Fails, changing
  // nothing, with:
  //   ErrTableNameTooLong       the name is longer than 24 bytes;
  //   ErrInvalidName            the name, or a column's, has a zero byte before
  //                             another byte;
  //   ErrInvalidFieldCount      no columns, or more than 254;
  //   ErrFieldAllocateTooLarge  the schema block (twice the schema bytes of the
  //                             columns, at least 256) would not fit an empty
  //                             directory page behind its record;
  //   ErrUnknownFieldType       a column's type is not a type code 1 to 10;
  //   ErrFieldExists            two columns have the same name (compared up to the
  //                             first zero byte);
  //   ErrSchemaLimit            a column name is longer than 255 bytes;
  //   ErrRowTooLarge            a row of these columns would not fit a data page;
  //   the error of reading the last directory page, or of a page that is not a
  //   well-formed directory page.
  Result<TableRecord> Create(std::string_view name, const std::vector<FieldInfo>& fields);

  // The first directory page; 0 while there is none.
  uint32_t PageID() const { return first_page_id_; }
  // The last page of the directory chain, where new records go.
  uint32_t LastPageID() const { return last_page_id_; }

 private:
  using PagePtr = std::unique_ptr<PageBuf>;

  // Reads directory page `pageID` into a fresh buffer; fails, naming the page and
  // the field, when it cannot be read or is not a well-formed directory page.
  Result<PagePtr> readDirectoryPage(uint32_t pageID) const;
  // Appends the records of the live tables of one well-formed directory page.
  Status loadRecords(uint32_t pageID, const PageBuf& page, std::vector<TableRecord>& records);
  // The page and offset where a record with a block of `blockSize` bytes goes,
  // adding a directory page when the last one has no room.
  Result<std::pair<PagePtr, uint32_t>> pageForNewRecord(uint32_t blockSize);
  // Takes the data, heap and catalog pages of a new table and saves the first two.
  Status allocateTablePages(TableInfo& info);

  PageStore& handle_;
  uint32_t first_page_id_ = 0;
  uint32_t last_page_id_ = 0;
};

}  // namespace quor::core
