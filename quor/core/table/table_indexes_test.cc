// Index creation over the rows a table holds, dropping indexes, indexes that
// refuse repeated keys, and the next automatic key, on a table over in-memory
// pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/catalog/testing/table_records.h"
#include "quor/core/index/btree/secondary.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/table/table.h"
#include "quor/core/table/table_set.h"
#include "quor/core/util/format.h"
#include "quor/core/util/testing/test_seed.h"

namespace quor::core {
namespace {

using testing::Col;
using util::Bytes;

// Column names as bytes, the form in which FieldValue carries them and in which U64Of compares
// them.
const Bytes kId = util::ToBytes("id");
const Bytes kVal = util::ToBytes("val");
const Bytes kTag = util::ToBytes("tag");

// Column positions follow the order given to Create: id is 0, val is 1, tag is 2. Dropping a
// column does not move the others, so these stay usable after DropField.
constexpr uint8_t kValField[] = {1};
constexpr uint8_t kTagField[] = {2};

IndexOptions Unique() {
  IndexOptions options;
  options.unique = true;
  return options;
}

// Searches the row by column name. Meant for 8-byte columns only, since std::get throws when the
// value holds another type. A missing column records a non-fatal failure and yields 0, so the
// calling test goes on to its own comparison.
uint64_t U64Of(const Row& row, const Bytes& name) {
  for (const FieldValue& v : row) {
    if (v.FieldName == name) return std::get<uint64_t>(v.Value);
  }
  ADD_FAILURE() << "row without " << std::string(name.begin(), name.end());
  return 0;
}

// A table (id int64 primary key, val int64, tag 32 bytes) in a table set on
// in-memory pages.
class TableIndexesTest : public ::testing::Test {
 protected:
  TableIndexesTest() : tables_(pages_) {
    // The page number is kept because a second table set can be opened from it. A new page goes
    // through InitHeader and then Init; reopening calls Init alone.
    first_ = pages_.NewPage();
    EXPECT_QUOR_OK(tables_.InitHeader(first_));
    EXPECT_QUOR_OK(tables_.Init(first_));
    table_ = tables_
                 .Create("t", {Col(FieldType_8byte, "id"), Col(FieldType_8byte, "val"),
                               Col(FieldType_32byte, "tag")})
                 .value();
    // The primary index must exist before the first insert: InsertRow refuses a table with no
    // index that stores rows.
    const uint8_t id_field[] = {0};
    EXPECT_QUOR_OK(table_->CreateIndex("pk_t", IndexTypePrimary, id_field));
  }

  // The returned number is the row's count in the table, not its id: the first insert gives 1
  // whatever id it carries.
  Result<uint64_t> Insert(uint64_t id, uint64_t val, const std::string& tag = "x") {
    return table_->InsertRow({FieldValue{kId, TaggedValue(id)}, FieldValue{kVal, TaggedValue(val)},
                              FieldValue{kTag, TaggedValue(util::ToBytes(tag))}});
  }
  // Rows 1..n with val = f(id) and tag "g" + id mod 7.
  void Fill(uint64_t n, uint64_t (*val)(uint64_t)) {
    // Ids ascend from 1, so the table must not hold them yet. A failed ASSERT leaves only this
    // helper; a test that must not go on afterwards has to check HasFatalFailure itself.
    for (uint64_t id = 1; id <= n; ++id) {
      Result<uint64_t> row =
          Insert(id, val(id), util::Format("g%llu", (unsigned long long)(id % 7)));
      ASSERT_QUOR_OK(row);
    }
  }
  // The primary keys the index `name` holds for `key` (equal keys), in index order.
  std::vector<uint64_t> Held(const std::string& name, const Bytes& key) {
    std::vector<uint64_t> ids;
    std::optional<IndexMeta> m = table_->Indexes().findIndexMetaByName(name);
    // An unknown index gives an empty list without a failure, unlike Entries, which reports it. A
    // misspelt name therefore shows up only in the caller's comparison.
    if (!m) return ids;
    // The same key serves as both bounds, which narrows the range to the entries equal to it.
    Status scanned = index::SBTRangeScan(m->EntryPage, pages_, key, key, true, true, false,
                                         [&](std::span<const uint8_t> pk) {
                                           // The entry's payload starts with the row's primary key
                                           // as 8 big-endian bytes.
                                           ids.push_back(util::LoadBE64(pk.data()));
                                           return true;
                                         });
    EXPECT_QUOR_OK(scanned);
    return ids;
  }
  // The number of entries of the index `name`.
  uint64_t Entries(const std::string& name) {
    uint64_t n = 0;
    std::optional<IndexMeta> m = table_->Indexes().findIndexMetaByName(name);
    EXPECT_TRUE(m.has_value()) << name;
    if (!m) return 0;
    EXPECT_QUOR_OK(index::SBTScanEntries(m->EntryPage, pages_,
                                         [&](std::span<const uint8_t>, std::span<const uint8_t>) {
                                           ++n;
                                           return true;
                                         }));
    return n;
  }
  // The catalog as the next open loads it.
  std::vector<std::string> ReloadedIndexNames() {
    // A second table set over the same pages sees only what was written to them, so a change held
    // just in table_'s memory would not appear here.
    TableSet reloaded(pages_);
    EXPECT_QUOR_OK(reloaded.Init(first_));
    std::vector<std::string> names;
    for (const IndexMeta& m : reloaded.Find("t")->Indexes().metas()) names.push_back(m.Name());
    return names;
  }

