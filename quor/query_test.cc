/*
 * Runs queries built from clauses on typed tables and checks what comes back: records, counts,
 * errors, and the engine query beneath. A fixture opens the tables and inserts a few fixed rows; a
 * test then chains clauses onto the query a table hands out, and nothing is read until All, Count
 * or Each runs it. A bad clause does not fail on the spot: the query holds the error and returns
 * it from the run. Cases sit in arrays of lambdas that are applied to a fresh query. Expected
 * lists depend on the inserted values and on the keys they get, so changing a sample row means
 * going through the lists again.
 */
#include "quor/query.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/query/conditions.h"
#include "quor/table.h"
#include "quor/testing/records.h"
#include "quor/testing/typed_db.h"
#include "quor/typed/engine_access.h"

namespace quor {
namespace {

using typed::EngineOf;

using quor::testing::Record;
using Names = std::vector<std::string>;

// A bool and a one-byte signed number beside the key. Their values must survive storage and match
// the bool or int a clause passes.
struct Member {
  BaseModel Base{};
  std::string Name;
  bool Active = false;
  int8_t Level = 0;
};

// Number fields whose ranges are narrower than the values the queries compare them with, so a
// clause's value often does not fit the field.
struct Gauge {
  BaseModel Base{};
  int8_t Level = 0;
  // Holds values above 32767, where a signed reading would go negative: 40000 would turn into
  // -25536 and sort below 0.
  uint16_t Points = 0;
  float Temp = 0;
};

}  // namespace

// The specialization has to stand in namespace quor itself, since an unnamed namespace cannot hold
// it. That is why the unnamed namespace closes before it and opens again after, and it must come
// before the first use of a Member table.
template <>
struct Describe<Member> {
  // The names given here are the ones clauses look up, so renaming one breaks the queries that
  // spell it. Embed brings in the key column.
  static RecordDescription Get() {
    return DescribeRecord<Member>("Member", Embed(&Member::Base), Field("Name", &Member::Name),
                                  Field("Active", &Member::Active), Field("Level", &Member::Level));
  }
};

template <>
struct Describe<Gauge> {
  // Temp needs the "truncate" option because its samples have fractions, such as 2.9. The sample
  // values are far enough apart to keep their order and signs after the cut.
  static RecordDescription Get() {
    return DescribeRecord<Gauge>("Gauge", Embed(&Gauge::Base), Field("Level", &Gauge::Level),
                                 Field("Points", &Gauge::Points),
                                 Field("Temp", &Gauge::Temp, "truncate"));
  }
};

namespace {

// Leaves the key in Base unset, so that Insert assigns the next one; a caller that wants a certain
// key sets Base.ID afterwards.
Record Person(const char* name, int64_t age, int64_t score, const char* dept) {
  Record record;
  record.Name = name;
  record.Age = age;
  record.Score = score;
  record.Dept = dept;
  return record;
}

// Keys 1 to 6 in this order.
const Record kPeople[] = {
    Person("ann", 30, 5, "eng"),   Person("bob", 25, -3, "ops"), Person("cat", 30, 0, "eng"),
    Person("dan", 41, 300, "ops"), Person("eve", 25, 7, "eng"),  Person("fay", 35, 2, "hr"),
};

// Gives each test a table of the six people, filled anew in SetUp.
class TypedQueryTest : public quor::testing::TypedDbTest {
 protected:
  // The base fixture is set up first because Use relies on it. A failed ASSERT here keeps the test
  // body from running, so tests may dereference people_ without a check.
  void SetUp() override {
    TypedDbTest::SetUp();
    people_ = Use<Record>("people");
    ASSERT_TRUE(people_);
    // The loop copies each person since Insert writes the new key into the record it gets, and
    // kPeople is const.
    for (Record person : kPeople) ASSERT_QUOR_OK(people_->Insert(person));
  }
  // Reduces a result to names in the order returned. A failed result records a test failure and
  // gives an empty list, so a test that expects no rows still fails on an error.
  static Names NamesOf(const Result<std::vector<Record>>& records) {
    EXPECT_QUOR_OK(records);
    Names names;
    if (records.ok()) {
      for (const Record& r : *records) names.push_back(r.Name);
    }
    return names;
  }

