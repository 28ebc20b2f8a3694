// How a scan through a secondary index fetches the rows its hits name: in both row
// layouts and for keys inserted in several orders, the rows must be those a full
// scan finds, whole and unchanged, and a data page that does not hold the row its
// primary entry names must end the scan with an error naming that page.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/catalog/testing/table_records.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/index/btree/primary.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/index/stored_row.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/query/conditions.h"
#include "quor/core/query/query.h"
#include "quor/core/query/testing/query_tables.h"
#include "quor/core/table/table.h"
#include "quor/core/table/table_set.h"

namespace quor::core {
namespace {

using testing::Col;
using testing::FieldOf;
using util::Bytes;

const Bytes kId = util::ToBytes("id");
const Bytes kVal = util::ToBytes("val");
const Bytes kTag = util::ToBytes("tag");

// What every row holds besides its key: a value to query by and a tag that only
// this row has.
uint64_t TagOf(uint64_t id) { return id * 31 + 7; }

// A row as (id, val, tag).
using Triple = std::tuple<uint64_t, uint64_t, uint64_t>;

enum class Order { Ascending, Descending, Shuffled };

// Two tables (id key, val, tag) with the same rows: `indexed_` has an index on
// val, `plain_` only the primary index, so a condition on val scans it whole.
class IndexRowFetch {
 public:
  explicit IndexRowFetch(bool packRows) : pages_(), tables_(handleFor(pages_, packRows)) {
    const uint32_t first = pages_.Handle().NewPage();
    EXPECT_TRUE(tables_.InitHeader(first).ok());
    EXPECT_TRUE(tables_.Init(first).ok());
    const uint8_t id_field[] = {0};
    const uint8_t val_field[] = {1};
    for (Table** t : {&indexed_, &plain_}) {
      *t = tables_
               .Create(t == &indexed_ ? "indexed" : "plain",
                       {Col(FieldType_8byte, "id"), Col(FieldType_8byte, "val"),
                        Col(FieldType_8byte, "tag")})
               .value();
      EXPECT_TRUE((*t)->CreateIndex("pk_t", IndexTypePrimary, id_field).ok());
    }
    EXPECT_TRUE(indexed_->CreateIndex("val_idx", IndexTypeBTree, val_field).ok());
  }
  IndexRowFetch(const IndexRowFetch&) = delete;
  IndexRowFetch& operator=(const IndexRowFetch&) = delete;

  void Insert(uint64_t id, uint64_t val) {
    for (Table* t : {indexed_, plain_}) {
      Result<uint64_t> k =
          t->InsertRow({FieldValue{kId, TaggedValue(id)}, FieldValue{kVal, TaggedValue(val)},
                        FieldValue{kTag, TaggedValue(TagOf(id))}});
      ASSERT_TRUE(k.ok()) << k.error().Message();
    }
  }

  // The rows `cond` selects, sorted by id, or the error of the scan.
  static std::variant<std::vector<Triple>, std::string> Select(Table& t, const ConditionPtr& cond) {
    Query q = t.Query();
    q.Where(cond);
    Result<std::vector<Row>> rows = q.Rows();
    if (!rows.ok()) return rows.error().Message();
    std::vector<Triple> out;
    for (const Row& r : *rows)
      out.emplace_back(FieldOf(r, kId), FieldOf(r, kVal), FieldOf(r, kTag));
    std::sort(out.begin(), out.end());
    return out;
  }

  // Whether the query `cond` on the indexed table runs through val_idx.
  bool Planned(const ConditionPtr& cond) {
    Query q = indexed_->Query();
    q.Where(cond);
    Result<std::optional<scanPlan>> plan = q.buildScanPlan();
    return plan.ok() && plan->has_value() && (*plan)->meta.Name() == "val_idx";
  }

  Table& indexed() { return *indexed_; }
  Table& plain() { return *plain_; }
  testing::MemPages& pages() { return pages_; }

  // The data page of the indexed table that holds the row of `id`.
  uint32_t DataPageOf(uint64_t id) {
    const uint32_t root = indexed_->Indexes().findIndexMetaByName("pk_t")->EntryPage;
    Result<std::optional<uint32_t>> dp =
        index::BTreePKSearch(root, util::EncodeBE64(id), pages_.Handle());
    EXPECT_TRUE(dp.ok() && dp->has_value()) << id;
    return dp.ok() && *dp ? **dp : 0;
  }

 private:
  static HandleDb handleFor(testing::MemPages& pages, bool packRows) {
    HandleDb handle = pages.Handle();
    handle.PackRows = packRows;
    return handle;
  }

