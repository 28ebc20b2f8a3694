// The shape every page shares: the page size and numbering, the 20-byte common page
// header, the 32-byte index page header, and the codes of page kinds and index kinds.
// All multi-byte fields of these headers are little-endian. No other file uses a
// bare offset into these headers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "quor/core/util/bytes.h"

namespace quor::core {

// Bytes in every page image that is saved, read, logged or cached.
inline constexpr uint32_t PageSize = 16384;
inline constexpr uint32_t IndexPageSize = PageSize;
// The header area in front of page 1.
inline constexpr uint32_t PageSize4K = 4096;

// The first part of a page, which a reader that wants only the bytes a page uses
// may read alone when the page's header says they lie within it.
inline constexpr uint32_t PageFrontSize = 4096;

// Page numbers are unsigned 32-bit; 0 means "no page" in every link field.
inline constexpr uint32_t NoPage = 0;

// A page image. Owners say who holds it; views into it (spans) live no longer
// than the buffer they view.
using PageBuf = std::array<uint8_t, PageSize>;
using PageSpan = std::span<uint8_t, PageSize>;
using ConstPageSpan = std::span<const uint8_t, PageSize>;

// The file offset of page `id`: the header area, then pages 1, 2, ...
constexpr uint64_t PageOffset(uint32_t id) {
  return PageSize4K + static_cast<uint64_t>(static_cast<uint32_t>(id - 1)) * PageSize;
}

// PageType codes: the kind of a page (byte 0 of its header).
enum PageType : uint8_t {
  TableIndex = 1,        // table directory page
  DataIndex = 2,         // row data page
  HeapIndex = 3,         // schema heap page
  IndexMetaIndex = 4,    // index catalog page
  IndexDataIndex = 5,    // B+tree node or index entry page
  DataOverflowPage = 6,  // schema overflow page
  WALIndex = 7,          // write-ahead log page
};

// IndexType codes: the kind of an index.
enum IndexType : uint8_t {
  IndexTypeTime = 1,
  IndexTypePrimary = 2,
  IndexTypeStr = 3,
  IndexTypeCompose = 4,
  IndexTypeBTree = 5,
};

// Whether indexes of kind `indexType` hold the rows themselves (primary and time
// indexes); the others hold primary keys.
constexpr bool IndexTypeStoresRows(uint8_t indexType) {
  return indexType == IndexTypePrimary || indexType == IndexTypeTime;
}

// The common page header at the start of every page but a free page.
struct PageHdr {
  static constexpr uint32_t TypeOffset = 0;
  // Bytes 1-3 are reserved; a page may keep its checksum there (page_checksum.h).
  static constexpr uint32_t ChecksumOffset = 1;
  static constexpr uint32_t ChecksumSize = 3;
  static constexpr uint32_t PageIDOffset = 4;
  static constexpr uint32_t PrePageOffset = 8;
  static constexpr uint32_t NextPageOffset = 12;
  static constexpr uint32_t UseSizeOffset = 16;
  static constexpr uint32_t Size = 20;

  uint8_t Type = 0;
  uint32_t PageID = 0;
  uint32_t PrePage = 0;
  uint32_t NextPage = 0;
  uint32_t UseSize = 0;

  // Reads the header from the first 20 bytes of `page`.
  static PageHdr Read(std::span<const uint8_t> page);
  // Writes the header into the first 20 bytes of `page` (reserved bytes zeroed).
  void Write(std::span<uint8_t> page) const;
};
inline constexpr uint32_t PageHdrSize = PageHdr::Size;

// A zeroed page image that carries only the common header: `type`, `pageID` and
// `useSize`, no links.
std::unique_ptr<PageBuf> NewPageImage(uint8_t type, uint32_t pageID, uint32_t useSize);

// Single-field accessors for the common header of a page image.
inline uint8_t PageTypeOf(std::span<const uint8_t> page) { return page[PageHdr::TypeOffset]; }
inline uint32_t UseSizeOf(std::span<const uint8_t> page) {
  return util::LoadLE32(page.data() + PageHdr::UseSizeOffset);
}
inline void SetUseSize(std::span<uint8_t> page, uint32_t v) {
  util::StoreLE32(page.data() + PageHdr::UseSizeOffset, v);
}
inline uint32_t NextPageOf(std::span<const uint8_t> page) {
  return util::LoadLE32(page.data() + PageHdr::NextPageOffset);
}
inline void SetNextPage(std::span<uint8_t> page, uint32_t v) {
  util::StoreLE32(page.data() + PageHdr::NextPageOffset, v);
}
inline uint32_t PrePageOf(std::span<const uint8_t> page) {
  return util::LoadLE32(page.data() + PageHdr::PrePageOffset);
}
inline void SetPrePage(std::span<uint8_t> page, uint32_t v) {
  util::StoreLE32(page.data() + PageHdr::PrePageOffset, v);
}

// The header of index node and index entry pages: the common header, then the
// index fields. Entries start at byte 32.
struct IndexHead {
  static constexpr uint32_t IndexTypeOffset = 20;
  static constexpr uint32_t EntryLenOffset = 22;
  static constexpr uint32_t CountOffset = 24;
  static constexpr uint32_t IsLeafOffset = 28;
  static constexpr uint32_t Size = 32;