  std::optional<Table<Record>> people_;
};

// One query and the names it must return, in order. The lambda adds its clauses to a query the
// test has already made.
struct QueryCase {
  const char* what;
  std::function<void(TypedQuery<Record>&)> build;
  Names expected;
};

// Paging comes after ordering, and ties stay in key order. For "order, offset and limit" the ages
// sort to bob 25, eve 25, ann 30, cat 30, fay 35, dan 41; Offset(1) drops bob and Limit(2) keeps
// eve and ann. In the "Score" > 100 case, bob's -3 read as unsigned bytes would be a huge number
// and would wrongly join dan.
const QueryCase kQueryCases[] = {
    {"no clause: every row in key order", [](auto&) {}, {"ann", "bob", "cat", "dan", "eve", "fay"}},
    {"equal", [](auto& q) { q.Where("Age", "=", 30); }, {"ann", "cat"}},
    {"less", [](auto& q) { q.Where("Age", "<", 30); }, {"bob", "eve"}},
    {"less or equal", [](auto& q) { q.Where("Age", "<=", 30); }, {"ann", "bob", "cat", "eve"}},
    {"greater, descending",
     [](auto& q) { q.Where("Age", ">", 30).OrderBy("Age", true); },
     {"dan", "fay"}},
    {"greater or equal, ordered; ties keep key order",
     [](auto& q) { q.Where("Age", ">=", 30).OrderBy("Age"); },
     {"ann", "cat", "fay", "dan"}},
    {"text value", [](auto& q) { q.Where("Dept", "=", "eng"); }, {"ann", "cat", "eve"}},
    {"all clauses hold",
     [](auto& q) { q.Where("Dept", "=", std::string("eng")).Where("Age", ">", 26); },
     {"ann", "cat"}},
    {"values of other widths and float",
     [](auto& q) { q.Where("Age", ">=", int8_t{30}).Where("Age", "<", 35.0); },
     {"ann", "cat"}},
    {"negative 8-byte values are below the others",
     [](auto& q) { q.Where("Score", ">", 100); },
     {"dan"}},
    {"below zero", [](auto& q) { q.Where("Score", "<", 0); }, {"bob"}},
    {"ordered by a signed field",
     [](auto& q) { q.OrderBy("Score"); },
     {"bob", "cat", "fay", "ann", "eve", "dan"}},
    {"key by column name", [](auto& q) { q.Where("_id", ">=", 5); }, {"eve", "fay"}},
    {"key by field name", [](auto& q) { q.Where("ID", "<", uint64_t{3}); }, {"ann", "bob"}},
    {"order descending with limit",
     [](auto& q) { q.OrderBy("Name", true).Limit(2); },
     {"fay", "eve"}},
    {"two order fields",
     [](auto& q) { q.OrderBy("Dept").OrderBy("Age", true); },
     {"ann", "cat", "eve", "fay", "dan", "bob"}},
    {"order, offset and limit",
     [](auto& q) { q.OrderBy("Age").Offset(1).Limit(2); },
     {"eve", "ann"}},
    {"offset without order", [](auto& q) { q.Offset(4); }, {"eve", "fay"}},
    {"limit 0 is no limit",
     [](auto& q) { q.Limit(0); },
     {"ann", "bob", "cat", "dan", "eve", "fay"}},
    {"offset past the end", [](auto& q) { q.Where("Age", "=", 25).Offset(2); }, {}},
};

// Count must agree with the page All returns, not with the number of matching rows: "order
// descending with limit" matches six rows and counts 2.
TEST_F(TypedQueryTest, ClausesSelectOrderAndPage) {
  for (const QueryCase& c : kQueryCases) {
    SCOPED_TRACE(c.what);
    TypedQuery<Record> query = people_->Query();
    c.build(query);
    EXPECT_EQ(NamesOf(query.All()), c.expected);
    // Runs the same query object a second time, so All must leave its clauses and paging as they
    // were.
    Result<int64_t> count = query.Count();
    ASSERT_QUOR_OK(count);
    EXPECT_EQ(*count, static_cast<int64_t>(c.expected.size()));
  }
}

// Checks fields that the clause does not mention. The key 4 comes from dan being the fourth
// insert.
TEST_F(TypedQueryTest, RecordsComeBackWhole) {
  Result<std::vector<Record>> found = people_->Query().Where("Name", "=", "dan").All();
  ASSERT_QUOR_OK(found);
  ASSERT_EQ(found->size(), 1u);
  const Record& dan = (*found)[0];
  EXPECT_EQ(dan.Base.ID, 4u);
  EXPECT_EQ(dan.Age, 41);
  EXPECT_EQ(dan.Score, 300);
  EXPECT_EQ(dan.Dept, "ops");
}

// A query whose last clause is wrong, with the error that running it must give.
struct BadQueryCase {
  const char* what;
  std::function<void(TypedQuery<Record>&)> build;
  const core::Error* sentinel;  // nullptr: none expected
  const char* text;             // the message starts with it
};

// The messages name the table or the field, and the kind comes from the C++ type of the value: the
// literal 5 is reported as int32, a string literal as text. Texts that end in a colon and a space
// are followed by more, which the test leaves open.
const BadQueryCase kBadQueryCases[] = {
    {"unknown field", [](auto& q) { q.Where("Agee", "=", 1); }, &core::ErrFieldNotFound,
     "quor: query: table people has no field Agee: "},
    {"unknown order field", [](auto& q) { q.OrderBy("Rank"); }, &core::ErrFieldNotFound,
     "quor: query: table people has no field Rank: "},
    {"unknown operator", [](auto& q) { q.Where("Age", std::string("!="), 1); }, nullptr,
     "quor: query: field Age: unknown operator \"!=\""},
    {"text for a number", [](auto& q) { q.Where("Age", ">", "thirty"); }, &core::ErrValueKind,
     "quor: query: field Age (int64) cannot be compared with a value of kind text: "},
    {"number for a text", [](auto& q) { q.Where("Name", "=", 5); }, &core::ErrValueKind,
     "quor: query: field Name (string) cannot be compared with a value of kind int32: "},
    {"bytes for a number", [](auto& q) { q.Where("Score", "=", core::util::Bytes{1}); },
     &core::ErrValueKind,
     "quor: query: field Score (int64) cannot be compared with a value of kind bytes: "},
};

// The error has to be the same kind whichever way the query is run, so All and Count are both
// checked.
TEST_F(TypedQueryTest, BadClausesFailNamingTheField) {
  for (const BadQueryCase& c : kBadQueryCases) {
    SCOPED_TRACE(c.what);
    // A valid clause goes first, so the bad one must make the whole query fail rather than be
    // dropped and leave the good one to answer.
    TypedQuery<Record> query = people_->Query().Where("Age", ">", 1);
    c.build(query);
    Result<std::vector<Record>> all = query.All();
    Result<int64_t> count = query.Count();
    ASSERT_FALSE(all.ok());
    ASSERT_FALSE(count.ok());
    for (const Error& err : {all.error(), count.error()}) {
      // With a start position of 0, rfind can match at the very beginning alone, which makes this
      // a prefix test.
      EXPECT_EQ(err.Message().rfind(c.text, 0), 0u) << err.Message();
      if (c.sentinel != nullptr) {
        EXPECT_TRUE(Is(err, *c.sentinel)) << err.Message();
      }
    }
  }
}

// Checks that true, false and a negative int8 match by value, and that they read back unchanged.
TEST_F(TypedQueryTest, BoolAndSmallSignedFields) {
  auto members = Use<Member>("members");
  ASSERT_TRUE(members);
  const Member all[] = {{.Name = "a", .Active = true, .Level = -2},
                        {.Name = "b", .Active = false, .Level = 3},
                        {.Name = "c", .Active = true, .Level = 3}};
  for (Member m : all) ASSERT_QUOR_OK(members->Insert(m));
  auto names = [](const Result<std::vector<Member>>& found) {
    EXPECT_QUOR_OK(found);
    Names out;
    if (found.ok()) {
      for (const Member& m : *found) out.push_back(m.Name);
    }
    return out;
  };
  EXPECT_EQ(names(members->Query().Where("Active", "=", true).All()), (Names{"a", "c"}));
  EXPECT_EQ(names(members->Query().Where("Active", "=", false).All()), (Names{"b"}));
  EXPECT_EQ(names(members->Query().Where("Level", "=", -2).All()), (Names{"a"}));
  // With no order clause the first row is the one with the lowest key, here "a" with Level -2.
  Result<std::vector<Member>> first = members->Query().Limit(1).All();
  ASSERT_QUOR_OK(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_TRUE((*first)[0].Active);
  EXPECT_EQ((*first)[0].Level, -2);
}

// Looks at the engine query without running it, so a clause that is translated wrongly shows up
// even where the rows would happen to be right.
TEST_F(TypedQueryTest, ClausesBuildTheEngineQuery) {
  TypedQuery<Record> query = people_->Query()
                                 .Where("Age", ">=", 30)
                                 .Where("_id", "<", 5)
                                 .OrderBy("Name", true)
                                 .Offset(2)
                                 .Limit(3);
  const core::Query& engine = EngineOf(query);
  // Compares addresses: the query must refer to the table's own engine object, not to a copy.
  EXPECT_EQ(&engine.table(), &EngineOf(*people_));
  // Both where-clauses, in order, with values of their columns' kinds.
  const auto* all = dynamic_cast<const core::AndCondition*>(engine.whereCond().get());
  // A dynamic_cast gives null when the condition has another type, so these checks must precede
  // the dereferences below.
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->Conditions.size(), 2u);
  const auto* age = dynamic_cast<const core::ComparisonCondition*>(all->Conditions[0].get());
  const auto* key = dynamic_cast<const core::ComparisonCondition*>(all->Conditions[1].get());
  ASSERT_NE(age, nullptr);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(age->Field, "Age");
  EXPECT_EQ(age->Op(), core::Comparison::Ge);
  // The int 30 reaches the engine as a uint64_t, although Age is a signed field.
  EXPECT_EQ(age->Value, core::TaggedValue(uint64_t{30}));
  EXPECT_EQ(key->Field, "_id");
  EXPECT_EQ(key->Op(), core::Comparison::Lt);
  EXPECT_EQ(key->Value, core::TaggedValue(uint64_t{5}));
  ASSERT_EQ(engine.orderBys().size(), 1u);
  EXPECT_EQ(engine.orderBys()[0].Field, "Name");
  EXPECT_TRUE(engine.orderBys()[0].Descending);
  EXPECT_EQ(engine.offset(), 2);
  EXPECT_EQ(engine.limit(), 3);

  // One clause is the condition itself; a failed clause adds nothing.
  TypedQuery<Record> one = people_->Query().Where("Dept", "=", "ops").Where("Nope", "=", 1);
  // The pointer is borrowed from the condition that `one` holds, so the query is kept in a
  // variable that outlives it.
  const auto* dept =
      dynamic_cast<const core::ComparisonCondition*>(EngineOf(one).whereCond().get());
  ASSERT_NE(dept, nullptr);
  EXPECT_EQ(dept->Field, "Dept");
}

// Clauses added to a copy must not reach the query it was copied from: base still finds eve, aged
// 25, whom the copy's Age > 26 leaves out.
TEST_F(TypedQueryTest, CopiesAreIndependent) {
  TypedQuery<Record> base = people_->Query().Where("Dept", "=", "eng");
  TypedQuery<Record> older = base;
  older.Where("Age", ">", 26).OrderBy("Age", true);
  EXPECT_EQ(NamesOf(base.All()), (Names{"ann", "cat", "eve"}));
  EXPECT_EQ(NamesOf(older.All()), (Names{"ann", "cat"}));
}

// Assignment replaces every clause and error of the query assigned to, and leaves
// the two apart afterwards.
TEST_F(TypedQueryTest, AssignedQueriesAreIndependent) {
  TypedQuery<Record> base = people_->Query().Where("Dept", "=", "eng");
  // Starts with a failed clause, so the assignment has an error to replace as well as a condition.
  TypedQuery<Record> other = people_->Query().Where("Agee", "=", 1);
  other = base;
  other.Where("Age", ">", 26);
  EXPECT_EQ(testing::Must(base.Count()), 3);
  EXPECT_EQ(testing::Must(other.Count()), 2) << "the failed clause it held is gone";
  // The moved-to query takes over both clauses, Dept and Age, and so still counts ann and cat. The
  // source is not used again.
  TypedQuery<Record> moved = std::move(other);
  EXPECT_EQ(testing::Must(moved.Count()), 2);
}

// The bad OrderBy is called first, yet the Where error is the one returned: the kind of clause
// decides, not the order of the calls.
TEST_F(TypedQueryTest, AWhereErrorComesBeforeAnOrderError) {
  Result<int64_t> count = people_->Query().OrderBy("Rank").Where("Agee", "=", 1).Count();
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error().Message().rfind("quor: query: table people has no field Agee: ", 0), 0u)
      << count.error().Message();
}

// Creates a secondary index over the column `column` of `table`.
template <DescribedRecord T>
void IndexColumn(const Table<T>& table, const char* column) {
  // Works on the engine table below the typed one, as the index is not part of Record's
  // description. The function returns void because the ASSERT macros need that.
  core::Table& engine = EngineOf(table);
  const int pos = engine.Codec().findFieldIndex(column);
  ASSERT_GE(pos, 0) << column;
  // CreateIndex takes the columns as one-byte positions in the record, not as names; a negative
  // position means the column was not found and is stopped above.
  const uint8_t fields[] = {static_cast<uint8_t>(pos)};
  Result<core::IndexMeta> made =
      engine.CreateIndex(std::string(column) + "_idx", core::IndexTypeBTree, fields);
  ASSERT_QUOR_OK(made);
}

// The ages {-5, 0, 5, 40}, inserted under keys out of order, in a table with an
// index on Age and in one without.
class SignedQueryTest : public quor::testing::TypedDbTest {
 protected:
  void SetUp() override {
    TypedDbTest::SetUp();
    indexed_ = Use<Record>("indexed");
    plain_ = Use<Record>("plain");
    ASSERT_TRUE(indexed_ && plain_);
    // The index is created while the table is empty, so it is the inserts below that must fill it.
    IndexColumn(*indexed_, "Age");
    // In key order the ages run -5, 0, 40, 5, which is not ascending, so rows returned in key
    // order cannot pass for rows ordered by Age.
    const std::pair<uint64_t, int64_t> people[] = {{3, 40}, {1, -5}, {4, 5}, {2, 0}};
    for (auto [key, age] : people) {
      Record r = Person("p", age, 0, "d");
      // Setting the key beforehand puts the record under the same key in both tables.
      r.Base.ID = key;
      for (Table<Record>* t : {&*indexed_, &*plain_}) ASSERT_QUOR_OK(t->Insert(r));
    }
  }
  // Like NamesOf, keeps the order returned and turns an error into a test failure.
  static std::vector<int64_t> AgesOf(const Result<std::vector<Record>>& records) {
    EXPECT_QUOR_OK(records);
    std::vector<int64_t> ages;
    if (records.ok()) {
      for (const Record& r : *records) ages.push_back(r.Age);
    }
    return ages;
  }

