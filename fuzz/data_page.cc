// The input is one data page (cut or padded to 16384 bytes), served under the page
// number its PageID field names. It is loaded, its rows are listed and found by
// key, each row is decoded under a schema of every column type, and one row is
// appended. A page that loads must keep what Load promises; a row that passes
// the codec's check must decode, and encode back to the same bytes; a page with a
// row appended must load again.
#include "quor/core/index/datapage/data_page.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "quor/core/catalog/schema_bytes.h"
#include "quor/core/index/stored_row.h"
#include "quor/core/table/row_codec.h"

using namespace quor;  // NOLINT(google-build-using-namespace)
using core::index::DataPage;

namespace {

// Rows of the page that are found and decoded at most.
constexpr size_t MaxRowsChecked = 256;

// A schema with one column of every type, listed whole by version 1 and in part by
// version 2; `active` is the version new rows are written under.
core::Schema everyType(uint8_t active) {
  core::Schema schema;
  for (uint8_t type = core::FieldType_1byte; type <= core::FieldType_Dynamicbyte; ++type) {
    schema.Field.push_back(
        core::FieldInfo{type, fuzz::Bytes{'c', static_cast<uint8_t>('0' + type)}});
  }
  core::SchemaVersion all{1, {}};
  for (uint8_t i = 0; i < schema.Field.size(); ++i) all.FieldIndices.push_back(i);
  schema.versions = {all, core::SchemaVersion{2, {3, 0, 9, 5}}};
  schema.activeVersion = active;
  return schema;
}

// Decodes a row under whichever codec writes rows of its version, and encodes it
// back.
void checkRow(std::span<const uint8_t> row) {
  static const core::RowCodec* const codecs[] = {new core::RowCodec(everyType(1)),
                                                 new core::RowCodec(everyType(2))};
  for (const core::RowCodec* codec : codecs) {
    const core::Status valid = codec->CheckRow(row);
    core::Result<core::Row> decoded = codec->deserializeRow(row);
    if (valid.ok() != decoded.ok()) {
      fuzz::Fail("CheckRow says %d, deserializeRow says %d", valid.ok(), decoded.ok());
    }
    if (!decoded.ok() || row[0] != codec->ActiveVersion()) continue;
    core::Result<fuzz::Bytes> encoded = codec->serializeRow(*decoded);
    if (!encoded.ok() || !std::equal(encoded->begin(), encoded->end(), row.begin(), row.end())) {
      fuzz::Fail("a decoded row of version %u does not encode back to its bytes", row[0]);
    }
  }
}

void exercise(fuzz::PageServer& server, uint32_t pid) {
  core::PageStore& h = server;
  core::Result<DataPage> page = DataPage::Load(h, pid);
  if (!page.ok()) return;
  if (page->PageID() != pid || page->MinPK() > page->MaxPK()) {
    fuzz::Fail("page %u: loaded as page %u, min key %llx, max key %llx", pid, page->PageID(),
               static_cast<unsigned long long>(page->MinPK()),
               static_cast<unsigned long long>(page->MaxPK()));
  }
  const std::vector<fuzz::Bytes> rows = page->GetAllRows();
  if (rows.size() > page->Count()) {
    fuzz::Fail("page %u: %zu live rows, count %u", pid, rows.size(), page->Count());
  }
  for (size_t i = 0; i < rows.size() && i < MaxRowsChecked; ++i) {
    const fuzz::Bytes& row = rows[i];
    (void)page->FindRowByPK(row);
    for (size_t offset : {size_t{0}, core::StoredFirstFieldOffset, row.size() / 2, row.size()}) {
      (void)page->FindRowByIndexKey(row, offset);
    }
    if (row.size() > core::StoredRowKeySize) {
      checkRow(std::span<const uint8_t>(row).subspan(core::StoredRowKeySize));
    }
  }
  (void)page->FindRowByPK(fuzz::Bytes(8, 0xff));
  (void)page->FindRowByPK(fuzz::Bytes(3, 1));

  // Appends a row of the page's largest key plus one, when it fits, and loads
  // the saved page again.
  const uint32_t count = page->Count();
  fuzz::Bytes row = core::util::EncodeBE64(page->MaxPK() + 1);
  row.insert(row.end(), {1, 2, 3, 4});
  if (page->IsFull(static_cast<uint32_t>(row.size()))) return;
  page->AppendRow(row);
  page->Save();
  core::Result<DataPage> again = DataPage::Load(h, pid);
  if (!again.ok()) {
    fuzz::Fail("page %u does not load after an append: %s", pid, again.error().Message().c_str());
  }
  if (again->Count() != count + 1 || !again->FindRowByIndexKey(row, 0)) {
    fuzz::Fail("page %u: the appended row is not there (count %u, was %u)", pid, again->Count(),
               count);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const core::PageBuf image = fuzz::PageFromInput({data, size});
  const uint32_t pid = fuzz::PageIDOf(image);
  fuzz::PageServer server;
  server.Put(pid, image);
  exercise(server, pid);
  return 0;
}
