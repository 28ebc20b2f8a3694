// Schema blocks: where a table's schema bytes are stored.
//
// A block of size A (the table's FieldAllocateSize) begins at offset S of a page.
// Its data bytes are [S, E) with E = S + A - 6, or 16378 when that passes the page
// end; the six bytes at E are an RtFieldOffset linking to the next block. Page 0
// ends the chain, and a block whose link would not fit in its page is always the
// last. The first block lies in the table directory page right behind the table's
// record; every further block lies at offset 20 of a schema overflow page of its
// own (page type DataOverflowPage), whose UseSize covers the block. The blocks'
// data bytes, taken in chain order, begin with the schema bytes.
//
// These functions read and save pages through the given handle; they keep no state
// and are as thread-safe as the handle.
#pragma once

#include <cstdint>
#include <span>

#include "quor/core/base/errors.h"
#include "quor/core/catalog/schema_bytes.h"
#include "quor/core/page/layout.h"
#include "quor/core/page/page_store.h"
#include "quor/core/util/bytes.h"

namespace quor::core {

// The link at the end of a schema block (little-endian).
struct RtFieldOffset {
  static constexpr uint32_t PageIDOffset = 0;
  static constexpr uint32_t OffsetOffset = 4;
  static constexpr uint32_t Size = 6;

  uint32_t PageID = 0;  // page of the next block, 0 = end of the chain
  uint16_t Offset = 0;  // where the next block begins in that page

  // Reads the link at `at`; requires at + Size <= PageSize.
  static RtFieldOffset Read(ConstPageSpan page, uint32_t at);
  // Writes the link at `at`; requires at + Size <= PageSize.
  void Write(PageSpan page, uint32_t at) const;
};
static_assert(RtFieldOffset::OffsetOffset + 2 == RtFieldOffset::Size);

// Where a continuation block begins in its overflow page: right behind the header.
inline constexpr uint32_t OverflowBlockStart = PageHdrSize;
// The end of a block's data bytes when S + A - 6 passes the page end.
inline constexpr uint32_t ClampedBlockEnd = PageSize - RtFieldOffset::Size;

// E, the end of the data bytes of a block of size `block_size` beginning at
// `start` (start < PageSize, block_size <= MaxFieldAllocateSize).
uint32_t SchemaBlockEnd(uint32_t start, uint32_t block_size);

// The first and last schema overflow pages of a table (0 = none).
struct OverflowPages {
  uint32_t FirstOverflow = 0;
  uint32_t LastOverflow = 0;
};

// Collects the data bytes of the block chain that begins at `start` of page
// `page_id`, every page read through LoadHeapPage. The walk stops once it holds
// MaxSchemaSize bytes. Fails with the read error (naming the page) when a page of
// the chain cannot be read, and with ErrSchemaCorrupt when the block size is out
// of range, a block begins outside its page, a link leads to a page that is not a
// schema overflow page (DataOverflowPage) or the chain meets a page twice.
Result<util::Bytes> readSchemaBlocks(PageStore& handle, uint32_t page_id, uint32_t start,
                                     uint32_t block_size);

// Reads and parses a table's schema from its first block (readSchemaBlocks, then
// parseSchema). Fails as those do: with a read error, or with ErrSchemaCorrupt.
Result<Schema> readSchema(PageStore& handle, uint32_t page_id, uint32_t start, uint32_t block_size);

// Stores `bytes` in the block chain that begins at `start` of the directory page
// `page_id`, reusing the blocks the chain already links to and putting each
// further block in a new overflow page. All pages are read and every check is made
// before the first page is allocated or saved, so a failure changes nothing:
// a read error of any page in the chain is returned; ErrSchemaCorrupt when the
// chain meets a page twice, links to another offset than 20 or to a page that is
// not a schema overflow page; ErrSchemaLimit when
// the bytes need more room than the chain can be linked into. On success returns
// the overflow pages now in use (`current` when the bytes fit the first block).
// A page that cannot be saved fails the write with the save's error, naming the
// page; the blocks saved before it keep their new bytes, so the caller must not
// take the schema as stored.
Result<OverflowPages> writeSchemaBlocks(PageStore& handle, uint32_t page_id, uint32_t start,
                                        uint32_t block_size, OverflowPages current,
                                        std::span<const uint8_t> bytes);

}  // namespace quor::core
