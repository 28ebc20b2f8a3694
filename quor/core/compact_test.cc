#include "quor/core/compact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/check/check.h"
#include "quor/core/db.h"
#include "quor/core/query/query.h"
#include "quor/core/storage/testing/fault_file.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/row_text.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;
using qt::RowText;
using util::ToBytes;

constexpr char kSrc[] = "src.db";
constexpr char kDst[] = "dst.db";

std::vector<std::string> Texts(const Result<std::vector<Row>>& rows) {
  EXPECT_QUOR_OK(rows);
  std::vector<std::string> out;
  if (rows.ok()) {
    for (const Row& r : *rows) out.push_back(RowText(r));
  }
  return out;
}

FieldValue U64(const char* name, uint64_t v) { return {ToBytes(name), TaggedValue(v)}; }
FieldValue I32(const char* name, int32_t v) { return {ToBytes(name), TaggedValue(v)}; }
FieldValue Str(const char* name, const std::string& v) {
  return {ToBytes(name), TaggedValue(ToBytes(v))};
}

// A column description as text, for comparing schemas.
std::string SchemaText(const Table& t) {
  std::string s = util::Format("active %u;", unsigned{t.Codec().ActiveVersion()});
  for (const FieldInfo& f : t.Codec().Columns()) {
    s += util::Format(" %s:%u", BytesToString(f.FieldName).c_str(), unsigned{f.FieldType});
  }
  for (const SchemaVersion& v : t.Codec().Versions()) {
    s += util::Format("; v%u:", unsigned{v.Version});
    for (uint8_t i : v.FieldIndices) s += util::Format(" %u", unsigned{i});
  }
  return s;
}

// The live indexes, as "name kind fields", in catalog order.
std::vector<std::string> IndexTexts(const Table& t) {
  std::vector<std::string> out;
  for (const IndexMeta& m : t.Indexes().metas()) {
    if (m.IsDeleted()) continue;
    std::string s = util::Format("%s %u", m.Name().c_str(), unsigned{m.IndexType});
    for (uint8_t i = 0; i < m.FieldCnt; ++i) s += util::Format(" %u", unsigned{m.FieldIDs[i]});
    out.push_back(s);
  }
  return out;
}

// The schema version each row of a table with primary key column "id" is stored
// under, in key order: what the decoded rows do not always tell apart.
std::vector<unsigned> StoredVersions(Table& t) {
  std::vector<unsigned> versions;
  Result<std::vector<Row>> rows = t.Query().Rows();
  EXPECT_QUOR_OK(rows);
  if (!rows.ok()) return versions;
  for (const Row& row : *rows) {
    const uint64_t key = std::get<uint64_t>(row.front().Value);
    Result<std::optional<util::Bytes>> stored = t.Indexes().ResolveByPK(key, t.Codec().Columns());
    EXPECT_TRUE(stored.ok() && stored->has_value()) << key;
    if (stored.ok() && stored->has_value()) versions.push_back((**stored)[8]);
  }
  return versions;
}

// Row `id`'s time in the series: out of order, with repeats.
uint64_t TimeOf(uint64_t id) { return 1000 + (id * 37) % 23 * 10; }

class CompactTest : public ::testing::Test {
 public:
  DBOptions On(FileSystem& fs, bool pack_rows = false, bool read_only = false) {
    DBOptions o;
    o.file_system = &fs;
    o.pack_rows = pack_rows;
    o.read_only = read_only;
    o.buffer_pool_capacity = 256;
    return o;
  }
  std::unique_ptr<DB> Open(const char* path, bool read_only = false, bool pack_rows = false) {
    Result<std::unique_ptr<DB>> db = DB::Open(path, On(mem_, pack_rows, read_only));
    EXPECT_QUOR_OK(db);
    return db.ok() ? std::move(*db) : nullptr;
  }

