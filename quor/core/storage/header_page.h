// The file header: the first 4096 bytes of the database file. It names the file
// (magic, version, page size), holds the allocation state (the lowest page never
// allocated and the free list), the table directory page, the bounds of a pending
// write-ahead log, the next transaction ID, two timestamps and a description.
// Every multi-byte field is little-endian; the offsets below are the layout.
//
// The free list is a stack of released pages. A free page is all zeros except its
// first four bytes: the next free page's ID, big-endian (0 ends the list).
//
// An open database keeps one HeaderPage in memory and changes only that copy; the
// file's copy is written with File::WriteHeader. HeaderPage has no lock: it is
// used by one thread at a time (the caller serialises commits and page callbacks).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "quor/core/base/errors.h"
#include "quor/core/page/layout.h"

namespace quor::core {

// The format version this engine writes and accepts.
inline constexpr uint32_t Version = 1;
// The longest description a header holds.
inline constexpr size_t MaxCommentLen = 512;
// The first page ID ever allocated: page 1 lies in the file but is never used.
inline constexpr uint32_t FirstAllocatedPage = 2;

struct HeaderPage {
  static constexpr uint32_t MagicOffset = 0;
  static constexpr uint32_t VersionOffset = 4;
  static constexpr uint32_t PageSizeOffset = 8;
  static constexpr uint32_t NextFreePageOffset = 12;
  static constexpr uint32_t TablePageOffset = 16;
  static constexpr uint32_t TableCountOffset = 20;
  static constexpr uint32_t CreateTimeOffset = 24;
  static constexpr uint32_t ModifyTimeOffset = 32;
  static constexpr uint32_t FreePageStartOffset = 40;
  static constexpr uint32_t FreePageCountOffset = 44;
  static constexpr uint32_t GlobalFlagsOffset = 48;
  static constexpr uint32_t FirstWALPageOffset = 56;
  static constexpr uint32_t LastWALPageOffset = 60;
  static constexpr uint32_t NextTxnIDOffset = 64;
  static constexpr uint32_t ExtConfigOffset = 72;
  static constexpr uint32_t ExtConfigSize = 256;
  static constexpr uint32_t CommentOffset = 328;
  static constexpr uint32_t CommentSize = MaxCommentLen;
  static constexpr uint32_t ReservedOffset = 840;
  // The first four reserved bytes may hold the header's checksum: the CRC-32 of
  // the 4096 bytes taken with these four as zero, little-endian; 0 means none (a
  // CRC of 0 is kept as 1).
  static constexpr uint32_t ChecksumOffset = ReservedOffset;
  static constexpr uint32_t ChecksumSize = 4;
  static constexpr uint32_t Size = PageSize4K;

  std::array<uint8_t, 4> Magic{};
  uint32_t Version = 0;
  uint32_t PageSize = 0;
  uint32_t NextFreePage = 0;                       // lowest page ID never allocated
  uint32_t TablePage = 0;                          // first table directory page, 0 until allocated
  uint32_t TableCount = 0;                         // tables created
  int64_t CreateTime = 0;                          // nanoseconds since 1970-01-01 00:00 UTC
  int64_t ModifyTime = 0;                          // time of the last table creation, same unit
  uint32_t FreePageStart = 0;                      // head of the free list, 0 = empty
  uint32_t FreePageCount = 0;                      // pages on the free list
  uint64_t GlobalFlags = 0;                        // kept as read; nothing sets it
  uint32_t FirstWALPage = 0;                       // first page of the pending log, 0 = none
  uint32_t LastWALPage = 0;                        // last page of the pending log, 0 = none
  uint64_t NextTxnID = 0;                          // the ID the next commit takes
  std::array<uint8_t, ExtConfigSize> ExtConfig{};  // kept as read; nothing sets it
  std::array<uint8_t, CommentSize> Comment{};      // description, zero-padded
  // Not a field: whether EncodeTo writes the checksum (else zeros). Decode sets it
  // when the image carries one; an open database sets it from its options.
  bool Checksummed = false;

