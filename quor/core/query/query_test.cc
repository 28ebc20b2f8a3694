/*
 * Runs queries over small in-memory test tables and checks which rows come back, in which order,
 * and how much work was done to get them. Twelve fixed people are inserted into two tables, one
 * with secondary indexes and one with the primary index only, so that one query can be answered by
 * an index scan in the first and by a full scan in the second and the answers compared. Expected
 * ids are written out by hand and depend on the order and values of that list. Work is measured
 * from outside the query, through page read counters and a condition that counts its own calls.
 * The last part builds a larger table with a two-level primary tree, damages one page, and checks
 * that reads which need that page fail and name it.
 */
#include "quor/core/query/query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/index/btree/primary.h"
#include "quor/core/query/testing/query_tables.h"
#include "quor/core/table/table.h"
#include "quor/core/table/testing/table_pages.h"
#include "quor/core/table/value_compare.h"
#include "quor/core/util/format.h"
#include "quor/core/util/testing/byte_strings.h"

namespace quor::core {
namespace {

using testing::B;
using testing::Col;
using testing::QueryTable;
using testing::Val;
using util::Bytes;
using Ids = std::vector<uint64_t>;

// An index key as it is stored, high byte first, so that byte order is the written order of
// queries: 30 becomes 00 00 00 1e, and -1 becomes ff ff ff ff, which sorts after every
// non-negative value.
Bytes Key32(int32_t v) {
  Bytes b(4);
  util::StoreBE(b.data(), v);
  return b;
}

// The member types decide the kind of each value built from them, so they must fit the column
// widths of PeopleColumns: int16_t for the 2-byte score, int32_t for the 4-byte age.
struct Person {
  uint64_t id;
  int16_t score;
  int32_t age;
  const char* name;
};

// Scan order (ascending key) is the order of this list.
constexpr Person kPeople[] = {
    {1, 5, 30, "ann"},    {2, -3, 25, "bob"}, {3, 0, 30, "cat"},  {4, 300, -1, "dan"},
    {5, -300, 25, "eve"}, {6, 2, 40, "fay"},  {7, -1, 30, "gus"}, {8, 5, 0, "hal"},
    {9, 7, -20, "ivy"},   {10, 0, 25, "jon"}, {11, 1, 40, "kim"}, {12, -1, 30, "lee"},
};
// The list length, 12. Tests that expect a whole-table result use this or AllIds, but many others
// spell out ids, so a changed or added person means going through those lists as well.
constexpr uint64_t kRows = std::size(kPeople);

// The id has to stay first, because IdsOf reads a row's first value. Score stands before age so
// that dropping score changes where age lies in a row.
std::vector<FieldInfo> PeopleColumns() {
  return {Col(FieldType_8byte, "id"), Col(FieldType_2byte, "score"), Col(FieldType_4byte, "age"),
          Col(FieldType_16byte, "name")};
}

// Callers add their indexes before calling this, in the catalog order the test needs.
void InsertPeople(QueryTable& t) {
  for (const Person& p : kPeople) {
    t.Insert(p.id,
             {Val("id", p.id), Val("score", p.score), Val("age", p.age), Val("name", B(p.name))});
  }
}

// The ids of rows, in their order.
Ids IdsOf(const std::vector<Row>& rows) {
  // A row that is empty or does not start with a uint64_t gives 0, an id no person has. A badly
  // decoded row therefore shows up as a mismatch in the list instead of ending the test with an
  // exception from std::get.
  Ids ids;
  for (const Row& row : rows) {
    const TaggedValue* id = row.empty() ? nullptr : &row.front().Value;
    ids.push_back(id && std::holds_alternative<uint64_t>(*id) ? std::get<uint64_t>(*id) : 0);
  }
  return ids;
}

// The ids in list order, which is ascending and so is also the order of a full scan.
Ids AllIds() {
  Ids ids;
  for (const Person& p : kPeople) ids.push_back(p.id);
  return ids;
}

// The same people in two tables: `indexed_` has the primary index and secondary
// indexes on age, score and name; `plain_` has the primary index only, so every
// condition off the key is a full scan there.
class QueryTest : public ::testing::Test {
 protected:
  // The primary index is added first. Count may use the entries of a secondary index only when a
  // primary index precedes it in the catalog, and QueryCount below covers the opposite order.
  QueryTest() : indexed_(PeopleColumns()), plain_(PeopleColumns()) {
    indexed_.AddIndex("pk_t", IndexTypePrimary, "id");
    indexed_.AddIndex("age_idx", IndexTypeBTree, "age");
    indexed_.AddIndex("score_idx", IndexTypeBTree, "score");
    indexed_.AddIndex("name_idx", IndexTypeBTree, "name");
    plain_.AddIndex("pk_t", IndexTypePrimary, "id");
    InsertPeople(indexed_);
    InsertPeople(plain_);
  }

  // The ids a query over `t` delivers, set up by `build`; a test failure on error.
  static Ids Run(QueryTable& t, const std::function<void(Query&)>& build) {
    // On an error this records a failure and returns no ids. A case that expects an empty result
    // still fails then, because of the recorded failure and not because of the comparison.
    Query q = t.table().Query();
    build(q);
    Result<std::vector<Row>> rows = q.Rows();
    EXPECT_QUOR_OK(rows);
    return rows.ok() ? IdsOf(*rows) : Ids{};
  }
  // Both tables, with and without secondary indexes, deliver `want` for `cond`.
  void ExpectBothTablesFind(const ConditionPtr& cond, const Ids& want) {
    for (QueryTable* t : {&indexed_, &plain_}) {
      // An index scan delivers ids in the order of the indexed column, so they are sorted before
      // comparing, and `want` must be ascending. Duplicates are kept, so a row delivered twice
      // makes the lists differ.
      Ids ids = Run(*t, [&](Query& q) { q.Where(cond); });
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(ids, want) << (t == &indexed_ ? "indexed" : "plain");
    }
  }
  // True when the planner picks an index for `cond`. An error also gives false, but is recorded as
  // a failure of its own.
  static bool Planned(QueryTable& t, const ConditionPtr& cond) {
    Query q = t.table().Query();
    q.Where(cond);
    Result<std::optional<scanPlan>> plan = q.buildScanPlan();
    EXPECT_QUOR_OK(plan);
    return plan.ok() && plan->has_value();
  }