  testing::MemPages pages_;
  TableSet tables_;
  Table* indexed_ = nullptr;
  Table* plain_ = nullptr;
};

std::vector<uint64_t> IdsIn(Order order, uint64_t count, uint32_t seed) {
  std::vector<uint64_t> ids;
  for (uint64_t i = 0; i < count; ++i) ids.push_back(100 + i * 2);
  if (order == Order::Descending) std::reverse(ids.begin(), ids.end());
  if (order == Order::Shuffled) std::shuffle(ids.begin(), ids.end(), std::mt19937_64(seed));
  return ids;
}

// Values spread thin (every 7th id) and in long runs of neighbouring ids, so that
// in the packed layout one data page holds several hits in a row.
uint64_t ValueOf(uint64_t id) { return id < 2000 ? id % 7 : 10 + (id / 600) % 3; }

TEST(IndexRowFetchTest, RowsThroughTheIndexAreTheRowsOfAFullScan) {
  index::BTreeFillFactorScope fill_factor(50);  // many primary leaves
  constexpr uint64_t Rows = 3000;
  const struct {
    const char* name;
    bool packRows;
    Order order;
  } cases[] = {
      {"own page per row, ascending keys", false, Order::Ascending},
      {"own page per row, descending keys", false, Order::Descending},
      {"own page per row, shuffled keys", false, Order::Shuffled},
      {"packed rows, ascending keys", true, Order::Ascending},
      {"packed rows, descending keys", true, Order::Descending},
      {"packed rows, shuffled keys", true, Order::Shuffled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IndexRowFetch t(c.packRows);
    for (uint64_t id : IdsIn(c.order, Rows, 1217)) {
      t.Insert(id, ValueOf(id));
    }
    size_t rows = 0;
    std::vector<ConditionPtr> conds;
    for (uint64_t v : {0, 3, 6, 7, 10, 11, 12}) conds.push_back(Eq("val", TaggedValue(v)));
    conds.push_back(Ge("val", TaggedValue(uint64_t{5})));
    conds.push_back(Lt("val", TaggedValue(uint64_t{11})));
    for (const ConditionPtr& cond : conds) {
      ASSERT_TRUE(t.Planned(cond));
      auto with = IndexRowFetch::Select(t.indexed(), cond);
      auto without = IndexRowFetch::Select(t.plain(), cond);
      ASSERT_TRUE(std::holds_alternative<std::vector<Triple>>(with)) << std::get<std::string>(with);
      ASSERT_TRUE(std::holds_alternative<std::vector<Triple>>(without));
      EXPECT_EQ(with, without);
      rows += std::get<std::vector<Triple>>(without).size();
    }
    EXPECT_GT(rows, Rows);  // the runs and ranges select thousands of rows
  }
}

// A data page that no longer holds the row its primary entry names is an error
// naming that page, wherever the row lies in a run of hits: the first hit on its
// page, or one after others were fetched from the same page.
TEST(IndexRowFetchTest, ADataPageWithoutTheNamedRowIsAnErrorNamingIt) {
  index::BTreeFillFactorScope fill_factor(50);
  const struct {
    const char* name;
    bool packRows;
    uint64_t damaged;  // the id whose row loses its key column
  } cases[] = {
      {"own page per row", false, 2400},
      {"packed rows, first hit on its page", true, 2400},
      {"packed rows, a later hit on its page", true, 2406},
  };
  // Ids 2400, 2402, ... hold value 11 (a run of 300 neighbours).
  const ConditionPtr cond = Eq("val", TaggedValue(uint64_t{11}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IndexRowFetch t(c.packRows);
    for (uint64_t id : IdsIn(Order::Ascending, 1600, 0)) t.Insert(id, ValueOf(id));
    const uint32_t dp = t.DataPageOf(c.damaged);
    if (c.damaged != 2400) {
      ASSERT_EQ(t.DataPageOf(2400), dp) << "the run's first hits share a data page";
    }

    // The row's key column (its first field) takes a value no row has.
    uint8_t* page = t.pages().Page(dp).data();
    const uint32_t used = util::LoadLE32(page + PageHdr::UseSizeOffset);
    bool damaged = false;
    for (uint32_t at = index::DataPageHdrSize; at + index::RowLenWordSize <= used;) {
      const uint32_t len = util::LoadLE32(page + at) & index::RowLenMask;
      uint8_t* row = page + at + index::RowLenWordSize;
      if (len >= StoredFirstFieldOffset + 8 &&
          util::LoadBE64(row + StoredFirstFieldOffset) == c.damaged) {
        util::StoreBE64(row + StoredFirstFieldOffset, uint64_t{1} << 60);
        damaged = true;
        break;
      }
      at += index::RowLenWordSize + len;
    }
    ASSERT_TRUE(damaged);

    auto got = IndexRowFetch::Select(t.indexed(), cond);
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << "a wrong answer instead of an error";
    const std::string& message = std::get<std::string>(got);
    EXPECT_NE(message.find("data page " + std::to_string(dp) + ","), std::string::npos) << message;
    EXPECT_NE(message.find("row of key " + std::to_string(c.damaged)), std::string::npos)
        << message;
  }
}

}  // namespace
}  // namespace quor::core
