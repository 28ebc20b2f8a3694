// Crashes and I/O errors at every I/O operation (or at a fixed stride of them) of
// workloads beyond plain inserts: a schema that grows through many versions and
// several schema blocks, tables with secondary indexes, and commits made by the
// auto-commit timer. After each fault the reopened file holds the last commit or
// the one in flight, whole, and passes the integrity check.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/catalog/index_meta.h"
#include "quor/core/db.h"
#include "quor/core/index/index_handler.h"
#include "quor/core/index/stored_row.h"
#include "quor/core/table/index_key.h"
#include "quor/core/testing/crash_harness.h"
#include "quor/core/testing/row_text.h"
#include "quor/core/testing/test_db.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;
using qt::Contents;
using qt::CrashStep;
using qt::RowText;

// The row of `table` whose key is `id` as text into `text`; false when the
// primary index does not find it; an error when a read fails.
Result<bool> RowById(Table& table, const std::string& pk, uint64_t id, std::string& text) {
  Result<Row> row = table.SearchByIndex(pk, util::EncodeBE64(id));
  if (!row.ok()) {
    if (Is(row.error(), ErrFieldNotFound)) return false;
    return row.error();
  }
  text = RowText(*row);
  return true;
}

// The rows 1 .. TotalRows of `table` through its primary index "pk_<name>", with
// "<missing>" for a key it misses and a last "<extra>" for a row past TotalRows.
Result<std::vector<std::string>> RowsOf(Table& table) {
  const std::string pk = "pk_" + BytesToString(table.Info().Name);
  std::vector<std::string> rows;
  for (uint64_t id = 1; id <= table.TotalRows() + 1; ++id) {
    std::string text;
    Result<bool> found = RowById(table, pk, id, text);
    if (!found.ok()) return found.error();
    if (id <= table.TotalRows()) rows.push_back(*found ? text : "<missing>");
    if (id > table.TotalRows() && *found) rows.push_back("<extra>");
  }
  return rows;
}

// --- A schema that grows ---

// Types the added columns take in turn, with a value for row `id` of each.
constexpr uint8_t kGrowTypes[] = {FieldType_8byte, FieldType_1byte, FieldType_2byte,
                                  FieldType_4byte, FieldType_16byte};

TaggedValue GrowValue(uint8_t type, uint64_t id, size_t column) {
  switch (type) {
    case FieldType_1byte:
      return uint8_t((id * 31 + column) % 251);
    case FieldType_2byte:
      return int16_t(-int(id) * 3 - int(column));
    case FieldType_4byte:
      return int32_t(id * 100003 + column);
    case FieldType_8byte:
      return uint64_t(id * 1000 + column);
    default:
      return util::ToBytes(util::Format("v%llu.%zu", static_cast<unsigned long long>(id), column));
  }
}

constexpr char kGrown[] = "s";

CrashStep AddColumnStep(int k) {
  return qt::ChangeStep(util::Format("add column c%d", k), [k](DB& db, Contents& model) -> Status {
    Table* t = db.FindTable(kGrown);
    if (t == nullptr) return Error::New("table s not found");
    const std::string name = util::Format("c%d", k);
    QUOR_RETURN_IF_ERROR(t->AddField(FieldInfo{kGrowTypes[k % 5], util::ToBytes(name)}));
    model["s columns"].push_back(name);
    return OkStatus();
  });
}

// Inserts one row holding a value for every active column.
CrashStep GrowInsertStep() {
  return qt::ChangeStep("insert", [](DB& db, Contents& model) -> Status {
    Table* t = db.FindTable(kGrown);
    if (t == nullptr) return Error::New("table s not found");
    const uint64_t id = t->TotalRows() + 1;
    Row row;
    const std::vector<FieldInfo>& columns = t->Codec().Columns();
    for (uint8_t index : t->Codec().ActiveIndices()) {
      const FieldInfo& column = columns[index];
      TaggedValue v =
          index == 0   ? TaggedValue(id)
          : index == 1 ? TaggedValue(util::ToBytes(util::Format("s%llu", (unsigned long long)id)))
                       : GrowValue(column.FieldType, id, index);
      row.push_back(FieldValue{column.FieldName, v});
    }
    Result<uint64_t> key = t->InsertRow(row);
    if (!key.ok()) return key.error();
    model[kGrown].push_back(RowText(row));
    return OkStatus();
  });
}