  // Declared before tables_ because members are built in declaration order and tables_ is
  // constructed over it; destruction runs the other way, so the pages outlive the table set.
  testing::MemPages pages_;
  TableSet tables_;
  uint32_t first_ = 0;
  Table* table_ = nullptr;
};

// 10007 is prime and does not divide 7919, so two ids below it cannot meet. Neighbouring ids land
// far apart: 1 gives 7919, 2 gives 15838 - 10007 = 5831. The index thus receives its keys out of
// order.
uint64_t Permuted(uint64_t id) { return id * 7919 % 10007; }  // distinct for ids below 10007
// The groups at the ends are smaller when ids start at 1: value 0 has the nine ids 1 to 9, and
// with 600 rows value 60 has only id 600.
uint64_t Tens(uint64_t id) { return id / 10; }                // ten rows share each value

TEST_F(TableIndexesTest, IndexCreatedOverTenThousandRowsAnswersEveryKey) {
  constexpr uint64_t kRows = 10000;
  Fill(kRows, Permuted);
  // A fatal failure inside Fill returns from Fill only; without this check the test would go on
  // over a partly filled table.
  if (HasFatalFailure()) return;
  std::vector<std::pair<uint64_t, uint64_t>> reports;
  IndexOptions options;
  // The callback only records its arguments, so that the whole sequence of reports can be compared
  // once the index is built.
  options.progress = [&](uint64_t done, uint64_t total) { reports.emplace_back(done, total); };
  Result<IndexMeta> made = table_->CreateIndex("by_val", IndexTypeBTree, kValField, options);
  ASSERT_QUOR_OK(made);
  EXPECT_NE(made->EntryPage, 0u);
  // Read back through a fresh table set, which shows that the record reached the pages and follows
  // that of the primary index.
  EXPECT_EQ(ReloadedIndexNames(), (std::vector<std::string>{"pk_t", "by_val"}));

  for (uint64_t id = 1; id <= kRows; ++id) {
    // Keys are looked up in the 8-byte big-endian form. Each val belongs to exactly one id here,
    // so every search has a single right answer.
    Result<Row> row = table_->SearchByIndex("by_val", util::EncodeBE64(Permuted(id)));
    ASSERT_QUOR_OK(row) << "val " << Permuted(id) << ": ";
    ASSERT_EQ(U64Of(*row, kId), id);
  }
  // The searches show that no row is missing; the count shows that no entry is there twice.
  EXPECT_EQ(Entries("by_val"), kRows);

  // The division counts the full batches and the 1 is the closing report. With batches of 4096
  // rows, for example, 10000 / 4096 + 1 = 3 reports would be due, at 4096, 8192 and 10000. If the
  // batch divided the row count exactly, the last batch and the closing report would show the same
  // pair.
  ASSERT_EQ(reports.size(), kRows / IndexFillProgressRows + 1);
  for (size_t i = 0; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i], std::make_pair((i + 1) * IndexFillProgressRows, kRows));
  }
  EXPECT_EQ(reports.back(), std::make_pair(kRows, kRows));
}