  // Writes the 4096-byte image into `out` (the reserved tail zeroed but for the
  // checksum, when Checksummed).
  void EncodeTo(std::span<uint8_t, Size> out) const;
  // Reads every field from a 4096-byte image; checks nothing.
  static HeaderPage Decode(std::span<const uint8_t, Size> image);

  // Allocates a page: the head of the free list, read with `readPage`, when the
  // list is not empty and its head gives a sound link; otherwise the page at
  // NextFreePage, which then grows by one. A head that cannot be read, or whose
  // link points outside the allocated pages, is left on the list (the file grows
  // instead); so is a list whose count and head disagree. These checks see one
  // link at a time: a list that loops further down is caught only by
  // ValidateFreeList, which opening a file runs (RecoverWAL) before any
  // allocation. Returns 0 (no page) only when NextFreePage cannot grow any
  // further. The caller writes the header.
  uint32_t newPageWithReader(const std::function<Status(uint32_t, PageSpan)>& readPage);

  // Releases `pageID`: saves a free page linking the current head with
  // `savePage`, then makes it the head and counts it. The header is changed only
  // when the save succeeded; the save's error is returned. A page ID outside the
  // allocated pages is refused without any change. The caller writes the header.
  Status recyclePage(uint32_t pageID,
                     const std::function<Status(uint32_t, ConstPageSpan)>& savePage);

  // Returns NextTxnID and advances it by one: the ID of the commit that begins.
  uint64_t BeginTxn() { return NextTxnID++; }

  // Whether `pageID` is a page that has been handed out (2 <= ID < NextFreePage).
  bool IsAllocated(uint32_t pageID) const {
    return pageID >= FirstAllocatedPage && pageID < NextFreePage;
  }
};

bool operator==(const HeaderPage& a, const HeaderPage& b);

// A header for a new file: magic "QUOR", version 1, page size 16384, NextFreePage
// 2, both timestamps from the clock, `desc` as the description. A description
// longer than 512 bytes fails with "描述字符串长度 <len> 超过最大限制 512".
Result<HeaderPage> newHeader(std::string_view desc);

// The header's image padded with zeros to a full page: the form in which a
// commit logs the header.
PageBuf marshalHeader(const HeaderPage& header);

// ErrCorrupt, naming both values, when the 4096-byte header image carries a
// checksum that its bytes do not give; OK when it matches, carries none or lacks
// the magic "QUOR" (a foreign file, which ValidateHeader reports as such).
Status VerifyHeaderChecksum(std::span<const uint8_t, HeaderPage::Size> image);

// Checks what opening a file relies on: magic "QUOR", version 1, page size 16384,
// NextFreePage at least 2, and every page field (table directory, free-list head,
// log bounds) either 0 or below NextFreePage. The error (wrapping ErrCorrupt)
// names the first field that fails.
Status ValidateHeader(const HeaderPage& header);

// Walks the free list as the allocator will use it: the first FreePageCount links
// from FreePageStart (or fewer, when a link is 0), each page read with
// `readPage`. Every page on the way must be an allocated page met only once; a
// list that loops, or reaches page 0, 1 or a page at or past NextFreePage, fails
// with ErrCorrupt naming the page and the link that leads to it, so that a page
// is never handed out twice. A read error is returned wrapped. Links past the
// counted pages are not followed, and a list shorter than its count is accepted:
// the allocator uses neither.
Status ValidateFreeList(const HeaderPage& header,
                        const std::function<Status(uint32_t, PageSpan)>& readPage);

// Decodes the first 4096 bytes of `image` and validates them (ValidateHeader).
// An image shorter than 4096 bytes is an error.
Result<HeaderPage> ParseHeader(std::span<const uint8_t> image);

}  // namespace quor::core
