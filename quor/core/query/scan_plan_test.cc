/*
 * Checks how a query condition becomes an index choice, key ranges and a left-over condition. A
 * shared fixture holds one table whose catalog order makes the choice between indexes visible;
 * table-driven tests send conditions through buildScanPlan, first in written order and then in
 * numeric order, and compare index, bounds, flags and remainder. Other tests call condToRange and
 * the two FromMeta lookups directly, to pin down pointer identity, errors and positions outside
 * the field list. Expected keys are spelled out as big-endian bytes, so the tests also fix the key
 * encoding.
 */
#include "quor/core/query/scan_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/query/testing/query_tables.h"
#include "quor/core/table/testing/table_pages.h"
#include "quor/core/util/testing/byte_strings.h"

namespace quor::core {
namespace {

using testing::B;
using testing::Col;
using util::Bytes;

// Builds the key of a 4-byte column as the index stores it, most significant byte first and
// without the sign flip: 10 gives 00 00 00 0A and -1 gives FF FF FF FF.
Bytes Key32(int32_t v) {
  Bytes b(4);
  util::StoreBE(b.data(), v);
  return b;
}

// A condition of a kind the planner does not know.
class OpaqueCondition : public Condition {
 public:
  // Names "id", which the primary index covers, on purpose: condToRange goes by the condition's
  // class and does not ask Fields(), so this condition must still set no bound.
  std::vector<std::string> Fields() const override { return {"id"}; }
  RowMatcherPtr Bind(const RowCodec&, const ColumnOrder&) const override {
    return std::make_unique<All>();
  }

 private:
  class All final : public RowMatcher {
   public:
    bool Match(std::span<const uint8_t>) const override { return true; }
  };
};

// A readable form of a remaining condition: "none", "Eq(name)", "And(Eq(a),Lt(b))".
std::string Describe(const ConditionPtr& cond) {
  // Null has to be handled before the casts read the pointer; "none" is also the default of
  // Want::remaining.
  if (cond == nullptr) return "none";
  if (const auto* all = dynamic_cast<const AndCondition*>(cond.get())) {
    std::string out = "And(";
    for (size_t i = 0; i < all->Conditions.size(); ++i) {
      // Recurses, so nested Ands show their structure. Compared values are not printed: Eq on name
      // with "bob" and with "a" both read Eq(name).
      out += (i ? "," : "") + Describe(all->Conditions[i]);
    }
    return out + ")";
  }
  const auto* cmp = dynamic_cast<const ComparisonCondition*>(cond.get());
  if (cmp == nullptr) return "Other";
  // Indexed by the numeric value of Comparison, so the names must stay in the order of that enum;
  // a reordered enum would make the texts name the wrong operator.
  static const char* const kOps[] = {"Eq", "Lt", "Le", "Gt", "Ge"};
  return std::string(kOps[static_cast<int>(cmp->Op())]) + "(" + cmp->Field + ")";
}

// The expected outcome of planning; index == nullptr means no plan.
struct Want {
  // The case tables fill these members by position, so their order matters. Trailing members left
  // out keep the defaults, and with a null index the test reads none of the others.
  const char* index = nullptr;
  std::optional<Bytes> start;
  std::optional<Bytes> end;
  bool startInclusive = false;
  bool endInclusive = false;
  std::string remaining = "none";
};

// Catalog order: two secondary indexes, one of a kind without handler, the
// primary index, then another secondary index.
class ScanPlanTest : public ::testing::Test {
 protected:
  ScanPlanTest()
      : t_({Col(FieldType_8byte, "id"), Col(FieldType_4byte, "age"), Col(FieldType_16byte, "name"),
            Col(FieldType_1byte, "x"), Col(FieldType_2byte, "score")}) {
    // The order of these calls is part of the expectations. With Eq on x written before Eq on age,
    // age_idx must win because it was added first. The primary index sits between secondaries so
    // that it can be tested against an earlier and a later one.
    t_.AddIndex("age_idx", IndexTypeBTree, "age");
    t_.AddIndex("x_idx", IndexTypeBTree, "x");
    t_.AddIndex("name_str", IndexTypeStr, "name");  // no handler registered
    t_.AddIndex("pk_t", IndexTypePrimary, "id");
    t_.AddIndex("score_idx", IndexTypeBTree, "score");
  }

