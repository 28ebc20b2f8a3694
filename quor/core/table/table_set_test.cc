/*
 * Tests a TableSet over in-memory pages: making tables, finding them by name, and loading them
 * again. The fixture writes and loads an empty directory page, and the tests then change tables
 * through the set or patch page bytes directly. Reload builds a second set over the same pages, so
 * it sees what was saved and none of the first set's memory. Comparing the two shows what reached
 * the pages, and patched pages show which damage ends a load and which tables survive it.
 */
#include "quor/core/table/table_set.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/catalog/testing/table_records.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

using testing::Col;

// A table set on in-memory pages whose first directory page is made as opening a
// new file makes it.
class TableSetTest : public ::testing::Test {
 public:
  // InitHeader has to come first: Init loads a directory page that must already be there. Both are
  // checked with EXPECT, so a failure here is recorded but the test body still runs.
  TableSetTest() : tables_(pages_) {
    first_ = pages_.NewPage();
    EXPECT_QUOR_OK(tables_.InitHeader(first_));
    EXPECT_QUOR_OK(tables_.Init(first_));
  }

  // A refusal is recorded as a test failure and gives nullptr, so callers that go on to use the
  // table assert on the pointer first.
  Table* Create(std::string_view name, std::vector<FieldInfo> fields) {
    Result<Table*> t = tables_.Create(name, fields);
    EXPECT_QUOR_OK(t) << name << ": ";
    return t.ok() ? *t : nullptr;
  }
  // The set loaded again from the pages; `status` gets the load's result, and a
  // failed load is a test failure when it is null.
  std::unique_ptr<TableSet> Reload(Status* status = nullptr) {
    // The fixture's own set stays alive beside this one, and its Table objects keep the state they
    // had when the pages changed.
    auto set = std::make_unique<TableSet>(pages_);
    Status loaded = set->Init(first_);
    if (status != nullptr) {
      *status = loaded;
    } else {
      EXPECT_QUOR_OK(loaded);
    }
    return set;
  }
  static std::vector<std::string> Names(const TableSet& set) {
    std::vector<std::string> names;
    for (const auto& t : set.Tables()) names.push_back(BytesToString(t->Info().Name));
    return names;
  }

  // Declared before tables_, which is built on it and keeps a reference to it; members are
  // destroyed in reverse order, so the pages outlast the set.
  testing::MemPages pages_;
  TableSet tables_;
  uint32_t first_ = 0;
};

TEST_F(TableSetTest, NewTableComesWithItsColumnsAndAnEmptyCatalog) {
  Table* t = Create("users", {Col(FieldType_8byte, "id"), Col(FieldType_32byte, "name")});
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Codec().ActiveVersion(), 1);
  EXPECT_EQ(t->Codec().GetActiveFieldNames(), (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(t->Indexes().PageID(), t->Info().FirstIndexID);
  // The directory page is first_ and the table's two other pages follow it, which leaves first_ +
  // 3 for the index catalog.
  EXPECT_EQ(t->Indexes().PageID(), first_ + 3) << "after the data and heap pages";
  EXPECT_TRUE(t->Indexes().metas().empty());
  EXPECT_FALSE(t->HasOnWrite());
  EXPECT_EQ(t->Gate(), nullptr);
  EXPECT_EQ(tables_.Find("users"), t);
  ASSERT_EQ(tables_.Tables().size(), 1u);
  EXPECT_EQ(tables_.Tables()[0].get(), t);
}

TEST_F(TableSetTest, ReloadGivesTablesInOrderWithColumnsVersionsAndCounters) {
  Table* a = Create("a", {Col(4, "id"), Col(6, "name")});
  Create("b", {Col(1, "flag")});
  ASSERT_NE(a, nullptr);
  ASSERT_QUOR_OK(a->DropField("name"));
  ASSERT_QUOR_OK(a->AddField(Col(3, "age")));
  // Position 0 is `id`. The position matters on reload, where checkCatalog refuses a primary index
  // whose first column is not StoredRowKeySize bytes wide.
  const uint8_t id[] = {0};
  ASSERT_QUOR_OK(a->CreateIndex("pk_a", IndexTypePrimary, id));

  auto again = Reload();
  ASSERT_EQ(Names(*again), (std::vector<std::string>{"a", "b"}));
  const Table& ra = *again->Tables()[0];
  // Creation gives version 1, DropField version 2 and AddField version 3; the earlier versions are
  // kept, hence three entries.
  EXPECT_EQ(ra.Codec().ActiveVersion(), 3);
  EXPECT_EQ(ra.Codec().Versions().size(), 3u);
  EXPECT_EQ(ra.Codec().GetActiveFieldNames(), (std::vector<std::string>{"id", "age"}));
  // FieldCount still includes the dropped `name`: id, name and age make 3, of which 2 are active.
  EXPECT_EQ(ra.Info().FieldCount, 3);
  EXPECT_EQ(ra.Info().ActiveFieldCount, 2);
  EXPECT_EQ(ra.Indexes().PageID(), a->Info().FirstIndexID);
  ASSERT_EQ(ra.Indexes().metas().size(), 1u) << "the catalog is loaded with the table";
  EXPECT_EQ(ra.Indexes().metas()[0].Name(), "pk_a");
}

TEST_F(TableSetTest, NamesUpToTwentyFourBytesAreFound) {
  // 24 bytes fill the stored name completely and leave no zero byte to end it. One byte fewer or
  // more must not match, since Find compares whole names, not prefixes.
  const std::string full(24, 'n');
  Table* t = Create(full, {Col(4, "id")});
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(tables_.Find(full), t);
  EXPECT_NE(Reload()->Find(full), nullptr);
  EXPECT_EQ(tables_.Find(full.substr(0, 23)), nullptr);
  EXPECT_EQ(tables_.Find(full + "n"), nullptr);
  Table* empty = Create("", {Col(4, "id")});
  EXPECT_EQ(tables_.Find(""), empty);
}

TEST_F(TableSetTest, FindReturnsTheFirstLiveMatch) {
  // Setting the high bit of the flag byte marks the record as dropped. The page is changed beneath
  // tables_, which still holds the table as live, so the test goes on with reloaded sets.
  ASSERT_NE(Create("t", {Col(4, "id")}), nullptr);
  // The first record of a new directory.
  pages_.Page(first_)[TableRecordStart + TableInfo::FlagOffset] = 0x80;
  // A dropped table is not loaded; its name is free again.
  auto reloaded = Reload();
  EXPECT_EQ(reloaded->Find("t"), nullptr);
  // The column is named `x` instead of `id` so that the lookup below can tell the new table from
  // the dropped one.
  Result<Table*> live = reloaded->Create("t", {Col(1, "x")});
  ASSERT_QUOR_OK(live);
  auto again = Reload();
  Table* found = again->Find("t");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Codec().Columns()[0].FieldName, util::ToBytes("x"));
  EXPECT_EQ(again->Tables().size(), 1u);
}

