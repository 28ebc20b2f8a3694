/*
 * Keeps a table's index records both in metas_ and on a linked chain of catalog pages, and uses
 * them to send row inserts and lookups to the handler of each index kind. Init fills the list from
 * the chain. Adding or dropping a record saves the page first, then updates the list and calls
 * metasChanged, which resets the state derived from the list. InsertRow collects the keys of the
 * row before it touches an index, then runs the handlers in catalog order. A search through an
 * index that holds no rows yields a primary key, which ResolveByPK turns into the row.
 */
#include "quor/core/catalog/index_meta_page.h"

#include <algorithm>
#include <cinttypes>
#include <unordered_set>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/catalog/catalog_check.h"
#include "quor/core/index/btree/primary.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/index/stored_row.h"
#include "quor/core/index/time_handler.h"

namespace quor::core {
namespace {

// The lower bound is tested first, so the unsigned subtraction cannot wrap. For example, 140
// passes as two records (120 bytes after the header), while 150 fails because 130 leaves a
// remainder of 10.
bool wellFormedUseSize(uint32_t useSize) {
  return useSize >= IndexMetaHdrSize && useSize <= PageSize &&
         (useSize - IndexMetaHdrSize) % IndexMeta::Size == 0;
}

// The record slot at `off` of a catalog page.
std::span<uint8_t> recordAt(PageBuf& page, uint32_t off) {
  return std::span<uint8_t>(page).subspan(off, IndexMeta::Size);
}

// Calls fn(offset) for each record slot below the page's UseSize until it returns
// false. The page must be well-formed.
template <class Fn>
void forEachRecordOffset(const PageBuf& page, Fn&& fn) {
  const uint32_t useSize = UseSizeOf(page);
  // With UseSize 140 this visits offsets 20 and 80, then stops at 140 because 200 is past the used
  // part.
  for (uint32_t off = IndexMetaHdrSize; off + IndexMeta::Size <= useSize; off += IndexMeta::Size) {
    if (!fn(off)) return;
  }
}

}  // namespace

IndexMetaPage::IndexMetaPage(PageStore& handle, const index::ComposeType& registry)
    : handle_(&handle), registry_(&registry) {
  hdr_.Type = IndexMetaIndex;
}

// The header checks must come before any record is touched: forEachRecordOffset and recordAt take
// their bounds from UseSize and rely on it to stay inside the page.
Result<IndexMetaPage::PagePtr> IndexMetaPage::readCatalogPage(uint32_t pid) const {
  auto page = std::make_unique<PageBuf>();
  QUOR_RETURN_IF_ERROR(handle_->ReadPage(pid, *page));
  if (PageTypeOf(*page) != IndexMetaIndex) {
    return Error::Wrapf(ErrCorrupt,
                        "index catalog page %u: Type %u is not an index catalog page: ", pid,
                        unsigned{PageTypeOf(*page)});
  }
  if (!wellFormedUseSize(UseSizeOf(*page))) {
    return Error::Wrapf(ErrCorrupt,
                        "index catalog page %u: UseSize %u does not fit the page: ", pid,
                        UseSizeOf(*page));
  }
  return page;
}

// The name check searches metas_, which during Init holds just the live records that come earlier
// in the chain. Init must therefore append each record before it checks the next one. A deleted
// record may repeat a name, since dropping an index frees its name for reuse.
std::optional<Error> IndexMetaPage::checkLoadedRecord(uint32_t pid, uint32_t off,
                                                      std::span<const uint8_t> rec) const {
  // Slots count from 0: offset 140 gives (140 - 20) / 60 = 2.
  const uint32_t slot = (off - IndexMetaHdrSize) / IndexMeta::Size;
  Status valid = CheckIndexRecord(rec);
  if (!valid.ok()) {
    return Error::Wrapf(valid.error(), "index catalog page %u: record %u (offset %u): ", pid, slot,
                        off);
  }
  const IndexMeta m = IndexMeta::Read(rec);
  // Index creation refuses a name a live index has.
  if (!m.IsDeleted() && findIndexMetaByName(m.Name())) {
    return Error::Wrapf(ErrCorrupt,
                        "index catalog page %u: record %u (offset %u): a live index named %s "
                        "comes before it: ",
                        pid, slot, off, m.Name().c_str());
  }
  return std::nullopt;
}

// The page number is noted before the page is read, so a chain 5, 7, 5 fails at the second 5
// instead of running forever. A catalog without pages succeeds with no visit. The visitor may
// modify the buffer, but the change reaches the store only if the visitor saves it.
Status IndexMetaPage::walkChain(const std::function<bool(uint32_t, PageBuf&)>& visit) const {
  std::unordered_set<uint32_t> visited;
  for (uint32_t pid = hdr_.PageID; pid != NoPage;) {
    if (!visited.insert(pid).second) {
      return Error::Wrapf(ErrCorrupt, "index catalog chain returns to page %u: ", pid);
    }
    Result<PagePtr> page = readCatalogPage(pid);
    if (!page.ok()) return page.error();
    if (!visit(pid, **page)) return OkStatus();
    pid = NextPageOf(**page);
  }
  return OkStatus();
}

Status IndexMetaPage::Init(uint32_t pageID) {
  metas_.clear();
  hdr_ = PageHdr{};
  hdr_.Type = IndexMetaIndex;
  hdr_.PageID = pageID;
  lastPageID_ = pageID;
  std::optional<Error> damage;
  Status walked = walkChain([&](uint32_t pid, PageBuf& page) {
    // Overwritten at each page, so after a full walk it names the tail, where pageForNewRecord
    // continues.
    lastPageID_ = pid;
    forEachRecordOffset(page, [&](uint32_t off) {
      damage = checkLoadedRecord(pid, off, recordAt(page, off));
      if (damage) return false;
      IndexMeta m = IndexMeta::Read(recordAt(page, off));
      if (!m.IsDeleted()) metas_.push_back(m);
      return true;
    });
    return !damage;
  });
  // A visitor can only say stop, and walkChain reports a stopped walk as success. The damage found
  // inside is therefore carried out in its own variable and turned into the result here.
  if (walked.ok() && damage) walked = *damage;
  if (!walked.ok()) metas_.clear();
  metasChanged();
  return walked;
}

Result<std::unique_ptr<PageBuf>> IndexMetaPage::InitHeader(uint32_t pageID) {
  std::unique_ptr<PageBuf> page = NewPageImage(IndexMetaIndex, pageID, IndexMetaHdrSize);
  QUOR_RETURN_IF_ERROR(handle_->SavePage(pageID, *page));
  return page;
}

// Returns an image that does not hold the new record yet; the caller fills the slot, raises
// UseSize and saves the page under lastPageID_, which by then names the returned page in every
// successful case.
Result<std::pair<IndexMetaPage::PagePtr, uint32_t>> IndexMetaPage::pageForNewRecord() {
  PagePtr last;
  if (hdr_.PageID == NoPage) {
    const uint32_t first = handle_->NewPage();
    auto made = InitHeader(first);
    if (!made.ok()) return made.error();
    last = std::move(*made);
    hdr_.PageID = first;
    lastPageID_ = first;
  } else {
    auto read = readCatalogPage(lastPageID_);
    if (!read.ok()) return read.error();
    last = std::move(*read);
  }
  const uint32_t useSize = UseSizeOf(*last);
  // A page with 271 records has UseSize 16280 and takes one more, ending at 16340. With 272
  // records, 16340 + 60 = 16400 exceeds the 16384 bytes of a page, so a new page is needed.
  if (useSize + IndexMeta::Size <= PageSize) return std::make_pair(std::move(last), useSize);

  const uint32_t next = handle_->NewPage();
  auto made = InitHeader(next);
  if (!made.ok()) return made.error();
  // The new page is already saved as an empty catalog page when the old tail is linked to it. In
  // the other order, a failed save could leave the chain pointing to a page that was never
  // written.
  SetNextPage(*last, next);
  QUOR_RETURN_IF_ERROR(handle_->SavePage(lastPageID_, *last));
  lastPageID_ = next;
  return std::make_pair(std::move(*made), IndexMetaHdrSize);
}

// The two size checks also protect the copies below, which write into fixed arrays of 24 and 16
// bytes, and make the cast of the field count lossless. EntryPage and Flag keep their zero
// defaults, which mark a live, empty index.
Result<IndexMeta> IndexMetaPage::newIndexRecord(std::string_view indexName, uint8_t itype,
                                                std::span<const uint8_t> fieldIDs) const {
  if (fieldIDs.empty() || fieldIDs.size() > IndexMeta::MaxFields) return ErrIndexFieldCount;
  if (indexName.size() > IndexMeta::IndexNameSize) return ErrIndexNameTooLong;
  QUOR_RETURN_IF_ERROR(CheckNewName(util::ToBytes(indexName), "index"));
  if (!IsIndexKind(itype)) {
    return Error::Wrapf(ErrUnknownIndexType,
                        "index %s: type code %u: ", std::string(indexName).c_str(),
                        unsigned{itype});
  }
  if (findIndexMetaByName(indexName)) return ErrIndexExists;

  IndexMeta m;
  std::copy(indexName.begin(), indexName.end(), m.IndexName.begin());
  m.IndexType = itype;
  m.FieldCnt = static_cast<uint8_t>(fieldIDs.size());
  std::copy(fieldIDs.begin(), fieldIDs.end(), m.FieldIDs.begin());
  return m;
}

// The name is checked again because an index may be filled between newIndexRecord and this call,
// and another index could have taken the name in the meantime.
Result<IndexMeta> IndexMetaPage::addIndexRecord(const IndexMeta& m) {
  if (findIndexMetaByName(m.Name())) return ErrIndexExists;
  auto target = pageForNewRecord();
  if (!target.ok()) return target.error();
  auto& [page, off] = *target;
  m.Write(recordAt(*page, off));
  // Raising UseSize is what makes the record count: page scans stop at UseSize and would not see
  // the slot otherwise. Record and header go out in the same save.
  SetUseSize(*page, off + IndexMeta::Size);
  QUOR_RETURN_IF_ERROR(handle_->SavePage(lastPageID_, *page));
  metas_.push_back(m);
  metasChanged();
  return m;
}

Result<IndexMeta> IndexMetaPage::CreateIndex(std::string_view indexName, uint8_t itype,
                                             std::span<const uint8_t> fieldIDs) {
  Result<IndexMeta> m = newIndexRecord(indexName, itype, fieldIDs);
  if (!m.ok()) return m.error();
  return addIndexRecord(*m);
}

// The list is consulted first, so an unknown name costs no page access. On the page the record is
// only marked, never taken out, which leaves the offsets of the other records as they were.
Result<std::optional<IndexMeta>> IndexMetaPage::dropIndexRecord(std::string_view name) {
  auto live = std::find_if(metas_.begin(), metas_.end(),
                           [&](const IndexMeta& m) { return !m.IsDeleted() && m.Name() == name; });
  if (live == metas_.end()) return std::optional<IndexMeta>();
  Status saved;
  bool written = false;
  Status walked = walkChain([&](uint32_t pid, PageBuf& page) {
    forEachRecordOffset(page, [&](uint32_t off) {
      IndexMeta stored = IndexMeta::Read(recordAt(page, off));
      if (stored.IsDeleted() || stored.Name() != name) return true;
      stored.Flag |= IndexMeta::DeletedFlag;
      stored.Write(recordAt(page, off));
      saved = handle_->SavePage(pid, page);
      // Set even when the save fails, so the caller gets the save error and not the one for a
      // record missing from the pages. It also ends the walk through the outer return.
      written = true;
      return false;
    });
    return !written;
  });
  QUOR_RETURN_IF_ERROR(walked);
  QUOR_RETURN_IF_ERROR(saved);
  if (!written) {
    return Error::Wrapf(ErrCorrupt, "index %s: listed as live, but no live record on its pages: ",
                        std::string(name).c_str());
  }
  // Copied before erase invalidates the iterator. The list entry never received the deleted mark,
  // so the copy shows the record as it was while live.
  IndexMeta dropped = *live;
  metas_.erase(live);
  metasChanged();
  return std::optional<IndexMeta>(dropped);
}

// Needed after each change in the number or order of records, because hints_ is indexed by
// position in metas_. The cached time pages go too, since adding or dropping a record can change
// which index ResolveByPK picks.
void IndexMetaPage::metasChanged() {
  dropHints();
  timePages_.reset();
  storesRows_ = std::any_of(metas_.begin(), metas_.end(), [this](const IndexMeta& m) {
    return !m.IsDeleted() && m.StoresRows() && registry_->GetHandler(m.IndexType) != nullptr;
  });
}

// The slot is found by name, as a record does not know its own page or offset. All 60 bytes are
// replaced, so `m` must be current in every field, not just the one that changed.
Status IndexMetaPage::saveMeta(const IndexMeta& m) {
  const std::string name = m.Name();
  Status saved;
  Status walked = walkChain([&](uint32_t pid, PageBuf& page) {
    bool written = false;
    forEachRecordOffset(page, [&](uint32_t off) {
      // A deleted record may share the name; writing over it would bring it back.
      const IndexMeta stored = IndexMeta::Read(recordAt(page, off));
      if (stored.IsDeleted() || stored.Name() != name) return true;
      m.Write(recordAt(page, off));
      saved = handle_->SavePage(pid, page);
      written = true;
      return false;
    });
    return !written;
  });
  QUOR_RETURN_IF_ERROR(walked);
  return saved;
}

// A row is its version byte followed by that version's fields in FieldIndices order, each with the
// fixed width of its type. For order 0, 2, 1 with widths 8, 4 and 2, the key of field 1 starts at
// 1 + 8 + 4 = 13 and needs a row of at least 15 bytes.
std::optional<std::span<const uint8_t>> IndexMetaPage::indexKeyIn(
    std::span<const uint8_t> rowData, const IndexMeta& meta, std::span<const FieldInfo> fields,
    std::span<const SchemaVersion> versions) {
  if (meta.FieldCnt == 0 || rowData.empty()) return std::nullopt;
  auto version = std::find_if(versions.begin(), versions.end(),
                              [&](const SchemaVersion& v) { return v.Version == rowData[0]; });
  if (version == versions.end()) return std::nullopt;

  const uint8_t wanted = meta.FieldIDs[0];
  size_t offset = 1;  // past the schema version byte
  for (uint8_t pos : version->FieldIndices) {
    // A version naming a column beyond the field list cannot be laid out.
    if (pos >= fields.size()) return std::nullopt;
    const size_t width = getFieldSize(fields[pos].FieldType);
    if (pos == wanted) {
      // Length is tested only for the wanted field, so a row cut off after it still gives its key.
      if (offset + width > rowData.size()) return std::nullopt;
      return rowData.subspan(offset, width);
    }
    offset += width;
  }
  return std::nullopt;
}

std::optional<util::Bytes> IndexMetaPage::extractIndexKey(std::span<const uint8_t> rowData,
                                                          const IndexMeta& meta,
                                                          std::span<const FieldInfo> fields,
                                                          uint8_t /*activeVer*/,
                                                          std::span<const SchemaVersion> versions) {
  std::optional<std::span<const uint8_t>> key = indexKeyIn(rowData, meta, fields, versions);
  if (!key) return std::nullopt;
  return util::Bytes(key->begin(), key->end());
}

// The collected entries point into metas_ and into the row, so neither may be resized or freed
// until the insert is done. An index without a handler is passed over before its key is looked
// for, even if its kind stores rows.
Status IndexMetaPage::keysOfRow(std::span<const FieldInfo> fields, std::span<const uint8_t> rowData,
                                std::span<const SchemaVersion> versions) {
  keyed_.clear();
  for (IndexMeta& meta : metas_) {
    if (meta.IsDeleted()) continue;
    const index::IndexHandler* handler = registry_->GetHandler(meta.IndexType);
    if (handler == nullptr) continue;
    std::optional<std::span<const uint8_t>> key = indexKeyIn(rowData, meta, fields, versions);
    if (key) {
      keyed_.push_back(KeyedIndex{&meta, handler, *key});
    } else if (meta.StoresRows()) {
      // Skipping this index would store the row nowhere, or not where a search by
      // its key number looks.
      return Error::Wrapf(ErrRowKeyMissing, "index %s (field %u): ", meta.Name().c_str(),
                          unsigned{meta.FieldIDs[0]});
    }
  }
  return OkStatus();
}

Status IndexMetaPage::InsertRow(std::span<const FieldInfo> fields, uint64_t pkID,
                                std::span<const uint8_t> rowData, uint8_t /*activeVer*/,
                                std::span<const SchemaVersion> versions,
                                std::optional<uint64_t>* primaryKey) {
  // Dropped up front, not on success, because a handler can have changed data pages before a later
  // one fails.
  timePages_.reset();
  QUOR_RETURN_IF_ERROR(keysOfRow(fields, rowData, versions));
  // The indexes that hold no rows name a row by what ResolveByPK looks up: the
  // primary index's key when the table has one (the row's own key column), else pkID.
  std::optional<uint64_t> primary;
  // For a row with key column 42 and pkID 7, a primary index still receives 7 as the row's id,
  // while the indexes that hold no rows receive 42. Without a primary index they receive 7. The
  // size test comes first because LoadBE64 reads eight bytes.
  for (const KeyedIndex& k : keyed_) {
    if (k.meta->IndexType == IndexTypePrimary && k.key.size() >= StoredRowKeySize) {
      primary = util::LoadBE64(k.key.data());
      break;
    }
  }
  if (primaryKey != nullptr) *primaryKey = primary;
  const uint64_t entryPK = primary.value_or(pkID);
  if (hints_.size() != metas_.size()) dropHints();
  for (const KeyedIndex& k : keyed_) {
    // The handler works on a local copy, which it can replace, for instance when an empty index
    // with entry page 0 gets its first page. Comparing the copy with the record afterwards limits
    // catalog writes to inserts that moved the entry page.
    uint32_t entryPage = k.meta->EntryPage;
    const uint64_t id = k.meta->StoresRows() ? pkID : entryPK;
    // The distance from the start of metas_ is the index's position there, which can differ from
    // its position in keyed_ when some indexes were passed over.
    index::InsertHint& hint = hints_[static_cast<size_t>(k.meta - metas_.data())];
    auto inserted = k.handler->InsertWithHint(*handle_, entryPage, k.key, id, rowData,
                                              static_cast<int>(k.key.size()), hint);
    Status saved = OkStatus();
    if (inserted.ok() && entryPage != k.meta->EntryPage) {
      k.meta->EntryPage = entryPage;
      saved = saveMeta(*k.meta);
    }
    if (!inserted.ok() || !saved.ok()) {
      dropHints();
      return inserted.ok() ? saved : Status(inserted.error());
    }
  }
  return OkStatus();
}

// The result has two layers: an error means the lookup could not be carried out, an empty optional
// means nothing was found. An index that stores rows answers directly; the others need the second
// lookup through ResolveByPK.
Result<std::optional<util::Bytes>> IndexMetaPage::SearchByIndex(std::string_view idxName,
                                                                std::span<const uint8_t> indexKey,
                                                                std::span<const FieldInfo> fields) {
  using Hit = std::optional<util::Bytes>;
  std::optional<IndexMeta> meta = findIndexMetaByName(idxName);
  if (!meta) return Hit();
  const index::IndexHandler* handler = registry_->GetHandler(meta->IndexType);
  if (handler == nullptr) return Hit();
  Result<Hit> hit =
      handler->Search(*handle_, meta->EntryPage, indexKey, static_cast<int>(indexKey.size()));
  if (!hit.ok()) return Error::Wrapf(hit.error(), "index %s: ", meta->Name().c_str());
  if (!*hit) return Hit();
  if (meta->StoresRows()) return hit;
  // The other kinds yield the row's primary key.
  if ((*hit)->size() < StoredRowKeySize) {
    return Error::Wrapf(ErrCorrupt, "index %s: an entry of %zu bytes holds no primary key: ",
                        meta->Name().c_str(), (*hit)->size());
  }
  Result<Hit> row = ResolveByPK(util::LoadBE64((*hit)->data()), fields);
  if (!row.ok()) return Error::Wrapf(row.error(), "index %s: ", meta->Name().c_str());
  return row;
}

// The kind of the chosen index decides what pkID means: the key column's value for a primary
// index, the row number for a time index. InsertRow picks the value it gives the other indexes to
// match. The first such index answers alone, so a miss there is final.
Result<std::optional<util::Bytes>> IndexMetaPage::ResolveByPK(
    uint64_t pkID, std::span<const FieldInfo> /*fields*/) {
  for (const IndexMeta& meta : metas_) {
    if (meta.IsDeleted()) continue;
    if (meta.IndexType == IndexTypePrimary) return resolveInPrimary(meta, pkID);
    if (meta.IndexType == IndexTypeTime) return resolveInTimeIndex(meta, pkID);
  }
  return std::optional<util::Bytes>();
}

Result<std::optional<util::Bytes>> IndexMetaPage::resolveInPrimary(const IndexMeta& meta,
                                                                   uint64_t pkID) {
  using Hit = std::optional<util::Bytes>;
  // The tree is keyed by the row's key column, which the stored row holds as its
  // first field; the prefix in front of it may be another number.
  const util::Bytes key = util::EncodeBE64(pkID);
  // The tree yields only the number of a data page, and the row is then looked up inside that
  // page. The big-endian key matches how InsertRow reads the key bytes of a row.
  Result<std::optional<uint32_t>> dp = index::BTreePKSearch(meta.EntryPage, key, *handle_);
  if (!dp.ok()) return Error::Wrapf(dp.error(), "row of key %" PRIu64 ": ", pkID);
  if (!*dp) return Hit();
  Result<index::DataPage> page = index::DataPage::Load(*handle_, **dp);
  if (!page.ok()) return Error::Wrapf(page.error(), "row of key %" PRIu64 ": ", pkID);
  Result<std::span<const uint8_t>> row = page->RowNamedByPrimaryKey(pkID);
  if (!row.ok()) return row.error();
  // The span points into the local page image, so the bytes are copied before that image is
  // destroyed.
  return Hit(util::Bytes(row->begin(), row->end()));
}

Result<std::optional<util::Bytes>> IndexMetaPage::resolveInTimeIndex(const IndexMeta& meta,
                                                                     uint64_t pkID) {
  // A time-series row is named by its row number, the prefix of its stored row.
  if (!timePages_) {
    // Kept only on success, so a failed read is tried again by the next lookup. Later lookups
    // reuse the list and skip this step until an insert or a change of the records drops it.
    auto pages = index::TimeIndexHandler::DataPageKeys(*handle_, meta.EntryPage);
    if (!pages.ok()) return Error::Wrapf(pages.error(), "row %" PRIu64 ": ", pkID);
    timePages_ = std::move(*pages);
  }
  Result<std::optional<util::Bytes>> row =
      index::TimeIndexHandler::ResolveByPK(*handle_, *timePages_, pkID);
  if (!row.ok()) return Error::Wrapf(row.error(), "row %" PRIu64 ": ", pkID);
  return row;
}

// Returns a copy, which stays usable when metas_ changes, but its EntryPage is then only a
// snapshot and does not follow later inserts.
std::optional<IndexMeta> IndexMetaPage::findIndexMetaByName(std::string_view name) const {
  for (const IndexMeta& m : metas_) {
    if (!m.IsDeleted() && m.Name() == name) return m;
  }
  return std::nullopt;
}

}  // namespace quor::core
