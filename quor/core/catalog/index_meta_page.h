// IndexMetaPage: a table's index catalog. It loads the catalog's chain of pages,
// creates indexes, routes every inserted row to all of the table's indexes, finds
// rows through a named index and fetches a row by its primary key through the
// table's primary (or time) index.
//
// The catalog is owned by its table and used by the one thread working on that
// table; it is not thread-safe. All page access goes through the table's page
// handle. Loading the catalog (Init) fails on an unreadable or malformed catalog
// page, on a record no writer stores and on a chain that loops: a table must never
// look as if it had fewer indexes, or other ones, than it has. Row lookups (SearchByIndex,
// ResolveByPK) tell a missing key ("not found") from an index page or data page that cannot be read
// (an error). A catalog page is well-formed when its Type is IndexMetaIndex and its UseSize is 20 +
// 60 x n with n at most 272.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/catalog/index_meta.h"
#include "quor/core/catalog/schema_version.h"
#include "quor/core/index/registry.h"
#include "quor/core/index/time_handler.h"
#include "quor/core/page/page_store.h"
#include "quor/core/types/field_type.h"
#include "quor/core/util/bytes.h"

namespace quor::core {

class IndexMetaPage {
 public:
  // `registry` picks the handler of each index kind and must outlive the catalog;
  // the process-wide registry unless a test supplies its own.
  explicit IndexMetaPage(PageStore& handle, const index::ComposeType& registry = index::Compose());

  // Loads the live records of the chain that starts at `pageID` (0: an empty catalog
  // without pages); lastPageID() becomes its last page. Fails with the page's read
  // error on an unreadable page, and with ErrCorrupt, naming the page (and the
  // record), on a malformed page, a record that fails CheckIndexRecord (an unknown
  // IndexType, a Flag bit besides the deleted mark, ...), a live record whose name
  // a live record before it has, or a chain that returns to a page it has
  // visited; the catalog is then empty.
  Status Init(uint32_t pageID);

  // Writes an empty catalog page (Type IndexMetaIndex, UseSize 20) under `pageID`
  // and returns its image, owned by the caller. Fails only when the page cannot be
  // saved.
  Result<std::unique_ptr<PageBuf>> InitHeader(uint32_t pageID);

  // Adds a record for a new, empty index and returns a copy of it. Fails, changing
  // nothing, with ErrIndexFieldCount (fieldIDs empty or longer than 16),
  // ErrIndexNameTooLong (name longer than 24 bytes), ErrInvalidName (a zero byte
  // before another byte of the name), ErrUnknownIndexType (itype is no index
  // kind), ErrIndexExists (a live index of that name) or the read error of the
  // last catalog page. The record goes into the
  // last page, or into a new page linked after it when the last page is full; a
  // catalog without pages gets its first page here.
  Result<IndexMeta> CreateIndex(std::string_view indexName, uint8_t itype,
                                std::span<const uint8_t> fieldIDs);
  // The two halves of CreateIndex, for an index that is filled before its record is
  // written. newIndexRecord checks the arguments as CreateIndex does (with its
  // errors, ErrIndexExists included) and returns the record, writing nothing.
  // addIndexRecord writes `m` (such a record, EntryPage possibly set) as CreateIndex
  // writes its record and returns a copy; ErrIndexExists when a live index has its
  // name, or the read error of the last catalog page, with nothing written.
  Result<IndexMeta> newIndexRecord(std::string_view indexName, uint8_t itype,
                                   std::span<const uint8_t> fieldIDs) const;
  Result<IndexMeta> addIndexRecord(const IndexMeta& m);
  // Sets the deleted mark on the first live record named `name`, on its page, and
  // removes it from metas(); returns the record as it was. std::nullopt, writing
  // nothing, when no live record has the name. Fails when a catalog page cannot be
  // read or saved (metas() is then unchanged).
  Result<std::optional<IndexMeta>> dropIndexRecord(std::string_view name);

  // Rewrites, on its page, the first live record in the chain named like `m` (a
  // deleted record of that name is left alone). Writes nothing when no record matches; fails only
  // when a page cannot be saved.
  Status saveMeta(const IndexMeta& m);

  // The key of `meta`'s index in a row: the bytes of the index's first field as the
  // row stores them, under the schema version the row names in its first byte.
  // std::nullopt when the record names no field, the row is empty or too short, or
  // the row's version is unknown or lacks the field. `activeVer` is not consulted.
  static std::optional<util::Bytes> extractIndexKey(std::span<const uint8_t> rowData,
                                                    const IndexMeta& meta,
                                                    std::span<const FieldInfo> fields,
                                                    uint8_t activeVer,
                                                    std::span<const SchemaVersion> versions);
  // The same key as a view into `rowData`, valid as long as the row is.
  static std::optional<std::span<const uint8_t>> indexKeyIn(
      std::span<const uint8_t> rowData, const IndexMeta& meta, std::span<const FieldInfo> fields,
      std::span<const SchemaVersion> versions);

  // Adds a row to every live index whose kind has a handler and whose key the row
  // holds, in catalog order, and writes back each changed entry page. Fails with ErrRowKeyMissing,
  // before any index or page is touched, when the row holds no key for a live index that stores
  // rows (primary or time kind, with a handler); other indexes whose key the row lacks are passed
  // over. Returns the first handler error at once (ErrDuplicateKey for a key the primary index
  // already holds); indexes updated before keep the row. Indexes that hold no rows get, as the
  // row's primary key, the key the row gives the primary index when the table has one (what
  // ResolveByPK looks up), else pkID. When `primaryKey` is given and the row's keys
  // were found, it receives that key of the primary index (std::nullopt for a
  // table without one), whatever the outcome of the inserts.
  Status InsertRow(std::span<const FieldInfo> fields, uint64_t pkID,
                   std::span<const uint8_t> rowData, uint8_t activeVer,
                   std::span<const SchemaVersion> versions,
                   std::optional<uint64_t>* primaryKey = nullptr);