  // The source: "people", whose schema went through seven versions (columns
  // added, one dropped and revived, one added and dropped again, one added that no
  // row uses) with rows under six of them, a primary, a secondary and a composite index, and one
  // dropped index; "ts", a time series stored in a time index with a composite index; and "empty",
  // a table with no row.
  void MakeSource(bool pack_rows) {
    auto db = Open(kSrc, false, pack_rows);
    ASSERT_NE(db, nullptr);
    Table* p = db->CreateTable("people", {FieldInfo{FieldType_8byte, ToBytes("id")},
                                          FieldInfo{FieldType_32byte, ToBytes("name")},
                                          FieldInfo{FieldType_4byte, ToBytes("age")}})
                   .value();
    const uint8_t key[] = {0}, name[] = {1}, age[] = {2}, city_name[] = {3, 1};
    ASSERT_QUOR_OK(p->CreateIndex("pk_people", IndexTypePrimary, key));
    uint64_t id = 0;
    auto add = [&](int n, bool with_age, bool with_city) {
      for (int i = 0; i < n; ++i) {
        ++id;
        Row row = {U64("id", id), Str("name", util::Format("n%llu", (unsigned long long)(id % 7)))};
        if (with_age) row.push_back(I32("age", static_cast<int32_t>(id) - 20));
        if (with_city)
          row.push_back(Str("city", util::Format("c%llu", (unsigned long long)(id % 3))));
        ASSERT_QUOR_OK(p->InsertRow(row));
      }
    };
    add(30, true, false);
    ASSERT_QUOR_OK(p->CreateIndex("gone", IndexTypeBTree, age));
    ASSERT_QUOR_OK(p->AddField(FieldInfo{FieldType_16byte, ToBytes("city")}));
    add(25, true, true);
    ASSERT_QUOR_OK(p->CreateIndex("by_name", IndexTypeStr, name));
    ASSERT_QUOR_OK(p->DropIndex("gone"));
    ASSERT_QUOR_OK(p->DropField("age"));
    add(20, false, true);
    ASSERT_QUOR_OK(p->CreateIndex("by_city_name", IndexTypeCompose, city_name));
    ASSERT_QUOR_OK(p->AddField(FieldInfo{FieldType_4byte, ToBytes("age")}));
    add(15, true, true);
    // Rows under version 5 hold a column that version 6 drops again: the rows of
    // versions 4, 5 and 6 then decode to the same columns.
    ASSERT_QUOR_OK(p->AddField(FieldInfo{FieldType_64byte, ToBytes("note")}));
    add(5, true, true);
    ASSERT_QUOR_OK(p->DropField("note"));
    add(5, true, true);
    ASSERT_QUOR_OK(p->AddField(FieldInfo{FieldType_16byte, ToBytes("memo")}));

    Table* ts = db->CreateTable("ts", {FieldInfo{FieldType_8byte, ToBytes("t")},
                                       FieldInfo{FieldType_8byte, ToBytes("v")}})
                    .value();
    const uint8_t time[] = {0}, val[] = {1};
    ASSERT_QUOR_OK(ts->CreateIndex("pk_ts", IndexTypeTime, time));
    ASSERT_QUOR_OK(ts->CreateIndex("c_ts", IndexTypeCompose, val));
    for (uint64_t i = 1; i <= 60; ++i) {
      ASSERT_QUOR_OK(ts->InsertRow({U64("t", TimeOf(i)), U64("v", i % 5)}));
    }
    Table* empty = db->CreateTable("empty", {FieldInfo{FieldType_8byte, ToBytes("id")}}).value();
    ASSERT_QUOR_OK(empty->CreateIndex("pk_empty", IndexTypePrimary, key));
    ASSERT_QUOR_OK(db->Close());
  }

  // Every table of the copy holds what the source's does: schema history, live
  // indexes, row count, the rows of a full scan in order, and what queries that
  // the secondary indexes answer return.
  void ExpectSameDatabase() {
    auto src = Open(kSrc, true);
    auto dst = Open(kDst, true);
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    std::vector<std::string> src_names, dst_names;
    for (Table* t : src->Tables()) src_names.push_back(BytesToString(t->Info().Name));
    for (Table* t : dst->Tables()) dst_names.push_back(BytesToString(t->Info().Name));
    ASSERT_EQ(dst_names, src_names);
    for (const std::string& name : src_names) {
      SCOPED_TRACE(name);
      Table* a = src->FindTable(name);
      Table* b = dst->FindTable(name);
      EXPECT_EQ(SchemaText(*b), SchemaText(*a));
      std::vector<std::string> want = IndexTexts(*a);
      std::vector<std::string> got = IndexTexts(*b);
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
      EXPECT_EQ(b->TotalRows(), a->TotalRows());
      const std::vector<std::string> rows = Texts(a->Query().Rows());
      EXPECT_EQ(Texts(b->Query().Rows()), rows);
      EXPECT_EQ(rows.size(), a->TotalRows());
      if (name == "people") {
        EXPECT_EQ(StoredVersions(*b), StoredVersions(*a));
      }
    }
    struct Lookup {
      const char* table;
      const char* field;
      TaggedValue value;
    } lookups[] = {
        {"people", "name", TaggedValue(ToBytes("n3"))},
        {"people", "city", TaggedValue(ToBytes("c1"))},
        {"ts", "v", TaggedValue(uint64_t{2})},
        {"ts", "t", TaggedValue(TimeOf(5))},
    };
    for (const Lookup& l : lookups) {
      SCOPED_TRACE(util::Format("%s.%s", l.table, l.field));
      auto query = [&](DB& db) {
        Query q = db.FindTable(l.table)->Query();
        q.Where(Eq(l.field, l.value));
        return q;
      };
      Result<std::optional<scanPlan>> plan = query(*dst).buildScanPlan();
      ASSERT_QUOR_OK(plan);
      EXPECT_TRUE(plan->has_value()) << "an index of the copy answers it";
      const std::vector<std::string> want = Texts(query(*src).Rows());
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(Texts(query(*dst).Rows()), want);
      Result<int64_t> count = query(*dst).Count();
      ASSERT_QUOR_OK(count);
      EXPECT_EQ(static_cast<size_t>(*count), want.size());
    }
    ASSERT_QUOR_OK(src->Close());
    ASSERT_QUOR_OK(dst->Close());
  }

