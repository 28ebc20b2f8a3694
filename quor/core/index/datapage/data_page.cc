#include "quor/core/index/datapage/data_page.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/page/page_buffers.h"

namespace quor::core::index {

namespace {

// The key of a stored row: its first 8 bytes as a big-endian number.
uint64_t keyOf(std::span<const uint8_t> storeRow) { return util::LoadBE64(storeRow.data()); }

// Writes the record of `storeRow` at `end`, behind the `count` records before it,
// and widens the min and max keys to its key: the first record sets both, and a
// row of fewer than 8 bytes has no key and leaves them alone. The caller has
// checked that the record fits.
void addRecord(PageSpan image, uint32_t count, uint32_t end, std::span<const uint8_t> storeRow) {
  util::StoreLE32(image.data() + end, static_cast<uint32_t>(storeRow.size()));
  std::copy(storeRow.begin(), storeRow.end(), image.data() + end + RowLenWordSize);
  if (storeRow.size() < StoredRowKeySize) return;
  const uint64_t key = keyOf(storeRow);
  uint8_t* min = image.data() + DataPageMinKeyOffset;
  uint8_t* max = image.data() + DataPageMaxKeyOffset;
  if (count == 0 || key < util::LoadBE64(min)) std::copy_n(storeRow.begin(), StoredRowKeySize, min);
  if (count == 0 || util::LoadBE64(max) < key) std::copy_n(storeRow.begin(), StoredRowKeySize, max);
}

}  // namespace

DataPage::DataPage(PageStore& handle, uint32_t pageID, std::shared_ptr<util::Bytes> own,
                   PageImage shared, uint32_t count, uint32_t dataEnd)
    : handle_(&handle),
      pageID_(pageID),
      own_(std::move(own)),
      shared_(std::move(shared)),
      count_(count),
      dataEnd_(dataEnd) {}

Result<DataPage> DataPage::New(PageStore& handle) {
  Result<uint32_t> id = handle.AllocatePage();
  if (!id.ok()) return id.error();
  std::shared_ptr<util::Bytes> image = NewZeroedPageBuffer();
  PageHdr hdr;
  hdr.Type = DataIndex;
  hdr.PageID = *id;
  hdr.UseSize = DataPageHdrSize;
  hdr.Write(*image);
  return DataPage(handle, *id, std::move(image), nullptr, 0, DataPageHdrSize);
}

Result<DataPage> DataPage::Load(PageStore& handle, uint32_t pageID) {
  if (pageID == NoPage) return Error::Wrapf(ErrCorrupt, "data page 0: no such page: ");
  Result<BorrowedPage> read = handle.BorrowPage(pageID);
  if (!read.ok()) return Error::Wrapf(read.error(), "data page %u: ", pageID);
  const util::Bytes& buf = *read->Image;
  if (buf.size() != PageSize) {
    return Error::Wrapf(ErrCorrupt, "data page %u: image of %zu bytes: ", pageID, buf.size());
  }
  const PageHdr hdr = PageHdr::Read(buf);
  if (hdr.Type != DataIndex) {
    return Error::Wrapf(ErrCorrupt, "data page %u: Type %u is not a data page: ", pageID, hdr.Type);
  }
  if (hdr.PageID != pageID) {
    return Error::Wrapf(ErrCorrupt, "data page %u: PageID field holds %u: ", pageID, hdr.PageID);
  }
  if (hdr.PrePage != NoPage || hdr.NextPage != NoPage) {
    return Error::Wrapf(
        ErrCorrupt, "data page %u: PrePage %u, NextPage %u: data pages are not chained: ", pageID,
        hdr.PrePage, hdr.NextPage);
  }
  if (hdr.UseSize < DataPageHdrSize || hdr.UseSize > PageSize) {
    return Error::Wrapf(ErrCorrupt, "data page %u: UseSize %u outside %u..%u: ", pageID,
                        hdr.UseSize, DataPageHdrSize, PageSize);
  }
  uint32_t count = util::LoadLE32(buf.data() + DataPageRowCountOffset);
  const bool checked = read->RowsChecked;
  DataPage page(handle, pageID, nullptr, std::move(read->Image), count, hdr.UseSize);
  if (!checked) {
    QUOR_RETURN_IF_ERROR(page.checkRecords());
    handle.MarkRowsChecked(pageID, page.shared_);
  }
  return page;
}

Result<DataPage> DataPage::FromHeld(PageStore& handle, uint32_t pageID, PageImage image) {
  if (image == nullptr || image->size() != PageSize) {
    return Error::Wrapf(ErrCorrupt, "data page %u: no whole image held: ", pageID);
  }
  const PageHdr hdr = PageHdr::Read(*image);
  // Enough that nothing reads or writes past the page, whatever the image holds.
  if (pageID == NoPage || hdr.Type != DataIndex || hdr.PageID != pageID ||
      hdr.UseSize < DataPageHdrSize || hdr.UseSize > PageSize) {
    return Error::Wrapf(ErrCorrupt, "data page %u: the image held is not this data page: ", pageID);
  }
  const uint32_t count = util::LoadLE32(image->data() + DataPageRowCountOffset);
  return DataPage(handle, pageID, nullptr, std::move(image), count, hdr.UseSize);
}

std::span<uint8_t, PageSize> DataPage::page() {
  // The shared image may be held by the pool and other readers: change a copy.
  if (!own_) {
    own_ = NewPageBuffer();
    std::copy(shared_->begin(), shared_->end(), own_->begin());
  }
  return std::span<uint8_t, PageSize>(own_->data(), PageSize);
}

Status DataPage::checkRecords() const {
  // The records lie back to back from the header to UseSize, exactly Count of
  // them; the min and max keys are what appending them in order left. The walk
  // is bounded: every record takes at least its length word.
  uint32_t off = DataPageHdrSize;
  uint8_t min[StoredRowKeySize] = {};
  uint8_t max[StoredRowKeySize] = {};
  for (uint32_t i = 0; i < count_; ++i) {
    std::optional<RowRecord> rec = nextRow(off);
    if (!rec) {
      const bool word_fits = uint64_t{off} + RowLenWordSize <= dataEnd_;
      return Error::Wrapf(
          ErrCorrupt, "data page %u: row %u of %u at offset %u: %s (UseSize %u): ", pageID_, i,
          count_, off,
          word_fits ? "its length word runs past the used bytes" : "no room for its length word",
          dataEnd_);
    }
    if (rec->len >= StoredRowKeySize) {
      const uint8_t* key = data() + rec->start;
      // As AppendRow keeps them: the first record sets both, later keyed ones
      // widen the range.
      if (i == 0 || util::LoadBE64(key) < util::LoadBE64(min)) std::memcpy(min, key, sizeof min);
      if (i == 0 || util::LoadBE64(max) < util::LoadBE64(key)) std::memcpy(max, key, sizeof max);
    }
    off = rec->next;
  }
  if (off != dataEnd_) {
    return Error::Wrapf(ErrCorrupt,
                        "data page %u: %u rows end at offset %u, UseSize is %u: ", pageID_, count_,
                        off, dataEnd_);
  }
  if (std::memcmp(min, getMin().data(), sizeof min) != 0 ||
      std::memcmp(max, getMax().data(), sizeof max) != 0) {
    return Error::Wrapf(
        ErrCorrupt, "data page %u: min key %llu, max key %llu: the rows hold %llu..%llu: ", pageID_,
        static_cast<unsigned long long>(MinPK()), static_cast<unsigned long long>(MaxPK()),
        static_cast<unsigned long long>(util::LoadBE64(min)),
        static_cast<unsigned long long>(util::LoadBE64(max)));
  }
  return OkStatus();
}

void DataPage::Save() {
  if (own_) {
    SetUseSize(page(), dataEnd_);
    util::StoreLE32(own_->data() + DataPageRowCountOffset, count_);
    shared_ = std::move(own_);  // no copy: the buffer becomes the shared image
  }
  // Its rows are consistent: they were checked on load or appended here.
  static_cast<void>(handle_->SaveImage(pageID_, shared_, /*rowsChecked=*/true));
}

std::span<const uint8_t> DataPage::getMin() const {
  return image().subspan(DataPageMinKeyOffset, StoredRowKeySize);
}

std::span<const uint8_t> DataPage::getMax() const {
  return image().subspan(DataPageMaxKeyOffset, StoredRowKeySize);
}

uint64_t DataPage::MinPK() const { return keyOf(getMin()); }
uint64_t DataPage::MaxPK() const { return keyOf(getMax()); }

bool DataPage::IsFull(uint32_t rowSize) const {
  // 64-bit sum: no wrap-around for any row size.
  return uint64_t{dataEnd_} + RowLenWordSize + rowSize >= PageSize;
}

void DataPage::AppendRow(std::span<const uint8_t> storeRow) {
  if (uint64_t{dataEnd_} + RowLenWordSize + storeRow.size() > PageSize) return;
  addRecord(page(), count_, dataEnd_, storeRow);
  dataEnd_ += RowLenWordSize + static_cast<uint32_t>(storeRow.size());
  ++count_;
}

void DataPage::InPlaceAppend::operator()(PageSpan image) const {
  // The whole append in one step: the pool never holds the record without the
  // used size and count that take it in.
  addRecord(image, count, dataEnd, storeRow);
  SetUseSize(image, dataEnd + RowLenWordSize + static_cast<uint32_t>(storeRow.size()));
  util::StoreLE32(image.data() + DataPageRowCountOffset, count + 1);
}

void DataPage::AppendRowAndSave(std::span<const uint8_t> storeRow) {
  const bool fits = uint64_t{dataEnd_} + RowLenWordSize + storeRow.size() <= PageSize;
  if (fits && !own_ &&
      handle_->ChangePageInPlace(pageID_, shared_, /*rowsChecked=*/true, AppendInPlace(storeRow))) {
    dataEnd_ += RowLenWordSize + static_cast<uint32_t>(storeRow.size());
    ++count_;
    return;
  }
  AppendRow(storeRow);
  Save();
}

std::optional<DataPage::RowRecord> DataPage::nextRow(uint32_t off) const {
  // dataEnd_ never exceeds PageSize (checked by Load, kept by AppendRow), so every
  // accepted record lies inside the buffer.
  if (uint64_t{off} + RowLenWordSize > dataEnd_) return std::nullopt;
  uint32_t word = util::LoadLE32(data() + off);
  uint32_t len = word & RowLenMask;
  uint64_t end = uint64_t{off} + RowLenWordSize + len;
  if (end > dataEnd_) return std::nullopt;
  return RowRecord{off + RowLenWordSize, len, (word & DeletedFlag) != 0,
                   static_cast<uint32_t>(end)};
}

std::span<const uint8_t> DataPage::rowBytes(const RowRecord& rec) const {
  return image().subspan(rec.start, rec.len);
}

std::optional<util::Bytes> DataPage::FindRowByPK(std::span<const uint8_t> pkKeyBE) const {
  if (pkKeyBE.size() < StoredRowKeySize) return std::nullopt;
  uint64_t sought = keyOf(pkKeyBE);
  std::optional<util::Bytes> found;
  walkRows([&](const RowRecord& rec) {
    if (rec.deleted || rec.len < StoredRowKeySize) return true;
    auto row = rowBytes(rec);
    uint64_t key = keyOf(row);
    if (key == sought) found.emplace(row.begin(), row.end());
    return key < sought;
  });
  return found;
}

std::optional<util::Bytes> DataPage::FindRowByIndexKey(std::span<const uint8_t> indexKeyBE,
                                                       size_t storedOffset) const {
  std::optional<std::span<const uint8_t>> row = ViewRowByIndexKey(indexKeyBE, storedOffset);
  if (!row) return std::nullopt;
  return util::Bytes(row->begin(), row->end());
}

std::optional<std::span<const uint8_t>> DataPage::ViewRowByIndexKey(
    std::span<const uint8_t> indexKeyBE, size_t storedOffset) const {
  if (indexKeyBE.size() < StoredRowKeySize) return std::nullopt;
  std::optional<std::span<const uint8_t>> found;
  walkRows([&](const RowRecord& rec) {
    if (rec.deleted || rec.len < StoredRowKeySize || storedOffset > rec.len - StoredRowKeySize) {
      return true;
    }
    auto row = rowBytes(rec);
    if (std::memcmp(row.data() + storedOffset, indexKeyBE.data(), StoredRowKeySize) != 0) {
      return true;
    }
    found = row;
    return false;
  });
  return found;
}

Result<std::span<const uint8_t>> DataPage::RowNamedByPrimaryKey(uint64_t key) const {
  std::array<uint8_t, StoredRowKeySize> key_be;
  util::StoreBE64(key_be.data(), key);
  std::optional<std::span<const uint8_t>> row = ViewRowByIndexKey(key_be, StoredFirstFieldOffset);
  if (!row) {
    return Error::Wrapf(ErrCorrupt,
                        "row of key %" PRIu64
                        ": data page %u, named by the primary index, "
                        "holds no row with this key: ",
                        key, pageID_);
  }
  return *row;
}

std::vector<util::Bytes> DataPage::GetAllRows() const {
  std::vector<util::Bytes> rows;
  walkRows([&](const RowRecord& rec) {
    if (!rec.deleted) {
      auto row = rowBytes(rec);
      rows.emplace_back(row.begin(), row.end());
    }
    return true;
  });
  return rows;
}

Status VisitDataPageRows(PageStore& handle, uint32_t pageID,
                         const std::function<Result<bool>(std::span<const uint8_t>)>& visit) {
  Result<DataPage> page = DataPage::Load(handle, pageID);
  if (!page.ok()) return page.error();
  return page->VisitRows(visit);
}

Status CheckStoredRowSize(size_t row_size) {
  size_t stored = StoredRowKeySize + row_size;
  if (stored > MaxStoredRowSize) {
    return Error::Wrapf(ErrRowTooLarge,
                        "a row of %zu bytes is stored in %zu bytes, at most %u: ", row_size, stored,
                        MaxStoredRowSize);
  }
  return OkStatus();
}

}  // namespace quor::core::index
