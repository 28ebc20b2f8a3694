// A data page stores whole rows: a 40-byte header followed by row records that are
// appended back to back and never moved. Each record is a little-endian length word
// (bits 0..30 the length, bit 31 the deleted mark) followed by the stored row. The
// page treats a stored row as opaque bytes whose first 8 bytes (big-endian) are its key.
//
// Header (little-endian integers):
//   0..19  the common page header: Type DataIndex, PageID, PrePage 0, NextPage 0,
//          UseSize = end of the last row record (40 in an empty page)
//   20     row count, deleted records included
//   24     min key: the 8 raw bytes of the smallest key among the appended rows
//   32     max key: likewise the largest
//   40     row records up to UseSize
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/index/stored_row.h"
#include "quor/core/page/layout.h"
#include "quor/core/page/page_store.h"
#include "quor/core/util/bytes.h"

namespace quor::core::index {

inline constexpr uint32_t DataPageRowCountOffset = 20;
inline constexpr uint32_t DataPageMinKeyOffset = 24;
inline constexpr uint32_t DataPageMaxKeyOffset = 32;
inline constexpr uint32_t DataPageHdrSize = 40;
// The length word in front of every stored row.
inline constexpr uint32_t RowLenWordSize = 4;
inline constexpr uint32_t DeletedFlag = 0x80000000u;
inline constexpr uint32_t RowLenMask = 0x7fffffffu;
// The largest stored row an empty page holds.
inline constexpr uint32_t MaxStoredRowSize = PageSize - DataPageHdrSize - RowLenWordSize;

static_assert(DataPageRowCountOffset == PageHdrSize);
static_assert(DataPageMinKeyOffset == DataPageRowCountOffset + 4);
// The min and max key fields hold a stored row's key prefix.
static_assert(DataPageMaxKeyOffset == DataPageMinKeyOffset + StoredRowKeySize);
static_assert(DataPageHdrSize == DataPageMaxKeyOffset + StoredRowKeySize);
static_assert(MaxStoredRowSize == 16340);
static_assert((MaxStoredRowSize & DeletedFlag) == 0);

// OK when a row of `row_size` bytes, with its key prefix, fits in an empty data
// page (MaxStoredRowSize); otherwise ErrRowTooLarge naming both sizes. Pure and
// thread-safe.
Status CheckStoredRowSize(size_t row_size);

// Loads data page `pageID` (DataPage::Load, with its errors) and calls visit(row)
// with a view of each live row in page order until it returns false, as VisitRows
// does; visit's error ends the visit and is returned unchanged.
Status VisitDataPageRows(PageStore& handle, uint32_t pageID,
                         const std::function<Result<bool>(std::span<const uint8_t>)>& visit);

// One data page. A loaded page views the pool's shared image (no copy); its first
// change copies the image into a buffer of its own, which Save hands to the pool
// without another copy. Two DataPage objects for the same page do not see each
// other's changes. The row count and the used size are kept in members and reach
// the image only through Save. AppendRowAndSave alone may change the pool's image
// in place, when nobody else holds it. Rows returned by the finders are fresh
// copies owned by the caller, but for ViewRowByIndexKey's view; row views handed to
// VisitRows live only during the call.
//
// The handle given to New or Load must outlive the page, which keeps a reference to
// it. Not thread-safe: one thread uses a DataPage at a time. Move-only.
class DataPage {
 public:
  // Allocates a page ID through handle.NewPage and builds an empty page image in
  // memory (type DataIndex, its PageID, UseSize 40, everything else zero). Nothing is
  // written until Save. ErrNoPageLeft when no page number is left.
  static Result<DataPage> New(PageStore& handle);
  static Result<DataPage> New(PageStore&&) = delete;  // the handle must outlive the page

