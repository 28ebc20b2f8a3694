/*
 * Loads and extends the chain of table directory pages, where each record is followed by its
 * table's first schema block. Init walks the chain, collects the tables not marked dropped and
 * remembers the first and last page. Create relies on those two page numbers, so Init has to run
 * before it; it validates the request, finds room at the end of the chain, allocates the table's
 * own pages and then saves the directory page.
 */
#include "quor/core/catalog/table_page.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <unordered_set>
#include <utility>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/catalog/catalog_check.h"
#include "quor/core/catalog/index_meta_page.h"
#include "quor/core/catalog/row_size.h"
#include "quor/core/catalog/schema_blocks.h"
#include "quor/core/catalog/schema_bytes.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/index/stored_row.h"

namespace quor::core {
namespace {

// Schema block size of a new table: twice the bytes its columns take in the schema
// (1 + each name's length + 2), at least MinFieldAllocateSize.
size_t creationBlockSize(const std::vector<FieldInfo>& fields) {
  // Columns id and name give 1 + 4 + 6 = 11, doubled 22, so the minimum of 256 applies; the
  // doubled size takes over once the sum exceeds 128.
  size_t real = 1;
  for (const FieldInfo& f : fields) real += f.FieldName.size() + 2;
  return std::max<size_t>(2 * real, MinFieldAllocateSize);
}

// Checks the columns of a new table: every type a column type of the registry
// (ErrUnknownFieldType), every name zero-filled (ErrInvalidName), no name (up to
// its first zero byte) twice (ErrFieldExists).
Status checkColumns(const std::vector<FieldInfo>& fields) {
  // Columns are checked in order and the first failure is returned; within one column a bad name
  // is reported before an unknown type, and that before a duplicate.
  std::unordered_set<std::string> seen;
  for (const FieldInfo& f : fields) {
    QUOR_RETURN_IF_ERROR(CheckNewName(f.FieldName, "column"));
    std::string name = BytesToString(f.FieldName);
    if (LookupType(f.FieldType) == nullptr) {
      return Error::Wrapf(ErrUnknownFieldType, "column %s: type code 0x%02x: ", name.c_str(),
                          f.FieldType);
    }
    if (!seen.insert(name).second) {
      return Error::Wrapf(ErrFieldExists, "column %s is named twice: ", name.c_str());
    }
  }
  return OkStatus();
}

// Saves an empty page of `type` under a newly allocated page number.
Result<uint32_t> saveNewEmptyPage(PageStore& handle, uint8_t type) {
  Result<uint32_t> id = handle.AllocatePage();
  if (!id.ok()) return id.error();
  QUOR_RETURN_IF_ERROR(handle.SavePage(*id, *NewPageImage(type, *id, PageHdrSize)));
  return id;
}

// A new table's record: its name, columns and schema block size; every page link
// is set later.
TableInfo newTableInfo(std::string_view name, const std::vector<FieldInfo>& fields,
                       uint16_t blockSize) {
  // Flag stays 0, so the table counts as live. The name must have at most TableNameSize bytes or
  // the copy would run past the array; a shorter one keeps the zeros behind it.
  TableInfo info;
  std::copy(name.begin(), name.end(), info.Name.begin());
  info.FieldCount = static_cast<uint8_t>(fields.size());
  info.ActiveFieldCount = static_cast<uint8_t>(fields.size());
  info.RowSize = CalcRowSize(fields);
  info.FieldAllocateSize = blockSize;
  return info;
}

}  // namespace

TablePage::TablePage(PageStore& handle) : handle_(handle) {}

Result<TablePage::PagePtr> TablePage::readDirectoryPage(uint32_t pageID) const {
  auto page = std::make_unique<PageBuf>();
  Status read = handle_.ReadPage(pageID, *page);
  if (!read.ok()) return Error::Wrapf(read.error(), "table directory page %u: ", pageID);
  if (PageTypeOf(*page) != TableIndex) {
    return Error::Wrapf(ErrCorrupt,
                        "table directory page %u: Type %u is not a table directory page: ", pageID,
                        unsigned{PageTypeOf(*page)});
  }
  // loadRecords takes UseSize as its bound for offsets into the page, so a value past the page end
  // must be refused here.
  uint32_t useSize = UseSizeOf(*page);
  if (useSize < TableRecordStart || useSize > PageSize) {
    return Error::Wrapf(
        ErrCorrupt, "table directory page %u: UseSize %u lies outside the page: ", pageID, useSize);
  }
  return page;
}

// For NoPage the loop does not run: the result is success with no records, and pageForNewRecord
// later starts the chain. After an error, records may still hold the tables of earlier pages.
Status TablePage::Init(uint32_t pageID, std::vector<TableRecord>* records) {
  records->clear();
  first_page_id_ = pageID;
  last_page_id_ = NoPage;
  std::unordered_set<uint32_t> visited;
  for (uint32_t pid = pageID; pid != NoPage;) {
    // A chain 5, 7, 5 would loop forever. last_page_id_ still names the page before, so the error
    // reads page 7, NextPage 5.
    if (!visited.insert(pid).second) {
      return Error::Wrapf(ErrCorrupt,
                          "table directory page %u: NextPage %u returns to a page of the chain: ",
                          last_page_id_, pid);
    }
    last_page_id_ = pid;
    Result<PagePtr> page = readDirectoryPage(pid);
    if (!page.ok()) return page.error();
    QUOR_RETURN_IF_ERROR(loadRecords(pid, **page, *records));
    pid = NextPageOf(**page);
  }
  return OkStatus();
}

Status TablePage::loadRecords(uint32_t pageID, const PageBuf& page,
                              std::vector<TableRecord>& records) {
  const uint32_t useSize = UseSizeOf(page);
  for (uint32_t offset = TableRecordStart; offset < useSize;) {
    if (offset + TableInfoSize > useSize) {
      return Error::Wrapf(
          ErrCorrupt, "table directory page %u: UseSize %u ends inside the record at %u: ", pageID,
          useSize, offset);
    }
    Result<TableInfo> info = TableInfo::Read(page, offset);
    if (!info.ok()) return info.error();
    const uint32_t blockSize = info->FieldAllocateSize;
    // Checked for dropped tables too, because the block size is needed to step over them. A block
    // of 256 bytes puts the next record 336 bytes further on.
    if (blockSize < MinFieldAllocateSize || offset + TableInfoSize + blockSize > useSize) {
      return Error::Wrapf(
          ErrCorrupt,
          "table directory page %u: record at %u: FieldAllocateSize %u does not fit UseSize %u: ",
          pageID, offset, blockSize, useSize);
    }
    auto damaged = [&](const Error& err) {
      return Error::Wrapf(err, "table directory page %u: record at %u: ", pageID, offset);
    };
    Status flag = CheckTableFlag(*info);
    if (!flag.ok()) return damaged(flag.error());
    // The schema of a dropped table is not read, so damage in it does not stop the other tables
    // from loading.
    if (!IsHighBitSet(info->Flag)) {
      Result<Schema> schema = readSchema(handle_, pageID, offset + TableInfoSize, blockSize);
      if (!schema.ok()) return damaged(schema.error());
      Status valid = CheckStoredSchema(*schema);
      // The record is compared with the schema only once the schema itself has passed.
      if (valid.ok()) valid = CheckTableRecord(*info, *schema);
      if (!valid.ok()) return damaged(valid.error());
      records.push_back(TableRecord{*info, std::move(*schema), RecordPlace{pageID, offset}});
    }
    offset += TableInfoSize + blockSize;
  }
  return OkStatus();
}

// Returns the saved image so that the caller can go on filling it without reading the page back.
Result<std::unique_ptr<PageBuf>> TablePage::InitHeader(uint32_t pageID) {
  PagePtr page = NewPageImage(TableIndex, pageID, PageHdrSize);
  QUOR_RETURN_IF_ERROR(handle_.SavePage(pageID, *page));
  return page;
}

// Returns the image of the page to append to and the offset for the record. On success
// last_page_id_ names that page, which Create needs for saving it. The caller must have limited
// blockSize to what an empty page can take, as a fresh second page is not measured again.
Result<std::pair<TablePage::PagePtr, uint32_t>> TablePage::pageForNewRecord(uint32_t blockSize) {
  PagePtr last;
  if (first_page_id_ == NoPage) {
    Result<uint32_t> first = handle_.AllocatePage();
    if (!first.ok()) return first.error();
    Result<PagePtr> made = InitHeader(*first);
    if (!made.ok()) return made.error();
    last = std::move(*made);
    first_page_id_ = last_page_id_ = *first;
  } else {
    Result<PagePtr> read = readDirectoryPage(last_page_id_);
    if (!read.ok()) return read.error();
    last = std::move(*read);
  }
  const uint32_t useSize = UseSizeOf(*last);
  if (useSize + TableInfoSize + blockSize <= PageSize) {
    return std::make_pair(std::move(last), useSize);
  }
  Result<uint32_t> next = handle_.AllocatePage();
  if (!next.ok()) return next.error();
  Result<PagePtr> made = InitHeader(*next);
  if (!made.ok()) return made.error();
  // The new page is saved before the old one links to it; in the other order a failed save could
  // leave the chain pointing at a page without a header.
  SetNextPage(*last, *next);
  QUOR_RETURN_IF_ERROR(handle_.SavePage(last_page_id_, *last));
  last_page_id_ = *next;
  return std::make_pair(std::move(*made), TableRecordStart);
}

Status TablePage::allocateTablePages(TableInfo& info) {
  Result<uint32_t> data = saveNewEmptyPage(handle_, DataIndex);
  if (!data.ok()) return data.error();
  info.FirstData = info.LastData = *data;
  Result<uint32_t> heap = saveNewEmptyPage(handle_, HeapIndex);
  if (!heap.ok()) return heap.error();
  info.FirstHeap = info.LastHeap = *heap;
  Result<uint32_t> catalog = handle_.AllocatePage();
  if (!catalog.ok()) return catalog.error();
  // This page only gets its number here; Create has its header written at the end.
  info.FirstIndexID = info.LastIndexID = *catalog;
  return OkStatus();
}

Result<TableRecord> TablePage::Create(std::string_view name, const std::vector<FieldInfo>& fields) {
  // The checks up to the row size come before any page is allocated, so a refused request changes
  // nothing in the store.
  if (name.size() > TableNameSize) return ErrTableNameTooLong;
  QUOR_RETURN_IF_ERROR(CheckNewName(util::ToBytes(name), "table"));
  if (fields.empty() || fields.size() > MaxTableFieldCount) return ErrInvalidFieldCount;
  const size_t blockSize = creationBlockSize(fields);
  // Limits the size before it is narrowed to 16 bits for the record.
  if (blockSize > MaxCreatableFieldAllocateSize) return ErrFieldAllocateTooLarge;
  QUOR_RETURN_IF_ERROR(checkColumns(fields));
  Schema schema = InitialSchema(fields);
  Result<util::Bytes> schemaBytes = serializeSchema(schema);
  if (!schemaBytes.ok()) return schemaBytes.error();
  QUOR_RETURN_IF_ERROR(
      index::CheckStoredRowSize(rowDataSizeOf(schema.Field, schema.versions.front())));
  // Twice the column bytes always leaves room for the version list in the first block.
  assert(schemaBytes->size() + RtFieldOffset::Size <= blockSize);

  // The page is changed in memory only; the record reaches the store with the SavePage call below.
  auto target = pageForNewRecord(static_cast<uint32_t>(blockSize));
  if (!target.ok()) return target.error();
  auto& [page, offset] = *target;
  TableInfo info = newTableInfo(name, fields, static_cast<uint16_t>(blockSize));
  QUOR_RETURN_IF_ERROR(allocateTablePages(info));

  const uint32_t recordEnd = offset + TableInfoSize + static_cast<uint32_t>(blockSize);
  // Write clears just its own 80 bytes, so the schema block has to be cleared here; what the
  // schema bytes do not fill stays zero.
  std::fill(page->begin() + offset, page->begin() + recordEnd, uint8_t{0});
  QUOR_RETURN_IF_ERROR(info.Write(*page, offset));
  std::copy(schemaBytes->begin(), schemaBytes->end(), page->begin() + offset + TableInfoSize);
  // UseSize is what makes loadRecords see the record; it is saved in the same page image as the
  // record and schema it covers.
  SetUseSize(*page, recordEnd);
  QUOR_RETURN_IF_ERROR(handle_.SavePage(last_page_id_, *page));

  Result<PagePtr> catalog = IndexMetaPage(handle_).InitHeader(info.FirstIndexID);
  if (!catalog.ok()) return catalog.error();
  return TableRecord{info, std::move(schema), RecordPlace{last_page_id_, offset}};
}

}  // namespace quor::core
