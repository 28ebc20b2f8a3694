/*
 * Exercises typed tables from opening to reading back, mostly by using one table name with several
 * record types in turn. The Describe specializations give each type its columns; Use creates the
 * table or fits the stored columns to the type, and the tests then compare Changes, the live
 * columns and the rows found. Many tests rely on automatic keys counting up from 1 in insertion
 * order. A handle belongs to the database it was opened on, so after Reopen a table is opened
 * again before it is used. EngineOf reaches the engine beneath a handle for what the typed
 * interface does not show, such as index records and dirty pages.
 */
#include "quor/table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/testing/test_db.h"
#include "quor/testing/records.h"
#include "quor/testing/typed_db.h"
#include "quor/typed/engine_access.h"

namespace quor {
namespace {

using typed::CoreFieldsOf;
using typed::EngineOf;
using typed::GetIndexType;

using quor::testing::Must;
using quor::testing::Record;
using Names = std::vector<std::string>;

// Versions of one user record type, as an application changes it over time.
struct UserV1 {
  BaseModel Base{};
  std::string Name;  // 32byte
  int64_t Age = 0;   // 8byte
};
struct UserV2 {  // Age gone, Email new
  BaseModel Base{};
  std::string Name;
  std::string Email;  // 64byte
};
struct UserWideName {  // Name widened to 64 bytes
  BaseModel Base{};
  std::string Name;
  int64_t Age = 0;
};
struct UserAge32 {  // Age narrowed to a 4-byte int32
  BaseModel Base{};
  std::string Name;
  int32_t Age = 0;
};

struct Reading {  // a time series
  TimeSeriesModel Time{};
  double Value = 0;
};

struct Note {  // no model: the key is the implicit column "_id"
  std::string Text;
  int32_t Stars = 0;
};

// Carries both key columns, "_id" and "_ts". OnlyX is later used on the same table to see what
// happens to a key column its own model does not have.
struct BothKeys {
  BaseModel Base{};
  TimeSeriesModel Time{};
  int32_t X = 0;
};
struct OnlyX {
  int32_t X = 0;
};

struct WithUint {
  BaseModel Base{};
  uint64_t Count = 0;  // declared with the kind Uint, which has no column type
};

}  // namespace

template <>
struct Describe<UserV1> {
  static RecordDescription Get() {
    return DescribeRecord<UserV1>("UserV1", Embed(&UserV1::Base),
                                  Field("Name", &UserV1::Name, "32byte"),
                                  Field("Age", &UserV1::Age, "8byte"));
  }
};
template <>
struct Describe<UserV2> {
  static RecordDescription Get() {
    return DescribeRecord<UserV2>("UserV2", Embed(&UserV2::Base),
                                  Field("Name", &UserV2::Name, "32byte"),
                                  Field("Email", &UserV2::Email, "64byte"));
  }
};
template <>
struct Describe<UserWideName> {
  static RecordDescription Get() {
    return DescribeRecord<UserWideName>("UserWideName", Embed(&UserWideName::Base),
                                        Field("Name", &UserWideName::Name, "64byte"),
                                        Field("Age", &UserWideName::Age, "8byte"));
  }
};
// Age is given no width, so it follows from the int32_t member and differs from the 8 bytes that
// UserV1 stores.
template <>
struct Describe<UserAge32> {
  static RecordDescription Get() {
    return DescribeRecord<UserAge32>("UserAge32", Embed(&UserAge32::Base),
                                     Field("Name", &UserAge32::Name, "32byte"),
                                     Field("Age", &UserAge32::Age));
  }
};
template <>
struct Describe<Reading> {
  static RecordDescription Get() {
    return DescribeRecord<Reading>("Reading", Embed(&Reading::Time),
                                   Field("Value", &Reading::Value));
  }
};
template <>
struct Describe<Note> {
  static RecordDescription Get() {
    return DescribeRecord<Note>("Note", Field("Text", &Note::Text, "32byte"),
                                Field("Stars", &Note::Stars));
  }
};
template <>
struct Describe<BothKeys> {
  static RecordDescription Get() {
    return DescribeRecord<BothKeys>("BothKeys", Embed(&BothKeys::Base), Embed(&BothKeys::Time),
                                    Field("X", &BothKeys::X));
  }
};
template <>
struct Describe<OnlyX> {
  static RecordDescription Get() { return DescribeRecord<OnlyX>("OnlyX", Field("X", &OnlyX::X)); }
};
// The kind is named explicitly. Parsing the model fails on it, so no table of this type can be
// opened.
template <>
struct Describe<WithUint> {
  static RecordDescription Get() {
    return DescribeRecord<WithUint>("WithUint", Embed(&WithUint::Base),
                                    FieldOfKind<NativeKind::Uint>("Count", &WithUint::Count));
  }
};

namespace {

// The driver's record named `name`, its other fields zero.
Record Named(const char* name, uint64_t id = 0) {
  Record record;
  record.Base.ID = id;
  record.Name = name;
  return record;
}

class TypedTableTest : public quor::testing::TypedDbTest {
 protected:
  // The names of a table's columns, dropped ones included, with their types.
  static std::vector<std::pair<std::string, int>> Columns(const core::Table& table) {
    // Unlike SchemaColumns, the codec's list keeps dropped columns, so a position in it is not
    // always a position among the live columns.
    std::vector<std::pair<std::string, int>> columns;
    for (const core::FieldInfo& f : table.Codec().Columns()) {
      columns.emplace_back(core::BytesToString(f.FieldName), f.FieldType);
    }
    return columns;
  }
  // A table "users" of UserV1 holding ann (30) and bob (41), reopened.
  void MakeUsersV1() {
    auto users = Use<UserV1>("users");
    ASSERT_TRUE(users);
    // With keys left at 0, ann gets key 1 and bob key 2. The tests that call this look them up by
    // those numbers and expect their own first insert under key 3.
    for (auto [name, age] : {std::pair{"ann", 30}, std::pair{"bob", 41}}) {
      UserV1 user{.Name = name, .Age = age};
      ASSERT_QUOR_OK(users->Insert(user));
    }
    ASSERT_TRUE(Reopen());
  }
  // Gives the names alone, so that a test can compare which columns were refused in one step and
  // look at the reasons separately.
  static Names RefusedColumns(const SchemaChanges& changes) {
    Names names;
    for (const SchemaRefusal& r : changes.Refused) names.push_back(r.Column);
    return names;
  }
};

// The inner block ends the handle and the reference into its index list before Reopen replaces the
// database they point into.
TEST_F(TypedTableTest, FirstUseCreatesTableAndKeyIndexLaterUseCreatesNothing) {
  {
    auto table = Use<Record>("test");
    ASSERT_TRUE(table);
    using Cols = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(Columns(EngineOf(*table)),
              (Cols{{"_id", 4}, {"Name", 6}, {"Age", 4}, {"Score", 4}, {"Dept", 5}}));
    const auto& indexes = EngineOf(*table).Indexes().metas();
    ASSERT_EQ(indexes.size(), 1u);
    EXPECT_EQ(indexes[0].Name(), "pk_test");
    EXPECT_EQ(indexes[0].IndexType, core::IndexTypePrimary);
    EXPECT_EQ(indexes[0].FieldCnt, 1);
    // The index covers one column, and that is column 0: the key column comes first in the table.
    EXPECT_EQ(indexes[0].FieldIDs[0], 0);
    EXPECT_EQ(table->PkIndexName(), "pk_test");
    EXPECT_TRUE(table->Changes().Empty());
  }
  ASSERT_TRUE(Reopen());
  // Counted after the reopen and before the second Use, so any page that Use wrote would show as a
  // difference.
  const int dirty_before = EngineOf(db()).DebugDirtyCount();
  auto again = Use<Record>("test");
  ASSERT_TRUE(again);
  EXPECT_EQ(EngineOf(db()).DebugDirtyCount(), dirty_before);  // not a page written
  EXPECT_EQ(EngineOf(*again).Indexes().metas().size(), 1u);
  EXPECT_TRUE(again->Changes().Empty());
  EXPECT_EQ(again->SchemaColumns(), (Names{"_id", "Name", "Age", "Score", "Dept"}));
}

TEST_F(TypedTableTest, ATableFoundWithoutItsKeyIndexGetsIt) {
  // What a crash leaves when a commit fell between creating a table and its index.
  const ModelInfo model = quor::testing::ParsedModel<Record>();
  // Creates the table through the engine, which makes no key index. The table holds no rows, so
  // Use may add the index; with rows in it, the missing index would count as damage.
  ASSERT_QUOR_OK(EngineOf(db()).CreateTable("test", CoreFieldsOf(model)));
  ASSERT_TRUE(Reopen());
  auto table = Use<Record>("test");
  ASSERT_TRUE(table);
  const auto& indexes = EngineOf(*table).Indexes().metas();
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_EQ(indexes[0].Name(), "pk_test");
  // Inserting and then finding by key shows that the added index is really in use and not just
  // listed.
  Record ann = Named("ann");
  ASSERT_QUOR_OK(table->Insert(ann));
  EXPECT_EQ(Must(table->Find(1)).Name, "ann");
}

TEST_F(TypedTableTest, TimeSeriesGetsTimeIndexOverItsKey) {
  auto readings = Use<Reading>("readings");
  ASSERT_TRUE(readings);
  EXPECT_EQ(readings->SchemaColumns(), (Names{"_ts", "Value"}));
  const auto& indexes = EngineOf(*readings).Indexes().metas();
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_EQ(indexes[0].Name(), "pk_readings");
  EXPECT_EQ(indexes[0].IndexType, core::IndexTypeTime);
  EXPECT_EQ(indexes[0].FieldIDs[0], 0);
  // The kind derived from the model must agree with the one stored in the index record.
  EXPECT_EQ(GetIndexType(readings->Model()), core::IndexTypeTime);
}

TEST_F(TypedTableTest, TableNamesMustLeaveRoomForTheKeyIndexName) {
  const std::string longest(MaxTableNameSize, 'n');  // "pk_" + 21 bytes = 24
  auto fits = Use<Record>(longest);
  ASSERT_TRUE(fits);
  Record rec = Named("x");
  ASSERT_QUOR_OK(fits->Insert(rec));
  EXPECT_EQ(Must(fits->Find(1)).Name, "x");

  // The first name is one byte too long: "pk_" + 22 bytes = 25. The second would fill the 24 bytes
  // by itself, so it is refused only because the prefix is counted, which gives 27.
  for (const std::string& name : {longest + "n", std::string(24, 'n')}) {
    Result<Table<Record>> refused = UseTable<Record>(db(), name);
    ASSERT_FALSE(refused.ok()) << name;
    // A result of 0 from this rfind means that the message starts with the prefix.
    EXPECT_EQ(refused.error().Message().rfind("quor: use table", 0), 0u)
        << refused.error().Message();
    // The name must be checked before anything is created, or a refused Use would leave a table
    // without its key index.
    EXPECT_EQ(EngineOf(db()).FindTable(name), nullptr) << "nothing created for " << name;
  }
  Result<Table<Record>> too_long = UseTable<Record>(db(), longest + "n");
  ASSERT_FALSE(too_long.ok());
  EXPECT_TRUE(Is(too_long.error(), core::ErrTableNameTooLong));
}

TEST_F(TypedTableTest, ReopenAddsNewFieldsAndDropsGoneOnes) {
  MakeUsersV1();
  {
    auto v2 = Use<UserV2>("users");
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->Changes().Added, Names{"Email"});
    EXPECT_EQ(v2->Changes().Dropped, Names{"Age"});
    EXPECT_TRUE(v2->Changes().Refused.empty());
    EXPECT_EQ(v2->SchemaColumns(), (Names{"_id", "Name", "Email"}));
    Result<UserV2> ann = v2->Find(1);
    ASSERT_QUOR_OK(ann);
    EXPECT_EQ(ann->Name, "ann");
    // ann's row was written before Email existed. A column added later reads as the zero value in
    // older rows, which are still readable.
    EXPECT_EQ(ann->Email, "");
    // cy's row is written while Age is dropped, so it holds no age. The step back to UserV1 below
    // depends on this.
    UserV2 cy{.Name = "cy", .Email = "cy@example.org"};
    ASSERT_QUOR_OK(v2->Insert(cy));
    EXPECT_EQ(Must(v2->Find(3)).Email, "cy@example.org");
  }
  ASSERT_TRUE(Reopen());
  // Back to the first version: Age is revived with its old rows' values.
  auto v1 = Use<UserV1>("users");
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->Changes().Added, Names{"Age"});
  EXPECT_EQ(v1->Changes().Dropped, Names{"Email"});
  // Dropping a column leaves the values in the rows already written, so bob has his 41 again once
  // Age is live. cy never had one and reads 0.
  EXPECT_EQ(Must(v1->Find(2)).Age, 41);
  EXPECT_EQ(Must(v1->Find(3)).Age, 0);
  EXPECT_EQ(Must(v1->Find(3)).Name, "cy");
}