  PageHdr Hdr;
  uint8_t IndexType = 0;
  uint16_t EntryLen = 0;
  uint32_t Count = 0;
  uint8_t IsLeaf = 0;

  static IndexHead Read(std::span<const uint8_t> page);
  void Write(std::span<uint8_t> page) const;
};
inline constexpr uint32_t IndexHeadSize = IndexHead::Size;

// Index entry pages: the chain pages of the time and composite indexes. They carry
// the IndexHead with Type IndexDataIndex, PrePage 0, NextPage the next page of the
// chain (0 on the last), UseSize = 32 + EntryLen x Count, IndexType 0 and IsLeaf 1,
// and then Count entries of EntryLen bytes each, packed from byte 32. Each page
// keeps its own entries in key order; the chain as a whole is not ordered.
struct IndexEntryPageLayout {
  static constexpr uint32_t EntriesOffset = IndexHead::Size;
  // Room for entries behind the header.
  static constexpr uint32_t EntryArea = PageSize - EntriesOffset;
  static constexpr uint8_t IsLeafValue = 1;
};

// A time index entry: the time span of one data page and its number. Begin and
// last time are the index keys (8-byte big-endian timestamps) of the earliest and
// the latest row the page holds; the page number is big-endian and always in the
// entry's last 4 bytes. Entries of ShortSize bytes (a begin time and the page
// number, no last time) are read with an open upper end.
struct IndexTimeEntryLayout {
  static constexpr uint32_t TimeSize = 8;
  static constexpr uint32_t BeginTimeOffset = 0;
  static constexpr uint32_t LastTimeOffset = 8;
  static constexpr uint32_t PageIDOffset = 16;
  static constexpr uint32_t Size = 20;
  static constexpr uint32_t ShortPageIDOffset = 8;
  static constexpr uint32_t ShortSize = 12;
};
inline constexpr uint32_t IndexTimeEntryLen = IndexTimeEntryLayout::Size;

// A composite index entry: the key (K bytes, the width of the indexed column),
// then the row's primary key as 8 bytes big-endian; EntryLen = K + 8.
struct ComposeEntryLayout {
  static constexpr uint32_t KeyOffset = 0;
  static constexpr uint32_t PKIDSize = 8;
};

static_assert(IndexEntryPageLayout::EntryArea == 16352);
static_assert(IndexTimeEntryLayout::PageIDOffset + 4 == IndexTimeEntryLayout::Size);
static_assert(IndexTimeEntryLayout::ShortPageIDOffset + 4 == IndexTimeEntryLayout::ShortSize);
static_assert(PageHdr::UseSizeOffset + 4 == PageHdr::Size);
static_assert(IndexHead::IsLeafOffset + 4 == IndexHead::Size);
static_assert(PageFrontSize >= PageHdr::Size && PageFrontSize < PageSize);
static_assert(PageOffset(1) == PageSize4K);
static_assert(PageOffset(2) == PageSize4K + PageSize);

// The B+tree fill factor in percent, the same for the whole process. The trees clamp
// it to 50..100. Nothing in the system changes it; a test that wants nodes to split
// after fewer entries sets another factor for one scope (BTreeFillFactorScope of
// index/btree/node.h), which restores this one when it ends.
inline constexpr int BTreeFillFactor = 100;

}  // namespace quor::core