  std::optional<Table<Record>> indexed_;
  std::optional<Table<Record>> plain_;
};

// Signed numbers must compare by value with and without an index. In "lower bounds merge as
// numbers" the tighter of >= -10 and >= 5 is 5, leaving 5 and 40; compared as unsigned bytes, -10
// would look larger and be chosen instead.
TEST_F(SignedQueryTest, ComparisonsAndOrderAreNumeric) {
  struct Case {
    const char* what;
    std::function<void(TypedQuery<Record>&)> build;
    std::vector<int64_t> ages;  // in order
  };
  const Case cases[] = {
      {"at least -10", [](auto& q) { q.Where("Age", ">=", -10).OrderBy("Age"); }, {-5, 0, 5, 40}},
      {"below zero", [](auto& q) { q.Where("Age", QueryOp::Lt, 0); }, {-5}},
      {"ordered", [](auto& q) { q.OrderBy("Age"); }, {-5, 0, 5, 40}},
      {"ordered descending", [](auto& q) { q.OrderBy("Age", true); }, {40, 5, 0, -5}},
      {"a range across zero, descending",
       [](auto& q) { q.Where("Age", ">", -10).Where("Age", "<=", 5).OrderBy("Age", true); },
       {5, 0, -5}},
      {"lower bounds merge as numbers",
       [](auto& q) { q.Where("Age", ">=", -10).Where("Age", ">=", 5).OrderBy("Age"); },
       {5, 40}},
      {"the first of the order",
       [](auto& q) { q.Where("Age", ">", -100).OrderBy("Age").Limit(2); },
       {-5, 0}},
      {"the last of the order",
       [](auto& q) { q.Where("Age", ">", -100).OrderBy("Age", true).Offset(1).Limit(2); },
       {5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same case runs on both tables, so an index may change how rows are found but not which
    // rows or in what order.
    for (Table<Record>* t : {&*indexed_, &*plain_}) {
      const bool indexed = t == &*indexed_;
      SCOPED_TRACE(indexed ? "indexed" : "plain");
      TypedQuery<Record> query = t->Query();
      c.build(query);
      EXPECT_EQ(AgesOf(query.All()), c.ages);
      Result<int64_t> count = query.Count();
      ASSERT_QUOR_OK(count);
      EXPECT_EQ(*count, static_cast<int64_t>(c.ages.size()));
      // A query with no where-clause has no condition to plan from, so the ordering-only cases
      // stop here.
      if (!EngineOf(query).whereCond()) continue;
      Result<std::optional<core::scanPlan>> plan = EngineOf(query).buildScanPlan();
      ASSERT_QUOR_OK(plan);
      // A plan must exist for the indexed table and be absent for the plain one. Without this
      // check the indexed runs could pass by reading the whole table.
      EXPECT_EQ(plan->has_value(), indexed);
    }
  }
}

// An operator may be given as the enum, a literal, a string, a string_view or a character pointer,
// and all five must give the same rows.
TEST_F(TypedQueryTest, OperatorsAsEnumOrText) {
  const Names want = {"ann", "cat", "fay", "dan"};
  const std::string ge = ">=";
  const std::string_view ge_view = ge;
  const char* ge_pointer = ge.c_str();
  EXPECT_EQ(NamesOf(people_->Query().Where("Age", QueryOp::Ge, 30).OrderBy("Age").All()), want);
  EXPECT_EQ(NamesOf(people_->Query().Where("Age", ">=", 30).OrderBy("Age").All()), want);
  EXPECT_EQ(NamesOf(people_->Query().Where("Age", ge, 30).OrderBy("Age").All()), want);
  EXPECT_EQ(NamesOf(people_->Query().Where("Age", ge_view, 30).OrderBy("Age").All()), want);
  EXPECT_EQ(NamesOf(people_->Query().Where("Age", ge_pointer, 30).OrderBy("Age").All()), want);
  for (auto [text, op] :
       {std::pair{"=", QueryOp::Eq}, std::pair{"<", QueryOp::Lt}, std::pair{"<=", QueryOp::Le},
        std::pair{">", QueryOp::Gt}, std::pair{">=", QueryOp::Ge}}) {
    EXPECT_EQ(ParseQueryOp(text), op) << text;
  }
  // Unknown text gives nullopt rather than a near match: equality is spelled with a single sign.
  EXPECT_EQ(ParseQueryOp("=="), std::nullopt);
  EXPECT_EQ(ParseQueryOp(""), std::nullopt);
}

// Each must hand out the same records in the same order as All. The callback's return value says
// whether to go on.
TEST_F(TypedQueryTest, EachStreamsTheRecordsInOrder) {
  TypedQuery<Record> query = people_->Query().Where("Dept", "=", "eng").OrderBy("Age", true);
  Names seen;
  Status all = query.Each([&seen](const Record& r) {
    seen.push_back(r.Name);
    return true;
  });
  ASSERT_QUOR_OK(all);
  EXPECT_EQ(seen, NamesOf(query.All()));
  EXPECT_EQ(seen, (Names{"ann", "cat", "eve"}));

  // A callback that returns false gets no more records, and that is success.
  seen.clear();
  // Takes its record by value, which lets it move the name out. It returns true after ann, when
  // one name is seen, and false after bob, so cat is never handed out.
  Status stopped = people_->Query().Each([&seen](Record r) {
    seen.push_back(std::move(r.Name));
    return seen.size() < 2;
  });
  ASSERT_QUOR_OK(stopped);
  EXPECT_EQ(seen, (Names{"ann", "bob"}));

  // A clause's error comes back without a record handed out.
  int calls = 0;
  Status failed = people_->Query().Where("Agee", "=", 1).Each([&calls](const Record&) {
    ++calls;
    return true;
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(Is(failed.error(), core::ErrFieldNotFound)) << failed.error().Message();
  EXPECT_EQ(calls, 0);
}

// A value must not be cut to the field's width before comparing. Cut to int8, 383 would become 127
// and match key 4; 300 would become 44 and drop key 4 from the "<" case; -129 would become 127 and
// leave key 4 alone for ">=".
TEST_F(TypedQueryTest, ValuesOutsideAFieldsRangeCompareAsTheNumbersTheyAre) {
  auto gauges = Use<Gauge>("gauges");
  ASSERT_TRUE(gauges);
  // Level (int8), Points (uint16, above 32767 too), Temp (float, stored truncated as its
  // description allows).
  const Gauge all[] = {{.Level = -128, .Points = 65535, .Temp = -1.5f},
                       {.Level = -2, .Points = 0, .Temp = 0.0f},
                       {.Level = 3, .Points = 40000, .Temp = 2.9f},
                       {.Level = 127, .Points = 7, .Temp = 100.0f}};
  // Inserted in this order the rows get keys 1 to 4, by which the cases below name them.
  for (Gauge g : all) ASSERT_QUOR_OK(gauges->Insert(g));
  struct Case {
    const char* what;
    std::function<void(TypedQuery<Gauge>&)> build;
    std::vector<uint64_t> keys;  // in order
  };
  // A fraction is moved to the integer that keeps the comparison's meaning. Level >= 2.5 acts as
  // >= 3 and finds 3 and 127; Level > -2.5 acts as > -3 and so keeps -2, which rounding toward
  // zero would lose; Level <= -1.5 acts as <= -2. Values outside the range make a clause hold for
  // all rows or for none, without an error.
  const Case cases[] = {
      {"below a number above every int8",
       [](auto& q) { q.Where("Level", "<", 300); },
       {1, 2, 3, 4}},
      {"above it", [](auto& q) { q.Where("Level", ">", 300); }, {}},
      {"equal to it", [](auto& q) { q.Where("Level", "=", 383); }, {}},
      {"above a number below every int8",
       [](auto& q) { q.Where("Level", ">=", -129); },
       {1, 2, 3, 4}},
      {"below it", [](auto& q) { q.Where("Level", "<=", -129); }, {}},
      {"the ends of the range", [](auto& q) { q.Where("Level", ">=", 127); }, {4}},
      {"a fraction rounds up for >=", [](auto& q) { q.Where("Level", ">=", 2.5); }, {3, 4}},
      {"a fraction rounds down for >", [](auto& q) { q.Where("Level", ">", -2.5); }, {2, 3, 4}},
      {"a fraction rounds down for <=", [](auto& q) { q.Where("Level", "<=", -1.5); }, {1, 2}},
      {"a fraction rounds up for <", [](auto& q) { q.Where("Level", "<", -1.5); }, {1, 2}},
      {"no integer equals a fraction", [](auto& q) { q.Where("Level", "=", 3.5); }, {}},
      {"NaN holds for none",
       [](auto& q) { q.Where("Level", "<", std::numeric_limits<double>::quiet_NaN()); },
       {}},
      {"unsigned: no number is below zero", [](auto& q) { q.Where("Points", "<", 0); }, {}},
      {"unsigned: every number is above -1",
       [](auto& q) { q.Where("Points", ">", -1); },
       {1, 2, 3, 4}},
      {"unsigned 2-byte numbers above 32767",
       [](auto& q) { q.Where("Points", ">", 32767).OrderBy("Points"); },
       {3, 1}},
      {"unsigned order", [](auto& q) { q.OrderBy("Points", true); }, {1, 3, 4, 2}},
      {"floats compare as the numbers stored", [](auto& q) { q.Where("Temp", "<", 0); }, {1}},
      {"floats order as signed numbers", [](auto& q) { q.OrderBy("Temp"); }, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TypedQuery<Gauge> query = gauges->Query();
    c.build(query);
    Result<std::vector<Gauge>> found = query.All();
    // Even the cases that match nothing must succeed: a value out of range is an empty answer, not
    // a failure.
    ASSERT_QUOR_OK(found);
    std::vector<uint64_t> keys;
    for (const Gauge& g : *found) keys.push_back(g.Base.ID);
    EXPECT_EQ(keys, c.keys);
  }
}

}  // namespace
}  // namespace quor
