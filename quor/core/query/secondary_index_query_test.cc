// Queries through a secondary B+tree index against the same queries over a table
// without it (a full scan), on tables whose rows carry explicit keys out of order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/catalog/testing/table_records.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/query/conditions.h"
#include "quor/core/query/query.h"
#include "quor/core/query/testing/query_tables.h"
#include "quor/core/table/table.h"
#include "quor/core/table/table_set.h"
#include "quor/core/util/testing/test_seed.h"

namespace quor::core {
namespace {

using testing::Col;
using testing::FieldOf;
using util::Bytes;
using Ids = std::vector<uint64_t>;

const Bytes kIdName = util::ToBytes("id");
const Bytes kValName = util::ToBytes("val");

// Two tables (id int64 key, val int64) with the same rows: `indexed_` has an index
// on val, `plain_` only the primary index, so a condition on val is a full scan there.
class SecondaryIndexQueryTest : public ::testing::Test {
 protected:
  SecondaryIndexQueryTest() : tables_(pages_) {
    const uint32_t first = pages_.NewPage();
    EXPECT_QUOR_OK(tables_.InitHeader(first));
    EXPECT_QUOR_OK(tables_.Init(first));
    const uint8_t id_field[] = {0};
    const uint8_t val_field[] = {1};
    for (Table** t : {&indexed_, &plain_}) {
      *t = tables_
               .Create(t == &indexed_ ? "indexed" : "plain",
                       {Col(FieldType_8byte, "id"), Col(FieldType_8byte, "val")})
               .value();
      EXPECT_QUOR_OK((*t)->CreateIndex("pk_t", IndexTypePrimary, id_field));
    }
    EXPECT_QUOR_OK(indexed_->CreateIndex("val_idx", IndexTypeBTree, val_field));
  }

  void Insert(uint64_t id, uint64_t val) {
    for (Table* t : {indexed_, plain_}) {
      Result<uint64_t> k = t->InsertRow(
          {FieldValue{kIdName, TaggedValue(id)}, FieldValue{kValName, TaggedValue(val)}});
      ASSERT_QUOR_OK(k);
    }
  }

  // The ids `cond` selects in `t`, sorted; whether an index scan served it.
  static Ids Select(Table& t, const ConditionPtr& cond, bool* planned = nullptr) {
    Query q = t.Query();
    q.Where(cond);
    if (planned) {
      Result<std::optional<scanPlan>> plan = q.buildScanPlan();
      *planned = plan.ok() && plan->has_value() && (*plan)->meta.Name() == "val_idx";
    }
    Result<std::vector<Row>> rows = q.Rows();
    EXPECT_QUOR_OK(rows);
    Ids ids;
    if (rows.ok()) {
      for (const Row& r : *rows) ids.push_back(FieldOf(r, kIdName));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  testing::MemPages pages_;
  TableSet tables_;
  Table* indexed_ = nullptr;
  Table* plain_ = nullptr;
};

TEST_F(SecondaryIndexQueryTest, IndexScansMatchFullScans) {
  // Small nodes: many leaves, and runs of equal values that cross them.
  index::BTreeFillFactorScope fill_factor(50);
  std::mt19937_64 rng(::quor::core::testing::TestSeed(1215));
  constexpr uint64_t kRows = 2500;
  std::vector<uint64_t> ids(kRows);
  for (uint64_t i = 0; i < kRows; ++i) ids[i] = 10 + i * 3;
  std::shuffle(ids.begin(), ids.end(), rng);
  std::vector<uint64_t> vals;
  for (uint64_t i = 0; i < kRows; ++i) {
    // A third of the rows share one value; the rest spread over 0..40.
    vals.push_back(i % 3 == 0 ? 17 : rng() % 41);
    Insert(ids[i], vals.back());
  }

  std::vector<uint64_t> probes = {0, 17, 40, 41};
  for (int i = 0; i < 12; ++i) probes.push_back(rng() % 43);
  size_t matched = 0;
  for (uint64_t v : probes) {
    const struct {
      const char* op;
      ConditionPtr (*make)(std::string, TaggedValue);
    } ops[] = {{"=", Eq}, {"<", Lt}, {"<=", Le}, {">", Gt}, {">=", Ge}};
    for (const auto& op : ops) {
      ConditionPtr cond = op.make("val", TaggedValue(v));
      SCOPED_TRACE(::testing::Message() << "val " << op.op << " " << v);
      bool planned = false;
      Ids with = Select(*indexed_, cond, &planned);
      EXPECT_TRUE(planned);
      Ids without = Select(*plain_, cond);
      EXPECT_EQ(with, without);
      matched += without.size();
    }
  }
  EXPECT_GT(matched, 0u);

  // Each row is found through the index by its value.
  for (uint64_t i = 0; i < kRows; i += 97) {
    Result<Row> row = indexed_->SearchByIndex("val_idx", util::EncodeBE64(vals[i]));
    ASSERT_QUOR_OK(row);
    EXPECT_EQ(FieldOf(*row, kValName), vals[i]);
  }
  Result<Row> miss = indexed_->SearchByIndex("val_idx", util::EncodeBE64(99));
  ASSERT_FALSE(miss.ok());
  EXPECT_TRUE(Is(miss.error(), ErrFieldNotFound)) << miss.error().Message();
}

TEST_F(SecondaryIndexQueryTest, EmptyIndexFindsNothing) {
  bool planned = false;
  EXPECT_TRUE(Select(*indexed_, Ge("val", TaggedValue(uint64_t{0})), &planned).empty());
  EXPECT_TRUE(planned);
  EXPECT_EQ(indexed_->Indexes().findIndexMetaByName("val_idx")->EntryPage, 0u);
}

}  // namespace
}  // namespace quor::core