  qt::MemFileSystem mem_;
};

TEST_F(CompactTest, TheCopyHoldsEveryTableVersionIndexAndRowPacked) {
  for (bool packed_source : {false, true}) {
    SCOPED_TRACE(packed_source ? "packed source" : "a page per row");
    static_cast<void>(mem_.Remove(kSrc));
    static_cast<void>(mem_.Remove(kDst));
    MakeSource(packed_source);
    const util::Bytes source = mem_.Contents(kSrc);

    CompactOptions options;
    options.file_system = &mem_;
    options.commit_rows = 7;
    std::vector<CompactProgress> seen;
    options.progress = [&seen](const CompactProgress& p) { seen.push_back(p); };
    Result<CompactStats> stats = Compact(kSrc, kDst, options);
    ASSERT_QUOR_OK(stats);
    EXPECT_EQ(mem_.Contents(kSrc), source) << "the source is not changed";

    EXPECT_EQ(stats->tables, 3u);
    EXPECT_EQ(stats->rows, 160u);
    // pk, by_name, by_city_name; pk_ts, c_ts; pk_empty.
    EXPECT_EQ(stats->indexes, 6u);
    EXPECT_EQ(stats->versions, 7u + 1 + 1);
    // Every 7 rows, and the last commit.
    EXPECT_EQ(stats->commits, 160u / 7 + 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().rows, 160u);
    EXPECT_EQ(seen.back().total, 160u);
    EXPECT_EQ(seen.back().table, "empty");
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].rows, seen[i - 1].rows);

    ExpectSameDatabase();
    CheckOptions check;
    check.file_system = &mem_;
    Result<CheckReport> report = CheckDatabase(kDst, check);
    ASSERT_QUOR_OK(report);
    EXPECT_TRUE(report->ok()) << FormatCheckReport(*report);
    if (!packed_source) {
      EXPECT_LT(mem_.Contents(kDst).size() * 4, source.size()) << "rows share data pages";
    } else {
      EXPECT_LE(mem_.Contents(kDst).size(), source.size());
    }
  }
}

// Passes everything to `base`, except that read-only opens of `hidden` fail as
// they do for a file this process may not read: the file is there all the same.
class UnreadableFileSystem final : public FileSystem {
 public:
  UnreadableFileSystem(FileSystem& base, std::string hidden)
      : base_(base), hidden_(std::move(hidden)) {}
  Result<std::unique_ptr<OsFile>> Open(const std::string& path) override {
    return base_.Open(path);
  }
  Result<std::unique_ptr<OsFile>> CreateNew(const std::string& path) override {
    return base_.CreateNew(path);
  }
  Result<std::unique_ptr<OsFile>> OpenReadOnly(const std::string& path) override {
    if (path == hidden_) return Error::Format("open %s: permission denied", path.c_str());
    return base_.OpenReadOnly(path);
  }
  Status Remove(const std::string& path) override { return base_.Remove(path); }
  Status SyncDir(const std::string& path) override { return base_.SyncDir(path); }

 private:
  FileSystem& base_;
  const std::string hidden_;
};