TEST_F(TypedTableTest, KeyColumnsAreNeverDropped) {
  ASSERT_TRUE(Use<BothKeys>("both"));
  ASSERT_TRUE(Reopen());
  // OnlyX has no model, so its key is the implicit "_id" and nothing in it matches "_ts". That
  // column still stays live, and is not reported as dropped or refused.
  auto only_x = Use<OnlyX>("both");
  ASSERT_TRUE(only_x);
  EXPECT_TRUE(only_x->Changes().Empty());
  // "_ts" comes before "_id" although BothKeys embeds Base first, so the order of the key columns
  // does not follow the order of the description.
  EXPECT_EQ(only_x->SchemaColumns(), (Names{"_ts", "_id", "X"}));
}

TEST_F(TypedTableTest, WiderFieldIsReportedAndTheStoredWidthKept) {
  MakeUsersV1();
  auto wide = Use<UserWideName>("users");
  ASSERT_TRUE(wide);
  EXPECT_TRUE(wide->Changes().Added.empty());
  EXPECT_TRUE(wide->Changes().Dropped.empty());
  // A width that differs is a refusal for that column alone: Use succeeds and the table can be
  // read and written with the stored width.
  ASSERT_EQ(RefusedColumns(wide->Changes()), Names{"Name"});
  EXPECT_NE(wide->Changes().Refused[0].Reason.Message().find("keeps its stored type 6"),
            std::string::npos)
      << wide->Changes().Refused[0].Reason.Message();
  // Column 1 is Name, right after the key column. It still has its 32-byte type in the engine.
  EXPECT_EQ(EngineOf(*wide).Codec().Columns()[1].FieldType, core::FieldType_32byte);

  // The stored 32 bytes decide what fits, not the record's 64.
  const std::string forty(40, 'w');
  UserWideName long_name{.Name = forty, .Age = 7};
  Status refused = wide->Insert(long_name);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), ErrValueDoesNotFit)) << refused.error().Message();
  EXPECT_NE(refused.error().Message().find("40 bytes is longer than its 32-byte column"),
            std::string::npos)
      << refused.error().Message();
  // Exactly 32 bytes is the longest name that fits. The row gets key 3, since the refused insert
  // before it stored nothing and the largest key was still 2.
  UserWideName full_name{.Name = forty.substr(0, 32), .Age = 7};
  ASSERT_QUOR_OK(wide->Insert(full_name));
  EXPECT_EQ(Must(wide->Find(3)).Name, forty.substr(0, 32));
  EXPECT_EQ(Must(wide->Find(1)).Name, "ann");
}

