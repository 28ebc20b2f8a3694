// Inserts into a time-series table after events that change what its time index
// looks like from the open table: a commit that fails, a reopen, a chain that grows
// a new entry page, rows whose times fall on an earlier entry page. After each
// event every row is found, in time order, by a full scan of the time index and by
// its time, and the file passes the integrity check.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/check/check.h"
#include "quor/core/db.h"
#include "quor/core/index/entry_chain.h"
#include "quor/core/index/registry.h"
#include "quor/core/storage/testing/fault_file.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/test_db.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;

constexpr char kPath[] = "series.db";
constexpr char kTable[] = "ts";
constexpr char kIndex[] = "pk_ts";

// About 1,050-byte rows: 15 a data page, so some 12,300 rows fill an entry page.
std::vector<FieldInfo> SeriesFields() {
  std::vector<FieldInfo> fields = {FieldInfo{FieldType_8byte, util::ToBytes("t")},
                                   FieldInfo{FieldType_8byte, util::ToBytes("n")}};
  for (int i = 0; i < 4; ++i) {
    fields.push_back(FieldInfo{FieldType_256byte, util::ToBytes(util::Format("pad%d", i))});
  }
  return fields;
}

class DbTimeIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(open());
    Result<Table*> t = db_->CreateTable(kTable, SeriesFields());
    ASSERT_QUOR_OK(t);
    const uint8_t time[] = {0};
    ASSERT_QUOR_OK((*t)->CreateIndex(kIndex, IndexTypeTime, time));
    ASSERT_QUOR_OK(db_->Commit());
  }

  bool open() {
    Result<std::unique_ptr<DB>> db = DB::Open(kPath, qt::OnFileSystem(faults_));
    EXPECT_QUOR_OK(db);
    if (!db.ok()) return false;
    db_ = std::move(*db);
    db_->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    return true;
  }
  Table& table() { return *db_->FindTable(kTable); }

  // Inserts `count` rows of times first, first + step, ... (step may be negative).
  void insert(uint64_t first, uint64_t count, int64_t step) {
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t t = first + i * static_cast<uint64_t>(step);
      const uint64_t n = times_.size();
      Row row = {FieldValue{util::ToBytes("t"), TaggedValue(t)},
                 FieldValue{util::ToBytes("n"), TaggedValue(n)}};
      for (int p = 0; p < 4; ++p) {
        row.push_back(FieldValue{
            util::ToBytes(util::Format("pad%d", p)),
            TaggedValue(util::ToBytes(util::Format("row %llu", (unsigned long long)n)))});
      }
      Result<uint64_t> key = table().InsertRow(row);
      ASSERT_QUOR_OK(key) << "time " << t << ": ";
      times_.push_back(t);
    }
  }

  // The entry pages of the time index's chain.
  size_t chainPages() {
    std::optional<IndexMeta> meta = table().Indexes().findIndexMetaByName(kIndex);
    EXPECT_TRUE(meta);
    if (!meta) return 0;
    Result<std::vector<uint32_t>> pages = index::EntryChainPages(table().Handle(), meta->EntryPage);
    EXPECT_QUOR_OK(pages);
    return pages.ok() ? pages->size() : 0;
  }

  // Every row once, in time order (equal times in insertion order), by a full scan
  // of the time index; and a sample of rows by their time.
  void expectAllRows(const std::string& after) {
    SCOPED_TRACE("after " + after);
    std::vector<std::pair<uint64_t, uint64_t>> want;  // (time, insertion number)
    for (uint64_t n = 0; n < times_.size(); ++n) want.emplace_back(times_[n], n);
    std::stable_sort(want.begin(), want.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::optional<IndexMeta> meta = table().Indexes().findIndexMetaByName(kIndex);
    ASSERT_TRUE(meta);
    std::vector<std::pair<uint64_t, uint64_t>> got;
    std::optional<Error> bad;
    Status scanned =
        table()
            .Indexes()
            .registry()
            .GetHandler(IndexTypeTime)
            ->RangeScan(table().Handle(), meta->EntryPage, std::nullopt, std::nullopt, false, false,
                        false, [&](util::Bytes stored) {
                          Result<Row> row = table().Codec().deserializeRow(
                              std::span<const uint8_t>(stored).subspan(StoredRowKeySize));
                          if (!row.ok()) {
                            bad = row.error();
                            return false;
                          }
                          got.emplace_back(std::get<uint64_t>((*row)[0].Value),
                                           std::get<uint64_t>((*row)[1].Value));
                          return true;
                        });
    ASSERT_QUOR_OK(scanned);
    ASSERT_FALSE(bad) << bad->Message();
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the scan's rows or their order differ";
    // The earliest inserted row of a time answers a search by it.
    for (size_t i = 0; i < want.size(); i += 997) {
      const uint64_t t = want[i].first;
      const uint64_t first = std::find(times_.begin(), times_.end(), t) - times_.begin();
      Result<Row> row = table().SearchByIndex(kIndex, util::EncodeBE64(t));
      ASSERT_QUOR_OK(row) << "time " << t << ": ";
      EXPECT_EQ(std::get<uint64_t>((*row)[1].Value), first) << "time " << t;
    }
  }

  // Closes the database and runs the integrity check on the file.
  void closeAndCheck() {
    ASSERT_QUOR_OK(db_->Close());
    db_.reset();
    CheckOptions options;
    options.file_system = &mem_;
    Result<CheckReport> report = CheckDatabase(kPath, options);
    ASSERT_QUOR_OK(report);
    EXPECT_TRUE(report->ok()) << FormatCheckReport(*report);
  }

  qt::MemFileSystem mem_;
  qt::FaultFileSystem faults_{mem_};
  std::unique_ptr<DB> db_;
  std::vector<uint64_t> times_;  // the time of each inserted row, in insertion order
};

TEST_F(DbTimeIndexTest, InsertsAfterEventsThatChangeTheChainFindEveryRow) {
  // Rows in time order until the chain is about to need a second entry page.
  insert(1'000'000, 12000, 10);
  ASSERT_QUOR_OK(db_->Commit());
  ASSERT_EQ(chainPages(), 1u);
  expectAllRows("rows in time order");

  // A commit that fails writing its log: the pages stay as the inserts left them.
  faults_.FailAt(faults_.Ops(qt::FileOp::Write), qt::FileOp::Write, qt::FaultKind::IO, true);
  insert(1'120'000, 20, 10);
  ASSERT_FALSE(db_->Commit().ok());
  faults_.Reset();
  insert(1'120'200, 20, 10);
  ASSERT_QUOR_OK(db_->Commit());
  expectAllRows("a failed commit");

  // A reopen, then enough rows for a second entry page.
  ASSERT_QUOR_OK(db_->Close());
  ASSERT_TRUE(open());
  insert(1'120'400, 600, 10);
  EXPECT_EQ(chainPages(), 2u);
  expectAllRows("the chain grew");

  // Rows older than the second entry page's first: they belong to the first.
  insert(1'000'005, 40, 100);
  insert(1'126'400, 20, 10);
  insert(999'000, 30, -3);
  expectAllRows("late rows");
  ASSERT_QUOR_OK(db_->Commit());

  ASSERT_QUOR_OK(db_->Close());
  ASSERT_TRUE(open());
  insert(1'126'600, 20, 10);
  insert(1'000'007, 20, 10);
  expectAllRows("late rows after a reopen");
  closeAndCheck();
}

}  // namespace
}  // namespace quor::core