qt::CrashWorkload GrowingSchemaWorkload() {
  qt::CrashWorkload w;
  w.name = "growing schema";
  w.dirty_threshold = 6;
  w.steps = {qt::OpenStep(),
             qt::ChangeStep("create s",
                            [](DB& db, Contents& model) -> Status {
                              Result<Table*> t = qt::CreateUsers(db, kGrown);
                              if (db.FindTable(kGrown) != nullptr) {
                                model[kGrown];
                                model["s columns"] = {"id", "name"};
                              }
                              return t.ok() ? OkStatus() : Status(t.error());
                            }),
             GrowInsertStep(), qt::CommitStep()};
  constexpr int kColumns = 30;
  for (int k = 2; k < 2 + kColumns; ++k) {
    w.steps.push_back(AddColumnStep(k));
    w.steps.push_back(GrowInsertStep());
    if (k % 6 == 0) w.steps.push_back(qt::CommitStep());
    if (k == 14) {
      w.steps.push_back(qt::CloseStep());
      w.steps.push_back(qt::OpenStep());
    }
  }
  w.steps.push_back(qt::CloseStep());
  w.read = [](DB& db) -> Result<Contents> {
    Contents c;
    Table* t = db.FindTable(kGrown);
    if (t == nullptr) return c;
    Result<std::vector<std::string>> rows = RowsOf(*t);
    if (!rows.ok()) return rows.error();
    c[kGrown] = *rows;
    c["s columns"] = t->Codec().GetActiveFieldNames();
    return c;
  };
  w.extend = [](DB& db, Contents& model) -> Status {
    if (db.FindTable(kGrown) == nullptr) return OkStatus();
    return GrowInsertStep().run(db, model);
  };
  w.check_clean = [](DB& db) {
    Table* t = db.FindTable(kGrown);
    ASSERT_NE(t, nullptr);
    EXPECT_GT(t->Codec().Versions().size(), 30u);
    // The schema fills the block in the directory page and two overflow pages.
    EXPECT_NE(t->Info().FirstOverflow, 0u);
    EXPECT_NE(t->Info().LastOverflow, t->Info().FirstOverflow);
  };
  return w;
}

TEST(DbCrashWorkloadTest, SchemaGrowingThroughSeveralBlocks) {
  qt::CrashOptions options;
  options.stride = 3;
  options.torn_stride = 2;
  qt::CrashFigures fig = qt::RunCrashSuite(GrowingSchemaWorkload(), options);
  EXPECT_GT(fig.unasked_commits, 0u);
  EXPECT_EQ(fig.rows_lost, 0u);
  EXPECT_EQ(fig.silent_successes, 0u);
}

// --- Secondary indexes ---

const std::vector<std::string> kIndexed = {"a", "b"};

// A row's value in the indexed column "val": distinct for every id below 10007.
uint64_t ValOf(uint64_t id) { return id * 7919 % 10007; }

CrashStep CreateIndexedStep(std::string name) {
  return qt::ChangeStep("create " + name, [name](DB& db, Contents& model) -> Status {
    Result<Table*> t = db.CreateTable(name, {FieldInfo{FieldType_8byte, util::ToBytes("id")},
                                             FieldInfo{FieldType_32byte, util::ToBytes("name")},
                                             FieldInfo{FieldType_8byte, util::ToBytes("val")}});
    if (!t.ok()) return t.error();
    model[name];
    const uint8_t id[] = {0}, label[] = {1}, val[] = {2};
    Result<IndexMeta> pk = (*t)->CreateIndex("pk_" + name, IndexTypePrimary, id);
    if (!pk.ok()) return pk.error();
    Result<IndexMeta> by_val = (*t)->CreateIndex("v_" + name, IndexTypeBTree, val);
    if (!by_val.ok()) return by_val.error();
    Result<IndexMeta> by_name = (*t)->CreateIndex("n_" + name, IndexTypeStr, label);
    if (!by_name.ok()) return by_name.error();
    return OkStatus();
  });
}