// Checks that an index built over existing rows keeps one entry per row even when keys repeat, and
// that an insert made afterwards adds its entry to the same groups.
TEST_F(TableIndexesTest, RepeatedValuesAreAllIndexedAndLaterInsertsJoinThem) {
  Fill(600, Tens);
  ASSERT_QUOR_OK(table_->CreateIndex("by_tag", IndexTypeStr, kTagField));
  ASSERT_QUOR_OK(table_->CreateIndex("by_val", IndexTypeBTree, kValField));
  // Fill's rule would give id 601 the tag g6, since 601 mod 7 is 6. The tag g3 is set by hand,
  // which is why 601 is added to the expected list outside the loop.
  ASSERT_QUOR_OK(Insert(601, 3, "g3"));

  std::vector<uint64_t> g3 = Held("by_tag", util::ToBytes("g3"));
  std::vector<uint64_t> want;
  for (uint64_t id = 1; id <= 600; ++id) {
    if (id % 7 == 3) want.push_back(id);
  }
  want.push_back(601);
  // Sorted so that the order of entries within one tag does not matter. The val check below does
  // compare index order.
  std::sort(g3.begin(), g3.end());
  EXPECT_EQ(g3, want);
  // Ids 30 to 39 come from the fill, 39 / 10 being 3, and 601 from the later insert. Listed
  // unsorted, so equal keys must come back by ascending primary key.
  EXPECT_EQ(Held("by_val", util::EncodeBE64(3)),
            (std::vector<uint64_t>{30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 601}));
}

TEST_F(TableIndexesTest, RowsOfVersionsWithoutTheFieldAreLeftOut) {
  Fill(5, Tens);
  // Rows 1 to 5 stay in the schema version they were written with, which has no such column; rows
  // 6 to 8 are written with the new one.
  ASSERT_QUOR_OK(table_->AddField(Col(FieldType_8byte, "extra")));
  const Bytes extra = util::ToBytes("extra");
  for (uint64_t id = 6; id <= 8; ++id) {
    ASSERT_QUOR_OK(
        table_->InsertRow({FieldValue{kId, TaggedValue(id)}, FieldValue{kVal, TaggedValue(id)},
                           FieldValue{kTag, TaggedValue(util::ToBytes("t"))},
                           FieldValue{extra, TaggedValue(uint64_t{id * 100})}}));
  }
  // The added column takes the next position after tag.
  const uint8_t extra_field[] = {3};
  ASSERT_QUOR_OK(table_->CreateIndex("by_extra", IndexTypeBTree, extra_field));
  EXPECT_EQ(Entries("by_extra"), 3u);
  // 700 is 7 * 100, the value given to row 7.
  Result<Row> row = table_->SearchByIndex("by_extra", util::EncodeBE64(700));
  ASSERT_QUOR_OK(row);
  EXPECT_EQ(U64Of(*row, kId), 7u);
}