  QueryTable indexed_;
  QueryTable plain_;
};

TEST_F(QueryTest, NewQueryDeliversEveryRowOnceInKeyOrder) {
  Query q = plain_.table().Query();
  EXPECT_EQ(q.whereCond(), nullptr);
  EXPECT_TRUE(q.orderBys().empty());
  EXPECT_EQ(q.limit(), 0);
  EXPECT_EQ(q.offset(), 0);
  Result<std::vector<Row>> rows = q.Rows();
  ASSERT_QUOR_OK(rows);
  EXPECT_EQ(IdsOf(*rows), AllIds());
  ASSERT_EQ(rows->size(), kRows);
  // Position 3 holds id 4, whose score of 300 needs both bytes of its column and whose age is
  // negative, so a wrong width, byte order or sign would show here.
  const Row& fourth = (*rows)[3];  // every live field, decoded
  ASSERT_EQ(fourth.size(), 4u);
  EXPECT_EQ(fourth[1].Value, TaggedValue(int16_t{300}));
  EXPECT_EQ(fourth[2].Value, TaggedValue(int32_t{-1}));
  Bytes name = B("dan");
  // A 16-byte column comes back at its full width, so "dan" is followed by 13 zero bytes.
  name.resize(16, 0);
  EXPECT_EQ(fourth[3].Value, TaggedValue(name));
  // The same query object is run a second time: running it leaves its settings as they were.
  Result<int64_t> count = q.Count();
  ASSERT_QUOR_OK(count);
  EXPECT_EQ(*count, static_cast<int64_t>(kRows));
}

// One offset and limit with the ids they leave. The unsorted and the sorted paging tests share it.
struct PageCase {
  const char* name;
  int64_t offset;
  int64_t limit;
  Ids want;
};

TEST_F(QueryTest, PagesInScanOrder) {
  const PageCase cases[] = {
      {"offset 5 limit 3", 5, 3, {6, 7, 8}},
      {"no paging", 0, 0, AllIds()},
      {"negative limit is no limit", 10, -1, {11, 12}},
      {"negative offset is no offset", -2, 3, {1, 2, 3}},
      {"limit past the end", 10, 5, {11, 12}},
      {"offset at the end", 12, 0, {}},
      {"offset beyond the rows", 20, 2, {}},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(plain_, [&](Query& q) { q.Offset(c.offset).Limit(c.limit); }), c.want);
    // The chained setters return a reference to the temporary query, which lives until the end of
    // the full expression, so Count still runs on a live object.
    Result<int64_t> n = plain_.table().Query().Offset(c.offset).Limit(c.limit).Count();
    ASSERT_QUOR_OK(n);
    EXPECT_EQ(*n, static_cast<int64_t>(c.want.size())) << "a count pages as the rows do";
  }
  // Paging through an index range.
  EXPECT_EQ(Run(plain_, [](Query& q) { q.Where(Ge("id", uint64_t{3})).Offset(2).Limit(2); }),
            Ids({5, 6}));
  // Offset without a limit: 12 rows less the first 10 leave 2.
  Result<int64_t> count = plain_.table().Query().Offset(10).Count();
  ASSERT_QUOR_OK(count);
  EXPECT_EQ(*count, 2);
}

TEST_F(QueryTest, UnsortedPagingStopsReadingAtTheLimit) {
  // The read counter runs on across queries, so the cost of one query is the difference between
  // two readings. Count has no condition and hence no plan here, which makes it a scan of every
  // row.
  const int before_full = plain_.pages().reads();
  ASSERT_QUOR_OK(plain_.table().Query().Count());
  const int full = plain_.pages().reads() - before_full;
  const int before_page = plain_.pages().reads();
  EXPECT_EQ(Run(plain_, [](Query& q) { q.Offset(1).Limit(2); }), Ids({2, 3}));
  const int paged = plain_.pages().reads() - before_page;
  // Offset 1 and limit 2 need only the first three of the twelve rows. The margin of five reads
  // leaves room for pages both scans must read, while a scan that went on to the end and dropped
  // the surplus rows would fail.
  EXPECT_LT(paged, full - 5);
}

TEST_F(QueryTest, PagesAfterSorting) {
  // Ages ascending, ties in scan order: -20, -1, 0, 25 x3, 30 x4, 40 x2.
  const Ids by_age = {9, 4, 8, 2, 5, 10, 1, 3, 7, 12, 6, 11};
  // The offsets count positions in `by_age`, not ids: offset 5 skips 9, 4, 8, 2 and 5, and the
  // next three are 10, 1 and 3. No index on age exists in `plain_`, so the rows are sorted in
  // memory, where a 4-byte column compares as signed and the negative ages come first.
  const PageCase cases[] = {
      {"offset 5 limit 3", 5, 3, {10, 1, 3}},
      {"no paging", 0, 0, by_age},
      {"negative offset and limit", -1, -1, by_age},
      {"limit past the end", 10, 5, {6, 11}},
      {"offset at the end", 12, 0, {}},
      {"offset beyond the rows", 20, 3, {}},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(plain_, [&](Query& q) { q.OrderBy("age").Offset(c.offset).Limit(c.limit); }),
              c.want);
    Result<int64_t> n =
        plain_.table().Query().OrderBy("age").Offset(c.offset).Limit(c.limit).Count();
    ASSERT_QUOR_OK(n);
    EXPECT_EQ(*n, static_cast<int64_t>(c.want.size())) << "ordering changes no count";
  }
}

