/*
 * Compares schemas, table records and stored index records with the shape their writers give them,
 * and reports the first mismatch as an error that names the place. A schema goes through its
 * columns, then its versions, then the active version's column list; the order matters because the
 * last step builds on what the earlier ones established. A table record is measured against the
 * schema passed beside it, which is not itself checked there, so CheckStoredSchema has to be
 * called separately. Nothing is modified and no state is kept between calls.
 */
#include "quor/core/catalog/catalog_check.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/page/layout.h"
#include "quor/core/types/field_type.h"

namespace quor::core {
namespace {

// The bytes of an index record that no field covers; always written as zero.
constexpr std::array<uint32_t, 5> IndexMetaPaddingOffsets = {
    IndexMeta::FieldIDsOffset + IndexMeta::MaxFields,
    IndexMeta::FieldIDsOffset + IndexMeta::MaxFields + 1, IndexMeta::FlagOffset + 1,
    IndexMeta::FlagOffset + 2, IndexMeta::FlagOffset + 3};

Status checkColumns(const Schema& schema) {
  std::unordered_set<std::string> names;
  for (size_t i = 0; i < schema.Field.size(); ++i) {
    const FieldInfo& column = schema.Field[i];
    // The dropped mark is masked off first, so 0x86 is looked up as code 6: a dropped column still
    // needs a known type.
    if (LookupType(column.FieldType & TypeCodeMask) == nullptr) {
      return Error::Wrapf(ErrSchemaCorrupt, "column %zu: type code 0x%02x is no column type: ", i,
                          column.FieldType);
    }
    if (!NameIsZeroFilled(column.FieldName)) {
      return Error::Wrapf(ErrSchemaCorrupt,
                          "column %zu: its name has bytes after a zero byte: ", i);
    }
    // Names are compared up to their first zero byte, so "id" and "id" followed by a zero collide.
    // Dropped columns take part too, because their names stay taken.
    std::string name = BytesToString(column.FieldName);
    if (!names.insert(name).second) {
      return Error::Wrapf(ErrSchemaCorrupt,
                          "column %zu: name \"%s\" is an earlier column's name: ", i, name.c_str());
    }
  }
  return OkStatus();
}

Status checkVersions(const Schema& schema) {
  for (size_t k = 0; k < schema.versions.size(); ++k) {
    const SchemaVersion& v = schema.versions[k];
    // Entry 0 must be numbered 1, entry 1 numbered 2 and so on; versions 1, 5, 3 fail at entry 1,
    // where 2 is expected.
    if (v.Version != k + 1) {
      return Error::Wrapf(ErrSchemaCorrupt, "version entry %zu is numbered %u, not %zu: ", k,
                          unsigned{v.Version}, k + 1);
    }
    // There is a slot for each uint8_t value, so an index beyond the columns cannot overrun the
    // array.
    std::array<bool, 256> listed{};
    for (uint8_t index : v.FieldIndices) {
      if (listed[index]) {
        return Error::Wrapf(ErrSchemaCorrupt,
                            "version %u lists column %u twice: ", unsigned{v.Version},
                            unsigned{index});
      }
      listed[index] = true;
    }
  }
  // With the numbering proved above, the last version's number equals the count, so comparing with
  // the size is enough.
  if (schema.activeVersion != schema.versions.size()) {
    return Error::Wrapf(ErrSchemaCorrupt, "active version %u is not the last of %zu versions: ",
                        unsigned{schema.activeVersion}, schema.versions.size());
  }
  return OkStatus();
}

// The active version lists the live columns, each once (checkVersions), and only
// them.
Status checkActiveColumns(const Schema& schema) {
  if (schema.versions.empty()) return OkStatus();  // checkVersions refuses it first
  const SchemaVersion& active = schema.versions.back();
  std::array<bool, 256> listed{};
  for (uint8_t index : active.FieldIndices) {
    // The range test must come first, since the second operand uses the same index to reach into
    // Field.
    if (index >= schema.Field.size() || IsHighBitSet(schema.Field[index].FieldType)) {
      return Error::Wrapf(ErrSchemaCorrupt,
                          "active version %u lists column %u, which is dropped or missing: ",
                          unsigned{active.Version}, unsigned{index});
    }
    listed[index] = true;
  }
  // The other direction: the loop above proved each listed column live, this one proves each live
  // column listed. With three live columns and the list {0, 1}, column 2 fails here.
  for (size_t i = 0; i < schema.Field.size(); ++i) {
    if (!IsHighBitSet(schema.Field[i].FieldType) && !listed[i]) {
      return Error::Wrapf(ErrSchemaCorrupt,
                          "column %zu is not marked dropped, but active version %u lacks it: ", i,
                          unsigned{active.Version});
    }
  }
  return OkStatus();
}

size_t liveColumns(const Schema& schema) {
  return static_cast<size_t>(
      std::count_if(schema.Field.begin(), schema.Field.end(),
                    [](const FieldInfo& f) { return !IsHighBitSet(f.FieldType); }));
}

}  // namespace

bool NameIsZeroFilled(std::span<const uint8_t> name) {
  auto zero = std::find(name.begin(), name.end(), uint8_t{0});
  // Without a zero byte the range is empty and all_of holds, so a name that fills its whole field
  // passes, as does an empty one.
  return std::all_of(zero, name.end(), [](uint8_t b) { return b == 0; });
}

Status CheckNewName(std::span<const uint8_t> name, const char* what) {
  if (NameIsZeroFilled(name)) return OkStatus();
  return Error::Wrapf(ErrInvalidName, "%s name \"%s\": ", what, BytesToString(name).c_str());
}

// Relies on the kind codes being contiguous, 1 to 5; a kind added outside that range would make
// stored indexes of it count as damage until this test is widened.
bool IsIndexKind(uint8_t code) { return code >= IndexTypeTime && code <= IndexTypeBTree; }

Status CheckStoredSchema(const Schema& schema) {
  QUOR_RETURN_IF_ERROR(checkColumns(schema));
  // Has to precede checkActiveColumns, which takes the last entry for the active version.
  QUOR_RETURN_IF_ERROR(checkVersions(schema));
  return checkActiveColumns(schema);
}

Status CheckTableFlag(const TableInfo& info) {
  // Clearing bit 7 leaves the forbidden bits: 0x80 leaves 0 and passes, 0xc0 leaves 0x40 and
  // fails.
  if ((info.Flag & ~DroppedMark) == 0) return OkStatus();
  return Error::Wrapf(ErrCorrupt, "Flag 0x%02x has bits besides the dropped mark: ", info.Flag);
}

Status CheckTableRecord(const TableInfo& info, const Schema& schema) {
  QUOR_RETURN_IF_ERROR(CheckTableFlag(info));
  if (!NameIsZeroFilled(info.Name)) {
    return Error::Wrap("Name has bytes after its first zero byte: ", ErrCorrupt);
  }
  if (info.FieldCount != schema.Field.size()) {
    return Error::Wrapf(ErrCorrupt,
                        "FieldCount %u, but the schema has %u columns: ", info.FieldCount,
                        static_cast<unsigned>(schema.Field.size()));
  }
  // Dropped columns stay in Field, so FieldCount includes them and this count does not: a table
  // with one of two columns dropped holds 2 and 1.
  if (info.ActiveFieldCount != liveColumns(schema)) {
    return Error::Wrapf(ErrCorrupt, "ActiveFieldCount %u, but the schema has %u live columns: ",
                        info.ActiveFieldCount, static_cast<unsigned>(liveColumns(schema)));
  }
  // Two equal zeros are refused here, whereas the data and heap pairs below are only compared with
  // each other.
  if (info.FirstIndexID == NoPage || info.FirstIndexID != info.LastIndexID) {
    return Error::Wrapf(ErrCorrupt, "FirstIndexID %u and LastIndexID %u: not one catalog page: ",
                        info.FirstIndexID, info.LastIndexID);
  }
  if (info.FirstData != info.LastData) {
    return Error::Wrapf(ErrCorrupt, "FirstData %u differs from LastData %u: ", info.FirstData,
                        info.LastData);
  }
  if (info.FirstHeap != info.LastHeap) {
    return Error::Wrapf(ErrCorrupt, "FirstHeap %u differs from LastHeap %u: ", info.FirstHeap,
                        info.LastHeap);
  }
  // Overflow pages may form a chain, so its ends can differ, as 9 and 11 do; both ends must only
  // agree on whether a chain exists.
  if ((info.FirstOverflow == NoPage) != (info.LastOverflow == NoPage)) {
    return Error::Wrapf(ErrCorrupt,
                        "FirstOverflow %u and LastOverflow %u: only one is 0: ", info.FirstOverflow,
                        info.LastOverflow);
  }
  return OkStatus();
}

Status CheckIndexRecord(std::span<const uint8_t> rec) {
  const IndexMeta m = IndexMeta::Read(rec);
  if ((m.Flag & ~IndexMeta::DeletedFlag) != 0) {
    return Error::Wrapf(ErrCorrupt, "Flag 0x%02x has bits besides the deleted mark: ", m.Flag);
  }
  // The deleted mark does not end the checks: a deleted record must pass the rest as well.
  if (!IsIndexKind(m.IndexType)) {
    return Error::Wrapf(ErrCorrupt, "IndexType %u is no index kind: ", m.IndexType);
  }
  if (m.FieldCnt < 1 || m.FieldCnt > IndexMeta::MaxFields) {
    return Error::Wrapf(ErrCorrupt, "FieldCnt %u lies outside 1 to %u: ", m.FieldCnt,
                        IndexMeta::MaxFields);
  }
  // FieldCnt is known to be within 1 to 16 by now. With FieldCnt 1, entries 1 to 15 must be zero.
  for (uint32_t i = m.FieldCnt; i < IndexMeta::MaxFields; ++i) {
    if (m.FieldIDs[i] != 0) {
      return Error::Wrapf(ErrCorrupt, "FieldIDs[%u] is %u past FieldCnt: ", i, m.FieldIDs[i]);
    }
  }
  for (uint32_t at : IndexMetaPaddingOffsets) {
    if (rec[at] != 0) return Error::Wrapf(ErrCorrupt, "padding byte %u is 0x%02x: ", at, rec[at]);
  }
  if (m.PrevMetaID != 0 || m.NextMetaID != 0) {
    return Error::Wrapf(ErrCorrupt, "PrevMetaID %u and NextMetaID %u are never set: ", m.PrevMetaID,
                        m.NextMetaID);
  }
  if (!NameIsZeroFilled(m.IndexName)) {
    return Error::Wrap("IndexName has bytes after its first zero byte: ", ErrCorrupt);
  }
  return OkStatus();
}

}  // namespace quor::core