TEST_F(TypedTableTest, NarrowerFieldIsConvertedToTheStoredType) {
  MakeUsersV1();
  auto narrow = Use<UserAge32>("users");
  ASSERT_TRUE(narrow);
  EXPECT_EQ(RefusedColumns(narrow->Changes()), Names{"Age"});
  // A negative value shows that the sign survives both conversions, from int32 to the 8-byte
  // column on insert and back on Find.
  UserAge32 young{.Name = "cy", .Age = -7};
  Status inserted = narrow->Insert(young);
  ASSERT_QUOR_OK(inserted);
  EXPECT_EQ(Must(narrow->Find(3)).Age, -7);
  EXPECT_EQ(Must(narrow->Find(2)).Age, 41);
  // The value in a query is matched against the stored 8-byte column as well, so the narrower
  // record type finds bob's old row.
  Result<std::vector<UserAge32>> aged = narrow->Query().Where("Age", "=", 41).All();
  ASSERT_QUOR_OK(aged);
  ASSERT_EQ(aged->size(), 1u);
  EXPECT_EQ((*aged)[0].Name, "bob");
}

TEST_F(TypedTableTest, RevivingWithAnotherWidthIsRefusedAndChangesNothing) {
  MakeUsersV1();
  // This step is what makes Age a dropped column. Without it the next type would meet a live Age
  // and the case would be the one in the test above.
  ASSERT_TRUE(Use<UserV2>("users"));  // drops Age (8 bytes)
  ASSERT_TRUE(Reopen());
  auto narrow = Use<UserAge32>("users");  // Age back, 4 bytes
  ASSERT_TRUE(narrow);
  EXPECT_TRUE(narrow->Changes().Added.empty());
  EXPECT_EQ(narrow->Changes().Dropped, Names{"Email"});
  // Reviving would bring back old rows whose ages take 8 bytes, which a 4-byte column could not
  // read. The column therefore stays dropped, while the rest of the sync, here dropping Email,
  // still goes through.
  ASSERT_EQ(RefusedColumns(narrow->Changes()), Names{"Age"});
  EXPECT_TRUE(Is(narrow->Changes().Refused[0].Reason, core::ErrFieldWidthChanged));
  EXPECT_EQ(narrow->SchemaColumns(), (Names{"_id", "Name"}));

  UserAge32 cy{.Name = "cy", .Age = 5};
  ASSERT_QUOR_OK(narrow->Insert(cy));
  Result<UserAge32> ann = narrow->Find(1);
  ASSERT_QUOR_OK(ann);
  EXPECT_EQ(ann->Name, "ann");
  // ann's row still holds 30 in its bytes, but a record field without a live column is left at
  // zero.
  EXPECT_EQ(ann->Age, 0);  // the column stays dropped
  EXPECT_EQ(Must(narrow->Find(3)).Name, "cy");
}