CrashStep IndexedInsertStep(std::string name, int count) {
  return qt::ChangeStep(
      util::Format("insert %d into %s", count, name.c_str()),
      [name, count](DB& db, Contents& model) -> Status {
        Table* t = db.FindTable(name);
        if (t == nullptr) return Error::New("table " + name + " not found");
        for (int i = 0; i < count; ++i) {
          const uint64_t id = t->TotalRows() + 1;
          Row row = {FieldValue{util::ToBytes("id"), TaggedValue(id)},
                     FieldValue{util::ToBytes("name"),
                                TaggedValue(util::ToBytes(
                                    util::Format("%s%llu", name.c_str(), (unsigned long long)id)))},
                     FieldValue{util::ToBytes("val"), TaggedValue(ValOf(id))}};
          Result<uint64_t> key = t->InsertRow(row);
          if (!key.ok()) return key.error();
          model[name].push_back(RowText(row));
        }
        return OkStatus();
      });
}

// Every primary key the secondary index `name` holds, in index order.
Result<std::vector<uint64_t>> IndexKeys(Table& t, const std::string& name) {
  std::vector<uint64_t> keys;
  std::optional<IndexMeta> meta = t.Indexes().findIndexMetaByName(name);
  if (!meta) return keys;
  const index::IndexHandler* handler = t.Indexes().registry().GetHandler(meta->IndexType);
  if (handler == nullptr) return Error::New("no handler for index " + name);
  Status st = handler->RangeScan(t.Handle(), meta->EntryPage, std::nullopt, std::nullopt, true,
                                 true, false, [&keys](util::Bytes pk) {
                                   keys.push_back(util::LoadBE64(pk.data()));
                                   return true;
                                 });
  if (!st.ok()) return st.error();
  return keys;
}

// The rows of each indexed table, each found through both secondary indexes too;
// a row an index does not lead to, and an index that holds other keys than the
// table's rows, add an entry the model never has.
Result<Contents> ReadIndexed(DB& db) {
  Contents c;
  for (const std::string& name : kIndexed) {
    Table* t = db.FindTable(name);
    if (t == nullptr) continue;
    Result<std::vector<std::string>> rows = RowsOf(*t);
    if (!rows.ok()) return rows.error();
    std::vector<std::string>& out = c[name] = *rows;
    for (uint64_t id = 1; id <= t->TotalRows(); ++id) {
      const std::string label = util::Format("%s%llu", name.c_str(), (unsigned long long)id);
      const std::pair<std::string, Result<util::Bytes>> lookups[] = {
          {"v_" + name, encodeIndexKey(TaggedValue(ValOf(id)), FieldType_8byte)},
          {"n_" + name, encodeIndexKey(TaggedValue(util::ToBytes(label)), FieldType_32byte)}};
      for (const auto& [index, key] : lookups) {
        if (!key.ok()) return key.error();
        Result<Row> row = t->SearchByIndex(index, *key);
        if (!row.ok() && !Is(row.error(), ErrFieldNotFound)) return row.error();
        const bool same = row.ok() && RowText(*row) == out[id - 1];
        if (!same)
          out.push_back(util::Format("<row %llu not found through %s>", (unsigned long long)id,
                                     index.c_str()));
      }
    }
    for (const std::string& index : {"v_" + name, "n_" + name}) {
      Result<std::vector<uint64_t>> keys = IndexKeys(*t, index);
      if (!keys.ok()) return keys.error();
      std::sort(keys->begin(), keys->end());
      std::vector<uint64_t> want(t->TotalRows());
      for (uint64_t id = 1; id <= want.size(); ++id) want[id - 1] = id;
      if (*keys != want) {
        out.push_back(util::Format("<%s holds %zu keys for %zu rows>", index.c_str(), keys->size(),
                                   want.size()));
      }
    }
  }
  return c;
}

qt::CrashWorkload SecondaryIndexWorkload() {
  qt::CrashWorkload w;
  w.name = "secondary indexes";
  w.dirty_threshold = 10;
  w.steps = {qt::OpenStep(), CreateIndexedStep("a"), IndexedInsertStep("a", 3), qt::CommitStep(),
             CreateIndexedStep("b")};
  for (int round = 0; round < 4; ++round) {
    w.steps.push_back(IndexedInsertStep("a", 4));
    w.steps.push_back(IndexedInsertStep("b", 3));
    if (round == 1) {
      w.steps.push_back(qt::CloseStep());
      w.steps.push_back(qt::OpenStep());
    } else {
      w.steps.push_back(qt::CommitStep());
    }
  }
  w.steps.push_back(IndexedInsertStep("b", 5));
  w.steps.push_back(qt::CloseStep());
  w.read = ReadIndexed;
  w.extend = [](DB& db, Contents& model) -> Status {
    for (const std::string& name : kIndexed) {
      if (db.FindTable(name) == nullptr) continue;
      // A table whose indexes were not all made takes no rows that the model could
      // follow; it is left as found.
      if (db.FindTable(name)->Indexes().metas().size() < 3) continue;
      QUOR_RETURN_IF_ERROR(IndexedInsertStep(name, 2).run(db, model));
    }
    return OkStatus();
  };
  w.check_clean = [](DB& db) {
    Result<Contents> c = ReadIndexed(db);
    ASSERT_QUOR_OK(c);
    EXPECT_EQ(c->at("a").size(), 19u) << "every row found through both indexes";
  };
  return w;
}

