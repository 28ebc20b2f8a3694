// Indexes declared on record types, and automatic keys, through typed tables.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/table.h"
#include "quor/testing/records.h"
#include "quor/testing/typed_db.h"
#include "quor/typed/engine_access.h"

namespace quor {
namespace {

using typed::EngineOf;

using quor::testing::Must;
using quor::testing::Record;
using Names = std::vector<std::string>;

// One record type as an application changes it: first without indexes, then
// declaring two, then one of them no longer.
struct Member {
  // The key sits in this embedded model. MemberOf leaves it 0, so each insert takes the next
  // automatic key.
  BaseModel Base{};
  std::string Name;
  int64_t Age = 0;
  std::string Email;
};
struct MemberIndexed {
  BaseModel Base{};
  std::string Name;
  int64_t Age = 0;
  std::string Email;
};
struct MemberAgeOnly {
  BaseModel Base{};
  std::string Name;
  int64_t Age = 0;
  std::string Email;
};

struct Note {  // no model: the key is the implicit column "_id"
  std::string Text;
};

}  // namespace

// The specializations stand between the two unnamed namespaces because Describe has to be
// specialized in a namespace that encloses it, and each must come before the first use of a table
// of its type. All three versions give the record name "Member", but it is the table name
// "members" passed to Use that makes them share a table.
template <>
struct Describe<Member> {
  static RecordDescription Get() {
    return DescribeRecord<Member>(
        "Member", Embed(&Member::Base), Field("Name", &Member::Name, "32byte"),
        Field("Age", &Member::Age, "8byte"), Field("Email", &Member::Email, "64byte"));
  }
};
// The columns and widths equal those of Member, so opening a Member table with this type changes
// its indexes and no columns. by_age takes repeated values, by_email refuses them.
template <>
struct Describe<MemberIndexed> {
  using M = MemberIndexed;
  static RecordDescription Get() {
    // An index may come before the field it is over.
    return DescribeRecord<M>("Member", Embed(&M::Base), Field("Name", &M::Name, "32byte"),
                             Index("by_age", &M::Age), Field("Age", &M::Age, "8byte"),
                             Field("Email", &M::Email, "64byte"),
                             UniqueIndex("by_email", &M::Email));
  }
};
// Email stays a field while by_email is no longer declared, so a table opened earlier as
// MemberIndexed holds an index this type does not know.
template <>
struct Describe<MemberAgeOnly> {
  using M = MemberAgeOnly;
  static RecordDescription Get() {
    return DescribeRecord<M>("Member", Embed(&M::Base), Field("Name", &M::Name, "32byte"),
                             Field("Age", &M::Age, "8byte"), Field("Email", &M::Email, "64byte"),
                             Index("by_age", &M::Age));
  }
};
template <>
struct Describe<Note> {
  static RecordDescription Get() {
    return DescribeRecord<Note>("Note", Field("Text", &Note::Text, "32byte"));
  }
};

namespace {

// Ages run from 20 to 59 and repeat every 40 members: members 5 and 45 are both 25. Emails differ
// for every i, so a second MemberOf(i) collides in a unique index over Email but not in a plain
// one over Age.
template <class T>
T MemberOf(int i) {
  T m;
  m.Name = "m" + std::to_string(i);
  m.Age = 20 + i % 40;
  m.Email = "m" + std::to_string(i) + "@example.org";
  return m;
}

// Expected rows are rebuilt with MemberOf instead of being remembered, so the checks hold only
// while member i is stored under key i.
class TypedIndexTest : public quor::testing::TypedDbTest {
 protected:
  // The names of the live indexes of the engine table beneath `table`.
  template <class T>
  static Names IndexNames(const Table<T>& table) {
    Names names;
    for (const core::IndexMeta& m : EngineOf(table).Indexes().metas()) names.push_back(m.Name());
    return names;
  }
  // Inserts members from..to, which take the keys from..to in an empty table.
  template <class T>
  static void Insert(Table<T>& table, int from, int to) {
    // Keys follow insertion order, so the numbers must go on where the table's keys end: 1501 to
    // 1502 is right for a table holding keys 1 to 1500.
    for (int i = from; i <= to; ++i) {
      T m = MemberOf<T>(i);
      Status st = table.Insert(m);
      ASSERT_QUOR_OK(st);
    }
  }
  // Whether the index `index` of `table` finds member i by its field, for each i
  // in from..to, as the row of key i.
  template <class T>
  static ::testing::AssertionResult Finds(const Table<T>& table, const std::string& index, int from,
                                          int to) {
    for (int i = from; i <= to; ++i) {
      const T m = MemberOf<T>(i);
      // The search key must have the index's own byte form: a number as 8 big-endian bytes, a
      // string as its plain bytes. The ages here are never negative, so the cast keeps their
      // value.
      core::util::Bytes key = index == "by_age" ? core::util::EncodeBE64(uint64_t(m.Age))
                                                : core::util::ToBytes(m.Email);
      Result<core::Row> row = EngineOf(table).SearchByIndex(index, key);
      if (!row.ok()) {
        return ::testing::AssertionFailure()
               << index << " misses member " << i << ": " << row.error().Message();
      }
      // The first value of a row is its key column. The key is compared for by_email alone,
      // because an age may belong to several members and the search may rightly return another
      // one; for by_age it is enough that some row is found.
      if (index == "by_email" && std::get<uint64_t>(row->front().Value) != uint64_t(i)) {
        return ::testing::AssertionFailure() << index << " gives another row for member " << i;
      }
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(TypedIndexTest, ANewTableGetsTheDeclaredIndexesAndInsertsKeepThem) {
  std::optional<Table<MemberIndexed>> members = Use<MemberIndexed>("members");
  ASSERT_TRUE(members);
  // Indexes made together with a new table are not reported as changes; AddedIndexes is for a
  // table that already existed.
  EXPECT_TRUE(members->Changes().Empty());
  EXPECT_EQ(IndexNames(*members), (Names{"pk_members", "by_age", "by_email"}));
  Insert(*members, 1, 30);
  EXPECT_TRUE(Finds(*members, "by_age", 1, 30));
  EXPECT_TRUE(Finds(*members, "by_email", 1, 30));

  // Of members 1 to 30 only number 5 is 25 years old (20 + 5); the next would be number 45.
  std::vector<MemberIndexed> aged =
      Must(members->Query().Where("Age", "=", 25).OrderBy("_id", false).All());
  ASSERT_EQ(aged.size(), 1u);
  EXPECT_EQ(aged[0].Name, "m5");

  ASSERT_TRUE(Reopen());
  members = Use<MemberIndexed>("members");
  ASSERT_TRUE(members);
  EXPECT_TRUE(members->Changes().Empty()) << "the indexes survive a reopen";
  EXPECT_TRUE(Finds(*members, "by_email", 1, 30));
}

// 1500 rows are more than one step of the index fill, so the progress calls can be checked. The
// emails are all distinct, which lets the unique index be built over the existing rows.
TEST_F(TypedIndexTest, DeclaredIndexesTheTableLacksAreFilledAndUndeclaredOnesStay) {
  std::optional<Table<Member>> plain = Use<Member>("members");
  ASSERT_TRUE(plain);
  Insert(*plain, 1, 1500);
  ASSERT_TRUE(Reopen());

  std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> reports;
  Result<Table<MemberIndexed>> indexed = UseTable<MemberIndexed>(
      db(), "members", [&](const std::string& index, uint64_t done, uint64_t total) {
        reports.push_back({index, {done, total}});
      });
  ASSERT_QUOR_OK(indexed);
  EXPECT_EQ(indexed->Changes().AddedIndexes, (Names{"by_age", "by_email"}));
  EXPECT_TRUE(indexed->Changes().UndeclaredIndexes.empty());
  EXPECT_TRUE(Finds(*indexed, "by_age", 1, 1500));
  EXPECT_TRUE(Finds(*indexed, "by_email", 1, 1500));
  using Report = std::pair<std::string, std::pair<uint64_t, uint64_t>>;
  // Each index is filled on its own, in declaration order, and reports the running total: 1024
  // rows first, then all 1500 after the remaining 476.
  EXPECT_EQ(reports, (std::vector<Report>{{"by_age", {1024, 1500}},
                                          {"by_age", {1500, 1500}},
                                          {"by_email", {1024, 1500}},
                                          {"by_email", {1500, 1500}}}));
  ASSERT_TRUE(Reopen());

  std::optional<Table<MemberAgeOnly>> age_only = Use<MemberAgeOnly>("members");
  ASSERT_TRUE(age_only);
  EXPECT_TRUE(age_only->Changes().AddedIndexes.empty());
  EXPECT_EQ(age_only->Changes().UndeclaredIndexes, Names{"by_email"});
  EXPECT_EQ(IndexNames(*age_only), (Names{"pk_members", "by_age", "by_email"}));
  // These rows go in through a type that does not declare by_email, yet the index must receive
  // their emails, or it would miss rows for a later type that declares it again.
  Insert(*age_only, 1501, 1502);
  EXPECT_TRUE(Finds(*age_only, "by_email", 1501, 1502)) << "an undeclared index is kept up to date";
}

TEST_F(TypedIndexTest, AUniqueIndexRefusesAHeldValueAndWritesNothing) {
  std::optional<Table<MemberIndexed>> members = Use<MemberIndexed>("members");
  ASSERT_TRUE(members);
  Insert(*members, 1, 3);
  // The second round repeats the check on indexes loaded from storage instead of just created.
  // Each round ends with one accepted insert, hence the expected count of 3 + round.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "as created" : "after a reopen");
    core::DB& engine = EngineOf(db());
    // Both values are taken right before the refused insert. If they are unchanged afterwards, the
    // duplicate was found before the row or any index entry was written.
    const int dirty = engine.DebugDirtyCount();
    const uint32_t next_free = engine.DebugHeader().NextFreePage;
    MemberIndexed again = MemberOf<MemberIndexed>(2);  // member 2's email, a new key
    Status refused = members->Insert(again);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(Is(refused.error(), ErrDuplicateKey)) << refused.error().Message();
    EXPECT_EQ(engine.DebugDirtyCount(), dirty) << "no page is written";
    EXPECT_EQ(engine.DebugHeader().NextFreePage, next_free) << "no page is taken";
    EXPECT_EQ(Must(members->Count()), 3 + round);

    MemberIndexed same_age = MemberOf<MemberIndexed>(2);
    // The round number keeps this email unique too: "other0" is already held when round 1 runs.
    same_age.Email = "other" + std::to_string(round) + "@example.org";
    ASSERT_QUOR_OK(members->Insert(same_age)) << "by_age takes repeated ages";
    ASSERT_TRUE(Reopen());
    members = Use<MemberIndexed>("members");
    ASSERT_TRUE(members);
  }
}

TEST_F(TypedIndexTest, AUniqueIndexOverRepeatedValuesIsRefused) {
  std::optional<Table<Member>> plain = Use<Member>("members");
  ASSERT_TRUE(plain);
  Insert(*plain, 1, 5);
  // The twin gets key 6 and shares age and email with member 3. The age does not stop by_age; the
  // email makes by_email impossible.
  Member twin = MemberOf<Member>(3);
  ASSERT_QUOR_OK(plain->Insert(twin));
  ASSERT_TRUE(Reopen());

  std::optional<Table<MemberIndexed>> indexed = Use<MemberIndexed>("members");
  // A refused index does not fail Use. The table opens, and the reason is found in Changes.
  ASSERT_TRUE(indexed);
  const SchemaChanges& changes = indexed->Changes();
  EXPECT_EQ(changes.AddedIndexes, Names{"by_age"});
  ASSERT_EQ(changes.RefusedIndexes.size(), 1u);
  EXPECT_EQ(changes.RefusedIndexes[0].Column, "by_email");
  EXPECT_TRUE(Is(changes.RefusedIndexes[0].Reason, ErrDuplicateKey))
      << changes.RefusedIndexes[0].Reason.Message();
  EXPECT_EQ(IndexNames(*indexed), (Names{"pk_members", "by_age"})) << "no record is left behind";
}

TEST_F(TypedIndexTest, DropIndexRemovesItUntilTheTypeDeclaresItAgain) {
  std::optional<Table<MemberIndexed>> members = Use<MemberIndexed>("members");
  ASSERT_TRUE(members);
  Insert(*members, 1, 40);
  ASSERT_QUOR_OK(db().Commit());
  ASSERT_QUOR_OK(members->DropIndex("by_email"));
  EXPECT_EQ(IndexNames(*members), (Names{"pk_members", "by_age"}));
  MemberIndexed again = MemberOf<MemberIndexed>(7);
  EXPECT_QUOR_OK(members->Insert(again)) << "nothing refuses the email any more";

  // by_email is already gone, so its name is unknown. The key index exists but cannot be dropped
  // this way, and gives a different error.
  struct Case {
    const char* name;
    const Error* why;
  } refusals[] = {{"by_email", &ErrFieldNotFound}, {"pk_members", &ErrNoPrimaryIndex}};
  for (const Case& c : refusals) {
    Status st = members->DropIndex(c.name);
    EXPECT_TRUE(Is(st.error(), *c.why)) << c.name << ": " << st.error().Message();
  }

  ASSERT_TRUE(Reopen());
  members = Use<MemberIndexed>("members");
  ASSERT_TRUE(members);
  // Member 7's email is held twice now: the declared unique index cannot be made.
  EXPECT_TRUE(members->Changes().AddedIndexes.empty());
  ASSERT_EQ(members->Changes().RefusedIndexes.size(), 1u);
  // With by_age dropped as well, the next type that declares it must have it filled again from the
  // stored rows.
  ASSERT_QUOR_OK(members->DropIndex("by_age"));
  ASSERT_TRUE(Reopen());
  std::optional<Table<MemberAgeOnly>> age_only = Use<MemberAgeOnly>("members");
  ASSERT_TRUE(age_only);
  EXPECT_EQ(age_only->Changes().AddedIndexes, Names{"by_age"});
  EXPECT_TRUE(Finds(*age_only, "by_age", 1, 40));
}

TEST_F(TypedIndexTest, ZeroKeysGoAboveTheLargestKey) {
  std::optional<Table<Record>> records = Use<Record>("records");
  ASSERT_TRUE(records);
  Record first;
  first.Base.ID = 2;
  first.Name = "explicit";
  ASSERT_QUOR_OK(records->Insert(first));
  // The explicit key 2 leaves key 1 free, but automatic keys count up from the largest key and do
  // not fill gaps.
  for (uint64_t want = 3; want <= 7; ++want) {
    Record next;
    next.Name = "auto";
    Status st = records->Insert(next);
    ASSERT_QUOR_OK(st) << "key " << want << ": ";
    EXPECT_EQ(next.Base.ID, want);
  }
  EXPECT_EQ(Must(records->Count()), 6);
  ASSERT_TRUE(Reopen());
  records = Use<Record>("records");
  ASSERT_TRUE(records);
  Record after;
  ASSERT_QUOR_OK(records->Insert(after));
  EXPECT_EQ(after.Base.ID, 8u) << "looked up again after a reopen";

  Record last;
  last.Base.ID = std::numeric_limits<uint64_t>::max();
  ASSERT_QUOR_OK(records->Insert(last));
  // With the largest 64-bit key in use there is no key above it. The insert fails instead of
  // wrapping round or taking the free key 1, and the count stays at 6 + 1 + 1 = 8.
  Record none;
  Status refused = records->Insert(none);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), ErrNoKeyLeft)) << refused.error().Message();
  EXPECT_EQ(Must(records->Count()), 8);
}

TEST_F(TypedIndexTest, ImplicitKeysGoAboveTheLargestKeyToo) {
  std::optional<Table<Note>> notes = Use<Note>("notes");
  ASSERT_TRUE(notes);
  for (int i = 0; i < 3; ++i) {
    Note note{.Text = "n" + std::to_string(i)};
    ASSERT_QUOR_OK(notes->Insert(note));
  }
  // Note has no field that could receive its key, so the keys are checked by looking rows up: the
  // third note, "n2", is under key 3.
  EXPECT_EQ(Must(notes->Find(3)).Text, "n2");
  EXPECT_TRUE(Is(notes->Find(4).error(), ErrFieldNotFound));
}

}  // namespace
}  // namespace quor