TEST_F(TypedTableTest, ZeroKeysBecomeRowNumbersWrittenBackIntoTheRecords) {
  auto table = Use<Record>("test");
  ASSERT_TRUE(table);
  std::vector<Record> records = {Named("a"), Named("b"), Named("c")};
  // The loop takes references because Insert writes the new key into the record it is given; with
  // copies, records would keep their zero keys and the checks below would fail.
  for (Record& r : records) ASSERT_QUOR_OK(table->Insert(r));
  for (uint64_t key = 1; key <= 3; ++key) {
    EXPECT_EQ(records[key - 1].Base.ID, key);
    Result<Record> found = table->Find(key);
    ASSERT_QUOR_OK(found);
    EXPECT_EQ(found->Name, records[key - 1].Name);
    EXPECT_EQ(found->Base.ID, key);
  }
  EXPECT_EQ(Must(table->Count()), 3);
}

TEST_F(TypedTableTest, NewTableCountsZeroAndMissesEveryKey) {
  auto table = Use<Record>("test");
  ASSERT_TRUE(table);
  EXPECT_EQ(Must(table->Count()), 0);
  Result<Record> missing = table->Find(1);
  ASSERT_FALSE(missing.ok());
  // A miss is reported as an error with the engine's own text, without a "quor:" prefix, and never
  // as an empty record.
  EXPECT_EQ(missing.error().Message(), "字段未找到");
  EXPECT_TRUE(Is(missing.error(), core::ErrFieldNotFound));
}