TEST(DbCrashWorkloadTest, SecondaryIndexInserts) {
  qt::CrashOptions options;
  options.stride = 2;
  options.torn_stride = 2;
  qt::CrashFigures fig = qt::RunCrashSuite(SecondaryIndexWorkload(), options);
  EXPECT_GT(fig.unasked_commits, 0u);
  EXPECT_EQ(fig.rows_lost, 0u);
  EXPECT_EQ(fig.silent_successes, 0u);
}

// --- Packed rows ---

// Inserts users `first`.. `first + count - 1` into "p", named by their number.
CrashStep PackedInsertStep(int first, int count) {
  return qt::ChangeStep(util::Format("insert p%d..", first),
                        [first, count](DB& db, Contents& model) -> Status {
                          Table* t = db.FindTable("p");
                          if (t == nullptr) return Error::New("table p not found");
                          for (int i = first; i < first + count; ++i) {
                            const std::string name = util::Format("p%d", i);
                            QUOR_RETURN_IF_ERROR(qt::AddUser(*t, name));
                            model["p"].push_back(name);
                          }
                          return OkStatus();
                        });
}

// Rows join the newest data page across commits (threshold and explicit), a close
// and a reopen; a crash anywhere leaves each page as of a commit.
qt::CrashWorkload PackedWorkload() {
  qt::CrashWorkload w;
  w.name = "packed rows";
  w.pack_rows = true;
  w.dirty_threshold = 4;
  w.steps = {qt::OpenStep(),
             qt::ChangeStep("create p",
                            [](DB& db, Contents& model) -> Status {
                              Result<Table*> t = qt::CreateUsers(db, "p");
                              if (db.FindTable("p") != nullptr) model["p"];
                              return t.ok() ? OkStatus() : Status(t.error());
                            }),
             PackedInsertStep(0, 5),
             qt::CommitStep(),
             PackedInsertStep(5, 3),
             PackedInsertStep(8, 4),
             qt::CloseStep(),
             qt::OpenStep(),
             PackedInsertStep(12, 6),
             qt::CommitStep(),
             PackedInsertStep(18, 2),
             qt::CloseStep()};
  w.read = [](DB& db) -> Result<Contents> { return qt::ReadUsersChecked(db, {"p"}); };
  w.extend = [](DB& db, Contents& model) -> Status {
    if (db.FindTable("p") == nullptr) return OkStatus();
    return PackedInsertStep(100, 2).run(db, model);
  };
  w.check_clean = [](DB& db) {
    Table* t = db.FindTable("p");
    ASSERT_NE(t, nullptr);
    std::optional<IndexMeta> pk = t->Indexes().findIndexMetaByName("pk_p");
    ASSERT_TRUE(pk.has_value());
    Result<std::vector<uint32_t>> pages = t->Indexes()
                                              .registry()
                                              .GetHandler(pk->IndexType)
                                              ->GetDataPageIDs(t->Handle(), pk->EntryPage);
    ASSERT_QUOR_OK(pages);
    EXPECT_EQ(pages->size(), 1u) << "every row shares the first data page";
  };
  return w;
}

TEST(DbCrashWorkloadTest, PackedRowInserts) {
  qt::CrashFigures fig = qt::RunCrashSuite(PackedWorkload());
  EXPECT_GT(fig.unasked_commits, 0u);
  EXPECT_EQ(fig.rows_lost, 0u);
  EXPECT_EQ(fig.silent_successes, 0u);
}

// --- A time-series table ---

constexpr char kSeries[] = "ts";

// Row `id`'s time: out of order, with repeats.
uint64_t TimeOf(uint64_t id) { return 1000 + (id * 37) % 50 * 10; }

