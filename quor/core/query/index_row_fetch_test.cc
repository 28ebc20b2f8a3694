// How a scan through a secondary index fetches the rows its hits name: in both row
// layouts and for keys inserted in several orders, the rows must be those a full
// scan finds, whole and unchanged, and a data page that does not hold the row its
// primary entry names must end the scan with an error naming that page.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/catalog/pk_row_resolver.h"
#include "quor/core/catalog/testing/table_records.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/index/btree/primary.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/index/registry.h"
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
  explicit IndexRowFetch(bool packRows)
      : store_(pages_),
        tables_(store_, index::Compose(index::PrimaryOptions{.PackRows = packRows})) {
    const uint32_t first = pages_.NewPage();
    EXPECT_QUOR_OK(tables_.InitHeader(first));
    EXPECT_QUOR_OK(tables_.Init(first));
    const uint8_t id_field[] = {0};
    const uint8_t val_field[] = {1};
    for (Table** t : {&indexed_, &plain_}) {
      *t = tables_
               .Create(t == &indexed_ ? "indexed" : "plain",
                       {Col(FieldType_8byte, "id"), Col(FieldType_8byte, "val"),
                        Col(FieldType_8byte, "tag")})
               .value();
      EXPECT_QUOR_OK((*t)->CreateIndex("pk_t", IndexTypePrimary, id_field));
    }
    EXPECT_QUOR_OK(indexed_->CreateIndex("val_idx", IndexTypeBTree, val_field));
  }
  IndexRowFetch(const IndexRowFetch&) = delete;
  IndexRowFetch& operator=(const IndexRowFetch&) = delete;

  void Insert(uint64_t id, uint64_t val) {
    for (Table* t : {indexed_, plain_}) {
      Result<uint64_t> k =
          t->InsertRow({FieldValue{kId, TaggedValue(id)}, FieldValue{kVal, TaggedValue(val)},
                        FieldValue{kTag, TaggedValue(TagOf(id))}});
      ASSERT_QUOR_OK(k);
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

  // The rows of `cond` on the indexed table in the order the query delivers them,
  // as (id, val) pairs.
  std::vector<std::pair<uint64_t, uint64_t>> Delivered(const ConditionPtr& cond, bool descending) {
    Query q = indexed_->Query();
    q.Where(cond);
    if (descending) q.OrderBy("val", true);
    Result<std::vector<Row>> rows = q.Rows();
    EXPECT_QUOR_OK(rows);
    std::vector<std::pair<uint64_t, uint64_t>> out;
    if (rows.ok()) {
      for (const Row& r : *rows) out.emplace_back(FieldOf(r, kId), FieldOf(r, kVal));
    }
    return out;
  }

  // The primary keys of val_idx's entries in the index's order.
  std::vector<uint64_t> IndexOrder() {
    const IndexMetaPage& catalog = indexed_->Indexes();
    const std::optional<IndexMeta> meta = catalog.findIndexMetaByName("val_idx");
    std::vector<uint64_t> keys;
    Status st = catalog.registry()
                    .GetHandler(meta->IndexType)
                    ->RangeScan(indexed_->Handle(), meta->EntryPage, std::nullopt, std::nullopt,
                                true, true, false, [&keys](util::Bytes pk) {
                                  keys.push_back(util::LoadBE64(pk.data()));
                                  return true;
                                });
    EXPECT_QUOR_OK(st);
    return keys;
  }

  // The page lists the read-ahead hints were given, in turn.
  std::vector<std::vector<uint32_t>>& hints() { return store_.hints; }

  Table& indexed() { return *indexed_; }
  Table& plain() { return *plain_; }
  testing::MemPages& pages() { return pages_; }

  // The data page of the indexed table that holds the row of `id`.
  uint32_t DataPageOf(uint64_t id) {
    const uint32_t root = indexed_->Indexes().findIndexMetaByName("pk_t")->EntryPage;
    Result<std::optional<uint32_t>> dp = index::BTreePKSearch(root, util::EncodeBE64(id), pages_);
    EXPECT_TRUE(dp.ok() && dp->has_value()) << id;
    return dp.ok() && *dp ? **dp : 0;
  }

 private:
  // The tables' store: their pages, recording every read-ahead hint.
  class hintRecorder final : public ForwardingPageStore {
   public:
    explicit hintRecorder(PageStore& base) : ForwardingPageStore(base) {}
    void WillReadPages(std::span<const uint32_t> ids) override {
      hints.emplace_back(ids.begin(), ids.end());
    }
    std::vector<std::vector<uint32_t>> hints;
  };

  testing::MemPages pages_;
  hintRecorder store_;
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

// The keys a batch is given: every stored id in the order of the case, ids no row
// has (the odd ones, and ids past the last), and some ids twice.
std::vector<uint64_t> BatchKeys(Order order, uint64_t rows, uint32_t seed) {
  std::vector<uint64_t> keys = IdsIn(order, rows, seed);
  const size_t stored = keys.size();
  for (size_t i = 0; i < stored; i += 97) keys.insert(keys.begin() + i, keys[i] + 1);
  for (size_t i = 0; i < stored; i += 131) keys.insert(keys.begin() + i / 2, keys[i]);
  keys.push_back(100 + rows * 2 + 4);
  return keys;
}

// A batch gives, key by key, the rows that resolving the keys one at a time gives,
// whatever the order of the keys and of the inserts, in both layouts; and its
// read-ahead hints name, in ascending order and once each, only pages it reads.
TEST(PKRowResolverTest, ABatchGivesTheRowsOfSingleResolution) {
  index::BTreeFillFactorScope fill_factor(50);
  constexpr uint64_t Rows = 1500;
  const Order orders[] = {Order::Ascending, Order::Descending, Order::Shuffled};
  for (bool packRows : {false, true}) {
    for (Order inserted : orders) {
      IndexRowFetch t(packRows);
      for (uint64_t id : IdsIn(inserted, Rows, 41)) t.Insert(id, ValueOf(id));
      for (Order asked : orders) {
        SCOPED_TRACE(::testing::Message() << "packed " << packRows << ", inserted " << int(inserted)
                                          << ", asked " << int(asked));
        const std::vector<uint64_t> keys = BatchKeys(asked, Rows, 97);
        PKRowResolver single(t.indexed().Indexes());
        PKRowResolver batched(t.indexed().Indexes());
        t.hints().clear();
        ASSERT_QUOR_OK(batched.ResolveBatch(keys));
        size_t found = 0;
        for (size_t i = 0; i < keys.size(); ++i) {
          Result<std::optional<std::span<const uint8_t>>> one = single.Resolve(keys[i]);
          ASSERT_QUOR_OK(one);
          std::optional<std::span<const uint8_t>> row = batched.BatchRow(i);
          ASSERT_EQ(row.has_value(), one->has_value()) << "key " << keys[i];
          if (!row) continue;
          ++found;
          EXPECT_EQ(Bytes(row->begin(), row->end()), Bytes((*one)->begin(), (*one)->end()))
              << "key " << keys[i];
        }
        EXPECT_GT(found, Rows) << "the repeated keys are found each time";

        std::set<uint32_t> read;
        for (uint64_t k : keys) {
          if (k % 2 == 0 && k < 100 + Rows * 2) read.insert(t.DataPageOf(k));
        }
        ASSERT_EQ(t.hints().size(), 1u);
        const std::vector<uint32_t>& hinted = t.hints().front();
        EXPECT_TRUE(std::adjacent_find(hinted.begin(), hinted.end(), std::greater_equal<>()) ==
                    hinted.end())
            << "hinted pages ascend, each once";
        for (uint32_t p : hinted) EXPECT_TRUE(read.count(p)) << "page " << p << " is not read";
        EXPECT_EQ(hinted.size(), read.size()) << "a new resolver hints every page it reads";
      }
    }
  }
}

// A data page that fails its checks in the middle of a batch ends it with the
// error naming the page and a key of the batch on it; batches before it, and a
// batch that does not reach the page, are unaffected.
TEST(PKRowResolverTest, ADamagedPageMidBatchIsAnErrorNamingIt) {
  index::BTreeFillFactorScope fill_factor(50);
  for (bool packRows : {false, true}) {
    SCOPED_TRACE(packRows ? "packed rows" : "own page per row");
    IndexRowFetch t(packRows);
    for (uint64_t id : IdsIn(Order::Ascending, 1200, 0)) t.Insert(id, ValueOf(id));
    const uint64_t damaged = 1300;
    const uint32_t dp = t.DataPageOf(damaged);
    std::vector<uint64_t> keys = IdsIn(Order::Shuffled, 1200, 5);
    std::vector<uint64_t> clear;
    for (uint64_t k : keys) {
      if (t.DataPageOf(k) != dp) clear.push_back(k);
    }
    PKRowResolver rows(t.indexed().Indexes());
    ASSERT_QUOR_OK(rows.ResolveBatch(keys));

    t.pages().Page(dp)[PageHdr::TypeOffset] ^= 0x40;  // no longer a data page
    Status st = PKRowResolver(t.indexed().Indexes()).ResolveBatch(keys);
    ASSERT_FALSE(st.ok()) << "a wrong answer instead of an error";
    EXPECT_TRUE(Is(st.error(), ErrCorrupt)) << st.error().Message();
    const std::string message = st.error().Message();
    EXPECT_NE(message.find("data page " + std::to_string(dp) + ":"), std::string::npos) << message;
    const size_t key_at = message.find("row of key ");
    ASSERT_NE(key_at, std::string::npos) << message;
    const uint64_t named = std::stoull(message.substr(key_at + 11));
    EXPECT_EQ(t.DataPageOf(named), dp) << message;
    EXPECT_QUOR_OK(PKRowResolver(t.indexed().Indexes()).ResolveBatch(clear));
  }
}

TEST(PKRowResolverTest, BatchesGrowFromOneKeyToTheCap) {
  IndexRowFetch t(false);
  for (uint64_t id : IdsIn(Order::Ascending, 50, 0)) t.Insert(id, ValueOf(id));
  PKRowResolver rows(t.indexed().Indexes());
  std::vector<size_t> sizes;
  for (int i = 0; i < 16; ++i) {
    sizes.push_back(rows.NextBatchSize());
    ASSERT_QUOR_OK(rows.ResolveBatch(std::vector<uint64_t>(rows.NextBatchSize(), 100)));
  }
  EXPECT_EQ(sizes.front(), 1u) << "a query that stops at its first row reads one page";
  for (size_t i = 1; i < sizes.size(); ++i) {
    EXPECT_EQ(sizes[i], std::min(sizes[i - 1] * 2, PKRowResolver::MaxBatchKeys));
  }
  EXPECT_EQ(sizes.back(), PKRowResolver::MaxBatchKeys);
}

// Rows through an index come in the order of its entries (a descending scan in
// the reverse order), although a batch looks its keys up in ascending key order.
TEST(IndexRowFetchTest, RowsComeInIndexOrder) {
  index::BTreeFillFactorScope fill_factor(50);
  for (bool packRows : {false, true}) {
    for (Order inserted : {Order::Ascending, Order::Shuffled}) {
      SCOPED_TRACE(::testing::Message() << "packed " << packRows << ", inserted " << int(inserted));
      IndexRowFetch t(packRows);
      for (uint64_t id : IdsIn(inserted, 3000, 3)) t.Insert(id, ValueOf(id));
      for (bool descending : {false, true}) {
        std::vector<std::pair<uint64_t, uint64_t>> want;
        for (uint64_t id : t.IndexOrder()) {
          if (ValueOf(id) >= 3) want.emplace_back(id, ValueOf(id));
        }
        // A descending scan walks the index backwards.
        if (descending) std::reverse(want.begin(), want.end());
        auto got = t.Delivered(Ge("val", TaggedValue(uint64_t{3})), descending);
        EXPECT_GT(got.size(), 2000u);
        EXPECT_EQ(got, want);
      }
    }
  }
}

}  // namespace
}  // namespace quor::core
