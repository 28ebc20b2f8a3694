/*
 * Builds each sample by running real engine operations on a file system of its own in memory and
 * returning the bytes of the database file. Settled samples go through one path: open, let a
 * callback fill the database, close, then cut the file to its allocated pages. Samples with a
 * pending log instead make a chosen sync of their second commit fail and crash the file system
 * before the bytes are taken. Every step but that commit must succeed; an error ends the run with
 * the name of the step.
 */
#include "fuzz/samples.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "fuzz/fuzz_support.h"
#include "quor/core/db.h"
#include "quor/core/storage/header_page.h"
#include "quor/core/storage/testing/fault_file.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/table/table.h"
#include "quor/core/types/field_type.h"
#include "quor/core/types/field_value.h"

namespace quor::fuzz {
namespace {

using core::FieldInfo;
using core::FieldValue;
using core::Row;
using core::Table;
using core::TaggedValue;
using core::util::ToBytes;
namespace qt = core::testing;

// A step of building a sample that cannot fail on a sound in-memory file.
template <class T>
T must(core::Result<T> result, const char* what) {
  // Unwraps the value or stops with the step's name, so the builders below can use results
  // directly.
  if (!result.ok()) Fail("sample: %s: %s", what, result.error().Message().c_str());
  return std::move(*result);
}
void must(const core::Status& status, const char* what) {
  if (!status.ok()) Fail("sample: %s: %s", what, status.error().Message().c_str());
}

// The checksum setting is fixed here, at the creation of the file, and holds for everything the
// sample writes.
std::unique_ptr<core::DB> openSample(core::FileSystem& fs, bool checksums) {
  core::DBOptions options = TargetOptions(fs, false);
  options.page_checksums = checksums;
  std::unique_ptr<core::DB> db = must(core::DB::Open(DbPath, options), "open");
  db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  return db;
}

FieldValue value(const char* name, TaggedValue v) {
  return FieldValue{ToBytes(name), std::move(v)};
}

// A table "name" of columns id and name with the primary index "pk_<name>".
Table* users(core::DB& db, const std::string& name) {
  Table* t = must(db.CreateTable(name, {FieldInfo{core::FieldType_8byte, ToBytes("id")},
                                        FieldInfo{core::FieldType_32byte, ToBytes("name")}}),
                  "create users");
  // Position of id in the field list above. The index name contains the table's name, so two such
  // tables in one database get different index names.
  const uint8_t id[] = {0};
  must(t->CreateIndex("pk_" + name, core::IndexTypePrimary, id), "primary index");
  return t;
}

// Inserts ids first to first + n - 1: addUsers(t, 3, 2) adds 3 and 4. Calls on one table must not
// overlap, as the ids go into a primary index.
void addUsers(Table& t, uint64_t first, uint64_t n) {
  for (uint64_t id = first; id < first + n; ++id) {
    must(t.InsertRow({value("id", id), value("name", ToBytes("user_" + std::to_string(id)))}),
         "insert user");
  }
}

// Every column type, a secondary index over "score", and rows under three schema
// versions (a column added, then one dropped).
void mixedTables(core::DB& db) {
  Table* t = must(db.CreateTable("items", {FieldInfo{core::FieldType_8byte, ToBytes("id")},
                                           FieldInfo{core::FieldType_1byte, ToBytes("qty")},
                                           FieldInfo{core::FieldType_2byte, ToBytes("delta")},
                                           FieldInfo{core::FieldType_4byte, ToBytes("score")},
                                           FieldInfo{core::FieldType_16byte, ToBytes("code")},
                                           FieldInfo{core::FieldType_64byte, ToBytes("label")},
                                           FieldInfo{core::FieldType_128byte, ToBytes("note")},
                                           FieldInfo{core::FieldType_256byte, ToBytes("text")},
                                           FieldInfo{core::FieldType_Dynamicbyte, ToBytes("dyn")}}),
                  "create items");
  const uint8_t id[] = {0};
  // Columns are numbered from 0 in the order listed above, so score, the fourth, is 3.
  const uint8_t score[] = {3};
  must(t->CreateIndex("pk_items", core::IndexTypePrimary, id), "primary index");
  must(t->CreateIndex("by_score", core::IndexTypeBTree, score), "secondary index");
  // The same values serve all three schema versions, which relies on InsertRow accepting names the
  // table does not have: extra before it is added, label after it is dropped. For key 9, extra is
  // 90.
  auto insert = [&](uint64_t key, int32_t s) {
    must(t->InsertRow({value("id", key), value("qty", uint8_t{7}), value("delta", int16_t{-3}),
                       value("score", s), value("code", ToBytes("c" + std::to_string(key))),
                       value("label", ToBytes("label")), value("extra", key * 10)}),
         "insert item");
  };
  // Keys 1 and 5 share score 50, which gives the secondary index a repeated key, and key 2 gives
  // it a negative one.
  insert(1, 50);
  insert(2, -4);
  insert(5, 50);
  // The order of these steps makes the versions: rows 1, 2 and 5 precede extra, row 9 has both
  // extra and label, row 12 follows the loss of label.
  must(t->AddField(FieldInfo{core::FieldType_8byte, ToBytes("extra")}), "add field");
  insert(9, 12);
  must(t->DropField("label"), "drop field");
  insert(12, 0);
  addUsers(*users(db, "people"), 1, 2);
}

// Columns added with long names until the schema needs overflow pages.
void wideSchema(core::DB& db) {
  Table* t = must(db.CreateTable("wide", {FieldInfo{core::FieldType_8byte, ToBytes("id")}}),
                  "create wide");
  const uint8_t id[] = {0};
  must(t->CreateIndex("pk_wide", core::IndexTypePrimary, id), "primary index");
  for (int i = 0; i < 6; ++i) {
    // Each name is 9 + 180 = 189 bytes, so the six add 1134 bytes to the schema. The index digit
    // keeps them distinct.
    std::string name = "column_" + std::to_string(i) + "_" + std::string(180, 'n');
    must(t->AddField(FieldInfo{core::FieldType_1byte, ToBytes(name)}), "add wide field");
  }
  must(t->InsertRow({value("id", uint64_t{1})}), "insert wide");
}

// A file cut behind its last allocated page.
core::util::Bytes trimmed(core::util::Bytes file) {
  // A file shorter than one page has no full header to read the page number from and is returned
  // unchanged.
  if (file.size() < core::PageSize4K) return file;
  const uint32_t next = core::util::LoadLE32(file.data() + core::HeaderPage::NextFreePageOffset);
  // Cuts only when the header's number is at least 2 and lies inside the file, so the resize can
  // shorten the file but not lengthen it.
  if (next >= 2 && core::PageOffset(next) < file.size()) file.resize(core::PageOffset(next));
  return file;
}

template <class Build>
core::util::Bytes settled(bool checksums, Build build) {
  qt::MemFileSystem fs;
  std::unique_ptr<core::DB> db = openSample(fs, checksums);
  build(*db);
  // The file is read after the close has succeeded, so the sample includes what the callback left
  // uncommitted.
  must(db->Close(), "close");
  return trimmed(fs.Contents(DbPath));
}

}  // namespace

std::vector<SampleFile> SettledDatabases() {
  std::vector<SampleFile> out;
  out.push_back({"empty", settled(false, [](core::DB&) {})});
  out.push_back(
      {"users", settled(false, [](core::DB& db) { addUsers(*users(db, "users"), 1, 3); })});
  out.push_back({"mixed", settled(false, mixedTables)});
  out.push_back({"wide", settled(false, wideSchema)});
  // Two rounds of writing with checksums on: rows 1 and 2 in an explicit commit, row 3 left for
  // the close.
  out.push_back({"checksums", settled(true, [](core::DB& db) {
                   addUsers(*users(db, "users"), 1, 2);
                   must(db.Commit(), "commit");
                   addUsers(*db.FindTable("users"), 3, 1);
                 })});
  return out;
}

SampleFile TimeSeriesDatabase() {
  return {"series", settled(false, [](core::DB& db) {
            Table* t =
                must(db.CreateTable("series", {FieldInfo{core::FieldType_8byte, ToBytes("t")},
                                               FieldInfo{core::FieldType_8byte, ToBytes("v")},
                                               FieldInfo{core::FieldType_256byte, ToBytes("pad")}}),
                     "create series");
            const uint8_t time[] = {0}, v[] = {1};
            must(t->CreateIndex("pk_series", core::IndexTypeTime, time), "time index");
            must(t->CreateIndex("c_series", core::IndexTypeCompose, v), "composite index");
            must(t->CreateIndex("s_series", core::IndexTypeBTree, v), "secondary index");
            // Times start 5037, 5074, 5021, so they are out of order, and repeat after 90 rows:
            // row 91 has 5037 again. The v values are distinct, as 211 is prime and there are
            // fewer rows than that.
            for (uint64_t row = 1; row <= 200; ++row) {
              must(t->InsertRow({value("t", 5000 + (row * 37) % 90), value("v", (row * 13) % 211),
                                 value("pad", ToBytes("p" + std::to_string(row)))}),
                   "insert series");
            }
          })};
}

core::util::Bytes PendingLogDatabase(PendingLog kind) {
  qt::MemFileSystem mem;
  // The database works through faults, while the crash and the final read go to mem beneath it.
  // Declared in this order, each layer outlives the one that uses it.
  qt::FaultFileSystem faults(mem);
  const bool checksums = kind == PendingLog::Checksums;
  std::unique_ptr<core::DB> db = openSample(faults, checksums);
  Table* t = users(*db, "users");
  addUsers(*t, 1, 2);
  must(db->Commit(), "first commit");

  // Rows 3 and 4 belong to the commit that gets interrupted; rows 1 and 2 are settled before it.
  addUsers(*t, 3, 2);
  // Sixty 256-byte columns and the id come to 15368 bytes of values, far more than one 4K page.
  if (kind == PendingLog::LargeImage) {
    std::vector<FieldInfo> fields = {FieldInfo{core::FieldType_8byte, ToBytes("id")}};
    for (int i = 0; i < 60; ++i) {
      fields.push_back(FieldInfo{core::FieldType_256byte, ToBytes("f" + std::to_string(i))});
    }
    Table* big = must(db->CreateTable("big", fields), "create big");
    const uint8_t id[] = {0};
    must(big->CreateIndex("pk_big", core::IndexTypePrimary, id), "primary index");
    Row row = {value("id", uint64_t{1})};
    for (int i = 0; i < 60; ++i) {
      row.push_back(value(("f" + std::to_string(i)).c_str(), core::util::Bytes(256, 'a' + i % 26)));
    }
    must(big->InsertRow(row), "insert big");
  }

  // The commit forces three times: the log, the commit mark, the pages in place.
  // Failing the second leaves the log uncommitted on disk; failing the third
  // leaves it committed with the pages in place unforced. The crash then drops
  // every write that was not forced.
  const uint64_t syncs = faults.Ops(qt::FileOp::Sync);
  // The sync count is taken just before the commit and numbers syncs from 0. If 5 have run, the
  // commit's are 5, 6 and 7: failing 6 stops the commit mark, failing 7 the pages. Being
  // persistent, the fault also stops later syncs from forcing what should be lost.
  faults.FailAt(syncs + (kind == PendingLog::Uncommitted ? 1 : 2), qt::FileOp::Sync,
                qt::FaultKind::IO, /*persistent=*/true);
  (void)db->Commit();
  mem.Crash();
  db.reset();
  return trimmed(mem.Contents(DbPath));
}

uint32_t FirstLogPage(const core::util::Bytes& file) {
  // 0 stands for a file too short to hold a header page. Otherwise the number is returned as
  // stored, without comparing it with the file's length.
  if (file.size() < core::PageSize4K) return 0;
  return core::util::LoadLE32(file.data() + core::HeaderPage::FirstWALPageOffset);
}

}  // namespace quor::fuzz