TEST_F(TableIndexesTest, FailedCreationWritesNoRecordAndGivesTheFillsPagesBack) {
  // The two cases fail at different stages: the first on the keys, since ids 1 and 2 both have val
  // 0, the second when the finished index is to be recorded.
  struct Case {
    const char* what;
    uint64_t (*val)(uint64_t);
    IndexOptions options;
    bool fail_catalog;  // the catalog page cannot be read when the record is written
    const Error* why;   // the sentinel the error carries, if any
  } cases[] = {
      {"unique over repeated values", Tens, Unique(), false, &ErrDuplicateKey},
      {"catalog page unreadable", Permuted, IndexOptions{}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own pages, because a read failure set on them and the list of freed pages
    // would otherwise carry over to the next case.
    testing::MemPages pages;
    TableSet tables(pages);
    const uint32_t first = pages.NewPage();
    ASSERT_QUOR_OK(tables.InitHeader(first));
    ASSERT_QUOR_OK(tables.Init(first));
    Table* t =
        tables.Create("t", {Col(FieldType_8byte, "id"), Col(FieldType_8byte, "val")}).value();
    const uint8_t id_field[] = {0};
    ASSERT_QUOR_OK(t->CreateIndex("pk_t", IndexTypePrimary, id_field));
    // Enough rows that the index tree needs several pages, without which there would be little to
    // give back.
    for (uint64_t id = 1; id <= 3000; ++id) {
      ASSERT_QUOR_OK(t->InsertRow(
          {FieldValue{kId, TaggedValue(id)}, FieldValue{kVal, TaggedValue(c.val(id))}}));
    }
    // Set after the inserts, so that they are not hit by it and the creation below is the
    // operation that fails.
    if (c.fail_catalog) pages.FailReads(t->Indexes().lastPageID());
    // Both marks are taken just before the creation: page numbers from next_before up and freed
    // entries from freed_before on belong to it alone.
    const uint32_t next_before = pages.NextFree();
    const size_t freed_before = pages.Freed().size();

    Result<IndexMeta> made = t->CreateIndex("by_val", IndexTypeBTree, kValField, c.options);
    ASSERT_FALSE(made.ok());
    if (c.why != nullptr) {
      EXPECT_TRUE(Is(made.error(), *c.why)) << made.error().Message();
    }
    // Both failures must name the index and the table, whichever step they come from.
    EXPECT_NE(made.error().Message().find("create index by_val on table t"), std::string::npos)
        << made.error().Message();
    // Only pk_t is left. The failed index must appear neither in the loaded catalog nor among the
    // unique ones, although the first case asked for uniqueness.
    EXPECT_EQ(t->Indexes().metas().size(), 1u);
    EXPECT_FALSE(t->IsUnique("by_val"));

    // The fill took several pages (the tree has more than one leaf), all given back.
    std::vector<uint32_t> freed(pages.Freed().begin() + freed_before, pages.Freed().end());
    std::sort(freed.begin(), freed.end());
    std::vector<uint32_t> taken;
    // The pages taken are the numbers from next_before up to, but not including, the next free
    // one. Comparing the sorted lists catches a page that was kept as well as one freed twice.
    for (uint32_t id = next_before; id < pages.NextFree(); ++id) taken.push_back(id);
    EXPECT_GT(taken.size(), 2u);
    EXPECT_EQ(freed, taken);
  }
}

TEST_F(TableIndexesTest, CreationRefusesFieldsTheTableCannotIndex) {
  Fill(3, Tens);
  // Position 2 now belongs to a dropped column, while position 3 was never given to one. Both must
  // end in the same error.
  ASSERT_QUOR_OK(table_->DropField("tag"));
  const uint8_t beyond[] = {3};
  struct Case {
    const char* what;
    std::span<const uint8_t> fields;
  } cases[] = {{"no such column", beyond}, {"a dropped column", kTagField}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An unchanged save count shows that the fields are refused before any page is written.
    const int saves = pages_.saves();
    Result<IndexMeta> made = table_->CreateIndex("bad", IndexTypeBTree, c.fields);
    ASSERT_FALSE(made.ok());
    EXPECT_TRUE(Is(made.error(), ErrFieldNotFound)) << made.error().Message();
    EXPECT_EQ(pages_.saves(), saves);
    // The one index left is pk_t.
    EXPECT_EQ(table_->Indexes().metas().size(), 1u);
  }
}

TEST_F(TableIndexesTest, UniqueIndexRefusesAHeldKeyBeforeWritingAnything) {
  Fill(50, Permuted);
  ASSERT_QUOR_OK(table_->CreateIndex("by_val", IndexTypeBTree, kValField, Unique()));
  ASSERT_QUOR_OK(table_->CreateIndex("by_tag", IndexTypeStr, kTagField));
  EXPECT_TRUE(table_->IsUnique("by_val"));
  EXPECT_FALSE(table_->IsUnique("by_tag"));

  // Taken after both indexes are built, so that any difference later comes from the refused insert
  // alone.
  const int saves = pages_.saves();
  const uint32_t next_free = pages_.NextFree();
  // Id 51 is new and tags may repeat, so only val can cause the refusal: Permuted(7) is 5398, held
  // by row 7. storeRow looks for such keys before it hands the row to the indexes, which is why no
  // page changes.
  Result<uint64_t> refused = Insert(51, Permuted(7), "g0");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), ErrDuplicateKey)) << refused.error().Message();
  EXPECT_NE(refused.error().Message().find("by_val"), std::string::npos);
  EXPECT_EQ(pages_.saves(), saves) << "no page is written";
  EXPECT_EQ(pages_.NextFree(), next_free) << "no page is taken";
  EXPECT_EQ(table_->TotalRows(), 50u);

  // Permuted yields at most 10006, so no filled row can hold 99999.
  ASSERT_QUOR_OK(Insert(51, 99999, "g0")) << "a key the index lacks is taken; tags may repeat";
  EXPECT_FALSE(Insert(52, 99999, "g1").ok()) << "and then held";
  // Fifty filled rows and one accepted insert; the refused ones left no entry.
  EXPECT_EQ(Entries("by_val"), 51u);
}