TEST_F(QueryTest, OrdersByEachFieldInTurnKeepingScanOrderForTies) {
  struct Case {
    const char* name;
    std::function<void(Query&)> build;
    Ids want;
  };
  // Ids 7 and 12 agree in both age and score, so they keep their scan order, 7 before 12,
  // whichever direction is asked for. In the first case the three people aged 25 come out as 10,
  // 2, 5, because their scores 0, -3 and -300 descend.
  const Case cases[] = {
      {"age, then score descending",
       [](Query& q) { q.OrderBy("age").OrderBy("score", true); },
       {9, 4, 8, 10, 2, 5, 1, 3, 7, 12, 6, 11}},
      {"age descending, then score",
       [](Query& q) { q.OrderBy("age", true).OrderBy("score"); },
       {11, 6, 7, 12, 3, 1, 5, 2, 10, 8, 4, 9}},
      {"name descending", [](Query& q) { q.OrderBy("name", true).Limit(3); }, {12, 11, 10}},
      {"unknown field alone keeps scan order", [](Query& q) { q.OrderBy("nosuch", true); },
       AllIds()},
      {"unknown field is skipped",
       [](Query& q) { q.OrderBy("nosuch").OrderBy("score"); },
       {5, 2, 7, 12, 3, 10, 11, 6, 1, 8, 9, 4}},
      {"filtered and sorted",
       [](Query& q) { q.Where(Eq("age", int32_t{30})).OrderBy("score"); },
       {7, 12, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(plain_, c.build), c.want);
  }
}

// scanStoredRows hands out the bytes of the rows scan decodes, in the same order:
// streamed, in index order, and sorted in memory, paged or not.
TEST_F(QueryTest, StoredRowsAreTheRowsScanDelivers) {
  struct Case {
    const char* name;
    std::function<void(Query&)> build;
  };
  // The cases take the different routes to a row: streamed from a full scan, streamed from an
  // index range, walked backwards along an index, and collected and sorted. Run on both tables, a
  // case such as the index range uses an index in one and a full scan in the other.
  const Case cases[] = {
      {"every row", [](Query&) {}},
      {"paged in scan order", [](Query& q) { q.Offset(3).Limit(4); }},
      {"index range", [](Query& q) { q.Where(Ge("age", int32_t{25})); }},
      {"index order, descending, limited",
       [](Query& q) { q.Where(Ge("age", int32_t{0})).OrderBy("age", true).Limit(5); }},
      {"sorted by two fields", [](Query& q) { q.OrderBy("age").OrderBy("score", true); }},
      {"sorted by name, paged", [](Query& q) { q.OrderBy("name", true).Offset(2).Limit(6); }},
      {"sorted in numeric order",
       [](Query& q) { q.CompareAs(ColumnOrder::Numeric({"score"})).OrderBy("score"); }},
      {"sorted by an unknown field", [](Query& q) { q.OrderBy("nosuch").Offset(11); }},
      {"offset past the rows", [](Query& q) { q.OrderBy("score").Offset(20); }},
  };
  for (QueryTable* t : {&indexed_, &plain_}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (t == &indexed_ ? ", indexed" : ", plain"));
      Query q = t->table().Query();
      c.build(q);
      Result<std::vector<Row>> rows = q.Rows();
      ASSERT_QUOR_OK(rows);
      std::vector<Row> streamed;
      Status scanned = q.scanStoredRows([&](std::span<const uint8_t> bytes) -> Result<bool> {
        // The span is valid only during the call, so the row is decoded here and the decoded copy
        // is kept, not the bytes.
        Result<Row> row = t->table().Codec().deserializeRow(bytes);
        if (!row.ok()) return row.error();
        streamed.push_back(std::move(*row));
        return true;
      });
      ASSERT_QUOR_OK(scanned);
      EXPECT_EQ(IdsOf(streamed), IdsOf(*rows));
    }
  }
}

TEST_F(QueryTest, StoredRowSinkErrorsAndStopsEndTheScan) {
  Query q = plain_.table().Query();
  q.OrderBy("age");
  int seen = 0;
  Status stopped =
      q.scanStoredRows([&](std::span<const uint8_t>) -> Result<bool> { return ++seen < 3; });
  EXPECT_QUOR_OK(stopped);
  EXPECT_EQ(seen, 3);
  // The first query sorts and so stops while handing out collected rows; this one has no ordering
  // and fails while rows stream from the pages. The sink's error must come back as it was
  // returned.
  Status failed = plain_.table().Query().scanStoredRows(
      [](std::span<const uint8_t>) -> Result<bool> { return ErrCorrupt; });
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(Is(failed.error(), ErrCorrupt)) << failed.error().Message();
}