CrashStep CreateSeriesStep() {
  return qt::ChangeStep("create ts", [](DB& db, Contents& model) -> Status {
    Result<Table*> t =
        db.CreateTable(kSeries, {FieldInfo{FieldType_8byte, util::ToBytes("t")},
                                 FieldInfo{FieldType_8byte, util::ToBytes("v")},
                                 FieldInfo{FieldType_256byte, util::ToBytes("pad")}});
    if (!t.ok()) return t.error();
    model[kSeries];
    const uint8_t time[] = {0}, val[] = {1};
    Result<IndexMeta> pk = (*t)->CreateIndex("pk_ts", IndexTypeTime, time);
    if (!pk.ok()) return pk.error();
    Result<IndexMeta> by_val = (*t)->CreateIndex("c_ts", IndexTypeCompose, val);
    if (!by_val.ok()) return by_val.error();
    return OkStatus();
  });
}

CrashStep SeriesInsertStep(int count) {
  return qt::ChangeStep(
      util::Format("insert %d into ts", count), [count](DB& db, Contents& model) -> Status {
        Table* t = db.FindTable(kSeries);
        if (t == nullptr) return Error::New("table ts not found");
        for (int i = 0; i < count; ++i) {
          const uint64_t id = t->TotalRows() + 1;
          Row row = {FieldValue{util::ToBytes("t"), TaggedValue(TimeOf(id))},
                     FieldValue{util::ToBytes("v"), TaggedValue(ValOf(id))},
                     FieldValue{util::ToBytes("pad"), TaggedValue(util::ToBytes(util::Format(
                                                          "p%llu", (unsigned long long)id)))}};
          Result<uint64_t> key = t->InsertRow(row);
          if (!key.ok()) return key.error();
          model[kSeries].push_back(RowText(row));
        }
        return OkStatus();
      });
}

// The rows 1 .. TotalRows by row number, each also found through its time and
// through the composite index; a row past TotalRows, a time scan out of order or
// of another size, and a row an index does not lead to add an entry the model
// never has.
Result<Contents> ReadSeries(DB& db) {
  Contents c;
  Table* t = db.FindTable(kSeries);
  if (t == nullptr) return c;
  std::vector<std::string>& out = c[kSeries];
  auto text = [t](const util::Bytes& stored) -> Result<std::string> {
    Result<Row> row =
        t->Codec().deserializeRow(std::span<const uint8_t>(stored).subspan(StoredRowKeySize));
    if (!row.ok()) return row.error();
    return RowText(*row);
  };
  for (uint64_t id = 1; id <= t->TotalRows() + 1; ++id) {
    Result<std::optional<util::Bytes>> stored = t->Indexes().ResolveByPK(id, t->Codec().Columns());
    if (!stored.ok()) return stored.error();
    if (id > t->TotalRows()) {
      if (*stored) out.push_back("<extra>");
      continue;
    }
    if (!*stored) {
      out.push_back("<missing>");
      continue;
    }
    Result<std::string> row = text(**stored);
    if (!row.ok()) return row.error();
    out.push_back(*row);
  }
  const size_t rows = out.size();
  for (uint64_t id = 1; id <= t->TotalRows() && id <= rows; ++id) {
    // Times repeat: the time index yields the earliest row of a time. Values do
    // not (below 10007 rows).
    uint64_t first_of_time = id;
    for (uint64_t j = id; j >= 1; --j) {
      if (TimeOf(j) == TimeOf(id)) first_of_time = j;
    }
    const std::tuple<const char*, uint64_t, uint64_t> lookups[] = {
        {"pk_ts", TimeOf(id), first_of_time}, {"c_ts", ValOf(id), id}};
    for (const auto& [index, key, want] : lookups) {
      Result<Row> row = t->SearchByIndex(index, util::EncodeBE64(key));
      if (!row.ok() && !Is(row.error(), ErrFieldNotFound)) return row.error();
      if (!row.ok() || RowText(*row) != out[want - 1]) {
        out.push_back(
            util::Format("<row %llu not found through %s>", (unsigned long long)id, index));
      }
    }
  }
  std::optional<IndexMeta> meta = t->Indexes().findIndexMetaByName("pk_ts");
  if (meta) {
    uint64_t last = 0;
    uint64_t seen = 0;
    bool ordered = true;
    Status scanned = t->Indexes()
                         .registry()
                         .GetHandler(IndexTypeTime)
                         ->RangeScan(t->Handle(), meta->EntryPage, std::nullopt, std::nullopt,
                                     false, false, false, [&](util::Bytes stored) {
                                       const uint64_t time =
                                           util::LoadBE64(stored.data() + StoredFirstFieldOffset);
                                       ordered = ordered && time >= last;
                                       last = time;
                                       ++seen;
                                       return true;
                                     });
    if (!scanned.ok()) return scanned.error();
    if (!ordered || seen != t->TotalRows()) {
      out.push_back(util::Format("<time scan: %llu rows, in order %d>", (unsigned long long)seen,
                                 ordered ? 1 : 0));
    }
  }
  return c;
}