TEST_F(TypedTableTest, GivenKeyIsKeptAndADuplicateRefused) {
  auto table = Use<Record>("test");
  ASSERT_TRUE(table);
  Record first = Named("seven", 7);
  ASSERT_QUOR_OK(table->Insert(first));
  EXPECT_EQ(Must(table->Find(7)).Name, "seven");
  Record again = Named("other", 7);
  Status dup = table->Insert(again);
  ASSERT_FALSE(dup.ok());
  // Insert puts its prefix before the engine's text. Is still recognizes the cause beneath it, so
  // callers can test for the kind of error instead of comparing messages.
  EXPECT_EQ(dup.error().Message(), "quor: insert: 主键重复");
  EXPECT_TRUE(Is(dup.error(), core::ErrDuplicateKey));
  EXPECT_EQ(Must(table->Count()), 1);
}

TEST_F(TypedTableTest, RecordWithoutModelGetsKeysInTheImplicitColumn) {
  auto notes = Use<Note>("notes");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->SchemaColumns(), (Names{"_id", "Text", "Stars"}));
  for (auto [text, stars] : {std::pair{"first", 3}, std::pair{"second", 5}}) {
    Note note{.Text = text, .Stars = stars};
    ASSERT_QUOR_OK(notes->Insert(note));
  }
  Result<Note> second = notes->Find(2);
  ASSERT_QUOR_OK(second);
  EXPECT_EQ(second->Text, "second");
  EXPECT_EQ(second->Stars, 5);
  EXPECT_EQ(Must(notes->Find(1)).Text, "first");
  EXPECT_EQ(Must(notes->Count()), 2);
  // "_id" can be used in a query although Note has no such field, because the implicit key is a
  // real column of the table.
  Result<std::vector<Note>> by_key = notes->Query().Where("_id", "=", 1).All();
  ASSERT_QUOR_OK(by_key);
  ASSERT_EQ(by_key->size(), 1u);
  EXPECT_EQ((*by_key)[0].Text, "first");
}

