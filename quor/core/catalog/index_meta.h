// IndexMeta: the 60-byte catalog record of one index, and the layout of the index
// catalog page that holds these records. The page holds an exact image of the
// record; its multi-byte integers are little-endian.
//
// Catalog page: the 20-byte common page header (Type IndexMetaIndex, NextPage = the
// table's next catalog page or 0, UseSize = 20 + 60 x records), then the records
// packed in creation order. Records are never moved or removed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "quor/core/page/layout.h"

namespace quor::core {

struct IndexMeta {
  static constexpr uint32_t IndexNameOffset = 0;
  static constexpr uint32_t IndexNameSize = 24;
  static constexpr uint32_t IndexTypeOffset = 24;
  static constexpr uint32_t FieldCntOffset = 25;
  static constexpr uint32_t FieldIDsOffset = 26;
  static constexpr uint32_t MaxFields = 16;
  static constexpr uint32_t EntryPageOffset = 44;  // after 2 bytes of padding
  static constexpr uint32_t PrevMetaIDOffset = 48;
  static constexpr uint32_t NextMetaIDOffset = 52;
  static constexpr uint32_t FlagOffset = 56;
  static constexpr uint32_t Size = 60;  // 3 bytes of padding after Flag

  // Bit 7 of Flag: the record is deleted and ignored everywhere.
  static constexpr uint8_t DeletedFlag = 0x80;

  // Zero-filled; a name of exactly 24 bytes has no terminator.
  std::array<uint8_t, IndexNameSize> IndexName{};
  uint8_t IndexType = 0;                      // an IndexType code
  uint8_t FieldCnt = 0;                       // 1 to 16 for records this system writes
  std::array<uint8_t, MaxFields> FieldIDs{};  // the first FieldCnt are set, the rest 0
  uint32_t EntryPage = 0;                     // the index's root or first page; 0 while empty
  uint32_t PrevMetaID = 0;                    // never set by this system
  uint32_t NextMetaID = 0;                    // never set by this system
  uint8_t Flag = 0;

  // Decodes a record from the first 60 bytes of `rec`; requires rec.size() >= 60.
  static IndexMeta Read(std::span<const uint8_t> rec);
  // Encodes the record into the first 60 bytes of `rec`, padding zeroed; requires
  // rec.size() >= 60.
  void Write(std::span<uint8_t> rec) const;

  // The stored name: the bytes before the first zero byte, or all 24.
  std::string Name() const;
  bool IsDeleted() const { return (Flag & DeletedFlag) != 0; }
  // Whether the index stores the rows themselves (IndexTypePrimary or
  // IndexTypeTime); the other kinds hold primary keys.
  bool StoresRows() const { return IndexTypeStoresRows(IndexType); }
};

static_assert(IndexMeta::FieldIDsOffset + IndexMeta::MaxFields + 2 == IndexMeta::EntryPageOffset);
static_assert(IndexMeta::NextMetaIDOffset + 4 == IndexMeta::FlagOffset);
static_assert(IndexMeta::FlagOffset + 4 == IndexMeta::Size);

// Catalog page layout: records start right after the common page header.
inline constexpr uint32_t IndexMetaHdrSize = PageHdr::Size;
inline constexpr uint32_t IndexMetaPerPage = (PageSize - IndexMetaHdrSize) / IndexMeta::Size;
static_assert(IndexMetaPerPage == 272);

}  // namespace quor::core