TEST_F(TableIndexesTest, UniquenessIsAppliedToAnExistingIndexOnlyWhenItsKeysDoNotRepeat) {
  Fill(30, Tens);
  ASSERT_QUOR_OK(table_->CreateIndex("by_val", IndexTypeBTree, kValField));
  ASSERT_QUOR_OK(table_->CreateIndex("by_tag", IndexTypeStr, kTagField));
  // Among thirty rows val 0 occurs nine times and 1 and 2 ten times each, so the request must fail
  // and leave the index as it was, still taking repeated keys.
  Status repeated = table_->RequireUnique("by_val");
  EXPECT_TRUE(Is(repeated.error(), ErrDuplicateKey)) << repeated.error().Message();
  EXPECT_FALSE(table_->IsUnique("by_val"));

  struct Case {
    const char* name;
    // The primary index is answered like an unknown name: RequireUnique does not accept it.
    const Error* why;
  } refusals[] = {{"pk_t", &ErrFieldNotFound}, {"nothing", &ErrFieldNotFound}};
  for (const Case& c : refusals) {
    Status st = table_->RequireUnique(c.name);
    EXPECT_TRUE(Is(st.error(), *c.why)) << c.name << ": " << st.error().Message();
  }

  // Thirty rows share seven tags; a new index over the distinct ids takes
  // uniqueness.
  EXPECT_FALSE(table_->RequireUnique("by_tag").ok());
  const uint8_t id_field[] = {0};
  // A secondary index over the same column as pk_t, because the primary index itself cannot be
  // passed to RequireUnique.
  ASSERT_QUOR_OK(table_->CreateIndex("by_id", IndexTypeBTree, id_field));
  ASSERT_QUOR_OK(table_->RequireUnique("by_id"));
  EXPECT_TRUE(table_->IsUnique("by_id"));
}

TEST_F(TableIndexesTest, DropIndexMarksTheRecordAndGivesItsPagesBack) {
  Fill(2000, Permuted);
  ASSERT_QUOR_OK(table_->CreateIndex("by_val", IndexTypeBTree, kValField, Unique()));
  ASSERT_QUOR_OK(table_->CreateIndex("by_tag", IndexTypeStr, kTagField));
  // A copy taken before the drop, since the catalog no longer finds the index afterwards.
  const IndexMeta by_val = *table_->Indexes().findIndexMetaByName("by_val");
  // The tree's pages must be listed while the index still exists; this list is what the drop has
  // to give back.
  Result<std::vector<uint32_t>> tree = index::SBTPages(by_val.EntryPage, pages_);
  ASSERT_QUOR_OK(tree);
  ASSERT_GT(tree->size(), 2u);

  const size_t freed_before = pages_.Freed().size();
  ASSERT_QUOR_OK(table_->DropIndex("by_val"));
  std::vector<uint32_t> freed(pages_.Freed().begin() + freed_before, pages_.Freed().end());
  // The order is compared too: pages are freed in the order in which SBTPages lists them.
  EXPECT_EQ(freed, *tree) << "a table outside a database gives them back at once";
  EXPECT_EQ(ReloadedIndexNames(), (std::vector<std::string>{"pk_t", "by_tag"}));
  EXPECT_FALSE(table_->IsUnique("by_val"));

  Result<Row> gone = table_->SearchByIndex("by_val", util::EncodeBE64(Permuted(1)));
  EXPECT_TRUE(Is(gone.error(), ErrFieldNotFound));
  // Copied after the drop and before the next insert, so that a write to a page already given back
  // would show as a difference.
  std::vector<PageBuf> images;
  for (uint32_t page : *tree) images.push_back(pages_.Page(page));
  // Row 1 already holds this val, so the insert succeeds only if the dropped index is no longer
  // consulted.
  ASSERT_QUOR_OK(Insert(2001, Permuted(1))) << "the dropped index no longer refuses its keys";
  for (size_t i = 0; i < tree->size(); ++i) {
    EXPECT_EQ(pages_.Page((*tree)[i]), images[i]) << "the insert wrote page " << (*tree)[i];
  }

  // The name can be taken again; the new index holds every row.
  ASSERT_QUOR_OK(table_->CreateIndex("by_val", IndexTypeBTree, kValField));
  EXPECT_EQ(Entries("by_val"), 2001u);
  EXPECT_EQ(ReloadedIndexNames(), (std::vector<std::string>{"pk_t", "by_tag", "by_val"}));

  struct Case {
    const char* name;
    // Dropping the primary index would take the rows with it, so it has an error of its own, apart
    // from that of an unknown name. Neither refusal may write a page.
    const Error* why;
  } refusals[] = {{"pk_t", &ErrNoPrimaryIndex}, {"nothing", &ErrFieldNotFound}};
  for (const Case& c : refusals) {
    const int before = pages_.saves();
    Status st = table_->DropIndex(c.name);
    EXPECT_TRUE(Is(st.error(), *c.why)) << c.name << ": " << st.error().Message();
    EXPECT_EQ(pages_.saves(), before) << c.name;
  }
}