  // Leaves the order argument at its default, under which signed columns keep their written keys:
  // Gt -1 on score gives one run starting after FF FF.
  Result<std::optional<scanPlan>> Plan(const ConditionPtr& cond) {
    return buildScanPlan(t_.table(), cond);
  }

  // GoogleTest constructs a new fixture for each test, so a test that drops a column does not
  // affect the others.
  testing::QueryTable t_;
};

TEST_F(ScanPlanTest, ChoosesAnIndexAndItsRange) {
  struct Case {
    const char* name;
    ConditionPtr cond;
    Want want;
  };
  // Two traces. Ge 10, Lt 20 on age with Eq on name: the start is 00 00 00 0A inclusive, the end
  // 00 00 00 14 exclusive, and the single part without a bound is left over unwrapped. Eq on age 5
  // with Eq on id 3: age_idx is kept first, then pk_t replaces it and returns at once, leaving
  // Eq(age) to be checked by row.
  const Case cases[] = {
      {"no condition", nullptr, {}},
      {"Eq on the primary key",
       Eq("id", uint64_t{7}),
       {"pk_t", util::EncodeBE64(7), util::EncodeBE64(7), true, true}},
      {"Ge/Lt on age and Eq on name",
       And({Ge("age", int32_t{10}), Lt("age", int32_t{20}), Eq("name", B("bob"))}),
       {"age_idx", Key32(10), Key32(20), true, false, "Eq(name)"}},
      {"Ge alone", Ge("age", int32_t{3}), {"age_idx", Key32(3), std::nullopt, true, false}},
      {"Gt alone", Gt("age", int32_t{3}), {"age_idx", Key32(3), std::nullopt, false, false}},
      {"Le alone", Le("age", int32_t{3}), {"age_idx", std::nullopt, Key32(3), false, true}},
      {"Lt alone", Lt("age", int32_t{3}), {"age_idx", std::nullopt, Key32(3), false, false}},
      // Inside an And the flags of a missing side keep their starting value, true.
      {"Gt 5 then Ge 5: exclusive wins",
       And({Gt("x", uint8_t{5}), Ge("x", uint8_t{5})}),
       {"x_idx", Bytes{5}, std::nullopt, false, true}},
      {"Ge 5 then Gt 5: exclusive wins",
       And({Ge("x", uint8_t{5}), Gt("x", uint8_t{5})}),
       {"x_idx", Bytes{5}, std::nullopt, false, true}},
      {"Le 9 then Lt 9: exclusive wins",
       And({Le("x", uint8_t{9}), Lt("x", uint8_t{9})}),
       {"x_idx", std::nullopt, Bytes{9}, true, false}},
      {"Lt 9 then Le 9: exclusive wins",
       And({Lt("x", uint8_t{9}), Le("x", uint8_t{9})}),
       {"x_idx", std::nullopt, Bytes{9}, true, false}},
      {"Ge 3 then Ge 7: tighter start",
       And({Ge("x", uint8_t{3}), Ge("x", uint8_t{7})}),
       {"x_idx", Bytes{7}, std::nullopt, true, true}},
      {"Ge 7 then Ge 3: tighter start kept",
       And({Ge("x", uint8_t{7}), Ge("x", uint8_t{3})}),
       {"x_idx", Bytes{7}, std::nullopt, true, true}},
      {"Le 3 then Le 7: tighter end kept",
       And({Le("x", uint8_t{3}), Le("x", uint8_t{7})}),
       {"x_idx", std::nullopt, Bytes{3}, true, true}},
      {"Gt 7 then Ge 8: inclusive higher start",
       And({Gt("x", uint8_t{7}), Ge("x", uint8_t{8})}),
       {"x_idx", Bytes{8}, std::nullopt, true, true}},
      {"contradictory bounds are kept",
       And({Ge("x", uint8_t{7}), Le("x", uint8_t{3})}),
       {"x_idx", Bytes{7}, Bytes{3}, true, true}},
      {"Eq inside an And", And({Eq("x", uint8_t{4})}), {"x_idx", Bytes{4}, Bytes{4}, true, true}},
      {"nested And gives its bounds and its rest",
       And({And({Ge("age", int32_t{1}), Eq("name", B("a"))}), Le("age", int32_t{9})}),
       {"age_idx", Key32(1), Key32(9), true, true, "Eq(name)"}},
      {"several parts left over",
       And({Eq("name", B("a")), Ge("age", int32_t{1}), std::make_shared<OpaqueCondition>()}),
       {"age_idx", Key32(1), std::nullopt, true, true, "And(Eq(name),Other)"}},
      {"primary wins over an earlier secondary",
       And({Eq("age", int32_t{5}), Eq("id", uint64_t{3})}),
       {"pk_t", util::EncodeBE64(3), util::EncodeBE64(3), true, true, "Eq(age)"}},
      {"primary wins over a later secondary",
       And({Ge("score", int16_t{1}), Lt("id", uint64_t{3})}),
       {"pk_t", std::nullopt, util::EncodeBE64(3), true, false, "Ge(score)"}},
      {"first secondary in catalog order wins",
       And({Eq("x", uint8_t{1}), Eq("age", int32_t{5})}),
       {"age_idx", Key32(5), Key32(5), true, true, "Eq(x)"}},
      {"signed key of -1 is FF FF",
       Gt("score", int16_t{-1}),
       {"score_idx", Bytes{0xFF, 0xFF}, std::nullopt, false, false}},
      {"field without an index", Eq("nosuch", uint64_t{1}), {}},
      {"index kind without handler", Eq("name", B("bob")), {}},
      {"And without bounds", And({Eq("name", B("bob")), Lt("nosuch", uint8_t{1})}), {}},
      {"empty And", And({}), {}},
      {"unknown condition kind", std::make_shared<OpaqueCondition>(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::optional<scanPlan>> plan = Plan(c.cond);
    ASSERT_QUOR_OK(plan);
    if (c.want.index == nullptr) {
      // No plan is a successful result holding an empty optional, not an error, so the status
      // check above applies to these cases too.
      EXPECT_FALSE(plan->has_value());
      continue;
    }
    ASSERT_TRUE(plan->has_value());
    // The first star opens the Result, the second the optional; both were asserted first. The
    // reference points into plan, which lives until the end of this pass.
    const scanPlan& p = **plan;
    const IndexMeta want_meta = t_.Index(c.want.index);
    EXPECT_EQ(p.meta.Name(), c.want.index);
    EXPECT_EQ(p.isPrimary, want_meta.IndexType == IndexTypePrimary);
    // Compares addresses: the plan must point at the registry's own handler.
    EXPECT_EQ(p.handler, t_.table().Indexes().registry().GetHandler(want_meta.IndexType));
    // In written order the range is one run, kept even when it holds no key.
    ASSERT_EQ(p.ranges.size(), 1u);
    // Both sides are optionals, so an open side matches only std::nullopt and never an empty key.
    EXPECT_EQ(p.ranges[0].startKey, c.want.start);
    EXPECT_EQ(p.ranges[0].endKey, c.want.end);
    EXPECT_EQ(p.ranges[0].startInclusive, c.want.startInclusive);
    EXPECT_EQ(p.ranges[0].endInclusive, c.want.endInclusive);
    EXPECT_EQ(Describe(p.remainingCond), c.want.remaining);
  }
}

// Numeric order over signed age (4 bytes) and score (2 bytes); x (1 byte) and id
// stay unsigned.
TEST_F(ScanPlanTest, NumericOrderMergesNumbersAndSplitsSignedRangesAtZero) {
  const ColumnOrder numeric = ColumnOrder::Numeric({"age", "score"});
  // Expected bounds of one run. The end is plain bytes, with empty standing for an open end; a
  // start is required in each run.
  struct Run {
    Bytes start;
    Bytes end;
    bool startInclusive;
    bool endInclusive;
  };
  struct Case {
    const char* name;
    ConditionPtr cond;
    const char* index;
    std::vector<Run> runs;
  };
  // The ends of the 4-byte number line, 80 00 00 00 and 7F FF FF FF, which keyRuns puts in where a
  // condition leaves a side open.
  const Bytes kMin = Key32(INT32_MIN);
  const Bytes kMax = Key32(INT32_MAX);
  // For [-10, 5] the flipped bounds are 7F FF FF F6 and 80 00 00 05, which lie on both sides of
  // 80, so two runs result. For Gt -1 the negative run would be FF FF exclusive to FF FF
  // inclusive; it holds no key and is erased, leaving 0 to 7F FF.
  const Case cases[] = {
      {"[-10, 5]: -10..-1, then 0..5",
       And({Ge("age", int32_t{-10}), Le("age", int32_t{5})}),
       "age_idx",
       {{Key32(-10), Key32(-1), true, true}, {Key32(0), Key32(5), true, true}}},
      {"bounds merge as numbers: Ge -10 and Ge 5 keep 5",
       And({Ge("age", int32_t{-10}), Ge("age", int32_t{5})}),
       "age_idx",
       {{Key32(5), kMax, true, true}}},
      {"Le 5 and Le -10 keep -10",
       And({Le("age", int32_t{5}), Le("age", int32_t{-10})}),
       "age_idx",
       {{kMin, Key32(-10), true, true}}},
      {"Gt -1 is every non-negative number",
       Gt("score", int16_t{-1}),
       "score_idx",
       {{Bytes{0x00, 0x00}, Bytes{0x7F, 0xFF}, true, true}}},
      {"Ge -1 adds -1 in front",
       Ge("score", int16_t{-1}),
       "score_idx",
       {{Bytes{0xFF, 0xFF}, Bytes{0xFF, 0xFF}, true, true},
        {Bytes{0x00, 0x00}, Bytes{0x7F, 0xFF}, true, true}}},
      {"Lt 0 is every negative number",
       Lt("age", int32_t{0}),
       "age_idx",
       {{kMin, Key32(-1), true, true}}},
      {"Le 0 adds 0 behind",
       Le("age", int32_t{0}),
       "age_idx",
       {{kMin, Key32(-1), true, true}, {Key32(0), Key32(0), true, true}}},
      {"exclusive bounds stay exclusive",
       And({Gt("age", int32_t{-3}), Lt("age", int32_t{3})}),
       "age_idx",
       {{Key32(-3), Key32(-1), false, true}, {Key32(0), Key32(3), true, false}}},
      {"a negative range is one run",
       And({Gt("age", int32_t{-9}), Le("age", int32_t{-2})}),
       "age_idx",
       {{Key32(-9), Key32(-2), false, true}}},
      {"Eq of a negative number",
       Eq("age", int32_t{-7}),
       "age_idx",
       {{Key32(-7), Key32(-7), true, true}}},
      {"contradictory bounds leave no run",
       And({Ge("age", int32_t{3}), Le("age", int32_t{-3})}),
       "age_idx",
       {}},
      // Inside an And the flag of a missing side keeps its starting value, true.
      {"unsigned columns keep one run in byte order",
       And({Gt("x", uint8_t{5}), Ge("x", uint8_t{200})}),
       "x_idx",
       {{Bytes{200}, {}, true, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::optional<scanPlan>> plan = buildScanPlan(t_.table(), c.cond, numeric);
    ASSERT_QUOR_OK(plan);
    // A plan must exist even for contradictory bounds: an empty list of runs means that no row
    // passes, while a missing plan would mean a full scan.
    ASSERT_TRUE(plan->has_value());
    EXPECT_EQ((*plan)->meta.Name(), c.index);
    // Each condition in this table bounds a single column with comparisons only, so the runs
    // enforce all of it.
    EXPECT_EQ((*plan)->remainingCond, nullptr);
    const std::vector<index::KeyRange>& got = (*plan)->ranges;
    // Stops the test on a different count, since the loop indexes c.runs by positions of got.
    ASSERT_EQ(got.size(), c.runs.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      const Run& want = c.runs[i];
      EXPECT_EQ(got[i].startKey, want.start);
      // Turns the empty end of the unsigned case into std::nullopt, because a column outside the
      // numeric order keeps its open side instead of getting an edge key.
      EXPECT_EQ(got[i].endKey, want.end.empty() ? std::nullopt : std::optional<Bytes>(want.end));
      EXPECT_EQ(got[i].startInclusive, want.startInclusive);
      EXPECT_EQ(got[i].endInclusive, want.endInclusive);
    }
  }
}

// Compares condition pointers, not contents: what is left over must be the caller's own object,
// neither copied nor rebuilt.
TEST_F(ScanPlanTest, LeftOverPartsAreTheConditionsThemselves) {
  const ConditionPtr name_eq = Eq("name", B("bob"));
  Result<ConditionRange> one =
      condToRange(And({Ge("age", int32_t{1}), name_eq}), "age", FieldType_4byte);
  ASSERT_QUOR_OK(one);
  EXPECT_EQ(one->remaining, name_eq);  // not wrapped in an And

  const ConditionPtr unbounded = And({name_eq, Eq("x", uint8_t{1})});
  Result<ConditionRange> none = condToRange(unbounded, "age", FieldType_4byte);
  ASSERT_QUOR_OK(none);
  EXPECT_FALSE(none->startKey || none->endKey);
  // andToRange starts its flags at true, but without any bound it drops that range and returns a
  // fresh one, whose flags are false.
  EXPECT_FALSE(none->startInclusive || none->endInclusive);
  EXPECT_EQ(none->remaining, unbounded);  // the whole And

  Result<ConditionRange> other = condToRange(name_eq, "age", FieldType_4byte);
  ASSERT_QUOR_OK(other);
  EXPECT_EQ(other->remaining, name_eq);

  // A null condition leaves nothing over, unlike a condition on another field, which comes back
  // whole.
  Result<ConditionRange> absent = condToRange(nullptr, "age", FieldType_4byte);
  ASSERT_QUOR_OK(absent);
  EXPECT_FALSE(absent->startKey || absent->endKey || absent->remaining);
}

TEST_F(ScanPlanTest, ConditionValuesOfTheWrongKindFailNamingTheField) {
  struct Case {
    const char* name;
    ConditionPtr cond;
    const char* field;
  };
  // The value's C++ type must match the column, even when the number would fit: uint64_t 10 fails
  // on the 4-byte age. Conditions on name fail too, although no usable index covers it, because
  // buildScanPlan checks the values before it looks at indexes. In the And, the valid bound on x
  // does not hide the bad value for score.
  const Case cases[] = {
      {"indexed field", Eq("age", uint64_t{10}), "age"},
      {"primary key", Ge("id", int64_t{1}), "id"},
      {"unindexed field", Eq("name", std::string("bob")), "name"},
      {"inside an And", And({Ge("x", uint8_t{1}), Lt("score", int32_t{5})}), "score"},
      {"nothing as value", Eq("x", std::monostate{}), "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::optional<scanPlan>> plan = Plan(c.cond);
    ASSERT_FALSE(plan.ok());
    EXPECT_TRUE(Is(plan.error(), ErrValueKind));
    EXPECT_NE(plan.error().Message().find(std::string("field ") + c.field), std::string::npos)
        << plan.error().Message();
  }
  // Called directly, condToRange has no prior value check; the error comes from encodeIndexKey and
  // must still be recognised as ErrValueKind after the field name is wrapped around it.
  Result<ConditionRange> range = condToRange(Eq("age", uint64_t{10}), "age", FieldType_4byte);
  ASSERT_FALSE(range.ok());
  EXPECT_TRUE(Is(range.error(), ErrValueKind));
}

TEST_F(ScanPlanTest, IndexOnADroppedColumnIsPassedOver) {
  ASSERT_QUOR_OK(t_.table().DropField("age"));
  // The dropped column keeps its position and its size code, with the mark added; buildScanPlan
  // recognises it by that high bit and skips age_idx, so the query falls back to a full scan.
  EXPECT_EQ(fieldTypeFromMeta(t_.table(), t_.Index("age_idx")), DroppedMark | FieldType_4byte);
  Result<std::optional<scanPlan>> plan = Plan(Ge("age", int32_t{1}));
  ASSERT_QUOR_OK(plan);
  EXPECT_FALSE(plan->has_value());
}

// Needs no catalog entry: the lookups use only the table's field list and the positions in a
// hand-made IndexMeta.
TEST(FieldFromMeta, NamesTheFirstIndexedColumn) {
  testing::MemPages pages;
  Result<Table> table =
      testing::MakeTable(pages, {Col(FieldType_8byte, "id"), Col(FieldType_2byte, "score")});
  ASSERT_QUOR_OK(table);
  IndexMeta meta;
  meta.FieldCnt = 2;
  // Positions in the field list, not in the index: the first entry, 1, selects score, and the 0
  // behind it must be ignored.
  meta.FieldIDs = {1, 0};
  EXPECT_EQ(fieldNameFromMeta(*table, meta), "score");
  EXPECT_EQ(fieldTypeFromMeta(*table, meta), FieldType_2byte);
  // With two columns, positions 0 and 1 exist, so 2 is the first one outside and tests the exact
  // limit. The empty name returned here is what makes buildScanPlan pass over such an index.
  meta.FieldIDs[0] = 2;  // past the field list
  EXPECT_EQ(fieldNameFromMeta(*table, meta), "");
  EXPECT_EQ(fieldTypeFromMeta(*table, meta), 0);
}

}  // namespace
}  // namespace quor::core
