#include "quor/core/index/primary_handler.h"

#include <algorithm>
#include <array>
#include <optional>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/index/btree/primary.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/index/stored_row.h"

namespace quor::core::index {

Result<std::vector<uint32_t>> PrimaryHandler::GetDataPageIDs(PageStore& handle,
                                                             uint32_t entryPage) const {
  return index::GetDataPageIDs(handle, entryPage);
}

namespace {

// Calls insert(stored) with the stored row of (pkID, rowData): the key big-endian,
// then the row. Rows of the usual sizes are put together on the stack; the page
// copies them.
template <class Insert>
Result<uint32_t> withStoredRow(uint64_t pkID, std::span<const uint8_t> rowData, Insert&& insert) {
  constexpr size_t on_stack_size = 512;
  std::array<uint8_t, on_stack_size> on_stack;
  util::Bytes on_heap;
  const size_t size = StoredRowKeySize + rowData.size();
  std::span<uint8_t> stored(on_stack.data(), size);
  if (size > on_stack_size) {
    on_heap.resize(size);
    stored = on_heap;
  }
  util::StoreBE64(stored.data(), pkID);
  std::copy(rowData.begin(), rowData.end(), stored.begin() + StoredRowKeySize);
  return insert(std::span<const uint8_t>(stored));
}

// The refusals every insert makes before it reads a page: a stored row that does
// not fit an empty data page, and one whose first field does not hold the key the
// tree stores.
Status checkStoredRow(std::span<const uint8_t> indexKey, std::span<const uint8_t> storeRowData) {
  const size_t row_size = storeRowData.size() - std::min(storeRowData.size(), StoredRowKeySize);
  Status fits = index::CheckStoredRowSize(row_size);
  if (!fits.ok()) return Error::Wrap("primary index insert: ", fits.error());
  // A search finds the row again by its first field, so that field must hold the
  // key the tree stores; a row that does not would look like a damaged page.
  std::array<uint8_t, StoredRowKeySize> tree_key{};
  std::copy_n(indexKey.begin(), std::min(indexKey.size(), StoredRowKeySize), tree_key.begin());
  if (storeRowData.size() < StoredFirstFieldOffset + StoredRowKeySize ||
      !std::equal(tree_key.begin(), tree_key.end(),
                  storeRowData.begin() + StoredFirstFieldOffset)) {
    return Error::Wrap("primary index insert: the row's first field is not its key: ",
                       ErrPrimaryKeyField);
  }
  return OkStatus();
}

// Whether the tree's newest data page takes a packed row: it holds rows, the row's
// prefix key lies above the page's and the row fits.
bool joinsNewestPage(const DataPage& newest, std::span<const uint8_t> row) {
  return newest.Count() > 0 && util::LoadBE64(row.data()) > newest.MaxPK() &&
         !newest.IsFull(static_cast<uint32_t>(row.size()));
}

// A data page of its own holding `row`, saved.
Result<DataPage> ownDataPage(PageStore& handle, std::span<const uint8_t> row) {
  Result<DataPage> page = DataPage::New(handle);
  if (!page.ok()) return page.error();
  page->AppendRow(row);
  page->Save();
  return page;
}

// Lets the hint hold `page`, the data page an insert just put its row into, as
// that insert left it.
void holdDataPage(InsertHint& hint, const DataPage& page) {
  hint.dataPage = page.PageID();
  hint.dataImage = page.SharedImage();
}

// The insert of a row whose key lies past every key of the tree, made on the pages
// `hint` holds instead of a walk down from the root: it changes the same pages in
// the same way as the walk down and insertPlain's data page maker would, as the
// tree's last leaf ends the same (BTreePKTailSlot). std::nullopt, with nothing
// changed, when the hint does not serve: it names another root, the key does not
// go to the end of the leaf it holds, a held image is no longer the page's current
// one, or the pages cannot be changed in place together (another holder). Then
// hint's images may have been let go. Otherwise the result of the insert, with
// the hint naming the pages as it left them.
std::optional<Result<uint32_t>> appendAtTail(PageStore& handle, bool packRows, uint32_t root,
                                             std::span<const uint8_t> indexKey,
                                             std::span<const uint8_t> row, InsertHint& hint) {
  if (root == NoPage || hint.entryPage != root || hint.lastChainImage == nullptr) {
    return std::nullopt;
  }
  const uint32_t leaf_id = hint.lastChainPage;
  const std::optional<PKTailSlot> slot = BTreePKTailSlot(leaf_id, hint.lastChainImage, indexKey);
  if (!slot) return std::nullopt;
  if (packRows) {
    // The newest data page, as the maker judges it; the walk down would load it.
    if (hint.dataPage != slot->tailDataPage || hint.dataImage == nullptr) return std::nullopt;
    std::optional<DataPage::InPlaceAppend> append;
    {
      // The image the hint holds, loaded or made by an earlier insert.
      Result<DataPage> newest = DataPage::FromHeld(handle, hint.dataPage, hint.dataImage);
      if (!newest.ok()) return std::nullopt;
      if (joinsNewestPage(*newest, row)) append = newest->AppendInPlace(row);
    }  // the page lets go of its copy: the pool and the hint alone hold the image
    if (append) {
      // Both changes in one step, and only while both images are the pages' current
      // ones: that is what makes what the images said above true of the pages.
      const std::array<uint8_t, PKEntryLen> entry = BTreePKEntry(indexKey, hint.dataPage);
      const btEntryInsertion insertion{entry, slot->pos};
      const std::array<HeldPageChange, 2> changes{{
          {leaf_id, &hint.lastChainImage, /*RowsChecked=*/false, insertion},
          {hint.dataPage, &hint.dataImage, /*RowsChecked=*/true, *append},
      }};
      if (!handle.ChangeInPlace(changes)) return std::nullopt;
      return Result<uint32_t>(root);
    }
  }
  // The row takes a data page of its own, which is made before the leaf changes:
  // the leaf image must be known current first.
  if (!handle.IsCurrentImage(leaf_id, hint.lastChainImage)) return std::nullopt;
  // The node takes the hint's image over, so that it may still change in place.
  Result<btNode> leaf = btFromImage(leaf_id, std::move(hint.lastChainImage), PKNodeFormat);
  if (!leaf.ok()) return std::nullopt;
  Result<DataPage> page = ownDataPage(handle, row);
  if (!page.ok()) return Result<uint32_t>(page.error());
  btInsEntryAndSave(handle, *leaf, BTreePKEntry(indexKey, page->PageID()), slot->pos);
  hint.lastChainImage = btImage(*leaf);
  if (packRows) holdDataPage(hint, *page);
  return Result<uint32_t>(root);
}

}  // namespace

Result<uint32_t> PrimaryHandler::Insert(PageStore& handle, uint32_t& entryPage,
                                        std::span<const uint8_t> indexKey, uint64_t pkID,
                                        std::span<const uint8_t> rowData, int /*keyLen*/) const {
  return withStoredRow(pkID, rowData, [&](std::span<const uint8_t> stored) {
    return insertPrebuilt(handle, entryPage, indexKey, stored);
  });
}

Result<uint32_t> PrimaryHandler::InsertWithHint(PageStore& handle, uint32_t& entryPage,
                                                std::span<const uint8_t> indexKey, uint64_t pkID,
                                                std::span<const uint8_t> rowData, int /*keyLen*/,
                                                InsertHint& hint) const {
  Result<uint32_t> inserted =
      withStoredRow(pkID, rowData, [&](std::span<const uint8_t> stored) -> Result<uint32_t> {
        Status sound = checkStoredRow(indexKey, stored);
        if (!sound.ok()) return sound.error();
        if (std::optional<Result<uint32_t>> appended =
                appendAtTail(handle, options_.PackRows, entryPage, indexKey, stored, hint)) {
          return *std::move(appended);
        }
        // Let go of the held images first: the walk down may change those pages,
        // and changes them in place only while nobody else holds them.
        hint.Drop();
        InsertHint tail;
        Result<uint32_t> plain = insertPlain(handle, entryPage, indexKey, stored, &tail);
        if (plain.ok()) hint = std::move(tail);
        return plain;
      });
  // A failure may have stopped between pages: the next insert walks down again.
  if (!inserted.ok()) hint.Drop();
  return inserted;
}

Result<uint32_t> PrimaryHandler::insertPrebuilt(PageStore& handle, uint32_t& entryPage,
                                                std::span<const uint8_t> indexKey,
                                                std::span<const uint8_t> storeRowData) const {
  QUOR_RETURN_IF_ERROR(checkStoredRow(indexKey, storeRowData));
  return insertPlain(handle, entryPage, indexKey, storeRowData, nullptr);
}

Result<uint32_t> PrimaryHandler::insertPlain(PageStore& handle, uint32_t& entryPage,
                                             std::span<const uint8_t> indexKey,
                                             std::span<const uint8_t> storeRowData,
                                             InsertHint* tail) const {
  // The tree calls this only once its leaf search has missed, so a duplicate key
  // allocates and writes nothing. With packed rows a key above every key of the
  // tree joins the tree's newest data page (the page of its largest key) when the
  // row's prefix key also lies above that page's and the row fits. That page
  // takes the row only once the tree has taken the key, as the insert's last
  // step: a refused insert leaves it as it was, and as nothing can fail after the
  // append begins, the page may take the row in place in the pool.
  struct placement {
    PageStore& handle;
    bool packRows;
    std::span<const uint8_t> row;
    std::optional<DataPage> newest_page;  // the page that takes the row at the end
    std::optional<DataPage> own_page;     // or the page made for the row alone
  } place{handle, options_.PackRows, storeRowData, std::nullopt, std::nullopt};
  // The maker captures one pointer, which the tree's callback holds without
  // allocating.
  auto makeDataPage = [p = &place](std::optional<uint32_t> tail) -> Result<uint32_t> {
    if (p->packRows && tail) {
      Result<DataPage> newest = DataPage::Load(p->handle, *tail);
      if (!newest.ok()) return newest.error();
      if (joinsNewestPage(*newest, p->row)) {
        p->newest_page = std::move(*newest);
        return p->newest_page->PageID();
      }
    }
    Result<DataPage> page = ownDataPage(p->handle, p->row);
    if (!page.ok()) return page.error();
    p->own_page = std::move(*page);
    return p->own_page->PageID();
  };
  auto inserted = BTreePKInsert(entryPage, indexKey, makeDataPage, handle);
  if (!inserted.ok()) return inserted.error();
  if (inserted->found) return ErrDuplicateKey;
  if (place.newest_page) place.newest_page->AppendRowAndSave(storeRowData);
  entryPage = inserted->root;
  if (tail != nullptr && inserted->lastLeaf != NoPage) {
    // The key went to the end of the tree: the next one most likely goes there too.
    *tail = InsertHint{};
    tail->entryPage = inserted->root;
    tail->lastChainPage = inserted->lastLeaf;
    tail->lastChainImage = std::move(inserted->lastLeafImage);
    if (options_.PackRows)
      holdDataPage(*tail, place.newest_page ? *place.newest_page : *place.own_page);
  }
  return entryPage;
}

Status PrimaryHandler::scanRange(PageStore& handle, uint32_t entryPage, const KeyRange& range,
                                 const ScanSink& sink) const {
  return BTreePKRangeScan(entryPage, handle, range, sink);
}

Result<uint64_t> PrimaryHandler::CountRange(PageStore& handle, uint32_t entryPage,
                                            const KeyRange& range) const {
  uint64_t count = 0;
  QUOR_RETURN_IF_ERROR(BTreePKKeyScan(entryPage, handle, range, [&count](std::span<const uint8_t>) {
    ++count;
    return true;
  }));
  return count;
}

Status PrimaryHandler::VisitDataPageRows(PageStore& handle, uint32_t dpID,
                                         const ScanSink& sink) const {
  return index::VisitDataPageRows(handle, dpID, sink);
}

Result<std::optional<util::Bytes>> PrimaryHandler::Search(PageStore& handle, uint32_t entryPage,
                                                          std::span<const uint8_t> indexKey,
                                                          int /*keyLen*/) const {
  using Hit = std::optional<util::Bytes>;
  // The data page finder compares 8 key bytes; a shorter key names no row.
  if (entryPage == NoPage || indexKey.size() < StoredRowKeySize) return Hit();
  Result<std::optional<uint32_t>> dpID = BTreePKSearch(entryPage, indexKey, handle);
  if (!dpID.ok()) return dpID.error();
  if (!*dpID) return Hit();
  Result<DataPage> page = DataPage::Load(handle, **dpID);
  if (!page.ok()) return Error::Wrap("primary key search: ", page.error());
  std::optional<util::Bytes> row = page->FindRowByIndexKey(indexKey, StoredFirstFieldOffset);
  if (!row) {
    // The tree leads here for this key: a page without its row is damage, not a miss.
    return Error::Wrapf(ErrCorrupt,
                        "primary key search: data page %u holds no row with key %llu: ", **dpID,
                        static_cast<unsigned long long>(util::LoadBE64(indexKey.data())));
  }
  return row;
}

}  // namespace quor::core::index