// Whatever is at the destination, readable or not, in use or not, the compaction
// refuses it and leaves it byte for byte as it was.
TEST_F(CompactTest, AnExistingDestinationIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    bool database;    // a database file, else a few bytes that are none
    bool held;        // open in a database (another compaction's copy, say)
    bool unreadable;  // read-only opens of it fail
  } cases[] = {
      {"not a database", false, false, false},
      {"a database", true, false, false},
      {"an unreadable file", false, false, true},
      {"an unreadable database in use", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static_cast<void>(mem_.Remove(kSrc));
    static_cast<void>(mem_.Remove(kDst));
    MakeSource(false);
    std::unique_ptr<DB> holder;
    if (c.database) {
      holder = Open(kDst);
      ASSERT_NE(holder, nullptr);
      ASSERT_QUOR_OK(holder->CreateTable("x", {FieldInfo{FieldType_8byte, ToBytes("id")}}));
      ASSERT_QUOR_OK(holder->Commit());
      if (!c.held) {
        ASSERT_QUOR_OK(holder->Close());
      }
    } else {
      mem_.SetContents(kDst, ToBytes("not mine"));
    }
    const util::Bytes before = mem_.Contents(kDst);
    UnreadableFileSystem fs(mem_, c.unreadable ? kDst : "");
    CompactOptions options;
    options.file_system = &fs;
    Result<CompactStats> stats = Compact(kSrc, kDst, options);
    ASSERT_FALSE(stats.ok());
    EXPECT_TRUE(Is(stats.error(), ErrCompactTarget)) << stats.error().Message();
    ASSERT_TRUE(mem_.Exists(kDst));
    EXPECT_EQ(mem_.Contents(kDst), before);
    if (c.held) {
      EXPECT_QUOR_OK(holder->Close());
    }
  }
}

// Whatever fails once the destination was created, also in the open that
// creates it, it is removed; a source that cannot be opened stops the copy
// before the destination is made.
TEST_F(CompactTest, AFailureRemovesTheDestination) {
  struct Case {
    const char* name;
    std::function<void(CompactTest&)> make_source;
    std::optional<uint64_t> failing_write;  // of the destination
    const Error* kind;                      // the error's identity, if it has one
  } cases[] = {
      {"rows out of version order by key",
       [](CompactTest& t) {
         auto db = t.Open(kSrc);
         Table* p = db->CreateTable("p", {FieldInfo{FieldType_8byte, ToBytes("id")}}).value();
         const uint8_t key[] = {0};
         ASSERT_QUOR_OK(p->CreateIndex("pk_p", IndexTypePrimary, key));
         ASSERT_QUOR_OK(p->InsertRow({U64("id", 10)}));
         ASSERT_QUOR_OK(p->AddField(FieldInfo{FieldType_8byte, ToBytes("x")}));
         ASSERT_QUOR_OK(p->InsertRow({U64("id", 5), U64("x", 1)}));
         ASSERT_QUOR_OK(db->Close());
       },
       std::nullopt, &ErrCompactOrder},
      {"a write of the destination fails", [](CompactTest& t) { t.MakeSource(false); }, 6, nullptr},
      {"the open that creates the destination fails", [](CompactTest& t) { t.MakeSource(false); },
       0, nullptr},
      {"no source", [](CompactTest&) {}, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static_cast<void>(mem_.Remove(kSrc));
    static_cast<void>(mem_.Remove(kDst));
    c.make_source(*this);
    qt::FaultFileSystem faults(mem_);
    if (c.failing_write) {
      faults.FailAt(*c.failing_write, qt::FileOp::Write, qt::FaultKind::NoSpace, true);
    }
    CompactOptions options;
    options.file_system = &faults;
    Result<CompactStats> stats = Compact(kSrc, kDst, options);
    ASSERT_FALSE(stats.ok());
    if (c.failing_write) {
      EXPECT_TRUE(faults.Fired());
    }
    if (c.kind != nullptr) {
      EXPECT_TRUE(Is(stats.error(), *c.kind)) << stats.error().Message();
    }
    EXPECT_FALSE(mem_.Exists(kDst)) << stats.error().Message();
  }
}

// A copy on files that cannot be cut is complete: its close only leaves the
// released log at its end, which is no failure, and the copy is kept.
TEST_F(CompactTest, ACopyWhoseFileCannotBeCutIsKept) {
  MakeSource(false);
  qt::FaultFileSystem faults(mem_);
  faults.RefuseCuts(true);
  CompactOptions options;
  options.file_system = &faults;
  Result<CompactStats> stats = Compact(kSrc, kDst, options);
  ASSERT_QUOR_OK(stats);
  ASSERT_TRUE(mem_.Exists(kDst));
  const util::Bytes copy = mem_.Contents(kDst);
  const uint32_t next_free = util::LoadLE32(copy.data() + HeaderPage::NextFreePageOffset);
  EXPECT_GT(copy.size(), PageOffset(next_free)) << "the close could not cut the file";
  ExpectSameDatabase();
}

}  // namespace
}  // namespace quor::core
