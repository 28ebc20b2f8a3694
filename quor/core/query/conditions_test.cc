/*
 * Runs conditions against encoded rows of one table whose schema changes between the rows, so a
 * column can move, vanish or appear from one row to the next. The fixture keeps a row from each of
 * three versions, and its Match helper binds a condition to the current codec in written order and
 * asks about one row. A counting condition makes visible how often binding and matching happen,
 * which the results alone would not show. The remaining tests cover the field lists, the And
 * builder and the check of value kinds.
 */
#include "quor/core/query/conditions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/table/table.h"
#include "quor/core/table/testing/table_pages.h"
#include "quor/core/util/testing/byte_strings.h"

namespace quor::core {
namespace {

using testing::B;
using testing::Col;
using util::Bytes;

// A condition of another kind that counts how often it is bound and asked.
class CountingCondition : public Condition {
 public:
  // The fixed answer returned for every row, whatever its bytes.
  explicit CountingCondition(bool answer) : answer_(answer) {}
  std::vector<std::string> Fields() const override { return {"counted"}; }
  RowMatcherPtr Bind(const RowCodec&, const ColumnOrder&) const override {
    ++bound;
    return std::make_unique<Answer>(*this);
  }
  // Mutable because Bind and Match are const, yet both have to count.
  mutable int bound = 0;
  mutable int asked = 0;

 private:
  class Answer final : public RowMatcher {
   public:
    explicit Answer(const CountingCondition& cond) : cond_(cond) {}
    bool Match(std::span<const uint8_t>) const override {
      ++cond_.asked;
      return cond_.answer_;
    }

   private:
    // The matcher counts into the condition itself, so the condition must outlive it. The tests
    // ensure this by holding the condition in a shared_ptr of their own.
    const CountingCondition& cond_;
  };
  bool answer_;
};

// Rows of a table that went through three schema versions:
//   1: id, name, age        2: id, age (name dropped)        3: id, age, city
class ConditionMatchTest : public ::testing::Test {
 protected:
  // Each row is encoded straight after the schema step it belongs to, since the codec writes rows
  // in the table's current version. Moving an Encode call past a DropField or AddField would put
  // the row in another version and void the expectations below.
  void SetUp() override {
    Result<Table> made =
        testing::MakeTable(pages_, {Col(FieldType_8byte, "id"), Col(FieldType_16byte, "name"),
                                    Col(FieldType_4byte, "age"), Col(FieldType_2byte, "score")});
    ASSERT_QUOR_OK(made);
    table_.emplace(std::move(*made));
    v1_ = Encode({Val("id", uint64_t{1}), Val("name", B("bob")), Val("age", int32_t{30}),
                  Val("score", int16_t{-5})});
    // In version 1 name sits before age, so dropping it shifts age within newer rows. A matcher
    // that used one fixed offset would fail on either v1_ or v2_.
    ASSERT_QUOR_OK(table_->DropField("name"));
    v2_ = Encode({Val("id", uint64_t{2}), Val("age", int32_t{30}), Val("score", int16_t{7})});
    ASSERT_QUOR_OK(table_->AddField(Col(FieldType_16byte, "city")));
    v3_ = Encode({Val("id", uint64_t{3}), Val("age", int32_t{-1}), Val("city", B("oslo"))});
  }

  static FieldValue Val(std::string_view name, TaggedValue v) {
    return FieldValue{util::ToBytes(name), std::move(v)};
  }
  Bytes Encode(const std::vector<FieldValue>& values) {
    Result<Bytes> row = table_->Codec().serializeRow(values);
    // A fatal assertion cannot be used in a function that returns a value, so a failure is
    // recorded and an empty row returned.
    EXPECT_QUOR_OK(row);
    return row.ok() ? *row : Bytes{};
  }
  bool Match(const ConditionPtr& cond, const Bytes& row) {
    // Binds anew on every call, so the counters of a CountingCondition rise with each use. The
    // default ColumnOrder is written order, in which negative numbers sort above the others.
    return cond->Bind(table_->Codec(), ColumnOrder())->Match(row);
  }

