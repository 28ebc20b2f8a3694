// The write-ahead log's page layouts. A log is a chain of pages of kind 7
// (WALIndex) that holds the images of one commit; the header's FirstWALPage and
// LastWALPage name it while it is pending. All multi-byte fields are
// little-endian.
//
// First log page:
//   0  Type 7 | 1 reserved (3) | 4 PageID | 8 PrePage = 0 | 12 NextPage = 0
//   16 UseSize | 20 TxnID (8) | 28 TotalEntries (4) | 32 Committed (1)
//   33 NextWalPage (4) | 37 EntryCount (2) | 39 first entry
// Every further log page:
//   0  Type 7 | 1 reserved (3) | 4 PageID | 8 PrePage = previous log page
//   12 NextPage = 0 | 16 UseSize | 20 NextWalPage (4) | 24 EntryCount (2)
//   26 first entry
// Entry:
//   0 PageID (0 = the header image) | 4 StoreLen | 8 Checksum | 12 data
//   Checksum is the CRC-32 (IEEE) of the StoreLen logged bytes: the first
//   StoreLen bytes of the image (see StoreLen); recovery writes them back
//   followed by zeros. TotalEntries counts the log's entries, Committed is 1 once
//   the log is the commit point, NextWalPage links the chain (0 ends it), and
//   UseSize is where the page's last entry bytes end.
//
// Images larger than a page's room. The room for an entry's data is 16333 bytes
// on the first page and 16346 on the others, less than a full image. An entry
// whose data does not fit is the last entry of its page (UseSize 16384) and its
// remaining bytes follow on the next log page, a continuation page: an ordinary
// further log page whose EntryCount is 0 and whose bytes 26 .. UseSize - 1 carry
// the entry's next bytes. The entry's Checksum covers all its StoreLen bytes.
// Since an image is at most 16384 bytes, one continuation page always suffices.
// An image that fits is written exactly as the layout above gives.
//
// Placement. The writer takes a log's pages as one run of consecutive pages from
// the end of the file, linked in page order, so FirstWALPage..LastWALPage is the
// whole log; releasing it gives the run back by lowering NextFreePage. (Reading
// follows the chain and accepts any placement.)
#pragma once

#include <cstdint>
#include <span>

#include "quor/core/page/layout.h"
#include "quor/core/util/bytes.h"

namespace quor::core {

inline constexpr uint32_t walPHDR = PageHdrSize;  // the common page header
inline constexpr uint32_t walFirstHdr = 39;       // header size of the first log page
inline constexpr uint32_t walContHdr = 26;        // header size of every further page
inline constexpr uint32_t walEntryMeta = 12;      // PageID, StoreLen, Checksum

struct WalFirstPage {
  static constexpr uint32_t TxnIDOffset = 20;
  static constexpr uint32_t TotalEntriesOffset = 28;
  static constexpr uint32_t CommittedOffset = 32;
  static constexpr uint32_t NextWalPageOffset = 33;
  static constexpr uint32_t EntryCountOffset = 37;
  static constexpr uint32_t EntryOffset = walFirstHdr;
};

struct WalContPage {
  static constexpr uint32_t NextWalPageOffset = 20;
  static constexpr uint32_t EntryCountOffset = 24;
  static constexpr uint32_t EntryOffset = walContHdr;
};

struct WalEntry {
  static constexpr uint32_t PageIDOffset = 0;
  static constexpr uint32_t StoreLenOffset = 4;
  static constexpr uint32_t ChecksumOffset = 8;
  static constexpr uint32_t DataOffset = walEntryMeta;
};

// The Committed byte of a log that is the commit point.
inline constexpr uint8_t WalCommitted = 1;
// Room for one entry's data on the first page and on a further page.
inline constexpr uint32_t WalFirstRoom = PageSize - walFirstHdr - walEntryMeta;
inline constexpr uint32_t WalContRoom = PageSize - walContHdr - walEntryMeta;
// Bytes a continuation page carries.
inline constexpr uint32_t WalContinuationRoom = PageSize - walContHdr;

static_assert(walPHDR == 20);
static_assert(WalFirstPage::TxnIDOffset == walPHDR);
static_assert(WalFirstPage::TxnIDOffset + 8 == WalFirstPage::TotalEntriesOffset);
static_assert(WalFirstPage::TotalEntriesOffset + 4 == WalFirstPage::CommittedOffset);
static_assert(WalFirstPage::CommittedOffset + 1 == WalFirstPage::NextWalPageOffset);
static_assert(WalFirstPage::NextWalPageOffset + 4 == WalFirstPage::EntryCountOffset);
static_assert(WalFirstPage::EntryCountOffset + 2 == walFirstHdr);
static_assert(WalContPage::NextWalPageOffset == walPHDR);
static_assert(WalContPage::EntryCountOffset + 2 == walContHdr);
static_assert(WalFirstRoom == 16333 && WalContRoom == 16346);
static_assert(WalContinuationRoom + WalFirstRoom >= PageSize, "one continuation suffices");

// The number of logged bytes of an image of page `pageID`: its UseSize (bytes
// 16..19) when that is neither 0 nor beyond the image, else the whole image; an
// image shorter than 20 bytes whole; for the header image (page 0) at least 4096
// bytes (its bytes 16..19 are TablePage, not a size).
uint32_t StoreLen(uint32_t pageID, std::span<const uint8_t> image);

// Where the entries of a log page begin: 39 on the first page, 26 on the others.
constexpr uint32_t walEntryStart(bool isFirstWALPage) {
  return isFirstWALPage ? WalFirstPage::EntryOffset : WalContPage::EntryOffset;
}
inline uint16_t readEntryCount(std::span<const uint8_t, PageSize> page, bool isFirstWALPage) {
  return util::LoadLE16(page.data() + (isFirstWALPage ? WalFirstPage::EntryCountOffset
                                                      : WalContPage::EntryCountOffset));
}
inline uint32_t readNextWalPage(std::span<const uint8_t, PageSize> page, bool isFirstWALPage) {
  return util::LoadLE32(page.data() + (isFirstWALPage ? WalFirstPage::NextWalPageOffset
                                                      : WalContPage::NextWalPageOffset));
}

}  // namespace quor::core