TEST_F(TableSetTest, RefusedTablesLeaveTheSetUnchanged) {
  ASSERT_NE(Create("exists", {Col(4, "id")}), nullptr);
  // `want` refers to a sentinel error and is matched with Is, so context wrapped around it does
  // not matter. The second case has two faults and expects ErrTableExists, because Create looks
  // the name up before it asks the directory.
  struct Case {
    const char* what;
    std::string name;
    std::vector<FieldInfo> fields;
    const Error& want;
  } cases[] = {
      {"live name", "exists", {Col(4, "id")}, ErrTableExists},
      {"live name, bad columns too", "exists", {}, ErrTableExists},
      {"25-byte name", std::string(25, 'n'), {Col(4, "id")}, ErrTableNameTooLong},
      {"the directory's refusal", "t", {}, ErrInvalidFieldCount},
  };
  for (const Case& c : cases) {
    const int saves = pages_.saves();
    const uint32_t next = pages_.NextFree();
    Result<Table*> t = tables_.Create(c.name, c.fields);
    ASSERT_FALSE(t.ok()) << c.what;
    EXPECT_TRUE(Is(t.error(), c.want)) << c.what << ": " << t.error().Message();
    // Unchanged save and next-page counters show that the refusal came before a page was written
    // or taken.
    EXPECT_EQ(pages_.saves(), saves) << c.what;
    EXPECT_EQ(pages_.NextFree(), next) << c.what;
    EXPECT_EQ(tables_.Tables().size(), 1u) << c.what;
  }
  EXPECT_EQ(Names(*Reload()), std::vector<std::string>{"exists"});
}

TEST_F(TableSetTest, DamageFailsTheLoadAndKeepsTheTablesBefore) {
  Table* a = Create("a", {Col(4, "id")});
  Table* b = Create("b", {Col(4, "id")});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(Create("c", {Col(4, "id")}), nullptr);
  const uint32_t catalog_a = a->Info().FirstIndexID;
  const uint32_t catalog_b = b->Info().FirstIndexID;
  // A record with one column takes 336 bytes here, so b starts 336 after a, and c another 336
  // after b.
  constexpr uint32_t record_b = TableRecordStart + 336;
  const std::string in_b =
      util::Format("table directory page %u: record at %u: ", first_, record_b);
  const std::string in_a =
      util::Format("table directory page %u: record at %u: ", first_, TableRecordStart);
  const std::string directory = util::Format(
      "table directory page %u: record at %u: FieldAllocateSize", first_, record_b + 336);
  struct Case {
    const char* what;
    std::function<void(testing::MemPages&)> damage;
    std::vector<std::string> loaded;
    std::string message;  // how the error's text begins
  } cases[] = {
      {"catalog of b of another kind",
       [&](testing::MemPages& p) { p.Page(catalog_b)[PageHdr::TypeOffset] = DataIndex; },
       {"a"},
       in_b},
      {"catalog of b unreadable",
       [&](testing::MemPages& p) { p.FailReads(catalog_b); },
       {"a"},
       in_b},
      {"directory ends inside the block of c",
       [&](testing::MemPages& p) { SetUseSize(p.Page(first_), UseSizeOf(p.Page(first_)) - 1); },
       {"a", "b"},
       directory},
      {"catalog of a before a damaged directory: the catalog is the first damage",
       [&](testing::MemPages& p) {
         // Init collects the records of a and b before the directory error stops it, then opens a
         // first. The catalog error of a is returned at once, ahead of the directory's error, and
         // no table is kept.
         p.Page(catalog_a)[PageHdr::TypeOffset] = DataIndex;
         SetUseSize(p.Page(first_), UseSizeOf(p.Page(first_)) - 1);
       },
       {},
       in_a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Copied before the damage and moved back at the end of the loop, so each case starts from the
    // same three intact tables.
    testing::MemPages saved = pages_;
    c.damage(pages_);
    Status status;
    auto set = Reload(&status);
    ASSERT_FALSE(status.ok());
    // rfind with position 0 can match just at the start, so this is a prefix test; the text after
    // the prefix is left open.
    EXPECT_EQ(status.error().Message().rfind(c.message, 0), 0u) << status.error().Message();
    EXPECT_EQ(Names(*set), c.loaded);
    pages_ = std::move(saved);
  }
}

}  // namespace
}  // namespace quor::core