  testing::MemPages pages_;
  std::optional<Table> table_;
  Bytes v1_, v2_, v3_;
};

TEST_F(ConditionMatchTest, ComparesTheColumnOfTheRowsOwnVersionInKeyOrder) {
  struct Case {
    const char* name;
    ConditionPtr cond;
    bool v1, v2, v3;
  };
  // The score keys show the order: -5 is FF FB and 7 is 00 07, so -5 is greater, while -1 is FF
  // FF, which no 2-byte key exceeds. The uint64 value for age would let every row pass if it were
  // compared as a zero key; it fails to encode for a 4-byte column, so nothing matches.
  const Case cases[] = {
      {"Eq finds age at its offset in every version", Eq("age", int32_t{30}), true, true, false},
      {"Lt", Lt("age", int32_t{31}), true, true, false},
      {"Lt excludes equal", Lt("age", int32_t{30}), false, false, false},
      {"Le includes equal", Le("age", int32_t{30}), true, true, false},
      {"Gt excludes equal", Gt("age", int32_t{30}), false, false, true},
      {"Ge includes equal", Ge("age", int32_t{30}), true, true, true},
      // Key order: -1 is FF FF FF FF, above every non-negative value.
      {"negative above non-negative", Gt("age", int32_t{1000}), false, false, true},
      {"int16 -5 above 7", Gt("score", int16_t{7}), true, false, false},
      {"key of -1 is the largest", Gt("score", int16_t{-1}), false, false, false},
      {"id", Ge("id", uint64_t{2}), false, true, true},
      {"column added later is absent from older rows", Eq("city", B("oslo")), false, false, true},
      {"strings compare zero-filled", Lt("city", B("oslp")), false, false, true},
      {"dropped column matches nothing", Eq("name", B("bob")), false, false, false},
      {"unknown column matches nothing", Ge("nosuch", uint64_t{0}), false, false, false},
      {"value of the wrong kind matches nothing", Ge("age", uint64_t{0}), false, false, false},
      {"names match exactly", Eq("Age", int32_t{30}), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Match(c.cond, v1_), c.v1);
    EXPECT_EQ(Match(c.cond, v2_), c.v2);
    EXPECT_EQ(Match(c.cond, v3_), c.v3);
  }
}

TEST_F(ConditionMatchTest, RowsThatCannotBeReadMatchNothing) {
  Bytes cut = v3_;
  cut.resize(cut.size() - 1);
  const ConditionPtr eq_city = Eq("city", B("oslo"));
  // The whole row matches first, which proves that the missing last byte is what makes the next
  // check fail.
  EXPECT_TRUE(Match(eq_city, v3_));
  EXPECT_FALSE(Match(eq_city, cut));
  EXPECT_FALSE(Match(eq_city, Bytes{}));
  // The first byte of a row is its schema version, and 42 is none that this table has had. The
  // eight bytes after it would read as id 1 and pass Ge 0, so a false result shows that the
  // version is checked.
  EXPECT_FALSE(Match(Ge("id", uint64_t{0}), Bytes{42, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(ConditionMatchTest, AndPassesWhenAllPassAndStopsAtTheFirstFailure) {
  auto yes = std::make_shared<CountingCondition>(true);
  auto no = std::make_shared<CountingCondition>(false);
  auto after = std::make_shared<CountingCondition>(true);
  EXPECT_TRUE(Match(And({}), v1_));
  // The null entry is left out when binding, so this list behaves like the empty one above.
  EXPECT_TRUE(Match(And({nullptr}), v1_));
  EXPECT_TRUE(Match(And({yes, Eq("age", int32_t{30})}), v1_));
  EXPECT_FALSE(Match(And({yes, Eq("age", int32_t{31})}), v1_));
  EXPECT_FALSE(Match(And({no, after}), v1_));
  // The count of 1 shows that the first part was really asked, and the 0 below that its failure
  // kept the second from being asked.
  EXPECT_EQ(no->asked, 1);
  EXPECT_EQ(after->asked, 0);
  EXPECT_TRUE(Match(And({And({}), And({yes})}), v2_));
}

TEST_F(ConditionMatchTest, ABoundConditionAnswersForRowsOfEveryVersion) {
  auto counted = std::make_shared<CountingCondition>(true);
  const ConditionPtr cond = And({Ge("age", int32_t{0}), counted, Le("id", uint64_t{2})});
  const RowMatcherPtr matcher = cond->Bind(table_->Codec(), ColumnOrder());
  // Binding the And binds its parts once; the later check that the count is still 1 covers all
  // three rows.
  EXPECT_EQ(counted->bound, 1);
  EXPECT_TRUE(matcher->Match(v1_));
  EXPECT_TRUE(matcher->Match(v2_));
  EXPECT_FALSE(matcher->Match(v3_)) << "age -1 is above every non-negative key";
  EXPECT_EQ(counted->bound, 1) << "matching rows binds nothing again";
  // The count for v3_ depends on the key order. Its age of -1 passes Ge 0 in written order, so the
  // counting part is asked, and the row then fails because its id 3 is above 2. Under signed
  // comparison age would fail first and the count would stop at 2.
  EXPECT_EQ(counted->asked, 3);
}

TEST(ConditionFields, NameTheFieldsInOrder) {
  EXPECT_EQ(Eq("age", int32_t{1})->Fields(), std::vector<std::string>{"age"});
  EXPECT_EQ(And({})->Fields(), std::vector<std::string>{});
  const ConditionPtr nested =
      And({Ge("age", int32_t{1}), And({Lt("id", uint64_t{2}), Eq("age", int32_t{3})}), nullptr});
  // The inner list is spliced in at its place, the second "age" is kept and the null entry adds
  // nothing.
  EXPECT_EQ(nested->Fields(), (std::vector<std::string>{"age", "id", "age"}));
}

TEST(AndBuilder, KeepsTheListAsGiven) {
  const ConditionPtr a = Eq("a", uint8_t{1});
  const ConditionPtr inner = And({a});
  const ConditionPtr all = And({inner, a, a});
  const auto* built = dynamic_cast<const AndCondition*>(all.get());
  // Fatal, because the lines below dereference the result of the cast.
  ASSERT_NE(built, nullptr);
  ASSERT_EQ(built->Conditions.size(), 3u);
  // Comparing the pointers shows that the builder stores the very conditions it was given, not
  // equal copies.
  EXPECT_EQ(built->Conditions[0], inner);  // not flattened
  EXPECT_EQ(built->Conditions[1], a);
  EXPECT_EQ(built->Conditions[2], a);  // duplicates kept
}

TEST_F(ConditionMatchTest, CheckConditionValuesNamesTheFieldOfAWrongKind) {
  struct Case {
    const char* name;
    ConditionPtr cond;
    const char* field;  // nullptr: accepted
  };
  // In the score case the id comparison fits, so the check has to go on past the first entry to
  // find the fault. A std::string is a different kind from the byte string that city carries, so
  // it is refused even with the same letters. The double and the int8_t pass only because their
  // columns are unknown or dropped.
  const Case cases[] = {
      {"fitting values", And({Eq("id", uint64_t{1}), Lt("age", int32_t{2})}), nullptr},
      {"no condition", nullptr, nullptr},
      {"uint64 for int32", Eq("age", uint64_t{5}), "age"},
      {"int32 for int16 inside an And", And({Ge("id", uint64_t{1}), Gt("score", int32_t{1})}),
       "score"},
      {"nested And", And({And({Le("city", std::string("oslo"))})}), "city"},
      {"nothing as value", Eq("id", std::monostate{}), "id"},
      {"unknown field is not checked", Eq("nosuch", 1.5), nullptr},
      {"dropped field is not checked", Eq("name", int8_t{1}), nullptr},
      {"other condition kinds are not checked", std::make_shared<CountingCondition>(true), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status checked = checkConditionValues(c.cond, table_->Codec());
    // An accepted case must leave the loop body here, since a successful status has no error for
    // the lines below to examine.
    if (c.field == nullptr) {
      EXPECT_QUOR_OK(checked);
      continue;
    }
    ASSERT_FALSE(checked.ok());
    EXPECT_TRUE(Is(checked.error(), ErrValueKind));
    // Only the "field <name>" part of the message is fixed by this test; the rest of the wording
    // may change.
    EXPECT_NE(checked.error().Message().find(std::string("field ") + c.field), std::string::npos)
        << checked.error().Message();
  }
}

}  // namespace
}  // namespace quor::core
