/*
 * Walks the table directory and checks, for each record it can delimit, the schema block chain,
 * the two creation pages, the index catalog and then the indexes that catalog names. The parsed
 * schema is handed down as a pointer that is null when parsing failed, and the usable catalog
 * records decide which indexes are followed. The steps share one CheckContext: its page claims end
 * a walk at a page already met, and its problem count tells whether the readers' own rules are
 * still to be applied to a record. Storing indexes are checked before the others, which need the
 * rows found there.
 */
#include "quor/core/check/check_catalog.h"

#include <algorithm>
#include <cinttypes>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quor/core/catalog/catalog_check.h"
#include "quor/core/catalog/index_meta.h"
#include "quor/core/catalog/schema_blocks.h"
#include "quor/core/catalog/schema_bytes.h"
#include "quor/core/catalog/table_info.h"
#include "quor/core/check/check_chain.h"
#include "quor/core/check/check_tree.h"
#include "quor/core/index/stored_row.h"
#include "quor/core/types/field_type.h"
#include "quor/core/util/format.h"

namespace quor::core::check {
namespace {

// Where the first table record of a directory page begins.
constexpr uint32_t DirectoryRecordStart = PageHdrSize;

// Checks the common header of page `pid`, which `structure` expects to be of
// kind `type`; false when the kind is wrong and the page cannot be read as one.
bool checkKind(CheckContext& ctx, const std::string& structure, uint32_t pid, const PageBuf& page,
               uint8_t type, const char* kind) {
  PageHdr hdr = PageHdr::Read(page);
  // A wrong Type is the one fault that makes the caller give up the page. A wrong PageID or
  // PrePage is reported, but the result stays true and the walk goes on through the page.
  if (hdr.Type != type) {
    ctx.Problem(pid, structure, util::Format("Type %u is not a %s (%u)", hdr.Type, kind, type));
    return false;
  }
  if (hdr.PageID != pid)
    ctx.Problem(pid, structure, util::Format("PageID field holds %u", hdr.PageID));
  if (hdr.PrePage != NoPage) {
    ctx.Problem(pid, structure, util::Format("PrePage %u, not 0", hdr.PrePage));
  }
  return true;
}

// The schema bytes of a table and the overflow pages its block chain runs through.
struct SchemaChain {
  util::Bytes bytes;
  // In chain order, so that the front and back can be compared with the record's FirstOverflow and
  // LastOverflow.
  std::vector<uint32_t> overflow;
};

// Follows the schema block chain from the first block at `start` of the directory
// page `dir_pid` (already read), claiming each overflow page for `owner`.
SchemaChain readSchemaChain(CheckContext& ctx, const std::string& structure, OwnerID owner,
                            const PageBuf& dir_page, uint32_t dir_pid, uint32_t start,
                            uint32_t block_size) {
  SchemaChain chain;
  // `page` points at the caller's directory page first and at the page owned by `held` after that.
  // Replacing `held` destroys the page `page` pointed at, so nothing may read through `page` until
  // it is set again at the end of the loop.
  const PageBuf* page = &dir_page;
  std::unique_ptr<PageBuf> held;
  uint32_t pid = dir_pid;
  for (;;) {
    // A link with an unexpected offset is reported below but still followed, so `start` can be a
    // value taken straight from the file. This test keeps the block copy from beginning outside
    // the page.
    if (start >= PageSize) {
      ctx.Problem(pid, structure,
                  util::Format("schema block at offset %u lies past the page end", start));
      break;
    }
    const uint32_t end = SchemaBlockEnd(start, block_size);
    if (end > start)
      chain.bytes.insert(chain.bytes.end(), page->begin() + start, page->begin() + end);
    // A block that ends too close to the page end leaves no room for a link and is the last one. A
    // chain that has already gathered MaxSchemaSize bytes stops as well, whatever its link says,
    // which bounds the memory used.
    if (end + RtFieldOffset::Size > PageSize || chain.bytes.size() >= MaxSchemaSize) break;
    const RtFieldOffset link = RtFieldOffset::Read(ConstPageSpan(*page), end);
    if (link.PageID == NoPage) break;
    if (link.Offset != OverflowBlockStart) {
      ctx.Problem(pid, structure,
                  util::Format("schema block at %u links to offset %u of page %u, not %u", start,
                               link.Offset, link.PageID, OverflowBlockStart));
    }
    // The claim is what ends a chain that loops: a page met before does not come back as
    // Claim::New. `pid` is still the page holding the link here.
    if (ctx.ClaimPage(link.PageID, owner, pid) != Claim::New) break;
    held = ctx.Read(link.PageID, structure);
    if (held == nullptr) break;
    if (!checkKind(ctx, structure, link.PageID, *held, DataOverflowPage, "schema overflow page")) {
      break;
    }
    const uint32_t use = UseSizeOf(*held);
    // An overflow page holds a single block, so its UseSize follows from the block size, cut off
    // at the page end.
    const uint32_t want_use = std::min(OverflowBlockStart + block_size, PageSize);
    if (use != want_use) {
      ctx.Problem(link.PageID, structure,
                  util::Format("UseSize %u, the schema block ends at %u", use, want_use));
    }
    chain.overflow.push_back(link.PageID);
    pid = link.PageID;
    page = held.get();
    start = link.Offset;
  }
  return chain;
}

// What the schema promises beyond what parsing checks: known column types, the
// record's column counters, unique live names and version numbers, and an active
// version that lists live columns once each.
void checkSchema(CheckContext& ctx, const std::string& structure, uint32_t pid,
                 const TableInfo& info, const Schema& schema) {
  size_t live = 0;
  std::set<std::string> names;
  for (size_t i = 0; i < schema.Field.size(); ++i) {
    const FieldInfo& f = schema.Field[i];
    const std::string name = BytesToString(f.FieldName);
    // The mask removes the dropped mark before the lookup. The test stands above the skip of
    // dropped columns, so their type codes are checked too.
    if (LookupType(f.FieldType & TypeCodeMask) == nullptr) {
      ctx.Problem(pid, structure,
                  util::Format("schema: column %zu (%s) has type code %u, not a column type", i,
                               name.c_str(), f.FieldType & TypeCodeMask));
    }
    // Dropped columns take no part in the name check: a live column may have the name of a dropped
    // one.
    if (IsHighBitSet(f.FieldType)) continue;
    ++live;
    if (!names.insert(name).second) {
      ctx.Problem(pid, structure,
                  util::Format("schema: two live columns are named %s", name.c_str()));
    }
  }
  // FieldCount includes dropped columns and ActiveFieldCount does not: with three columns, one of
  // them dropped, the record must hold 3 and 2.
  if (info.FieldCount != schema.Field.size()) {
    ctx.Problem(pid, structure,
                util::Format("FieldCount %u, but the schema has %zu columns", info.FieldCount,
                             schema.Field.size()));
  }
  if (info.ActiveFieldCount != live) {
    ctx.Problem(pid, structure,
                util::Format("ActiveFieldCount %u, but the schema has %zu live columns",
                             info.ActiveFieldCount, live));
  }
  std::set<uint8_t> numbers;
  for (const SchemaVersion& v : schema.versions) {
    if (!numbers.insert(v.Version).second) {
      ctx.Problem(pid, structure,
                  util::Format("schema: version %u appears more than once", v.Version));
    }
    std::set<uint8_t> listed;
    for (uint8_t index : v.FieldIndices) {
      if (!listed.insert(index).second) {
        ctx.Problem(pid, structure,
                    util::Format("schema: version %u lists column %u twice", v.Version, index));
      }
      // Other versions may list a dropped column, since rows can still be stored under them. The
      // range test has to come before the lookup, or an index past the last column would read
      // outside Field.
      if (v.Version == schema.activeVersion && index < schema.Field.size() &&
          IsHighBitSet(schema.Field[index].FieldType)) {
        ctx.Problem(pid, structure,
                    util::Format("schema: the active version %u lists the dropped column %u",
                                 v.Version, index));
      }
    }
  }
}

// A page that table creation made and nothing changes after: a kind, its PageID
// and UseSize 20.
void checkCreationPage(CheckContext& ctx, const std::string& table, uint32_t dir_pid,
                       uint32_t first, uint32_t last, uint8_t type, const char* what) {
  const std::string structure = table + ": " + what;
  if (first == NoPage) {
    ctx.Problem(dir_pid, table, util::Format("the record names no %s (page 0)", what));
    return;
  }
  // A differing last page is reported but not followed; the checks below go on with `first`.
  if (last != first) {
    ctx.Problem(dir_pid, table,
                util::Format("the record names %s %u as first and %u as last", what, first, last));
  }
  // Each call makes its own owner, so a record that names one page as both data and heap page
  // fails the claim on the second call.
  if (ctx.ClaimPage(first, ctx.NewOwner(structure), dir_pid) != Claim::New) return;
  std::unique_ptr<PageBuf> page = ctx.Read(first, structure);
  if (page == nullptr) return;
  if (!checkKind(ctx, structure, first, *page, type, what)) return;
  // UseSize equal to the header size means that nothing is stored behind the header.
  if (UseSizeOf(*page) != PageHdrSize) {
    ctx.Problem(first, structure,
                util::Format("UseSize %u, not %u as table creation writes it", UseSizeOf(*page),
                             PageHdrSize));
  }
}

struct CatalogRecord {
  IndexMeta meta;
  // The catalog page that holds the record, handed to the index checks together with the root page
  // the record names.
  uint32_t page = 0;
};

// A range test, so the codes of the kinds handled in checkIndexes must lie between these two. A
// kind added outside the range would be reported as unknown and its index not followed.
bool knownIndexType(uint8_t type) { return type >= IndexTypeTime && type <= IndexTypeBTree; }

// True for an empty span, which is what checkRecordFields passes when FieldCnt equals MaxFields
// and no unused field positions remain.
bool allZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Problems found so far, listed or not.
uint64_t problemCount(CheckContext& ctx) {
  // Both numbers are needed: a problem that is counted but not listed leaves the list's size
  // unchanged, and callers comparing two counts would take the record for one without faults.
  return ctx.Report().problems.size() + ctx.Report().problems_not_listed;
}

// Checks one catalog record at `off` of page `pid`; true when it is a live record
// of a known kind that the indexes check may follow.
bool checkRecordFields(CheckContext& ctx, const std::string& table, uint32_t pid, uint32_t off,
                       std::span<const uint8_t> rec, const IndexMeta& meta, const Schema* schema,
                       std::set<std::string>& names) {
  const std::string structure = table + ": index catalog";
  auto problem = [&](std::string message) {
    ctx.Problem(pid, structure,
                util::Format("record at %u (%s): ", off, meta.Name().c_str()) + message);
  };
  if ((meta.Flag & ~IndexMeta::DeletedFlag) != 0) {
    problem(util::Format("Flag 0x%02x has bits other than the deleted mark", meta.Flag));
  }
  // A deleted record is checked for its flag bits alone. It returns before its name is entered, so
  // a live index may carry the same name.
  if (meta.IsDeleted()) return false;
  bool usable = true;
  if (!knownIndexType(meta.IndexType)) {
    problem(util::Format("unknown index kind %u", meta.IndexType));
    usable = false;
  }
  if (meta.FieldCnt < 1 || meta.FieldCnt > IndexMeta::MaxFields) {
    problem(util::Format("FieldCnt %u outside 1..%u", meta.FieldCnt, IndexMeta::MaxFields));
    usable = false;
  }
  // FieldCnt comes from the file and may exceed MaxFields; the clamp keeps the subspan and the
  // loop below inside FieldIDs. With FieldCnt 0 the whole array has to be zero.
  const size_t set_fields = std::min<size_t>(meta.FieldCnt, IndexMeta::MaxFields);
  if (!allZero(std::span(meta.FieldIDs).subspan(set_fields))) {
    problem("FieldIDs behind the first FieldCnt are not zero");
  }
  // Without a parsed schema the positions cannot be judged, and the record stays usable as far as
  // this test goes.
  for (size_t i = 0; schema != nullptr && i < set_fields; ++i) {
    if (meta.FieldIDs[i] >= schema->Field.size()) {
      problem(util::Format("field position %u, but the table has %zu columns", meta.FieldIDs[i],
                           schema->Field.size()));
      usable = false;
    }
  }
  if (meta.PrevMetaID != 0 || meta.NextMetaID != 0) {
    problem(
        util::Format("PrevMetaID %u and NextMetaID %u, not 0", meta.PrevMetaID, meta.NextMetaID));
  }
  // The first gap runs from the end of the FieldIDs array to EntryPage, the second from behind the
  // flag byte to the end of the record. Both are derived from the layout constants, so a new field
  // placed in a gap must move these bounds.
  const uint32_t pad1 = IndexMeta::FieldIDsOffset + IndexMeta::MaxFields;
  const uint32_t pad2 = IndexMeta::FlagOffset + 1;
  if (!allZero(rec.subspan(pad1, IndexMeta::EntryPageOffset - pad1)) ||
      !allZero(rec.subspan(pad2, IndexMeta::Size - pad2))) {
    problem("padding bytes are not zero");
  }
  if (!names.insert(meta.Name()).second) problem("a second live index of that name");
  // `usable` has to be tested first: together with a non-null schema it guarantees that FieldCnt
  // is at least 1 and that FieldIDs[0] names an existing column. A wrong width is reported, yet
  // the index is still followed.
  if (usable && meta.IndexType == IndexTypePrimary && schema != nullptr &&
      getFieldSize(schema->Field[meta.FieldIDs[0]].FieldType) != StoredRowKeySize) {
    problem(util::Format("a primary index over column %u, which is not %zu bytes wide",
                         meta.FieldIDs[0], StoredRowKeySize));
  }
  return usable;
}

// checkRecordFields, then the rules the catalog's reader applies
// (CheckIndexRecord), so that a record the check passes is one an open accepts;
// those are reported only when the check's own found nothing in the record.
bool checkRecord(CheckContext& ctx, const std::string& table, uint32_t pid, uint32_t off,
                 std::span<const uint8_t> rec, const IndexMeta& meta, const Schema* schema,
                 std::set<std::string>& names) {
  const uint64_t before = problemCount(ctx);
  const bool usable = checkRecordFields(ctx, table, pid, off, rec, meta, schema, names);
  // Deleted records reach this point too, so the reader's rules are applied to them as well. A
  // failure here adds a problem but does not change `usable`, and the index is still checked.
  if (problemCount(ctx) == before) {
    const Status rules = CheckIndexRecord(rec);
    if (!rules.ok()) {
      ctx.Problem(
          pid, table + ": index catalog",
          util::Format("record at %u (%s): ", off, meta.Name().c_str()) + rules.error().Message());
    }
  }
  return usable;
}

// Walks the catalog chain from FirstIndexID and returns the live records of known
// kinds with the page holding each.
std::vector<CatalogRecord> checkCatalog(CheckContext& ctx, const std::string& table,
                                        uint32_t dir_pid, const TableInfo& info,
                                        const Schema* schema) {
  std::vector<CatalogRecord> records;
  const std::string structure = table + ": index catalog";
  if (info.FirstIndexID == NoPage) {
    ctx.Problem(dir_pid, table, "FirstIndexID is 0: the table has no index catalog");
    return records;
  }
  // The walk below starts at FirstIndexID and follows the page links, so a wrong LastIndexID does
  // not affect which records are found.
  if (info.LastIndexID != info.FirstIndexID) {
    ctx.Problem(dir_pid, table,
                util::Format("LastIndexID %u, but table creation sets it to FirstIndexID %u",
                             info.LastIndexID, info.FirstIndexID));
  }
  const OwnerID owner = ctx.NewOwner(structure);
  // One set for the whole chain, so that two live indexes of the same name are found even when
  // their records lie on different pages.
  std::set<std::string> names;
  uint32_t from = dir_pid;
  for (uint32_t pid = info.FirstIndexID; pid != NoPage;) {
    if (ctx.ClaimPage(pid, owner, from) != Claim::New) break;
    std::unique_ptr<PageBuf> page = ctx.Read(pid, structure);
    if (page == nullptr) break;
    if (!checkKind(ctx, structure, pid, *page, IndexMetaIndex, "index catalog page")) break;
    const uint32_t use = UseSizeOf(*page);
    // The lower bound comes first because the subtraction is unsigned. UseSize 140 is whole: 120
    // bytes behind the header make two records, at 20 and 80. UseSize 150 is not, as 130 leaves a
    // remainder of 10.
    const bool whole = use >= IndexMetaHdrSize && use <= PageSize &&
                       (use - IndexMetaHdrSize) % IndexMeta::Size == 0;
    // No record is read from such a page, since their number is in doubt, but its next link is
    // still followed and later pages are checked.
    if (!whole) {
      ctx.Problem(pid, structure,
                  util::Format("UseSize %u is not 20 + 60 x records within the page", use));
    } else {
      for (uint32_t off = IndexMetaHdrSize; off + IndexMeta::Size <= use; off += IndexMeta::Size) {
        std::span<const uint8_t> rec = std::span(*page).subspan(off, IndexMeta::Size);
        IndexMeta meta = IndexMeta::Read(rec);
        if (checkRecord(ctx, table, pid, off, rec, meta, schema, names)) {
          records.push_back(CatalogRecord{meta, pid});
        }
      }
    }
    from = pid;
    pid = NextPageOf(*page);
  }
  return records;
}

// The width of the column a record indexes, when the schema is known.
std::optional<uint32_t> indexedWidth(const Schema* schema, const IndexMeta& meta) {
  // Looks at the first field position alone. The null test matters because checkRecordFields lets
  // records through without judging their positions when the schema could not be parsed.
  if (schema == nullptr || meta.FieldIDs[0] >= schema->Field.size()) return std::nullopt;
  return static_cast<uint32_t>(getFieldSize(schema->Field[meta.FieldIDs[0]].FieldType));
}

// Checks every index of the catalog, and the table's TotalRows against the rows
// each index that stores them holds. The other indexes name a row the way the
// catalog resolves it: through the first index that stores rows, by the key field
// for a primary index and by the row number for a time index.
void checkIndexes(CheckContext& ctx, const std::string& table, uint32_t dir_pid,
                  const TableInfo& info, const Schema* schema,
                  const std::vector<CatalogRecord>& records) {
  const RowSchema row_schema{schema, info.TotalRows};
  std::optional<RowTally> rows;  // of the first index that stores rows
  // The storing indexes get a pass of their own because the catalog may list a secondary index
  // ahead of the index its entries refer to. In a single pass its rows would not be known yet.
  for (const CatalogRecord& rec : records) {
    const std::string structure = IndexStructure(rec.meta.Name());
    const uint32_t root = rec.meta.EntryPage;
    const uint8_t type = rec.meta.IndexType;
    if (type != IndexTypePrimary && type != IndexTypeTime) continue;
    RowTally tally;
    // An index without a root page keeps the fresh tally and is still compared with TotalRows, so
    // an index that was never filled does not escape the count.
    if (root != NoPage) {
      tally = type == IndexTypePrimary
                  ? CheckPrimaryIndex(ctx, structure, root, rec.page, row_schema)
                  : CheckTimeIndex(ctx, structure, root, rec.page, row_schema);
    }
    if (tally.live_rows != info.TotalRows) {
      ctx.Problem(dir_pid, table,
                  util::Format("TotalRows %" PRIu64 ", but index %s holds %" PRIu64 " live rows",
                               info.TotalRows, rec.meta.Name().c_str(), tally.live_rows));
    }
    // Keeps the tally of the first storing index in catalog order and drops those of later ones.
    // The move must follow the comparison above, which still reads `tally`.
    if (!rows) rows = std::move(tally);
  }
  // Points into `rows`, which must not be assigned again while the second pass runs. It is null
  // when no index stores rows, and the checks below receive it in that state.
  const RowTally* names = rows ? &*rows : nullptr;
  for (const CatalogRecord& rec : records) {
    const std::string structure = IndexStructure(rec.meta.Name());
    const uint32_t root = rec.meta.EntryPage;
    switch (rec.meta.IndexType) {
      case IndexTypePrimary:
      case IndexTypeTime:
        break;  // above
      case IndexTypeBTree:
      case IndexTypeStr:
        if (root != NoPage) CheckSecondaryIndex(ctx, structure, root, rec.page, names);
        break;
      case IndexTypeCompose:
        if (root != NoPage) {
          CheckComposeIndex(ctx, structure, root, rec.page, indexedWidth(schema, rec.meta), names);
        }
        break;
      default:
        // The catalog check lets no other kind through; should one come, its pages
        // are not called leaked.
        if (root != NoPage) {
          ctx.SetUnknownPages();
          ctx.Note(
              util::Format("%s of %s: index kind %u is not checked, so pages are not "
                           "reported as leaked",
                           structure.c_str(), table.c_str(), rec.meta.IndexType));
        }
        break;
    }
  }
  // `rows` is set even by a storing index with no root page, so this reports just the tables
  // without a usable primary or time index. A count that differs from an existing index was
  // reported in the first pass.
  if (!rows && info.TotalRows != 0) {
    ctx.Problem(dir_pid, table,
                util::Format("TotalRows %" PRIu64 ", but the table has no index holding rows",
                             info.TotalRows));
  }
  // Counts the first storing index alone: a table with a primary and a time index over the same 5
  // rows adds 5 to the report, not 10.
  if (rows) ctx.Report().rows += rows->live_rows;
}

void checkTable(CheckContext& ctx, const PageBuf& page, uint32_t pid, uint32_t offset,
                const TableInfo& info, std::set<std::string>& live_names) {
  const std::string name = BytesToString(info.Name);
  const std::string table = TableStructure(name);
  const bool dropped = IsHighBitSet(info.Flag);
  if ((info.Flag & 0x7f) != 0) {
    ctx.Problem(pid, table,
                util::Format("Flag 0x%02x has bits other than the dropped mark", info.Flag));
  }
  // The name of a dropped table is not entered, so a live table may have the same name. The steps
  // below run for dropped tables too, which claims the pages their records still name.
  if (!dropped && !live_names.insert(name).second) {
    ctx.Problem(pid, table, "a second live table of that name");
  }
  const uint64_t before = problemCount(ctx);
  const std::string schema_structure = table + ": schema";
  SchemaChain chain = readSchemaChain(ctx, schema_structure, ctx.NewOwner(schema_structure), page,
                                      pid, offset + TableInfoSize, info.FieldAllocateSize);
  // front() and back() need a non-empty vector, so a schema that fits its first block expects 0 in
  // both fields. A chain through pages 7, 9 and 12 expects 7 and 12. If a problem cut the chain
  // short, the last page accepted is the one compared.
  const uint32_t want_first = chain.overflow.empty() ? NoPage : chain.overflow.front();
  const uint32_t want_last = chain.overflow.empty() ? NoPage : chain.overflow.back();
  if (info.FirstOverflow != want_first || info.LastOverflow != want_last) {
    ctx.Problem(pid, table,
                util::Format("FirstOverflow %u and LastOverflow %u, but the schema blocks run "
                             "through overflow pages %u to %u",
                             info.FirstOverflow, info.LastOverflow, want_first, want_last));
  }
  // Parsing is tried even after a broken chain, on the bytes gathered so far. If it fails, the
  // later checks still run, with a null schema.
  Result<Schema> schema = parseSchema(chain.bytes);
  if (!schema.ok()) {
    ctx.Problem(pid, table, "schema: " + schema.error().Message());
  } else {
    checkSchema(ctx, table, pid, info, *schema);
  }
  const Schema* parsed = schema.ok() ? &*schema : nullptr;
  // The rules the directory's reader applies (catalog_check.h), so that a record
  // the check passes is one an open accepts; reported only when the check's own
  // found nothing in the record and its schema.
  if (parsed != nullptr && problemCount(ctx) == before) {
    // Each rule runs only if the one before it passed, so at most one problem is added here. A
    // dropped table has to satisfy the flag rule alone.
    Status rules = CheckTableFlag(info);
    if (rules.ok() && !dropped) rules = CheckStoredSchema(*parsed);
    if (rules.ok() && !dropped) rules = CheckTableRecord(info, *parsed);
    if (!rules.ok()) ctx.Problem(pid, table, rules.error().Message());
  }
  checkCreationPage(ctx, table, pid, info.FirstData, info.LastData, DataIndex, "first data page");
  checkCreationPage(ctx, table, pid, info.FirstHeap, info.LastHeap, HeapIndex, "heap page");
  std::vector<CatalogRecord> records = checkCatalog(ctx, table, pid, info, parsed);
  checkIndexes(ctx, table, pid, info, parsed, records);
}

}  // namespace

void CheckDirectory(CheckContext& ctx) {
  const std::string structure = "table directory";
  const OwnerID owner = ctx.NewOwner(structure);
  // Shared by all directory pages, so that two live tables of one name are found wherever their
  // records lie.
  std::set<std::string> live_names;
  uint32_t records = 0;
  uint32_t from = 0;
  for (uint32_t pid = ctx.Header().TablePage; pid != NoPage;) {
    if (ctx.ClaimPage(pid, owner, from) != Claim::New) break;
    std::unique_ptr<PageBuf> page = ctx.Read(pid, structure);
    if (page == nullptr) break;
    if (!checkKind(ctx, structure, pid, *page, TableIndex, "table directory page")) break;
    const uint32_t use = UseSizeOf(*page);
    if (use < DirectoryRecordStart || use > PageSize) {
      ctx.Problem(pid, structure, util::Format("UseSize %u lies outside the page", use));
    } else {
      for (uint32_t off = DirectoryRecordStart; off < use;) {
        // `off` is below `use`, so the unsigned difference cannot wrap. Passing this test also
        // makes the subtraction of TableInfoSize in the block size check below valid.
        if (use - off < TableInfoSize) {
          ctx.Problem(pid, structure,
                      util::Format("UseSize %u ends inside the record at %u", use, off));
          break;
        }
        Result<TableInfo> info = TableInfo::Read(*page, off);
        if (!info.ok()) {
          ctx.Problem(pid, structure, info.error().Message());
          break;
        }
        const uint32_t block = info->FieldAllocateSize;
        if (block < MinFieldAllocateSize || block > use - off - TableInfoSize) {
          ctx.Problem(pid, structure,
                      util::Format("record at %u: FieldAllocateSize %u does not fit UseSize %u",
                                   off, block, use));
          // The next record begins behind this one's schema block, so without a usable block size
          // its place is unknown. The rest of the page is skipped, but the chain goes on to the
          // next page.
          break;
        }
        // Dropped tables are counted as well, and the header's TableCount is compared with this
        // total. Records skipped after a fault are not in it, so a damaged page can also show up
        // as a wrong TableCount.
        ++records;
        checkTable(ctx, *page, pid, off, *info, live_names);
        // The step is at least TableInfoSize + MinFieldAllocateSize and ends no further than
        // `use`, which makes the loop finish and keeps `off` inside the used part of the page.
        off += TableInfoSize + block;
      }
    }
    from = pid;
    pid = NextPageOf(*page);
  }
  ctx.Report().tables = records;
  if (records != ctx.Header().TableCount) {
    ctx.Problem(0, "header",
                util::Format("TableCount %u, but the directory holds %u table records",
                             ctx.Header().TableCount, records));
  }
}

}  // namespace quor::core::check