  // Borrows page `pageID`'s image (BorrowPage) and checks every stored field
  // before anything uses it; the walk over the row records is skipped when the
  // pool marks the image as checked, and marks it once it passed. Every error names the page: the
  // read's error (kept as the cause), or ErrCorrupt naming the field for a page
  // number of 0, a Type other than DataIndex, a PageID field other than pageID, a
  // PrePage or NextPage that is not 0, a UseSize outside 40..16384, a row count
  // that differs from the records lying back to back from offset 40 to UseSize
  // (a length word that runs past UseSize among them), or min and max keys other
  // than appending those records left.
  static Result<DataPage> Load(PageStore& handle, uint32_t pageID);
  static Result<DataPage> Load(PageStore&&, uint32_t) = delete;  // as New
  // The page from an image of it the caller holds, one that Load lent or Save saved
  // earlier and so passed Load's checks or was built here; nothing is borrowed,
  // and the page shares `image`. Checks again only what keeps every use of the
  // page inside the image: ErrCorrupt naming the page unless the image is a whole
  // page whose Type is DataIndex, whose PageID field is pageID (not 0) and whose
  // UseSize lies within 40..16384.
  static Result<DataPage> FromHeld(PageStore& handle, uint32_t pageID, PageImage image);
  static Result<DataPage> FromHeld(PageStore&&, uint32_t, PageImage) = delete;  // as New

  DataPage(DataPage&&) noexcept = default;
  DataPage& operator=(DataPage&&) noexcept = default;
  DataPage(const DataPage&) = delete;
  DataPage& operator=(const DataPage&) = delete;
  ~DataPage() = default;

  // Writes the used size and row count into the header and hands the image to
  // the pool under PageID() (PageStore::SaveImage, moving the page's buffer in; the page
  // vouches for its rows). The page stays usable. A failure of the save is not
  // reported.
  void Save();

  uint32_t PageID() const { return pageID_; }
  // The shared image the page views: the one it was loaded from or last saved as.
  // Requires that the page has no unsaved change.
  const PageImage& SharedImage() const { return shared_; }
  // Row records in the page, deleted ones included.
  uint32_t Count() const { return count_; }
  // The min and max keys as big-endian numbers (0 in a page without keyed rows).
  uint64_t MinPK() const;
  uint64_t MaxPK() const;

  // True when a record of a `rowSize`-byte stored row would not end strictly before
  // the page end: used size + 4 + rowSize >= 16384.
  bool IsFull(uint32_t rowSize) const;

  // Appends one record holding `storeRow` and updates the min and max keys (rows of
  // fewer than 8 bytes have no key and leave them alone). Requires that the record
  // fits: used size + 4 + storeRow.size() <= 16384 (callers test IsFull, or append at
  // most MaxStoredRowSize bytes to an empty page). A row that does not fit is not
  // appended and the page stays unchanged.
  void AppendRow(std::span<const uint8_t> storeRow);

  // AppendRow followed by Save, without copying the page when it can: a loaded page
  // with no unsaved change whose image nobody but the pool and this page holds
  // takes the record, its min and max keys, used size and row count in place in
  // the pool (ChangePageInPlace, vouching for the rows), and the page views the
  // changed image; otherwise the row goes into the page's own copy, which is saved.
  // Either way the page is whole in the pool when it returns, and nothing in
  // between can fail. Requires what AppendRow requires, and that `storeRow` does
  // not view this page's image.
  void AppendRowAndSave(std::span<const uint8_t> storeRow);

  // The change AppendRowAndSave makes to the page's image in place, for a caller
  // that changes the page together with other pages (PageStore::ChangeInPlace): the
  // record of `storeRow` behind the page's records, with the min and max keys, the
  // used size and the row count that take it in, all in one step. Requires what
  // AppendRow requires, that the page has no unsaved change, and that the record
  // fits (!IsFull). Views `storeRow`, which must outlive it. This page object does
  // not see the change; load the page again to read it.
  struct InPlaceAppend {
    uint32_t count = 0;    // records before the new one
    uint32_t dataEnd = 0;  // where the new one starts
    std::span<const uint8_t> storeRow;
    void operator()(PageSpan image) const;
  };
  InPlaceAppend AppendInPlace(std::span<const uint8_t> storeRow) const {
    return InPlaceAppend{count_, dataEnd_, storeRow};
  }

  // The first live row whose key equals the first 8 bytes of `pkKeyBE`. Rows are
  // taken to ascend by key: the walk stops at the first larger key. Deleted rows and
  // rows shorter than 8 bytes are skipped. A key argument shorter than 8 bytes finds
  // nothing.
  std::optional<util::Bytes> FindRowByPK(std::span<const uint8_t> pkKeyBE) const;