TEST_F(TableIndexesTest, NextKeyIsOneAboveTheLargestKey) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* what;
    std::vector<uint64_t> keys;  // inserted in this order
    // Zero can mark the error because no case expects it as a key: an empty table starts at 1.
    uint64_t next;               // 0: ErrNoKeyLeft
  } cases[] = {
      {"empty", {}, 1},
      {"one explicit key 2", {2}, 3},
      {"out of order", {5, 3, 9, 4}, 10},
      {"one to three", {1, 2, 3}, 4},
      {"below the largest", {kMax - 1}, kMax},
      {"the largest key there is", {7, kMax}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh table per case. NextKey is first called after all the inserts, so it has to find the
    // largest key in the tree instead of keeping it up to date.
    testing::MemPages pages;
    TableSet tables(pages);
    const uint32_t first = pages.NewPage();
    ASSERT_QUOR_OK(tables.InitHeader(first));
    ASSERT_QUOR_OK(tables.Init(first));
    Table* t = tables.Create("t", {Col(FieldType_8byte, "id")}).value();
    const uint8_t id_field[] = {0};
    ASSERT_QUOR_OK(t->CreateIndex("pk_t", IndexTypePrimary, id_field));
    for (uint64_t key : c.keys) ASSERT_QUOR_OK(t->InsertRow({FieldValue{kId, TaggedValue(key)}}));
    Result<uint64_t> next = t->NextKey();
    if (c.next == 0) {
      ASSERT_FALSE(next.ok());
      EXPECT_TRUE(Is(next.error(), ErrNoKeyLeft)) << next.error().Message();
    } else {
      ASSERT_QUOR_OK(next);
      EXPECT_EQ(*next, c.next);
    }
  }
}

TEST_F(TableIndexesTest, NextKeyFollowsInsertsThatSucceed) {
  const uint32_t seed = ::quor::core::testing::TestSeed(20240611);
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> keys(3000);
  // Keys 10, 20, up to 30000. The gaps keep the largest key apart from the row count: at the end
  // the next key is 30001, while counting rows would give 3001.
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = 10 * (i + 1);
  std::shuffle(keys.begin(), keys.end(), rng);
  uint64_t largest = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_QUOR_OK(Insert(keys[i], 0));
    largest = std::max(largest, keys[i]);
    // Looked up once, after the first insert, then raised by each insert.
    if (i % 500 == 0) {
      Result<uint64_t> next = table_->NextKey();
      ASSERT_QUOR_OK(next);
      ASSERT_EQ(*next, largest + 1) << "after " << i + 1 << " inserts";
    }
  }
  EXPECT_EQ(table_->NextKey().value(), 30001u);
  // The refused insert must not move the next key, whether the known largest key is kept or looked
  // up again.
  EXPECT_FALSE(Insert(30000, 1).ok()) << "a duplicate key is refused";
  EXPECT_EQ(table_->NextKey().value(), 30001u);
  // Taking the key just offered raises the next one by one.
  ASSERT_QUOR_OK(Insert(30001, 1));
  EXPECT_EQ(table_->NextKey().value(), 30002u);

  // A table loaded afresh looks the largest key up in the tree.
  TableSet reloaded(pages_);
  ASSERT_QUOR_OK(reloaded.Init(first_));
  EXPECT_EQ(reloaded.Find("t")->NextKey().value(), 30002u);
}

}  // namespace
}  // namespace quor::core