qt::CrashWorkload TimeSeriesWorkload() {
  qt::CrashWorkload w;
  w.name = "time series";
  w.dirty_threshold = 8;
  w.steps = {qt::OpenStep(), CreateSeriesStep(), SeriesInsertStep(30), qt::CommitStep()};
  for (int round = 0; round < 4; ++round) {
    w.steps.push_back(SeriesInsertStep(25));
    if (round == 1) {
      w.steps.push_back(qt::CloseStep());
      w.steps.push_back(qt::OpenStep());
    } else {
      w.steps.push_back(qt::CommitStep());
    }
  }
  w.steps.push_back(qt::CloseStep());
  w.read = ReadSeries;
  w.extend = [](DB& db, Contents& model) -> Status {
    Table* t = db.FindTable(kSeries);
    if (t == nullptr || t->Indexes().metas().size() < 2) return OkStatus();
    return SeriesInsertStep(2).run(db, model);
  };
  w.check_clean = [](DB& db) {
    Result<Contents> c = ReadSeries(db);
    ASSERT_QUOR_OK(c);
    EXPECT_EQ(c->at(kSeries).size(), 130u) << "every row found by number, time and value";
  };
  return w;
}

TEST(DbCrashWorkloadTest, TimeSeriesInserts) {
  qt::CrashOptions options;
  options.stride = 3;
  options.torn_stride = 3;
  qt::CrashFigures fig = qt::RunCrashSuite(TimeSeriesWorkload(), options);
  EXPECT_GT(fig.unasked_commits, 0u);
  EXPECT_EQ(fig.rows_lost, 0u);
  EXPECT_EQ(fig.silent_successes, 0u);
}

// --- Commits of the auto-commit timer ---

// Inserts `count` users into "t" as one operation, then waits until the timer has
// run its commit and returns that commit's error, if any. The timer commits only
// once the operation has released the database lock and before the step returns,
// so every run makes the same I/O operations in the same order.
CrashStep TimerInsertStep(int first, int count) {
  return qt::ChangeStep(
      util::Format("insert t%d.. and wait for the timer", first),
      [first, count](DB& db, Contents& model) -> Status {
        const uint64_t commits = db.DebugTimerCommits();
        bool wrote = false;
        Status st = OkStatus();
        {
          Result<OperationScope> scope = db.BeginOperation();
          if (!scope.ok()) return scope.error();
          Table* t = db.FindTable("t");
          if (t == nullptr) return Error::New("table t not found");
          for (int i = first; i < first + count && st.ok(); ++i) {
            const std::string name = util::Format("t%d", i);
            st = qt::AddUser(*t, name);
            if (!st.ok()) break;
            model["t"].push_back(name);
            wrote = true;
          }
        }
        if (wrote) {
          for (int waited = 0; db.DebugTimerCommits() == commits; ++waited) {
            if (waited > 600000) return Error::New("the timer never committed");
            std::this_thread::sleep_for(std::chrono::microseconds(100));
          }
        }
        // The timer's error, kept for the next operation.
        Result<OperationScope> after = db.BeginOperation();
        if (!after.ok()) return after.error();
        return st;
      },
      /*grouped=*/false);
}

