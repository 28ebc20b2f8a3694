/*
 * Reads and writes a schema as a chain of blocks spread over pages. The reader follows the links
 * and collects whole blocks, unused tail included. The writer plans first: it loads the blocks it
 * can reuse, appends pages for what is missing, and only then copies, links and saves. Both walks
 * remember the pages they have met, so a looping chain ends in an error, and both take block
 * bounds from SchemaBlockEnd, so they agree on where a link lies.
 */
#include "quor/core/catalog/schema_blocks.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/catalog/heap_page.h"
#include "quor/core/catalog/table_info.h"

namespace quor::core {
namespace {

// The link may end exactly at the page end: a block ending at 16378 can link, as 16378 + 6 =
// 16384, and one ending at 16382 cannot.
bool blockCanLink(uint32_t end) { return end + RtFieldOffset::Size <= PageSize; }

Status checkBlockSize(uint32_t block_size) {
  if (block_size < MinFieldAllocateSize || block_size > MaxFieldAllocateSize) {
    return Error::Wrapf(ErrSchemaCorrupt, "schema block size %u out of range: ", block_size);
  }
  return OkStatus();
}

Status checkBlockStart(uint32_t page_id, uint32_t start) {
  if (start >= PageSize) {
    return Error::Wrapf(ErrSchemaCorrupt, "schema block at offset %u of page %u: ", start, page_id);
  }
  return OkStatus();
}

Error revisited(uint32_t from_page, uint32_t to_page) {
  return Error::Wrapf(ErrSchemaCorrupt,
                      "schema block of page %u links back to page %u: ", from_page, to_page);
}

// Loads a page that holds a schema block; a read error names the page.
Result<HeapPage> loadBlockPage(PageStore& handle, uint32_t page_id) {
  Result<HeapPage> page = LoadHeapPage(handle, page_id);
  if (!page.ok()) return Error::Wrapf(page.error(), "schema block page %u: ", page_id);
  return page;
}

// Loads the overflow page that the block in `from_page` links to; it must be a
// schema overflow page.
Result<HeapPage> loadOverflowPage(PageStore& handle, uint32_t from_page, uint32_t page_id) {
  Result<HeapPage> page = loadBlockPage(handle, page_id);
  if (!page.ok()) return page.error();
  const uint8_t type = PageTypeOf(std::as_const(*page).Get());
  if (type != DataOverflowPage) {
    return Error::Wrapf(ErrSchemaCorrupt,
                        "schema block of page %u links to page %u of Type %u, not a schema "
                        "overflow page: ",
                        from_page, page_id, unsigned{type});
  }
  return page;
}

// One block of a planned write: its page image and the bounds of its data bytes.
struct PlannedBlock {
  HeapPage page;
  uint32_t start;
  uint32_t end;
  bool overflow;  // lies in a schema overflow page
};

PlannedBlock overflowBlock(HeapPage page, uint32_t block_size) {
  return PlannedBlock{std::move(page), OverflowBlockStart,
                      SchemaBlockEnd(OverflowBlockStart, block_size), true};
}

// The comparison comes first because the difference is unsigned: start 16380 with end 16378 would
// wrap to a huge size instead of giving 0.
size_t capacityOf(const PlannedBlock& b) { return b.end > b.start ? b.end - b.start : 0; }

// Loads the blocks the chain already has, as far as `needed` bytes reach.
Result<std::vector<PlannedBlock>> loadExistingChain(PageStore& handle, uint32_t page_id,
                                                    uint32_t start, uint32_t block_size,
                                                    size_t needed) {
  Result<HeapPage> first = loadBlockPage(handle, page_id);
  if (!first.ok()) return first.error();
  std::vector<PlannedBlock> blocks;
  blocks.push_back({std::move(*first), start, SchemaBlockEnd(start, block_size), false});
  std::set<uint32_t> visited = {page_id};
  size_t covered = capacityOf(blocks.back());
  // Stops as soon as the bytes fit, so pages further down the chain are neither read nor checked:
  // 600 bytes in blocks of 256 need three blocks of 250.
  while (covered < needed && blockCanLink(blocks.back().end)) {
    // Valid until the push_back below, which may move the blocks; the total is therefore updated
    // through blocks.back() again.
    const PlannedBlock& cur = blocks.back();
    RtFieldOffset link = RtFieldOffset::Read(cur.page.Get(), cur.end);
    if (link.PageID == NoPage) break;
    if (!visited.insert(link.PageID).second) return revisited(cur.page.PageID(), link.PageID);
    if (link.Offset != OverflowBlockStart) {
      return Error::Wrapf(ErrSchemaCorrupt,
                          "schema block of page %u links to offset %u: ", cur.page.PageID(),
                          link.Offset);
    }
    Result<HeapPage> next = loadOverflowPage(handle, cur.page.PageID(), link.PageID);
    if (!next.ok()) return next.error();
    blocks.push_back(overflowBlock(std::move(*next), block_size));
    covered += capacityOf(blocks.back());
  }
  return blocks;
}

// Appends new overflow pages until the blocks hold `needed` bytes, after checking
// that every block that must link can.
Status extendChain(PageStore& handle, uint32_t block_size, size_t needed,
                   std::vector<PlannedBlock>& blocks) {
  size_t covered = 0;
  for (const PlannedBlock& b : blocks) covered += capacityOf(b);
  if (covered >= needed) return OkStatus();
  uint32_t new_end = SchemaBlockEnd(OverflowBlockStart, block_size);
  size_t per_block = new_end - OverflowBlockStart;
  // Rounds up: 1010 bytes with 250 covered give (760 + 249) / 250 = 4 new blocks.
  size_t new_blocks = (needed - covered + per_block - 1) / per_block;
  // The present last block must link to the first new one, but a new block needs a link only when
  // another follows it. Testing this before the loop keeps a refused write from allocating pages.
  if (!blockCanLink(blocks.back().end) || (new_blocks > 1 && !blockCanLink(new_end))) {
    return Error::Wrapf(ErrSchemaLimit,
                        "schema of %zu bytes needs more room than blocks of %u bytes can link: ",
                        needed, block_size);
  }
  for (size_t i = 0; i < new_blocks; ++i) {
    Result<HeapPage> page = NewHeapPage(handle, DataOverflowPage);
    if (!page.ok()) return page.error();
    blocks.push_back(overflowBlock(std::move(*page), block_size));
  }
  return OkStatus();
}

// Copies the bytes into the planned blocks, links each block to the next, ends the
// chain behind the last byte and saves every page; stops at the first save that
// fails.
Status fillAndSave(std::vector<PlannedBlock>& blocks, uint32_t block_size,
                   std::span<const uint8_t> bytes) {
  size_t written = 0;
  for (size_t k = 0; k < blocks.size(); ++k) {
    PlannedBlock& b = blocks[k];
    PageSpan page = b.page.Get();
    // Every block but the last is filled, since the plan adds a block only while bytes are left
    // over; the last takes the remainder, which is 0 for empty input.
    size_t take = std::min(bytes.size() - written, capacityOf(b));
    std::copy_n(bytes.begin() + written, take, page.begin() + b.start);
    written += take;
    // The directory page keeps its own UseSize. The limit matters for large blocks: 20 + 16368
    // would pass the page end.
    if (b.overflow) SetUseSize(page, std::min(OverflowBlockStart + block_size, PageSize));
    if (k + 1 < blocks.size()) {
      RtFieldOffset{blocks[k + 1].page.PageID(), OverflowBlockStart}.Write(page, b.end);
    } else if (b.start + take + RtFieldOffset::Size <= PageSize) {
      // When the last block is full, these six bytes are its link, and zeroing them ends the
      // chain: 250 bytes from offset 100 clear 350 to 355.
      std::fill_n(page.begin() + b.start + take, RtFieldOffset::Size, uint8_t{0});
    }
    Status saved = b.page.Save();
    if (!saved.ok()) {
      return Error::Wrapf(saved.error(), "save schema block on page %u: ", b.page.PageID());
    }
  }
  return OkStatus();
}

}  // namespace

RtFieldOffset RtFieldOffset::Read(ConstPageSpan page, uint32_t at) {
  RtFieldOffset link;
  link.PageID = util::LoadLE32(page.data() + at + PageIDOffset);
  link.Offset = util::LoadLE16(page.data() + at + OffsetOffset);
  return link;
}

void RtFieldOffset::Write(PageSpan page, uint32_t at) const {
  util::StoreLE32(page.data() + at + PageIDOffset, PageID);
  util::StoreLE16(page.data() + at + OffsetOffset, Offset);
}

// A block of 256 at 100 ends at 350. One of 16368 at 100 would end at 16462 and is cut to 16378,
// while at 20 it ends at 16382 and stays uncut, though no link fits behind it.
uint32_t SchemaBlockEnd(uint32_t start, uint32_t block_size) {
  uint32_t end = start + block_size - RtFieldOffset::Size;
  return end > PageSize ? ClampedBlockEnd : end;
}

Result<util::Bytes> readSchemaBlocks(PageStore& handle, uint32_t page_id, uint32_t start,
                                     uint32_t block_size) {
  QUOR_RETURN_IF_ERROR(checkBlockSize(block_size));
  Result<HeapPage> page = loadBlockPage(handle, page_id);
  if (!page.ok()) return page.error();
  std::set<uint32_t> visited = {page_id};
  util::Bytes out;
  for (;;) {
    QUOR_RETURN_IF_ERROR(checkBlockStart(page->PageID(), start));
    ConstPageSpan data = std::as_const(*page).Get();
    uint32_t end = SchemaBlockEnd(start, block_size);
    if (end > start) out.insert(out.end(), data.begin() + start, data.begin() + end);
    // The size test bounds a chain of distinct pages, which the visited set alone would let run
    // on.
    if (!blockCanLink(end) || out.size() >= MaxSchemaSize) break;
    RtFieldOffset link = RtFieldOffset::Read(data, end);
    if (link.PageID == NoPage) break;
    if (!visited.insert(link.PageID).second) return revisited(page->PageID(), link.PageID);
    Result<HeapPage> next = loadOverflowPage(handle, page->PageID(), link.PageID);
    if (!next.ok()) return next.error();
    page = std::move(next);
    // Unlike the writer, the reader accepts other offsets than 20; the next round checks this one
    // against the page size before using it.
    start = link.Offset;
  }
  return out;
}

Result<Schema> readSchema(PageStore& handle, uint32_t page_id, uint32_t start,
                          uint32_t block_size) {
  Result<util::Bytes> bytes = readSchemaBlocks(handle, page_id, start, block_size);
  if (!bytes.ok()) return bytes.error();
  return parseSchema(*bytes);
}

Result<OverflowPages> writeSchemaBlocks(PageStore& handle, uint32_t page_id, uint32_t start,
                                        uint32_t block_size, OverflowPages current,
                                        std::span<const uint8_t> bytes) {
  QUOR_RETURN_IF_ERROR(checkBlockSize(block_size));
  QUOR_RETURN_IF_ERROR(checkBlockStart(page_id, start));
  // These steps must keep their order: loading checks the chain before extending allocates pages,
  // and nothing is saved until the plan is whole.
  Result<std::vector<PlannedBlock>> blocks =
      loadExistingChain(handle, page_id, start, block_size, bytes.size());
  if (!blocks.ok()) return blocks.error();
  QUOR_RETURN_IF_ERROR(extendChain(handle, block_size, bytes.size(), *blocks));
  QUOR_RETURN_IF_ERROR(fillAndSave(*blocks, block_size, bytes));
  // With one block no overflow page was looked at, so the caller's record of them is handed back.
  if (blocks->size() == 1) return current;
  return OverflowPages{(*blocks)[1].page.PageID(), blocks->back().page.PageID()};
}

}  // namespace quor::core
