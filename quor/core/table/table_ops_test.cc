/*
 * Runs single-row inserts and searches against a table on in-memory pages and checks both the
 * result and what a failure leaves behind. The fixture counts write callbacks, page saves and
 * pages taken, and the refusal helpers compare these before and after an insert. Reopening the
 * same pages through a second table set shows what was really stored. Two further setups put a
 * gate in front of the operations and a store that refuses saves beneath the table. The primary
 * index is added test by test, because some cases need a table without one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/catalog/testing/table_records.h"
#include "quor/core/page/testing/faulty_stores.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/table/table.h"
#include "quor/core/table/table_set.h"

namespace quor::core {
namespace {

using testing::Col;
using util::Bytes;

const Bytes kId = util::ToBytes("id");
const Bytes kName = util::ToBytes("name");

// Builds the two columns by name; rows for a table with an added column use it too and leave that
// column out.
Row IdName(uint64_t id, std::string_view name) {
  return {FieldValue{kId, TaggedValue(id)}, FieldValue{kName, TaggedValue(util::ToBytes(name))}};
}

// A table (id int64, name 32 bytes) in a table set on in-memory pages.
class TableOpsTest : public ::testing::Test {
 public:
  TableOpsTest() : tables_(pages_) {
    first_ = pages_.NewPage();
    EXPECT_QUOR_OK(tables_.InitHeader(first_));
    EXPECT_QUOR_OK(tables_.Init(first_));
    table_ =
        tables_.Create("t", {Col(FieldType_8byte, "id"), Col(FieldType_32byte, "name")}).value();
    // The count belongs to table_ alone; inserts through a reloaded table do not raise writes_.
    table_->SetOnWrite([this] { ++writes_; });
  }
  void AddPrimary() {
    const uint8_t fields[] = {0};
    ASSERT_QUOR_OK(table_->CreateIndex("pk_t", IndexTypePrimary, fields));
  }
  // An insert fails with `why` and changes nothing: no count, no callback, no page
  // written or taken.
  void ExpectInsertRefused(const Error& why) {
    const uint64_t rows = table_->TotalRows();
    // Uses an id one above the row count, which is new in the tests that call this, so that the
    // refusal does not come from a repeated key.
    ExpectRefused(why, [&] { return Insert(rows + 1, "lost"); });
  }
  // The same for any insert.
  void ExpectRefused(const Error& why, const std::function<Result<uint64_t>()>& insert) {
    // All four values are read before the insert runs, which is why it is passed as a function and
    // not as a result.
    const uint64_t rows = table_->TotalRows();
    const int writes = writes_;
    const int saves = pages_.saves();
    const uint32_t next_free = pages_.NextFree();
    Result<uint64_t> key = insert();
    ASSERT_FALSE(key.ok());
    EXPECT_TRUE(Is(key.error(), why)) << key.error().Message();
    EXPECT_EQ(table_->TotalRows(), rows);
    EXPECT_EQ(writes_, writes);
    EXPECT_EQ(pages_.saves(), saves) << "no page is written";
    EXPECT_EQ(pages_.NextFree(), next_free) << "no page is taken";
  }
  Result<uint64_t> Insert(uint64_t id, std::string_view name) {
    return table_->InsertRow(IdName(id, name));
  }
  // The name stored for `id`, read through the primary index.
  Result<std::string> NameOf(Table& t, uint64_t id) {
    // The table is a parameter so that the same lookup works on a reloaded one. The key must be 8
    // big-endian bytes.
    Result<Row> row = t.SearchByIndex("pk_t", util::EncodeBE64(id));
    if (!row.ok()) return row.error();
    for (const FieldValue& v : *row) {
      if (v.FieldName == kName) return BytesToString(std::get<Bytes>(v.Value));
    }
    return Error::New("row without name");
  }
  Table& Reloaded() {
    // Replaces the previous reloaded set, so a reference from an earlier call is dangling after
    // the next one.
    reloaded_ = std::make_unique<TableSet>(pages_);
    EXPECT_QUOR_OK(reloaded_->Init(first_));
    return *reloaded_->Find("t");
  }

  testing::MemPages pages_;
  TableSet tables_;
  uint32_t first_ = 0;
  Table* table_ = nullptr;
  int writes_ = 0;
  std::unique_ptr<TableSet> reloaded_;
};

TEST_F(TableOpsTest, KeysCountFromOneAndContinueAfterAReload) {
  AddPrimary();
  EXPECT_EQ(table_->TotalRows(), 0u);
  for (uint64_t k = 1; k <= 3; ++k) {
    // Ids 10, 20 and 30 differ from the row numbers 1, 2 and 3, so returning the id by mistake
    // would be noticed.
    Result<uint64_t> key = Insert(10 * k, "row");
    ASSERT_QUOR_OK(key);
    EXPECT_EQ(*key, k);
  }
  EXPECT_EQ(table_->TotalRows(), 3u);
  EXPECT_EQ(writes_, 3);

  Table& again = Reloaded();
  EXPECT_EQ(again.TotalRows(), 3u);
  EXPECT_EQ(again.Indexes().metas().size(), 1u);
  Result<uint64_t> key = again.InsertRow(IdName(40, "four"));
  ASSERT_QUOR_OK(key);
  // The count of 3 was read back from the pages, so numbering goes on at 4 instead of starting
  // over.
  EXPECT_EQ(*key, 4u);
  EXPECT_EQ(NameOf(again, 40).value(), "four");
  EXPECT_EQ(NameOf(again, 20).value(), "row");
}

TEST_F(TableOpsTest, FailedInsertUsesNoNumberAndCallsNoCallback) {
  AddPrimary();
  ASSERT_QUOR_OK(Insert(7, "first"));
  Result<uint64_t> dup = Insert(7, "again");
  ASSERT_FALSE(dup.ok());
  EXPECT_TRUE(Is(dup.error(), ErrDuplicateKey)) << dup.error().Message();
  EXPECT_EQ(table_->TotalRows(), 1u);
  EXPECT_EQ(writes_, 1);
  // The refused duplicate did not use up number 2.
  EXPECT_EQ(Insert(8, "second").value(), 2u);
  EXPECT_EQ(Reloaded().TotalRows(), 2u);
}

TEST_F(TableOpsTest, InsertWithoutARowStoringIndexFails) {
  // An index of this kind holds keys but no rows, so the table still has nowhere to store one.
  const uint8_t name_field[] = {1};
  ASSERT_QUOR_OK(table_->CreateIndex("by_name", IndexTypeBTree, name_field));
  ExpectInsertRefused(ErrNoPrimaryIndex);
}

TEST_F(TableOpsTest, InsertAfterDroppingTheKeyColumnFailsAndStoresNothing) {
  AddPrimary();
  ASSERT_QUOR_OK(Insert(1, "kept"));
  // New rows no longer carry the key column, while the row already stored keeps its old schema
  // version and can still be read by its key.
  ASSERT_QUOR_OK(table_->DropField("id"));
  ExpectInsertRefused(ErrRowKeyMissing);
  EXPECT_EQ(Reloaded().TotalRows(), 1u);
  EXPECT_EQ(NameOf(*table_, 1).value(), "kept");
}

TEST_F(TableOpsTest, InsertStoredRowTakesRowBytesOfTheActiveVersionOnly) {
  AddPrimary();
  const Bytes first = table_->Codec().serializeRow(IdName(5, "five")).value();
  ASSERT_EQ(table_->InsertStoredRow(first).value(), 1u);
  EXPECT_EQ(NameOf(*table_, 5).value(), "five");
  Result<Bytes> stored = table_->SearchStoredRow("pk_t", util::EncodeBE64(5));
  ASSERT_QUOR_OK(stored);
  // The first 8 bytes are the key put in front of the row; the rest must equal the input byte for
  // byte.
  EXPECT_EQ(Bytes(stored->begin() + 8, stored->end()), first) << "stored as given";

  // Makes a new schema version active. The bytes in first stay well formed but now belong to an
  // older version.
  ASSERT_QUOR_OK(table_->AddField(Col(FieldType_1byte, "extra")));
  const Bytes active = table_->Codec().serializeRow(IdName(6, "six")).value();
  Bytes longer = active;
  longer.push_back(0);
  Bytes unknown = active;
  // A row starts with its schema version, and this table has only reached its second one.
  unknown[0] = 200;
  struct Case {
    const char* what;
    Bytes row;
  };
  const Case cases[] = {
      {"empty", {}},
      {"a byte too many", longer},
      {"a byte short", Bytes(active.begin(), active.end() - 1)},
      {"a version the table lacks", unknown},
      {"an older version", first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefused(ErrCorrupt, [&] { return table_->InsertStoredRow(c.row); });
  }
  // Number 2 shows that none of the five refused rows was counted.
  EXPECT_EQ(table_->InsertStoredRow(active).value(), 2u);
  EXPECT_EQ(NameOf(*table_, 6).value(), "six");
}

TEST_F(TableOpsTest, SearchReportsEveryMissAsFieldNotFound) {
  AddPrimary();
  ASSERT_QUOR_OK(Insert(5, "five"));
  ASSERT_QUOR_OK(Insert(9, "nine"));
  EXPECT_EQ(NameOf(*table_, 9).value(), "nine");
  struct Case {
    const char* what;
    std::string index;
    Bytes key;
  } cases[] = {
      {"unknown index", "pk_other", util::EncodeBE64(5)},
      {"key between stored keys", "pk_t", util::EncodeBE64(7)},
      {"key past the last", "pk_t", util::EncodeBE64(10)},
      {"short key", "pk_t", Bytes{0, 5}},
  };
  for (const Case& c : cases) {
    Result<Row> row = table_->SearchByIndex(c.index, c.key);
    ASSERT_FALSE(row.ok()) << c.what;
    EXPECT_TRUE(Is(row.error(), ErrFieldNotFound)) << c.what;
  }
}

TEST_F(TableOpsTest, CreateIndexReturnsTheCatalogsErrors) {
  AddPrimary();
  const uint8_t fields[] = {0};
  Result<IndexMeta> again = table_->CreateIndex("pk_t", IndexTypePrimary, fields);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(Is(again.error(), ErrIndexExists));
  // An empty field list is refused by its count, with an error different from that for a wrong key
  // column.
  Result<IndexMeta> none = table_->CreateIndex("empty", IndexTypeBTree, {});
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(Is(none.error(), ErrIndexFieldCount));
}

TEST_F(TableOpsTest, APrimaryIndexMustStartWithTheEightByteFirstColumn) {
  const uint8_t name_field[] = {1};  // 32 bytes, second
  Result<IndexMeta> by_name = table_->CreateIndex("pk_name", IndexTypePrimary, name_field);
  ASSERT_FALSE(by_name.ok());
  EXPECT_TRUE(Is(by_name.error(), ErrPrimaryKeyField));
  // The table has two columns, so position 7 lies beyond them; it must be refused without being
  // used to read a column.
  const uint8_t past[] = {7};
  EXPECT_TRUE(
      Is(table_->CreateIndex("pk_past", IndexTypePrimary, past).error(), ErrPrimaryKeyField));
  // Leaves name as the first live column. It is 32 bytes wide, so no primary index is possible any
  // more.
  ASSERT_QUOR_OK(table_->DropField("id"));
  const uint8_t dropped[] = {0};
  EXPECT_TRUE(
      Is(table_->CreateIndex("pk_t", IndexTypePrimary, dropped).error(), ErrPrimaryKeyField))
      << "a dropped column is no longer the first live one";
  EXPECT_QUOR_OK(table_->CreateIndex("by_name", IndexTypeBTree, name_field))
      << "other kinds may take any column";
  EXPECT_TRUE(table_->Indexes().findIndexMetaByName("pk_name") == std::nullopt);
}

// A gate that counts its use and can refuse.
class CountingGate final : public OperationGate {
 public:
  Status EnterOperation() override {
    if (refuse) return Error::New("refused");
    // Counted only when the entry is allowed, so entered and left agree exactly when each admitted
    // operation leaves once.
    ++entered;
    return OkStatus();
  }
  void LeaveOperation() override { ++left; }
  bool refuse = false;
  int entered = 0;
  int left = 0;
};

TEST_F(TableOpsTest, EveryPublicOperationPassesTheGate) {
  AddPrimary();
  CountingGate gate;
  // Set after AddPrimary, so creating that index is not counted.
  table_->SetGate(&gate);
  const uint8_t name_field[] = {1};
  struct Op {
    const char* what;
    // The order matters: the search needs the row from InsertRow, and DropField needs the column
    // from AddField.
    std::function<bool()> run;  // true when the operation succeeded
  } ops[] = {
      {"InsertRow", [&] { return Insert(1, "a").ok(); }},
      {"SearchByIndex", [&] { return table_->SearchByIndex("pk_t", util::EncodeBE64(1)).ok(); }},
      {"CreateIndex",
       [&] { return table_->CreateIndex("by_name", IndexTypeBTree, name_field).ok(); }},
      {"AddField", [&] { return table_->AddField(Col(FieldType_4byte, "age")).ok(); }},
      {"DropField", [&] { return table_->DropField("age").ok(); }},
  };
  for (const Op& op : ops) {
    // Each operation is first refused and then allowed. Had the refused InsertRow stored its row,
    // the second run would fail on a repeated key.
    gate.refuse = true;
    const int saves = pages_.saves();
    EXPECT_FALSE(op.run()) << op.what << " ran past a refusing gate";
    EXPECT_EQ(pages_.saves(), saves) << op.what;
    gate.refuse = false;
    const int entered = gate.entered;
    EXPECT_TRUE(op.run()) << op.what;
    // Exactly one entry each: an operation that calls another public one, as SearchByIndex calls
    // SearchStoredRow, must not enter twice.
    EXPECT_EQ(gate.entered, entered + 1) << op.what;
    EXPECT_EQ(gate.left, gate.entered) << op.what;
  }
  EXPECT_EQ(table_->TotalRows(), 1u);
}

// Saves of the table's directory record that fail reach the caller; the
// table's state stays what the pages can hold.
TEST(TableSavesTest, AFailedSaveOfTheDirectoryRecordReachesTheCaller) {
  testing::MemPages pages;
  const uint32_t directory = pages.NewPage();
  // The table set works through this wrapper, so saves of one chosen page can be made to fail
  // while the others reach the pages beneath.
  testing::RefusingSavesStore handle(pages);
  TableSet tables(handle);
  ASSERT_QUOR_OK(tables.InitHeader(directory));
  ASSERT_QUOR_OK(tables.Init(directory));
  Table* t =
      tables.Create("t", {Col(FieldType_8byte, "id"), Col(FieldType_32byte, "name")}).value();
  const uint8_t key[] = {0};
  ASSERT_QUOR_OK(t->CreateIndex("pk_t", IndexTypePrimary, key));

  // Only the directory page is refused: the row itself can be stored, but the table's record with
  // its row count cannot.
  handle.Refuse(directory);
  Result<uint64_t> stored = t->InsertRow(IdName(1, "a"));
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().Message(),
            "insert into table t: row 1 is stored, but the table's row count could not be "
            "saved: save table record at page " +
                std::to_string(directory) + " offset 20: disk full");
  EXPECT_EQ(t->TotalRows(), 1u) << "the stored row keeps its key";

  Status added = t->AddField(Col(FieldType_4byte, "age"));
  ASSERT_FALSE(added.ok());
  EXPECT_NE(added.error().Message().find("disk full"), std::string::npos)
      << added.error().Message();
  // The column must not be live in memory when its record could not be saved.
  EXPECT_EQ(t->Codec().GetActiveFieldNames(), (std::vector<std::string>{"id", "name"}));

  handle.Allow();
  Result<uint64_t> next = t->InsertRow(IdName(2, "b"));
  ASSERT_QUOR_OK(next);
  // Row 1 kept its number despite the error, so the next insert gets 2.
  EXPECT_EQ(*next, 2u);
}

}  // namespace
}  // namespace quor::core