qt::CrashWorkload TimerWorkload() {
  qt::CrashWorkload w;
  w.name = "auto-commit timer";
  w.dirty_threshold = 0;
  w.auto_commit_delay = std::chrono::milliseconds(1);
  w.steps = {qt::OpenStep(),
             qt::ChangeStep("create t",
                            [](DB& db, Contents& model) -> Status {
                              Result<Table*> t = qt::CreateUsers(db, "t");
                              if (db.FindTable("t") != nullptr) model["t"];
                              return t.ok() ? OkStatus() : Status(t.error());
                            }),
             TimerInsertStep(0, 1),
             TimerInsertStep(1, 3),
             TimerInsertStep(4, 2),
             qt::CloseStep(),
             qt::OpenStep(),
             TimerInsertStep(6, 2),
             qt::CommitStep(),
             TimerInsertStep(8, 1),
             TimerInsertStep(9, 3),
             qt::CloseStep()};
  w.read = [](DB& db) -> Result<Contents> { return qt::ReadUsersChecked(db, {"t"}); };
  w.extend = [](DB& db, Contents& model) -> Status {
    Table* t = db.FindTable("t");
    if (t == nullptr) return OkStatus();
    QUOR_RETURN_IF_ERROR(qt::AddUser(*t, "after"));
    model["t"].push_back("after");
    return OkStatus();
  };
  return w;
}

TEST(DbCrashWorkloadTest, AutoCommitTimerDuringInserts) {
  qt::CrashOptions options;
  options.stride = 2;
  qt::CrashFigures fig = qt::RunCrashSuite(TimerWorkload(), options);
  EXPECT_GE(fig.unasked_commits, 5u) << "every insert step ends with the timer's commit";
  EXPECT_EQ(fig.rows_lost, 0u);
  EXPECT_EQ(fig.silent_successes, 0u);
}

// --- Transactions ---

// Runs `rows` inserts into the user table "x" as one transaction, its rows named
// from `first`; a body that fails part-way is rolled back. The model takes the
// rows once the body is whole: its commit either makes them durable or leaves them
// pending for the next commit (or, at a fault in its commit, in doubt).
CrashStep TransactionStep(int first, int rows, bool rolled_back = false) {
  return qt::ChangeStep(
      util::Format("transaction of %d rows from x%d%s", rows, first,
                   rolled_back ? ", rolled back" : ""),
      [first, rows, rolled_back](DB& db, Contents& model) -> Status {
        Table* t = db.FindTable("x");
        if (t == nullptr) return Error::New("table x not found");
        QUOR_RETURN_IF_ERROR(db.BeginTransaction());
        std::vector<std::string> names;
        for (int i = first; i < first + rows; ++i) {
          names.push_back(util::Format("x%d", i));
          Status st = qt::AddUser(*t, names.back());
          if (!st.ok()) {
            static_cast<void>(db.RollbackTransaction());
            return st;
          }
        }
        if (rolled_back) return db.RollbackTransaction();
        std::vector<std::string>& table = model["x"];
        table.insert(table.end(), names.begin(), names.end());
        return db.CommitTransaction();
      },
      /*grouped=*/false);
}

// Transactions far larger than the dirty threshold, committed and rolled back
// between explicit commits and a reopen: a fault in a transaction's commit leaves
// the transaction whole or absent, never a part of it.
qt::CrashWorkload TransactionWorkload() {
  qt::CrashWorkload w;
  w.name = "transactions";
  w.dirty_threshold = 5;
  w.steps = {qt::OpenStep(),
             qt::ChangeStep("create x",
                            [](DB& db, Contents& model) -> Status {
                              Result<Table*> t = qt::CreateUsers(db, "x");
                              if (db.FindTable("x") != nullptr) model["x"];
                              return t.ok() ? OkStatus() : Status(t.error());
                            }),
             qt::CommitStep(),
             TransactionStep(0, 12),
             TransactionStep(12, 9, /*rolled_back=*/true),
             TransactionStep(12, 7),
             qt::CloseStep(),
             qt::OpenStep(),
             TransactionStep(19, 10),
             qt::CloseStep()};
  w.read = [](DB& db) -> Result<Contents> { return qt::ReadUsersChecked(db, {"x"}); };
  w.extend = [](DB& db, Contents& model) -> Status {
    if (db.FindTable("x") == nullptr) return OkStatus();
    return TransactionStep(100, 2).run(db, model);
  };
  return w;
}

TEST(DbCrashWorkloadTest, TransactionsPastTheThreshold) {
  qt::CrashFigures fig = qt::RunCrashSuite(TransactionWorkload());
  EXPECT_EQ(fig.rows_lost, 0u);
  EXPECT_EQ(fig.wrong_states, 0u);
  EXPECT_EQ(fig.silent_successes, 0u);
}

}  // namespace
}  // namespace quor::core
