/*
 * Converts an index record between its struct and its 60-byte page image, copying field by field
 * at fixed offsets so that neither struct padding nor host byte order reaches the page. Read and
 * Write mirror each other, so a change to one needs the same change in the other.
 */
#include "quor/core/catalog/index_meta.h"

#include <algorithm>
#include <cassert>

#include "quor/core/types/field_type.h"
#include "quor/core/util/bytes.h"

namespace quor::core {

IndexMeta IndexMeta::Read(std::span<const uint8_t> rec) {
  assert(rec.size() >= Size);
  IndexMeta m;
  std::copy_n(rec.begin() + IndexNameOffset, IndexNameSize, m.IndexName.begin());
  m.IndexType = rec[IndexTypeOffset];
  m.FieldCnt = rec[FieldCntOffset];
  std::copy_n(rec.begin() + FieldIDsOffset, MaxFields, m.FieldIDs.begin());
  m.EntryPage = util::LoadLE32(rec.data() + EntryPageOffset);
  m.PrevMetaID = util::LoadLE32(rec.data() + PrevMetaIDOffset);
  m.NextMetaID = util::LoadLE32(rec.data() + NextMetaIDOffset);
  m.Flag = rec[FlagOffset];
  return m;
}

void IndexMeta::Write(std::span<uint8_t> rec) const {
  assert(rec.size() >= Size);
  // Clears the padding at bytes 42-43 and 57-59, which no line below writes; otherwise old bytes
  // of the slot would stay on the page.
  std::fill_n(rec.begin(), Size, uint8_t{0});
  std::copy(IndexName.begin(), IndexName.end(), rec.begin() + IndexNameOffset);
  rec[IndexTypeOffset] = IndexType;
  rec[FieldCntOffset] = FieldCnt;
  std::copy(FieldIDs.begin(), FieldIDs.end(), rec.begin() + FieldIDsOffset);
  util::StoreLE32(rec.data() + EntryPageOffset, EntryPage);
  util::StoreLE32(rec.data() + PrevMetaIDOffset, PrevMetaID);
  util::StoreLE32(rec.data() + NextMetaIDOffset, NextMetaID);
  rec[FlagOffset] = Flag;
}

std::string IndexMeta::Name() const { return BytesToString(IndexName); }

}  // namespace quor::core