TEST_F(QueryTest, OrderingOnThePlannedFieldIsTheIndexOrder) {
  struct Case {
    const char* name;
    QueryTable* table;
    std::function<void(Query&)> build;
    Ids want;
  };
  // Every score's key is at least 00 00, so Ge 0 plans on score_idx yet keeps all rows.
  const auto all_scores = [](bool descending) {
    // The inner lambda captures `descending` by value, because it is run long after the outer call
    // has returned.
    return
        [descending](Query& q) { q.Where(Ge("score", int16_t{0})).OrderBy("score", descending); };
  };
  // Ties tell the two routes apart. Walking the index backwards reverses equal scores as well, so
  // ids 1 and 8, both with score 5, come out as 8, 1. The descending sort is stable and delivers
  // them as 1, 8.
  const Case cases[] = {
      // Key order puts negative scores after the non-negative ones.
      {"index order", &indexed_, all_scores(false), {3, 10, 11, 6, 1, 8, 9, 4, 5, 2, 7, 12}},
      {"index order backwards",
       &indexed_,
       all_scores(true),
       {12, 7, 2, 5, 4, 9, 8, 1, 6, 11, 10, 3}},
      // Without the index the rows are sorted numerically.
      {"sorted", &plain_, all_scores(false), {5, 2, 7, 12, 3, 10, 11, 6, 1, 8, 9, 4}},
      {"sorted descending", &plain_, all_scores(true), {4, 9, 1, 8, 6, 11, 3, 10, 7, 12, 2, 5}},
      {"primary range backwards with paging",
       &plain_,
       [](Query& q) {
         // The range holds ids 3 to 7. Backwards that is 7, 6, 5, 4, 3, so offset 1 skips 7 and
         // limit 2 leaves 6 and 5: paging applies to the reversed order.
         q.Where(And({Ge("id", uint64_t{3}), Le("id", uint64_t{7})}))
             .OrderBy("id", true)
             .Offset(1)
             .Limit(2);
       },
       {6, 5}},
      {"a second ordering field sorts",
       &indexed_,
       [](Query& q) {
         // With a second field the index order no longer suffices and the rows are sorted in
         // memory, as signed numbers. That is why -300 (id 5) and -3 (id 2) lead here, although
         // index order would put them near the end. The two scores of -1 are then split by
         // descending id, 12 before 7.
         q.Where(Ge("score", int16_t{0})).OrderBy("score").OrderBy("id", true).Limit(4);
       },
       {5, 2, 12, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(*c.table, c.build), c.want);
  }
}

TEST_F(QueryTest, CallbackStoppingEndsTheScanWithSuccess) {
  struct Case {
    const char* name;
    QueryTable* table;
    std::function<void(Query&)> build;
  };
  // One case for each way rows reach the callback, since each has to pass the stop on by itself.
  const Case cases[] = {
      {"full scan", &plain_, [](Query&) {}},
      {"full scan with a filter", &plain_, [](Query& q) { q.Where(Gt("age", int32_t{0})); }},
      {"sorted", &plain_, [](Query& q) { q.OrderBy("age"); }},
      {"primary range", &plain_, [](Query& q) { q.Where(Ge("id", uint64_t{2})); }},
      {"secondary range", &indexed_, [](Query& q) { q.Where(Ge("age", int32_t{0})); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Query q = c.table->table().Query();
    c.build(q);
    int delivered = 0;
    Status status = q.scan([&](Row) {
      ++delivered;
      return false;
    });
    // The callback refuses the first row, so exactly one is delivered, and the early end counts as
    // success.
    EXPECT_QUOR_OK(status);
    EXPECT_EQ(delivered, 1);
  }
}

// The comparisons of one field with several values, as conditions.
std::vector<ConditionPtr> Comparisons(const std::string& field,
                                      const std::vector<TaggedValue>& values) {
  std::vector<ConditionPtr> conds;
  for (const TaggedValue& v : values) {
    // Each value yields five conditions in this fixed order, which makes the number in a failure
    // trace readable: within the age block, #7 is value 7 / 5 = 1, which is -1, with operator 7 %
    // 5 = 2, which is Le.
    for (auto make : {Eq, Lt, Le, Gt, Ge}) conds.push_back(make(field, v));
  }
  return conds;
}

TEST_F(QueryTest, SameRowsWithAndWithoutAnIndex) {
  std::vector<ConditionPtr> conds;
  for (const auto& more :
       {Comparisons("age",
                    {int32_t{-20}, int32_t{-1}, int32_t{0}, int32_t{25}, int32_t{30}, int32_t{41}}),
        Comparisons("score", {int16_t{-300}, int16_t{-1}, int16_t{0}, int16_t{5}, int16_t{301}}),
        Comparisons("name", {B("bob"), B("b"), B(""), B("zzz")}),
        std::vector<ConditionPtr>{
            And({Ge("age", int32_t{0}), Lt("age", int32_t{30})}),
            And({Gt("score", int16_t{0}), Le("score", int16_t{5}), Eq("age", int32_t{30})}),
            And({Ge("age", int32_t{25}), Eq("name", B("eve"))}),
            And({Ge("age", int32_t{30}), Le("age", int32_t{25})}),
            And({Le("age", int32_t{30}), Ge("score", int16_t{0}), Lt("id", uint64_t{10})}),
        }}) {
    conds.insert(conds.end(), more.begin(), more.end());
  }
  // Two empty results are equal too. The sum over all conditions makes sure that the comparison
  // was not passed by queries that found nothing.
  size_t matched = 0;
  for (const ConditionPtr& cond : conds) {
    // `cond` refers to an element of `conds`, so the pointer difference is its zero-based
    // position: 0 to 29 are the age comparisons, 30 to 54 score, 55 to 74 name, and the last five
    // are the conjunctions.
    SCOPED_TRACE(::testing::PrintToString(cond->Fields()) + " #" +
                 std::to_string(&cond - conds.data()));
    // Without a plan `indexed_` would do a full scan as well, and the test would compare one
    // method with itself.
    ASSERT_TRUE(Planned(indexed_, cond));
    Ids with = Run(indexed_, [&](Query& q) { q.Where(cond); });
    // This list needs no sorting: `plain_` has only the primary index, so its rows arrive in
    // ascending id order with or without a key range.
    Ids without = Run(plain_, [&](Query& q) { q.Where(cond); });
    std::sort(with.begin(), with.end());
    EXPECT_EQ(with, without);
    matched += without.size();
  }
  EXPECT_GT(matched, 0u);
}

TEST_F(QueryTest, ComparisonsFollowKeyOrder) {
  struct Case {
    const char* name;
    ConditionPtr cond;
    Ids want;
  };
  // In written order values compare by their stored bytes. A score of -1 is ff ff, the highest
  // 2-byte key, so nothing lies above it. Age 30 is 00 00 00 1e, below ff ff ff ff (-1) and ff ff
  // ff ec (-20), so Gt 30 also finds ids 4 and 9. No key lies below that of 0, so Lt 0 finds
  // nothing.
  const Case cases[] = {
      {"Gt -1 is past every key of int16", Gt("score", int16_t{-1}), {}},
      {"Ge -1 finds only -1", Ge("score", int16_t{-1}), {7, 12}},
      {"Lt 0 finds nothing", Lt("age", int32_t{0}), {}},
      {"Gt 30 includes negative ages", Gt("age", int32_t{30}), {4, 6, 9, 11}},
      {"Le 0", Le("age", int32_t{0}), {8}},
      {"string below", Lt("name", B("c")), {1, 2}},
      {"string prefix is below the zero-filled name", Ge("name", B("le")), {12}},
      {"primary key range", And({Gt("id", uint64_t{3}), Le("id", uint64_t{5})}), {4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectBothTablesFind(c.cond, c.want);
  }
}

TEST_F(QueryTest, SecondaryHitsThatDoNotResolveAreSkipped) {
  // Adds an entry under age 30 that points to primary key 999, which no row has. The scan meets
  // five entries and must deliver the four real rows without an error.
  indexed_.keyIndex().AddEntry(indexed_.Index("age_idx").EntryPage, Key32(30), 999);
  EXPECT_EQ(Run(indexed_, [](Query& q) { q.Where(Eq("age", int32_t{30})); }), Ids({1, 3, 7, 12}));
}

// An index ahead of the primary index in the catalog gets its entry before the row
// is stored, so an entry may name no row: counts through it read the rows.
TEST(QueryCount, AnIndexAheadOfThePrimaryIndexCountsRows) {
  // Age comes first in the catalog here, the reverse of the fixture's order. The index alone
  // enforces the whole condition, so only this order keeps Count from counting entries.
  QueryTable t(PeopleColumns());
  t.AddIndex("age_idx", IndexTypeBTree, "age");
  t.AddIndex("pk_t", IndexTypePrimary, "id");
  InsertPeople(t);
  t.keyIndex().AddEntry(t.Index("age_idx").EntryPage, Key32(30), 999);
  Query q = t.table().Query();
  q.Where(Eq("age", int32_t{30}));
  Result<int64_t> count = q.Count();
  ASSERT_QUOR_OK(count);
  // The index holds five entries for age 30, including the one added above. Four shows that the
  // rows were read.
  EXPECT_EQ(*count, 4);
}

TEST_F(QueryTest, ConditionValueOfTheWrongKindFailsNamingTheField) {
  struct Case {
    const char* name;
    ConditionPtr cond;
    const char* field;
  };
  // The numbers themselves would fit; it is the kind of the value that must match the column
  // exactly. In the last case the age comparison is valid and could bound an index, yet the error
  // must name score, so each part of the conjunction is checked.
  const Case cases[] = {
      {"uint64 for int32", Eq("age", uint64_t{30}), "age"},
      {"int32 for int16", Gt("score", int32_t{0}), "score"},
      {"text for bytes", Eq("name", std::string("bob")), "name"},
      {"int64 for the key", Le("id", int64_t{3}), "id"},
      {"nothing, inside an And", And({Ge("age", int32_t{1}), Lt("score", std::monostate{})}),
       "score"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (QueryTable* t : {&indexed_, &plain_}) {
      Query q = t->table().Query();
      q.Where(c.cond).OrderBy("age");
      int delivered = 0;
      Status status = q.scan([&](Row) {
        ++delivered;
        return true;
      });
      ASSERT_FALSE(status.ok());
      EXPECT_TRUE(Is(status.error(), ErrValueKind));
      EXPECT_NE(status.error().Message().find(std::string("field ") + c.field), std::string::npos)
          << status.error().Message();
      // The failure must come before the first row, on the indexed and the plain table alike.
      // Count and Rows must pass the error on as well, even where Count could have answered from
      // index entries.
      EXPECT_EQ(delivered, 0);
      EXPECT_FALSE(q.Count().ok());
      EXPECT_FALSE(q.Rows().ok());
    }
  }
}

// A condition that passes every row and counts how often it is bound and asked.
class CountingCondition final : public Condition {
 public:
  // Naming no field gives the planner nothing to derive a key range from, so this condition stays
  // in the part that is checked row by row.
  std::vector<std::string> Fields() const override { return {}; }
  RowMatcherPtr Bind(const RowCodec&, const ColumnOrder&) const override {
    ++bound;
    // The matcher writes to the condition's own counter by reference, so the condition must
    // outlive it. The tests hold the condition in a shared_ptr across the run.
    return std::make_unique<Counter>(asked);
  }
  // Mutable because Bind and Match are const, yet have to count their calls.
  mutable int bound = 0;
  mutable int asked = 0;

 private:
  class Counter final : public RowMatcher {
   public:
    explicit Counter(int& asked) : asked_(asked) {}
    bool Match(std::span<const uint8_t>) const override {
      ++asked_;
      return true;
    }

   private:
    int& asked_;
  };
};

TEST_F(QueryTest, TheConditionIsBoundOnceWhenTheScanStarts) {
  struct Case {
    const char* name;
    QueryTable* table;
    bool ordered;
    ConditionPtr bounds;  // joined with the counting condition; nullptr: none
    int rows;             // rows the counting condition is asked about
  };
  // Ge 30 asks about 8 rows and not 6, because in written order the ages -1 and -20 also lie above
  // 30: ids 1, 3, 7 and 12 (30), 6 and 11 (40), 4 and 9.
  const Case cases[] = {
      {"full scan", &plain_, false, nullptr, static_cast<int>(kRows)},
      {"full scan, sorted", &plain_, true, nullptr, static_cast<int>(kRows)},
      {"index scan of the rest", &indexed_, false, Ge("age", int32_t{30}), 8},
      {"index scan, sorted", &indexed_, true, Ge("age", int32_t{30}), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto counting = std::make_shared<CountingCondition>();
    const ConditionPtr cond = c.bounds ? And({c.bounds, counting}) : ConditionPtr(counting);
    // Checks the route before relying on it: the cases without `bounds` must be full scans, the
    // others index scans.
    ASSERT_EQ(Planned(*c.table, cond), c.bounds != nullptr);
    Ids ids = Run(*c.table, [&](Query& q) {
      q.Where(cond);
      if (c.ordered) q.OrderBy("name");
    });
    // The counter starts when the condition is made, so this total also covers the planning done
    // by Planned above: planning alone must not bind. Binding once per row would give 12 or 8
    // here.
    EXPECT_EQ(counting->bound, 1);
    EXPECT_EQ(counting->asked, c.rows);
    EXPECT_EQ(ids.size(), static_cast<size_t>(c.rows));
  }
}

TEST_F(QueryTest, ALimitEndsAnIndexOrderedScanEarly) {
  struct Case {
    const char* name;
    const char* orderBy;
    int asked;  // rows the counting condition is asked about
  };
  // Both cases read through age_idx and want two rows. Ordered by age, the index delivers the
  // order and the scan ends after two matches. Ordered by name, the first two are known only after
  // all 12 rows have been seen.
  const Case cases[] = {
      {"index order streams", "age", 2},
      {"sorting reads every row first", "name", static_cast<int>(kRows)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto counting = std::make_shared<CountingCondition>();
    // Every age key is at least 00 00 00 00 in written order.
    Ids ids = Run(indexed_, [&](Query& q) {
      q.Where(And({Ge("age", int32_t{0}), counting})).OrderBy(c.orderBy).Limit(2);
    });
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(counting->asked, c.asked);
  }
}

// The scores of rows, in their order.
std::vector<int16_t> ScoresOf(const std::vector<Row>& rows) {
  std::vector<int16_t> scores;
  for (const Row& row : rows) {
    const TaggedValue* v = findFieldValue(row, "score");
    // 9999 marks a row without an int16_t score. No person has that score, so it cannot pass for a
    // real one.
    scores.push_back(v && std::holds_alternative<int16_t>(*v) ? std::get<int16_t>(*v) : 9999);
  }
  return scores;
}

TEST_F(QueryTest, NumericOrderComparesSignedColumnsAsNumbers) {
  const ColumnOrder numeric = ColumnOrder::Numeric({"age", "score"});
  struct Case {
    const char* name;
    ConditionPtr cond;
    Ids want;
  };
  // Numeric order changes which keys a range covers. From -10 to 5 it finds the ages -1 and 0. In
  // written order the same range would be empty, since the bytes of -10, ff ff ff f6, lie above
  // those of 5.
  const Case cases[] = {
      {"Lt 0 finds the negative ages", Lt("age", int32_t{0}), {4, 9}},
      {"Gt -1 finds every non-negative score",
       Gt("score", int16_t{-1}),
       {1, 3, 4, 6, 8, 9, 10, 11}},
      {"a range across zero", And({Ge("age", int32_t{-10}), Le("age", int32_t{5})}), {4, 8}},
      {"Ge -1000 and Ge -1 keep -1",
       And({Ge("score", int16_t{-1000}), Ge("score", int16_t{-1})}),
       {1, 3, 4, 6, 7, 8, 9, 10, 11, 12}},
      {"negative bounds", And({Gt("score", int16_t{-300}), Lt("score", int16_t{-1})}), {2}},
      {"a range with nothing in it", And({Gt("age", int32_t{0}), Lt("age", int32_t{0})}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (QueryTable* t : {&indexed_, &plain_}) {
      SCOPED_TRACE(t == &indexed_ ? "indexed" : "plain");
      Ids ids = Run(*t, [&](Query& q) { q.Where(c.cond).CompareAs(numeric); });
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(ids, c.want);
      Query q = t->table().Query();
      q.Where(c.cond).CompareAs(numeric);
      // The index can answer this count from its ranges alone, so it also checks the range bounds
      // themselves, apart from any row-by-row check.
      Result<int64_t> count = q.Count();
      ASSERT_QUOR_OK(count);
      EXPECT_EQ(*count, static_cast<int64_t>(c.want.size()));
    }
  }

  // Index order (indexed_, ordered by the planned field) and sorting (plain_) agree.
  const std::vector<int16_t> ascending = {-300, -3, -1, -1, 0, 0, 1, 2, 5, 5, 7, 300};
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    std::vector<int16_t> want = ascending;
    if (descending) std::reverse(want.begin(), want.end());
    for (QueryTable* t : {&indexed_, &plain_}) {
      SCOPED_TRACE(t == &indexed_ ? "indexed" : "plain");
      Query q = t->table().Query();
      // -1000 lies below every score, so the condition keeps all rows while still giving the
      // planner a range on score_idx, the field the query is ordered by.
      q.Where(Ge("score", int16_t{-1000})).OrderBy("score", descending).CompareAs(numeric);
      Result<std::vector<Row>> rows = q.Rows();
      ASSERT_QUOR_OK(rows);
      EXPECT_EQ(ScoresOf(*rows), want);
      // The first rows of the order, and a scan that stops at the limit.
      q.Limit(3);
      rows = q.Rows();
      ASSERT_QUOR_OK(rows);
      EXPECT_EQ(ScoresOf(*rows), std::vector<int16_t>(want.begin(), want.begin() + 3));
    }
  }
}

TEST_F(QueryTest, RowsOfEveryVersionAreFound) {
  for (QueryTable* t : {&indexed_, &plain_}) {
    // Dropping score moves age to another offset in new rows.
    ASSERT_QUOR_OK(t->table().DropField("score"));
    ASSERT_QUOR_OK(t->table().AddField(Col(FieldType_16byte, "city")));
    t->Insert(13, {Val("id", uint64_t{13}), Val("age", int32_t{30}), Val("city", B("oslo"))});
  }
  struct Case {
    const char* name;
    ConditionPtr cond;
    Ids want;
  };
  // Rows 1 to 12 were stored under the old schema and row 13 under the new one, so a match on age
  // must find the column's place for each row's own version. The condition on score would pass
  // every stored score, so its empty result comes from the column being gone and not from the
  // values.
  const Case cases[] = {
      {"old and new rows", Eq("age", int32_t{30}), {1, 3, 7, 12, 13}},
      {"only new rows have the added column", Ge("city", B("")), {13}},
      {"the dropped column matches nothing", Ge("score", int16_t{0}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectBothTablesFind(c.cond, c.want);
  }
  // An index was created on score, but once the column is dropped the planner must not use it.
  EXPECT_FALSE(Planned(indexed_, Ge("score", int16_t{0})));
}

TEST(QueryWithoutPrimaryIndex, DeliversNothing) {
  QueryTable t(PeopleColumns());
  t.AddIndex("age_idx", IndexTypeBTree, "age");
  InsertPeople(t);
  // Without a condition there is no plan, and the full scan finds no primary index to read. The
  // table counts no rows either, so the answer is zero and not an error.
  Result<int64_t> count = t.table().Query().Count();
  ASSERT_QUOR_OK(count);
  EXPECT_EQ(*count, 0);
  // The secondary index has the keys, but no primary index resolves them.
  Result<int64_t> by_age = t.table().Query().Where(Eq("age", int32_t{30})).Count();
  ASSERT_QUOR_OK(by_age);
  // Four entries match age 30, but with no primary index ahead of age_idx Count has to go through
  // the rows, and none of the hits resolves to one.
  EXPECT_EQ(*by_age, 0);
}

// Which page Break damages. The leaves meant are those of the primary tree, not of the index on
// age.
enum class Place { None, FirstLeaf, LaterLeaf, DataPage };
// Unreadable makes reading the page fail. WrongType lets the read succeed but changes the page's
// type byte, so the reader has to notice it by checking.
enum class Damage { Unreadable, WrongType };

// A table whose primary tree has a root over two leaves (keys 1..340 and
// 341..700) and a secondary index on age, to damage in one page.
class DamagedTable {
 public:
  // More than 680 entries are needed for the primary leaf to split in two, and few enough must
  // follow that the second leaf, with 360 keys, does not split again. Break checks the resulting
  // shape.
  static constexpr uint64_t Rows = 700;

  DamagedTable() {
    t_.AddIndex("pk_t", IndexTypePrimary, "id");
    t_.AddIndex("age_idx", IndexTypeBTree, "age");
    for (uint64_t id = 1; id <= Rows; ++id) {
      // Ages run from 0 to 49 and are never negative, so Ge("age", 0) covers all 700 rows.
      t_.Insert(id, {Val("id", id), Val("score", int16_t{0}),
                     Val("age", static_cast<int32_t>(id % 50)), Val("name", B("p"))});
    }
  }
  DamagedTable(const DamagedTable&) = delete;
  DamagedTable& operator=(const DamagedTable&) = delete;

  Table& table() { return t_.table(); }

  // Damages the first leaf, the second leaf or the data page of key 690 and returns
  // the damaged page as an error message names it; empty for Place::None.
  std::string Break(Place place, Damage damage) {
    if (place == Place::None) return "";
    const uint32_t root = t_.Index("pk_t").EntryPage;
    // The tree is read while it is still intact, since the page to damage is found through it.
    Result<index::btNode> top = index::btLoad(t_.pages(), root, index::PKNodeFormat);
    EXPECT_TRUE(top.ok() && !top->IsLeaf() && top->Count() == 2) << "a root over two leaves";
    // The function returns a value, so a fatal assertion cannot be used here. The failure is
    // recorded above, and the return keeps the code from taking a child that may not exist.
    if (!top.ok() || top->Count() != 2) return "?";
    uint32_t page = index::btPID(*top, place == Place::FirstLeaf ? 0 : 1);
    if (place == Place::DataPage) {
      // Asks the primary tree for the data page that holds key 690. This replaces the leaf chosen
      // above, which for Place::DataPage served only as a starting value.
      Result<std::optional<uint32_t>> dp =
          index::BTreePKSearch(root, util::EncodeBE64(690), t_.pages());
      EXPECT_TRUE(dp.ok() && dp->has_value());
      page = dp.ok() && *dp ? **dp : 0;
    }
    if (damage == Damage::Unreadable) {
      t_.pages().FailReads(page);
    } else {
      // The type is swapped for one that belongs to the other kind of page: a data page claims to
      // be an index page, a tree leaf claims to be a data page.
      t_.pages().Page(page)[PageHdr::TypeOffset] =
          place == Place::DataPage ? IndexDataIndex : DataIndex;
    }
    // The colon ends the number, so that a search for page 1 does not match a message about page
    // 12.
    return util::Format(place == Place::DataPage ? "data page %u:" : "btree node %u:", page);
  }

 private:
  // Declared before `t_`, so it is in force before the table is constructed and during the inserts
  // in the constructor body. The expected key split of 340 and 360 depends on it.
  index::BTreeFillFactorScope fillFactor_{50};  // leaves split at 680 entries
  QueryTable t_{PeopleColumns()};
};

// The count Count gives, or the message of its error.
std::variant<int64_t, std::string> CountOf(Query q) {
  // The query is taken by value, as Count is not const and callers pass temporaries. An error
  // becomes its message, so results and failures can stand side by side in one list.
  Result<int64_t> n = q.Count();
  if (n.ok()) return *n;
  return n.error().Message();
}

// The number of rows a scan delivers, or the message of its error.
std::variant<int64_t, std::string> RowsOf(Query q) {
  // Unlike CountOf this fetches and decodes the rows, so it reaches data pages even where an index
  // could answer a count.
  Result<std::vector<Row>> rows = q.Rows();
  if (rows.ok()) return static_cast<int64_t>(rows->size());
  return rows.error().Message();
}

// Every read that needs a damaged page fails, naming it, rather than answer with the
// rows it could read; a key that is simply absent stays not found.
TEST(QueryReadErrors, ReadsThatReachADamagedPageFailInsteadOfComingUpShort) {
  constexpr int64_t Rows = DamagedTable::Rows;
  using P = Place;
  using D = Damage;
  struct Case {
    const char* name;
    Place place;
    Damage damage;
    bool absentKeyFails;  // a lookup of a key above every stored one
  } cases[] = {
      {"healthy", P::None, D::Unreadable, false},
      {"unreadable first leaf", P::FirstLeaf, D::Unreadable, false},
      {"first leaf of another type", P::FirstLeaf, D::WrongType, false},
      {"unreadable later leaf", P::LaterLeaf, D::Unreadable, true},
      {"later leaf of another type", P::LaterLeaf, D::WrongType, true},
      {"unreadable data page", P::DataPage, D::Unreadable, false},
      {"data page of another type", P::DataPage, D::WrongType, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DamagedTable t;  // each case damages a table of its own
    const std::string page = t.Break(c.place, c.damage);
    const bool healthy = c.place == P::None;
    // The key to look up lies in the damaged leaf or data page.
    const uint64_t key = c.place == P::FirstLeaf ? 1 : 690;

    // Counts that the index answers read only the index's own pages: a damaged
    // data page, or a damaged primary tree under a secondary index, is not theirs.
    const bool primaryLeafDamaged = c.place == P::FirstLeaf || c.place == P::LaterLeaf;
    // One read with its result, the count expected when it succeeds, and whether it has to touch
    // the damaged page. The queries run while the list is being built, after Break.
    struct Read {
      const char* what;
      std::variant<int64_t, std::string> got;
      int64_t healthyCount;
      bool reachesDamage;
    } reads[] = {
        {"count (full scan)", CountOf(t.table().Query()), int64_t{Rows}, !healthy},
        {"range scan", RowsOf(t.table().Query().Where(Ge("id", uint64_t{300}))), 401, !healthy},
        {"reverse range scan",
         RowsOf(t.table().Query().Where(Ge("id", uint64_t{300})).OrderBy("id", true)), 401,
         !healthy},
        {"secondary index scan", RowsOf(t.table().Query().Where(Ge("age", int32_t{0}))),
         int64_t{Rows}, !healthy},
        {"count of a primary key range", CountOf(t.table().Query().Where(Ge("id", uint64_t{300}))),
         401, primaryLeafDamaged},
        {"count of secondary entries", CountOf(t.table().Query().Where(Ge("age", int32_t{0}))),
         int64_t{Rows}, false},
    };
    Query by_age = t.table().Query();
    by_age.Where(Ge("age", int32_t{0}));
    Result<std::optional<scanPlan>> plan = by_age.buildScanPlan();
    // The two reads by age prove something about a secondary index only if the planner really
    // chose age_idx, so that is confirmed here.
    ASSERT_TRUE(plan.ok() && plan->has_value() && (*plan)->meta.Name() == "age_idx");
    for (const Read& r : reads) {
      SCOPED_TRACE(r.what);
      if (!r.reachesDamage) {
        EXPECT_EQ(r.got, (std::variant<int64_t, std::string>(r.healthyCount)));
        continue;
      }
      // A number here means that the read returned only what it could reach, which is the outcome
      // this test exists to catch.
      ASSERT_TRUE(std::holds_alternative<std::string>(r.got))
          << "short answer: " << std::get<int64_t>(r.got);
      const std::string& message = std::get<std::string>(r.got);
      EXPECT_NE(message.find(page), std::string::npos) << message;
    }

    Result<Row> row = t.table().SearchByIndex("pk_t", util::EncodeBE64(key));
    if (healthy) {
      ASSERT_QUOR_OK(row);
      EXPECT_EQ(IdsOf({*row}), Ids{key});
    } else {
      ASSERT_FALSE(row.ok()) << "lookup of key " << key;
      // A damaged page must not look like a missing key: a caller that takes not-found as an
      // answer would treat a stored row as absent.
      EXPECT_FALSE(Is(row.error(), ErrFieldNotFound)) << row.error().Message();
      EXPECT_NE(row.error().Message().find(page), std::string::npos) << row.error().Message();
    }
    // Key 800, beyond the 700 stored. It must give not-found unless the leaf that would hold it is
    // the damaged one.
    Result<Row> absent = t.table().SearchByIndex("pk_t", util::EncodeBE64(Rows + 100));
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(!Is(absent.error(), ErrFieldNotFound), c.absentKeyFails) << absent.error().Message();
  }
}

}  // namespace
}  // namespace quor::core
