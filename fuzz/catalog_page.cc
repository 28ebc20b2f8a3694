// The input is one catalog page (cut or padded to 16384 bytes), served under the
// page number its PageID field names: once alone, once with every other page read
// giving the same image. It is read as each kind of catalog page: as the table
// directory (with each table's index catalog and a column added), as an index
// catalog (with an index added), as a chain of schema blocks, as schema bytes and
// as a heap page. What the readers accept must keep their promises: schema bytes
// that parse encode back to the same schema, and a catalog that took a change
// loads again with it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "quor/core/catalog/catalog_check.h"
#include "quor/core/catalog/heap_page.h"
#include "quor/core/catalog/index_meta_page.h"
#include "quor/core/catalog/schema_blocks.h"
#include "quor/core/catalog/schema_bytes.h"
#include "quor/core/catalog/table_page.h"
#include "quor/core/table/table.h"
#include "quor/core/table/table_set.h"

using namespace quor;  // NOLINT(google-build-using-namespace)

namespace {

bool sameSchema(const core::Schema& a, const core::Schema& b) {
  if (a.activeVersion != b.activeVersion || a.Field.size() != b.Field.size() ||
      a.versions.size() != b.versions.size()) {
    return false;
  }
  for (size_t i = 0; i < a.Field.size(); ++i) {
    if (a.Field[i].FieldType != b.Field[i].FieldType ||
        a.Field[i].FieldName != b.Field[i].FieldName) {
      return false;
    }
  }
  for (size_t i = 0; i < a.versions.size(); ++i) {
    if (a.versions[i].Version != b.versions[i].Version ||
        a.versions[i].FieldIndices != b.versions[i].FieldIndices) {
      return false;
    }
  }
  return true;
}

// Schema bytes that parse encode back to the schema they gave.
void schemaBytes(std::span<const uint8_t> bytes) {
  core::Result<core::Schema> schema = core::parseSchema(bytes);
  if (!schema.ok()) return;
  (void)core::CheckStoredSchema(*schema);
  core::Result<fuzz::Bytes> encoded = core::serializeSchema(*schema);
  if (!encoded.ok()) {
    fuzz::Fail("parsed schema bytes do not encode: %s", encoded.error().Message().c_str());
  }
  core::Result<core::Schema> again = core::parseSchema(*encoded);
  if (!again.ok() || !sameSchema(*schema, *again)) {
    fuzz::Fail("parsed schema bytes do not encode back to the same schema");
  }
}

// The page as the table directory: the tables, each with its index catalog; then
// a column added to the first table, after which the directory loads again.
void directory(fuzz::PageServer& server, uint32_t pid) {
  core::PageStore& h = server;
  core::TableSet tables(h);
  (void)tables.Init(pid);
  for (const auto& table : tables.Tables()) {
    (void)table->Codec().calcRowDataSize();
    (void)table->Codec().GetActiveFieldNames();
  }

  // The records alone (the index catalogs they name are other pages).
  core::TablePage directory(h);
  std::vector<core::TableRecord> records;
  if (!directory.Init(pid, &records).ok() || records.empty()) return;
  core::Table first(records.front(), h);
  const size_t columns = first.Codec().Columns().size();
  const char added_name[] = "fz_added";
  if (!first.AddField(core::FieldInfo{core::FieldType_4byte, core::util::ToBytes(added_name)})
           .ok()) {
    return;
  }
  auto reload = [&](const char* step) {
    core::TablePage again(h);
    std::vector<core::TableRecord> loaded;
    const core::Status st = again.Init(pid, &loaded);
    if (!st.ok() || loaded.empty() || loaded.front().TableSchema.Field.size() != columns + 1) {
      fuzz::Fail("directory page %u: does not load after %s: %s", pid, step,
                 st.ok() ? "column missing" : st.error().Message().c_str());
    }
    return loaded.front().TableSchema.Field.back().FieldType;
  };
  reload("a column was added");
  if (!first.DropField(added_name).ok()) return;
  if ((reload("a column was dropped") & core::DroppedMark) == 0) {
    fuzz::Fail("directory page %u: the dropped column is not marked dropped", pid);
  }
}

// The page as an index catalog: its records, lookups, and an index added, after
// which the catalog loads again with it.
void indexCatalog(fuzz::PageServer& server, uint32_t pid) {
  core::PageStore& h = server;
  core::IndexMetaPage catalog(h);
  if (!catalog.Init(pid).ok()) return;
  for (const core::IndexMeta& m : catalog.metas()) {
    (void)catalog.findIndexMetaByName(m.Name());
    (void)catalog.SearchByIndex(m.Name(), fuzz::Bytes(8, 1), {});
  }
  (void)catalog.ResolveByPK(1, {});
  const uint8_t fields[] = {0};
  core::Result<core::IndexMeta> made =
      catalog.CreateIndex("fz_index", core::IndexTypeBTree, fields);
  if (!made.ok()) return;
  core::IndexMetaPage again(h);
  const core::Status reloaded = again.Init(pid);
  if (!reloaded.ok() || !again.findIndexMetaByName("fz_index")) {
    fuzz::Fail("index catalog page %u: does not load with the index just added: %s", pid,
               reloaded.ok() ? "index missing" : reloaded.error().Message().c_str());
  }
}

// The page as schema blocks, schema bytes and a heap page.
void schemaAndHeap(fuzz::PageServer& server, uint32_t pid, core::ConstPageSpan page) {
  core::PageStore& h = server;
  for (uint32_t block : {core::MinFieldAllocateSize, 1024u, core::MaxFieldAllocateSize}) {
    (void)core::readSchema(h, pid, core::OverflowBlockStart, block);
    (void)core::readSchema(h, pid, core::TableRecordStart + core::TableInfoSize, block);
  }
  schemaBytes(page.subspan(core::OverflowBlockStart));
  schemaBytes(page.subspan(core::TableRecordStart + core::TableInfoSize));
  core::Result<core::HeapPage> heap = core::LoadHeapPage(h, pid);
  if (heap.ok()) (void)core::PageTypeOf(heap->Get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const core::PageBuf page = fuzz::PageFromInput({data, size});
  const uint32_t pid = fuzz::PageIDOf(page);
  for (bool mirror : {false, true}) {
    // Each reader gets the page as the input gave it: the writers change it.
    for (int reader = 0; reader < 3; ++reader) {
      fuzz::PageServer server;
      server.Put(pid, page);
      if (mirror) server.SetMirror(page);
      if (reader == 0) directory(server, pid);
      if (reader == 1) indexCatalog(server, pid);
      if (reader == 2) schemaAndHeap(server, pid, page);
    }
  }
  return 0;
}