// Two threads insert 100 notes each while a third opens the same table 20 times. Choosing the next
// key and storing the row must be one step under the lock, or two inserts could pick the same key
// and one would be refused.
TEST_F(TypedTableTest, InsertsFromSeveralThreadsGetDistinctKeysWhileTheTableIsUsedAgain) {
  auto notes = Use<Note>("notes");
  ASSERT_TRUE(notes);
  constexpr int kPerThread = 100;
  auto insert = [&](char prefix) {
    for (int i = 0; i < kPerThread; ++i) {
      Note note{.Text = prefix + std::to_string(i), .Stars = i};
      EXPECT_QUOR_OK(notes->Insert(note));
    }
  };
  std::thread a(insert, 'a');
  std::thread b(insert, 'b');
  std::thread user([&] {
    for (int i = 0; i < 20; ++i) EXPECT_QUOR_OK(UseTable<Note>(db(), "notes"));
  });
  // The threads use notes and db() by reference, so all three must have ended before the table is
  // checked and before the test returns.
  a.join();
  b.join();
  user.join();

  std::set<std::string> texts;
  // With 200 inserts and no gaps, the keys must be exactly 1 to 200. The prefixes make the texts
  // distinct, "a0" to "b99", so a set of 200 texts proves that no row was lost or stored twice.
  for (int key = 1; key <= 2 * kPerThread; ++key) {
    // The key column of each row holds the key it is stored under.
    Result<std::vector<Note>> rows = notes->Query().Where("_id", "=", key).All();
    ASSERT_QUOR_OK(rows);
    ASSERT_EQ(rows->size(), 1u) << "key " << key;
    texts.insert((*rows)[0].Text);
  }
  EXPECT_EQ(texts.size(), 2u * kPerThread) << "every insert is stored once";
  EXPECT_EQ(Must(notes->Count()), 2 * kPerThread);
}

