/*
 * Converts page headers between structs and page bytes field by field, so struct padding never
 * reaches a page. The index header handles its common part first, then its own fields. Nothing
 * checks lengths: callers pass at least 20 bytes, or 32 for an index header.
 */
#include "quor/core/page/layout.h"

#include <algorithm>

namespace quor::core {

PageHdr PageHdr::Read(std::span<const uint8_t> page) {
  PageHdr h;
  h.Type = page[TypeOffset];
  h.PageID = util::LoadLE32(page.data() + PageIDOffset);
  h.PrePage = util::LoadLE32(page.data() + PrePageOffset);
  h.NextPage = util::LoadLE32(page.data() + NextPageOffset);
  h.UseSize = util::LoadLE32(page.data() + UseSizeOffset);
  return h;
}

void PageHdr::Write(std::span<uint8_t> page) const {
  // Clears reserved bytes 1-3 as well, so a checksum kept there is lost and has to be stored after
  // this call.
  std::fill_n(page.begin(), Size, uint8_t{0});
  page[TypeOffset] = Type;
  util::StoreLE32(page.data() + PageIDOffset, PageID);
  util::StoreLE32(page.data() + PrePageOffset, PrePage);
  util::StoreLE32(page.data() + NextPageOffset, NextPage);
  util::StoreLE32(page.data() + UseSizeOffset, UseSize);
}

std::unique_ptr<PageBuf> NewPageImage(uint8_t type, uint32_t pageID, uint32_t useSize) {
  auto page = std::make_unique<PageBuf>();  // value-initialised: zeroed
  PageHdr hdr;
  hdr.Type = type;
  hdr.PageID = pageID;
  hdr.UseSize = useSize;
  hdr.Write(*page);
  return page;
}

IndexHead IndexHead::Read(std::span<const uint8_t> page) {
  IndexHead h;
  h.Hdr = PageHdr::Read(page);
  h.IndexType = page[IndexTypeOffset];
  h.EntryLen = util::LoadLE16(page.data() + EntryLenOffset);
  h.Count = util::LoadLE32(page.data() + CountOffset);
  h.IsLeaf = page[IsLeafOffset];
  return h;
}

void IndexHead::Write(std::span<uint8_t> page) const {
  Hdr.Write(page);
  // Zeroes bytes 20 to 31 only, keeping the common header just written; bytes 21 and 29-31 belong
  // to no field and stay zero.
  std::fill(page.begin() + PageHdr::Size, page.begin() + Size, uint8_t{0});
  page[IndexTypeOffset] = IndexType;
  util::StoreLE16(page.data() + EntryLenOffset, EntryLen);
  util::StoreLE32(page.data() + CountOffset, Count);
  page[IsLeafOffset] = IsLeaf;
}

}  // namespace quor::core