  // The first live row whose 8 bytes at `storedOffset` equal the first 8 bytes of
  // `indexKeyBE`; rows too short to hold them are skipped. No early stop. A key
  // argument shorter than 8 bytes finds nothing.
  std::optional<util::Bytes> FindRowByIndexKey(std::span<const uint8_t> indexKeyBE,
                                               size_t storedOffset) const;
  // The same row as a view into the page's image, without a copy; valid while the
  // page (or the page it is moved into) lives and is not changed.
  std::optional<std::span<const uint8_t>> ViewRowByIndexKey(std::span<const uint8_t> indexKeyBE,
                                                            size_t storedOffset) const;
  // The row the primary index names this page for: the one whose first field holds
  // `key` (big-endian), as a view like ViewRowByIndexKey's; ErrCorrupt naming the
  // key and the page when the page holds no such row.
  Result<std::span<const uint8_t>> RowNamedByPrimaryKey(uint64_t key) const;

  // Every live row in page order.
  std::vector<util::Bytes> GetAllRows() const;

  // Calls visit(row) with a view of each live row in page order until it returns
  // false; the view is valid only during the call. A visit that returns
  // Result<bool> may also end the walk with an error, which VisitRows then returns
  // (OK otherwise); one that returns bool cannot fail, and VisitRows returns nothing.
  template <class Visit>
  auto VisitRows(Visit&& visit) const {
    if constexpr (std::is_same_v<std::invoke_result_t<Visit&, std::span<const uint8_t>>, bool>) {
      walkRows([&](const RowRecord& rec) { return rec.deleted || visit(rowBytes(rec)); });
    } else {
      uint32_t off = DataPageHdrSize;
      for (uint32_t i = 0; i < count_; ++i) {
        std::optional<RowRecord> rec = nextRow(off);
        if (!rec) break;
        if (!rec->deleted) {
          Result<bool> more = visit(rowBytes(*rec));
          if (!more.ok()) return Status(more.error());
          if (!*more) break;
        }
        off = rec->next;
      }
      return OkStatus();
    }
  }

 private:
  // One decoded row record.
  struct RowRecord {
    uint32_t start;  // offset of the stored row's first byte
    uint32_t len;
    bool deleted;
    uint32_t next;  // offset of the following record
  };

  DataPage(PageStore& handle, uint32_t pageID, std::shared_ptr<util::Bytes> own, PageImage shared,
           uint32_t count, uint32_t dataEnd);

  const uint8_t* data() const { return own_ ? own_->data() : shared_->data(); }
  std::span<const uint8_t, PageSize> image() const {
    return std::span<const uint8_t, PageSize>(data(), PageSize);
  }
  // The image for a change: the page's own buffer, made from the shared image first.
  std::span<uint8_t, PageSize> page();

  // Checks the row records and the min and max keys of a loaded page (see Load).
  Status checkRecords() const;
  // Decodes the record at `off`; nothing when it does not lie wholly before dataEnd.
  std::optional<RowRecord> nextRow(uint32_t off) const;
  // Calls visit(record) for each well-formed record, at most Count() of them, until
  // it returns false.
  template <class Visit>
  void walkRows(Visit&& visit) const {
    uint32_t off = DataPageHdrSize;
    for (uint32_t i = 0; i < count_; ++i) {
      auto rec = nextRow(off);
      if (!rec || !visit(*rec)) return;
      off = rec->next;
    }
  }
  std::span<const uint8_t> rowBytes(const RowRecord& rec) const;
  std::span<const uint8_t> getMin() const;
  std::span<const uint8_t> getMax() const;

  // The handle the page was made or loaded with: the caller keeps it alive while the
  // page is in use (a copy of its callbacks per page cost more than most page work).
  PageStore* handle_;
  uint32_t pageID_ = 0;
  // The image while the page has unsaved changes (PageSize bytes, held by nobody
  // else), else null.
  std::shared_ptr<util::Bytes> own_;
  // The shared image the page was loaded from or last saved as; while own_ holds
  // changes it is only kept alive for views taken before them.
  PageImage shared_;
  uint32_t count_ = 0;
  uint32_t dataEnd_ = DataPageHdrSize;
};

}  // namespace quor::core::index