TEST(TypedTableFileTest, DriverRecordRoundTripsThroughAFile) {
  // Declared before the databases so that it is destroyed after them, when the file is no longer
  // open.
  core::testing::ScratchDir dir;
  const std::string path = dir.Path("alice.db");
  Record alice_in = Named("alice");
  alice_in.Age = 30;
  alice_in.Score = -5;
  alice_in.Dept = "eng";
  {
    Result<DB> db = DB::Open(path);
    ASSERT_QUOR_OK(db);
    Result<Table<Record>> table = UseTable<Record>(*db, "test");
    ASSERT_QUOR_OK(table);
    // A copy is inserted because Insert writes the key into its argument; alice_in remains the
    // untouched record that the reopened file is compared with.
    Record alice = alice_in;
    ASSERT_QUOR_OK(table->Insert(alice));
    EXPECT_EQ(alice.Base.ID, 1u);
    // The commit comes before the close, and the first database is gone at the end of this block,
    // so what is found below can have come from the file alone.
    ASSERT_QUOR_OK(db->Commit());
    ASSERT_QUOR_OK(db->Close());
  }
  Result<DB> db = DB::Open(path);
  ASSERT_QUOR_OK(db);
  Result<Table<Record>> table = UseTable<Record>(*db, "test");
  ASSERT_QUOR_OK(table);
  Result<Record> alice = table->Find(1);
  ASSERT_QUOR_OK(alice);
  EXPECT_EQ(alice->Base.ID, 1u);
  EXPECT_EQ(alice->Name, alice_in.Name);
  EXPECT_EQ(alice->Age, alice_in.Age);
  EXPECT_EQ(alice->Score, -5);
  EXPECT_EQ(alice->Dept, alice_in.Dept);
  EXPECT_QUOR_OK(db->Close());
}

TEST_F(TypedTableTest, ErrorsNameTheFailingStep) {
  // The model is parsed before the table name is looked at, so the message names the field and not
  // the table.
  Result<Table<WithUint>> bad_model = UseTable<WithUint>(db(), "t");
  ASSERT_FALSE(bad_model.ok());
  EXPECT_EQ(bad_model.error().Message(), "quor: parse model: field Count: unsupported type: uint");

  auto table = Use<Record>("test");
  ASSERT_TRUE(table);
  // Closing leaves the DB object alive, so the handle may still be called; each call must then
  // return an error. Use and Insert add the step that failed to the engine's text.
  ASSERT_QUOR_OK(db().Close());

  Result<Table<Record>> closed_use = UseTable<Record>(db(), "other");
  ASSERT_FALSE(closed_use.ok());
  EXPECT_EQ(closed_use.error().Message(), "quor: use table other: database is closed");
  Record rec = Named("late");
  Status insert = table->Insert(rec);
  ASSERT_FALSE(insert.ok());
  EXPECT_EQ(insert.error().Message(), "quor: insert: database is closed");
  // Find and Count hand the engine's errors back as they are.
  Result<Record> find = table->Find(1);
  Result<int64_t> count = table->Count();
  ASSERT_FALSE(find.ok());
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(find.error().Message(), "database is closed");
  EXPECT_EQ(count.error().Message(), "database is closed");
  db_.reset();
}

}  // namespace
}  // namespace quor