  // Whether a live index of a kind that stores rows (primary or time) has a
  // handler: without one, an inserted row would be stored nowhere. Kept with the
  // records, so asking costs nothing.
  bool HasRowStoringIndex() const { return storesRows_; }

  // The stored row found through the live index named `idxName`; for the indexes
  // that hold only primary keys, the row is fetched with ResolveByPK. Not found for
  // an unknown name, a kind without handler or a missing key. Fails, naming the
  // index, with the handler's or ResolveByPK's error when a page cannot be read,
  // and with ErrCorrupt when such an index yields an entry too short to hold a
  // primary key. `fields` is not consulted.
  Result<std::optional<util::Bytes>> SearchByIndex(std::string_view idxName,
                                                   std::span<const uint8_t> indexKey,
                                                   std::span<const FieldInfo> fields);

  // The stored row with primary key `pkID`, searched only in the first live index
  // of the primary or time kind; not found when there is none or no row has the
  // key. For a primary index pkID is the row's key (its key column): the tree names
  // the data page, and the row is the one whose key column holds pkID. Fails when
  // the tree or the data page cannot be loaded, and with ErrCorrupt when the data
  // page the tree names holds no such row. `fields` is not
  // consulted.
  Result<std::optional<util::Bytes>> ResolveByPK(uint64_t pkID, std::span<const FieldInfo> fields);

  // A copy of the first live record named `name` (compared byte for byte with the
  // stored name read up to its first zero byte), or std::nullopt.
  std::optional<IndexMeta> findIndexMetaByName(std::string_view name) const;

  // The live records of the whole chain, in chain and page order.
  const std::vector<IndexMeta>& metas() const { return metas_; }
  // The first catalog page; 0 when the catalog has none.
  uint32_t PageID() const { return hdr_.PageID; }
  // The last page of the chain, where new records go.
  uint32_t lastPageID() const { return lastPageID_; }
  // The registry that picks the handler of each index kind for this catalog.
  const index::ComposeType& registry() const { return *registry_; }
  // The page store every page of the table's indexes is read and written through.
  PageStore& handle() const { return *handle_; }

 private:
  using PagePtr = std::unique_ptr<PageBuf>;

  // Reads catalog page `pid` into a fresh buffer; an error names the page when it
  // cannot be read or is not a well-formed catalog page (ErrCorrupt).
  Result<PagePtr> readCatalogPage(uint32_t pid) const;
  // The damage of the record at `off` of catalog page `pid` (CheckIndexRecord, or
  // a live name taken by a record loaded before it), naming the page and the
  // record; std::nullopt for a sound record.
  std::optional<Error> checkLoadedRecord(uint32_t pid, uint32_t off,
                                         std::span<const uint8_t> rec) const;
  // Calls visit(pid, page) for each page of the chain from the first, until visit
  // returns false or the chain ends at page 0. Fails on a page that cannot be read
  // or is malformed, and with ErrCorrupt at a page already visited.
  Status walkChain(const std::function<bool(uint32_t, PageBuf&)>& visit) const;
  // The page and offset where the next record goes, adding pages as needed.
  Result<std::pair<PagePtr, uint32_t>> pageForNewRecord();
  // A live index with a handler and the key a row gives it.
  struct KeyedIndex {
    IndexMeta* meta;  // in metas_
    const index::IndexHandler* handler;
    std::span<const uint8_t> key;  // a view into the row
  };
  // Fills keyed_ with the keys a row gives the live indexes with a handler, in
  // catalog order (views into `rowData`); ErrRowKeyMissing when it gives none to an
  // index that stores rows.
  Status keysOfRow(std::span<const FieldInfo> fields, std::span<const uint8_t> rowData,
                   std::span<const SchemaVersion> versions);
  Result<std::optional<util::Bytes>> resolveInPrimary(const IndexMeta& meta, uint64_t pkID);
  Result<std::optional<util::Bytes>> resolveInTimeIndex(const IndexMeta& meta, uint64_t pkID);

  PageHdr hdr_;  // only PageID is used: the first catalog page
  std::vector<IndexMeta> metas_;
  PageStore* handle_;  // never null; outlives the catalog
  const index::ComposeType* registry_;
  uint32_t lastPageID_ = 0;
  // The row numbers of each data page of the time index, read by the first
  // ResolveByPK through it and dropped by every InsertRow.
  std::optional<std::vector<index::TimeIndexHandler::PageKeys>> timePages_;
  // The insert hint of each index, by its position in metas_. Every change to
  // metas_ (Init, a record added or dropped) and every failed InsertRow drops them
  // all: positions move, a dropped index's pages may serve a new one, and a failed
  // insert may have stopped between an index's pages.
  std::vector<index::InsertHint> hints_;
  void dropHints() { hints_.assign(metas_.size(), index::InsertHint{}); }
  // See HasRowStoringIndex; set by metasChanged.
  bool storesRows_ = false;
  // After every change to metas_: drops the hints and sets storesRows_.
  void metasChanged();
  // The keys of the row InsertRow is adding, kept between calls so that an insert
  // does not allocate them; valid only during one InsertRow.
  std::vector<KeyedIndex> keyed_;
};

}  // namespace quor::core
