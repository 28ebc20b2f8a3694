#include "quor/core/catalog/index_meta_page.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/index/primary_handler.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

using util::Bytes;

// Columns of the test table, by position.
constexpr uint8_t kId = 0;    // int64, the primary key
constexpr uint8_t kName = 1;  // 16-byte string
constexpr uint8_t kAge = 2;   // int32
constexpr uint8_t kOld = 3;   // a dropped int64 that version 3 still holds

// The order must match kId to kOld, since versions and index records name a column by its position
// here. The dropped column stays in the list so that its 8 bytes can still be stepped over in a
// version 3 row.
const std::vector<FieldInfo> kFields = {{FieldType_8byte, util::ToBytes("id")},
                                        {FieldType_16byte, util::ToBytes("name")},
                                        {FieldType_4byte, util::ToBytes("age")},
                                        {DroppedMark | FieldType_8byte, util::ToBytes("old")}};

// Each entry pairs a version number with the columns its rows hold, in stored order. The same
// column can sit at different offsets: age begins at byte 25 in version 1 (1 + 8 + 16) and at byte
// 9 in version 2 (1 + 8).
const std::vector<SchemaVersion> kVersions = {
    {1, {kId, kName, kAge}},
    {2, {kId, kAge}},  // the name was dropped
    {3, {kOld, kId}},
    {4, {kId, 9}},  // names a column the field list does not have
};

Bytes be32(uint32_t v) {
  Bytes b(4);
  util::StoreBE32(b.data(), v);
  return b;
}

// A row written under `version`: the version byte, then the values in the
// version's column order.
Bytes makeRow(uint8_t version, std::initializer_list<Bytes> values) {
  // The braces make a vector of one byte with the value `version`; parentheses would make
  // `version` zero bytes instead.
  Bytes row{version};
  for (const Bytes& v : values) row.insert(row.end(), v.begin(), v.end());
  return row;
}

// Gives 29 bytes: the version at 0, the id at 1, sixteen letters n at 9 and the age at 25.
Bytes rowV1(uint64_t pk, uint32_t age) {
  return makeRow(1, {util::EncodeBE64(pk), Bytes(16, 'n'), be32(age)});
}

// The form in which a lookup returns a row: 8 big-endian bytes of row number go in front, so the
// version byte is at 8 and the first column at 9.
Bytes storedRow(uint64_t pk, const Bytes& row) {
  Bytes stored = util::EncodeBE64(pk);
  stored.insert(stored.end(), row.begin(), row.end());
  return stored;
}

// Sets just the first field id, even when fieldCnt is larger. That is enough for key extraction,
// which takes its key from the first field alone.
IndexMeta metaOn(uint8_t fieldID, uint8_t fieldCnt = 1) {
  IndexMeta m;
  m.FieldCnt = fieldCnt;
  m.FieldIDs[0] = fieldID;
  return m;
}

TEST(ExtractIndexKey, TakesTheFirstIndexedFieldUnderTheRowsOwnVersion) {
  const Bytes v1 = rowV1(0x0102030405060708, 0x2A);
  Bytes v1_short = v1;
  v1_short.resize(20);  // ends inside the name
  // The dropped value 77 fills bytes 1 to 8, so the id 5 has to be read from byte 9. Ignoring the
  // dropped column would return 77.
  const Bytes v3 = makeRow(3, {util::EncodeBE64(77), util::EncodeBE64(5)});
  // Eight bytes do stand where column 9 would be, so extraction must give up because the field
  // list has no such entry, not because the row is short.
  const Bytes v4 = makeRow(4, {util::EncodeBE64(5), Bytes(8, 1)});
  struct Case {
    const char* name;
    Bytes row;
    IndexMeta meta;
    std::optional<Bytes> want;
  };
  const Case cases[] = {
      {"first field", v1, metaOn(kId), util::EncodeBE64(0x0102030405060708)},
      {"field behind a 16-byte one", v1, metaOn(kAge), be32(0x2A)},
      {"only the first of several fields", v1, metaOn(kAge, 3), be32(0x2A)},
      {"field behind a dropped column", v3, metaOn(kId), util::EncodeBE64(5)},
      {"version lacks the field", makeRow(2, {util::EncodeBE64(1), be32(2)}), metaOn(kName),
       std::nullopt},
      {"unknown version", makeRow(9, {util::EncodeBE64(1)}), metaOn(kId), std::nullopt},
      {"empty row", Bytes{}, metaOn(kId), std::nullopt},
      {"record without fields", v1, metaOn(kId, 0), std::nullopt},
      {"row ends inside the field", v1_short, metaOn(kAge), std::nullopt},
      {"field in front of the cut", v1_short, metaOn(kId), util::EncodeBE64(0x0102030405060708)},
      {"version names a column past the field list", v4, metaOn(9), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IndexMetaPage::extractIndexKey(c.row, c.meta, kFields, 1, kVersions), c.want);
  }
}

// A stand-in for an index kind that holds keys and primary keys only. It keeps them
// in memory and starts its entry page at 777.
class KeyOnlyHandler : public index::IndexHandler {
 public:
  static constexpr uint32_t kEntryPage = 777;

  Result<std::vector<uint32_t>> GetDataPageIDs(PageStore&, uint32_t) const override {
    return std::vector<uint32_t>();
  }
  // Reports the entry page through the reference, and the catalog has to carry it over to the
  // index record. A repeated key replaces the earlier primary key without an error.
  Result<uint32_t> Insert(PageStore&, uint32_t& entryPage, std::span<const uint8_t> indexKey,
                          uint64_t pkID, std::span<const uint8_t>, int) const override {
    keys[Bytes(indexKey.begin(), indexKey.end())] = pkID;
    entryPage = kEntryPage;
    return entryPage;
  }
  Result<std::optional<Bytes>> Search(PageStore&, uint32_t entryPage,
                                      std::span<const uint8_t> indexKey, int) const override {
    // Entry page 0 means that nothing was inserted yet. A catalog that lost the entry page
    // therefore finds nothing, even when the map has the key.
    auto it = keys.find(Bytes(indexKey.begin(), indexKey.end()));
    if (entryPage == 0 || it == keys.end()) return std::optional<Bytes>();
    // The result is a primary key of 8 bytes, not a row, so the catalog must still look up the row
    // itself.
    return std::optional<Bytes>(util::EncodeBE64(it->second));
  }

  // Mutable because Insert is const in the handler interface. The fixture and the registry share
  // the handler, so tests can read here what the catalog fed to it.
  mutable std::map<Bytes, uint64_t> keys;

 protected:
  Status scanRange(PageStore&, uint32_t, const index::KeyRange&,
                   const index::ScanSink&) const override {
    return OkStatus();
  }
};

class IndexMetaPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two kinds get a handler here. IndexTypeStr and IndexTypeCompose stay without one, which a
    // test below relies on.
    registry_.RegisterHandler(IndexTypePrimary, std::make_shared<index::PrimaryHandler>());
    registry_.RegisterHandler(IndexTypeBTree, keyOnly_);
    // As a new table does it: write the first page empty, then load it.
    first_ = handle_.NewPage();
    ASSERT_QUOR_OK(cat_.InitHeader(first_));
    ASSERT_QUOR_OK(cat_.Init(first_));
  }

  // A failed create marks the test as failed but does not stop it; the caller then gets an empty
  // record.
  IndexMeta create(std::string_view name, uint8_t type = IndexTypePrimary,
                   std::vector<uint8_t> fieldIDs = {kId}) {
    auto made = cat_.CreateIndex(name, type, fieldIDs);
    EXPECT_QUOR_OK(made) << name << ": ";
    return made.ok() ? *made : IndexMeta{};
  }
  // Creates "idx000", "idx001", ... up to n records.
  void createNumbered(int n) {
    for (int i = 0; i < n; ++i) create(util::Format("idx%03d", i));
  }
  Status insert(uint64_t pk, const Bytes& row) {
    return cat_.InsertRow(kFields, pk, row, 1, kVersions);
  }
  // An error counts as a test failure, so in a passing test nullopt means that the search
  // succeeded and found nothing.
  std::optional<Bytes> search(std::string_view index, const Bytes& key) {
    Result<std::optional<Bytes>> hit = cat_.SearchByIndex(index, key, kFields);
    EXPECT_QUOR_OK(hit) << index << ": ";
    return hit.ok() ? *hit : std::nullopt;
  }
  // Reads the catalog anew from its pages, so the result shows what was written and not what cat_
  // remembers.
  IndexMetaPage reload() {
    IndexMetaPage c(handle_, registry_);
    Status loaded = c.Init(first_);
    EXPECT_QUOR_OK(loaded);
    return c;
  }
  // The record in `slot` of catalog page `page`, as stored.
  IndexMeta onPage(uint32_t page, uint32_t slot) {
    // A record takes 60 bytes, so slot 2 begins 120 bytes after the page header.
    return IndexMeta::Read(std::span<const uint8_t>(pages_.Page(page))
                               .subspan(IndexMetaHdrSize + slot * IndexMeta::Size));
  }
  // Changes the page only. A catalog that is already loaded still lists the record as live, so
  // tests reload afterwards.
  void markDeletedOnPage(uint32_t page, uint32_t slot) {
    pages_.Page(page)[IndexMetaHdrSize + slot * IndexMeta::Size + IndexMeta::FlagOffset] |=
        IndexMeta::DeletedFlag;
  }
  static std::vector<std::string> names(const IndexMetaPage& c) {
    std::vector<std::string> out;
    for (const IndexMeta& m : c.metas()) out.push_back(m.Name());
    return out;
  }

  // The order matters: members are initialised as declared, and cat_ is built from handle_ and
  // registry_, which must exist by then.
  testing::MemPages pages_;
  PageStore& handle_ = pages_;
  std::shared_ptr<KeyOnlyHandler> keyOnly_ = std::make_shared<KeyOnlyHandler>();
  index::ComposeType registry_;
  IndexMetaPage cat_{handle_, registry_};
  uint32_t first_ = 0;
};

// The cases share one catalog, so accepted records pile up: pk_t in slot 0, b in slot 1 and the
// 24-byte name in slot 2. A refused request must change neither the list nor the number of saves.
TEST_F(IndexMetaPageTest, CreateIndexRefusesBadRequestsWithoutWriting) {
  create("pk_t");
  const std::string name24(24, 'n');
  struct Case {
    const char* what;
    std::string name;
    std::vector<uint8_t> fieldIDs;
    const Error* want;  // nullptr: accepted
    uint8_t type = IndexTypeBTree;
  };
  // The name with a zero byte passes its length, 3, because a plain literal would end at the zero
  // and become the valid name "a". Repeated field ids are accepted: b names column 2 sixteen
  // times.
  const Case cases[] = {
      {"no fields", "a", {}, &ErrIndexFieldCount},
      {"zero byte inside the name", std::string("a\0b", 3), {0}, &ErrInvalidName},
      {"type code 0", "c", {0}, &ErrUnknownIndexType, 0},
      {"type code 6", "c", {0}, &ErrUnknownIndexType, 6},
      {"17 fields", "a", std::vector<uint8_t>(17, 0), &ErrIndexFieldCount},
      {"25-byte name", std::string(25, 'n'), {0}, &ErrIndexNameTooLong},
      {"name of a live index", "pk_t", {0}, &ErrIndexExists},
      {"16 fields", "b", std::vector<uint8_t>(16, 2), nullptr},
      {"24-byte name", name24, {1, 2}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t metas_before = cat_.metas().size();
    const int saves_before = pages_.saves();
    auto made = cat_.CreateIndex(c.name, c.type, c.fieldIDs);
    if (c.want != nullptr) {
      ASSERT_FALSE(made.ok());
      EXPECT_TRUE(Is(made.error(), *c.want)) << made.error().Message();
      EXPECT_EQ(cat_.metas().size(), metas_before);
      EXPECT_EQ(pages_.saves(), saves_before);
      continue;
    }
    ASSERT_QUOR_OK(made);
    // The list length before the create is also the slot of the new record, as no record is
    // deleted and the first page is far from full.
    const IndexMeta stored = onPage(first_, static_cast<uint32_t>(metas_before));
    EXPECT_EQ(stored.Name(), c.name);
    EXPECT_EQ(stored.FieldCnt, c.fieldIDs.size());
    EXPECT_EQ(stored.IndexType, IndexTypeBTree);
    EXPECT_EQ(stored.EntryPage, 0u);
    EXPECT_EQ(UseSizeOf(pages_.Page(first_)), IndexMetaHdrSize + (metas_before + 1) * 60);
  }
  EXPECT_EQ(names(reload()), (std::vector<std::string>{"pk_t", "b", name24}));
}

// A page takes 272 records, so slots 0 to 271 stay on the first page and idx272, the 273rd,
// becomes slot 0 of the second.
TEST_F(IndexMetaPageTest, The273rdIndexStartsASecondPage) {
  createNumbered(273);
  const uint32_t second = NextPageOf(pages_.Page(first_));
  ASSERT_NE(second, 0u);
  EXPECT_EQ(UseSizeOf(pages_.Page(first_)), IndexMetaHdrSize + 272 * IndexMeta::Size);
  EXPECT_EQ(UseSizeOf(pages_.Page(second)), IndexMetaHdrSize + IndexMeta::Size);
  EXPECT_EQ(PageTypeOf(pages_.Page(second)), IndexMetaIndex);
  EXPECT_EQ(onPage(second, 0).Name(), "idx272");
  EXPECT_EQ(NextPageOf(pages_.Page(second)), 0u);
  // New records go to the last page, so the live catalog must move on to the second page, and a
  // reloaded one must arrive at the same page by following the links.
  EXPECT_EQ(cat_.lastPageID(), second);

  IndexMetaPage again = reload();
  ASSERT_EQ(again.metas().size(), 273u);
  for (int i = 0; i < 273; ++i) EXPECT_EQ(again.metas()[i].Name(), util::Format("idx%03d", i));
  EXPECT_EQ(again.lastPageID(), second);
}

// Page 0 stands for no page: Init(0) succeeds with an empty catalog, and the first create
// allocates a page. PageID is then what a later Init needs to find the records again.
TEST_F(IndexMetaPageTest, CatalogWithoutPagesGetsItsFirstPageOnCreate) {
  IndexMetaPage c(handle_, registry_);
  ASSERT_QUOR_OK(c.Init(0));
  ASSERT_QUOR_OK(c.CreateIndex("pk_t", IndexTypePrimary, std::vector<uint8_t>{kId}));
  ASSERT_NE(c.PageID(), 0u);
  EXPECT_EQ(c.lastPageID(), c.PageID());

  IndexMetaPage again(handle_, registry_);
  ASSERT_QUOR_OK(again.Init(c.PageID()));
  EXPECT_EQ(names(again), std::vector<std::string>{"pk_t"});
}

// With a single page, the first page is also the last one, which a create has to read before it
// adds a record. The failed create must keep the new name out of the list in memory too.
TEST_F(IndexMetaPageTest, UnreadableLastPageFailsCreateWithoutWriting) {
  create("pk_t");
  pages_.FailReads(first_);
  const int saves_before = pages_.saves();
  auto made = cat_.CreateIndex("other", IndexTypePrimary, std::vector<uint8_t>{kId});
  EXPECT_FALSE(made.ok());
  EXPECT_EQ(pages_.saves(), saves_before);
  EXPECT_EQ(names(cat_), std::vector<std::string>{"pk_t"});
}

TEST_F(IndexMetaPageTest, SaveMetaRewritesTheNamedRecordOnItsPage) {
  createNumbered(273);
  const uint32_t second = NextPageOf(pages_.Page(first_));
  // Record 272 is alone on the second page, so a save that touched the first page by mistake would
  // show in a comparison with this copy.
  const PageBuf first_before = pages_.Page(first_);

  IndexMeta m = cat_.metas()[272];
  m.EntryPage = 99;
  ASSERT_QUOR_OK(cat_.saveMeta(m));
  EXPECT_EQ(onPage(second, 0).EntryPage, 99u);
  EXPECT_EQ(pages_.Page(first_), first_before);

  // A record whose name is not in the catalog is passed over: saveMeta reports success and saves
  // no page.
  const int saves_before = pages_.saves();
  IndexMeta unknown = metaOn(kId);
  unknown.IndexName[0] = 'z';
  ASSERT_QUOR_OK(cat_.saveMeta(unknown));
  EXPECT_EQ(pages_.saves(), saves_before);
}

// The flag is set on the slot between two live records, so the load has to step over it and still
// reach c.
TEST_F(IndexMetaPageTest, DeletedRecordIsNotLoaded) {
  create("a");
  create("b");
  create("c");
  markDeletedOnPage(first_, 1);
  IndexMetaPage again = reload();
  EXPECT_EQ(names(again), (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(again.findIndexMetaByName("b").has_value());
}

TEST_F(IndexMetaPageTest, CorruptCatalogPagesFailTheLoad) {
  struct Case {
    const char* what;
    // Damages the two-page catalog of 273 records.
    std::function<void(PageBuf& first, PageBuf& second, uint32_t firstID)> damage;
    enum { First, Second, Unwritten, Loop } where;  // what the error points at
  };
  // A good UseSize is the header plus whole records, within the page. The header plus 181 would be
  // three records of 60 bytes and one byte more. The last lambda argument lets a case write the
  // real number of the first page into a link.
  const Case cases[] = {
      {"first UseSize past the page", [](PageBuf& f, PageBuf&, uint32_t) { SetUseSize(f, 60000); },
       Case::First},
      {"first UseSize between records",
       [](PageBuf& f, PageBuf&, uint32_t) { SetUseSize(f, IndexMetaHdrSize + 3 * 60 + 1); },
       Case::First},
      {"first UseSize below the header", [](PageBuf& f, PageBuf&, uint32_t) { SetUseSize(f, 4); },
       Case::First},
      {"first page of another kind", [](PageBuf& f, PageBuf&, uint32_t) { f[0] = DataIndex; },
       Case::First},
      {"second UseSize past the page",
       [](PageBuf&, PageBuf& s, uint32_t) { SetUseSize(s, 0xFFFFFFFF); }, Case::Second},
      {"second page links to a page never written",
       [](PageBuf&, PageBuf& s, uint32_t) { SetNextPage(s, 999); }, Case::Unwritten},
      {"second page links back to the first",
       [](PageBuf&, PageBuf& s, uint32_t first) { SetNextPage(s, first); }, Case::Loop},
      {"first page links to itself",
       [](PageBuf& f, PageBuf&, uint32_t first) { SetNextPage(f, first); }, Case::Loop},
  };
  createNumbered(273);
  const uint32_t second = NextPageOf(pages_.Page(first_));
  // The damage is done in place, so each case starts by putting these good copies back.
  const PageBuf first_good = pages_.Page(first_);
  const PageBuf second_good = pages_.Page(second);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pages_.Page(first_) = first_good;
    pages_.Page(second) = second_good;
    c.damage(pages_.Page(first_), pages_.Page(second), first_);
    IndexMetaPage again(handle_, registry_);
    Status loaded = again.Init(first_);
    ASSERT_FALSE(loaded.ok()) << "a damaged catalog must not load as a shorter one";
    // The list must be empty even when the damage is on the second page, behind the 272 sound
    // records of the first.
    EXPECT_TRUE(again.metas().empty());
    // A loop is checked by the kind of error, and the bad pages by their number in the message.
    // For the link to an unwritten page it is enough that the load fails with an empty list.
    if (c.where == Case::Loop) {
      EXPECT_TRUE(Is(loaded.error(), ErrCorrupt)) << loaded.error().Message();
    } else if (c.where != Case::Unwritten) {
      const uint32_t damaged = c.where == Case::Second ? second : first_;
      EXPECT_NE(loaded.error().Message().find(util::Format("page %u", damaged)), std::string::npos)
          << loaded.error().Message();
    }
  }
}

TEST_F(IndexMetaPageTest, CorruptPageErrorNamesPageAndField) {
  create("pk_t");
  SetUseSize(pages_.Page(first_), 60000);
  IndexMetaPage again(handle_, registry_);
  Status loaded = again.Init(first_);
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().Message().find(util::Format("page %u", first_)), std::string::npos)
      << loaded.error().Message();
  EXPECT_NE(loaded.error().Message().find("UseSize"), std::string::npos)
      << loaded.error().Message();
}

// --- Rows through the indexes ---

TEST_F(IndexMetaPageTest, InsertRowFeedsEveryIndexAndSearchFindsTheStoredRow) {
  create("pk_t");
  create("by_age", IndexTypeBTree, {kAge});
  // The ages are 41, 42 and 43, so a search for age 43 goes from by_age to key 3 and from there to
  // the row in pk_t.
  for (uint64_t pk = 1; pk <= 3; ++pk) ASSERT_QUOR_OK(insert(pk, rowV1(pk, 40 + pk)));

  EXPECT_EQ(search("pk_t", util::EncodeBE64(2)), storedRow(2, rowV1(2, 42)));
  EXPECT_EQ(search("by_age", be32(43)), storedRow(3, rowV1(3, 43)))
      << "a key-only index resolves its primary key through the primary index";
  EXPECT_FALSE(search("pk_t", util::EncodeBE64(4)).has_value());
  EXPECT_FALSE(search("by_age", be32(44)).has_value());
  // An unknown index name is not an error; the search just has no hit.
  EXPECT_FALSE(search("no_such_index", util::EncodeBE64(1)).has_value());

  // by_age was created second and so has slot 1. The entry pages must be in the page bytes as well
  // as in memory, because a reload knows nothing else.
  EXPECT_EQ(onPage(first_, 1).EntryPage, KeyOnlyHandler::kEntryPage);
  EXPECT_NE(onPage(first_, 0).EntryPage, 0u);
  EXPECT_EQ(onPage(first_, 0).EntryPage, cat_.metas()[0].EntryPage);
}

// An index that holds only keys passes over a row that has no key for it. The insert still
// succeeds, and since nothing was fed to the index, its entry page stays 0.
TEST_F(IndexMetaPageTest, RowWhoseVersionLacksTheIndexedFieldIsSkipped) {
  create("pk_t");
  create("by_name", IndexTypeBTree, {kName});
  const Bytes v2 = makeRow(2, {util::EncodeBE64(1), be32(30)});
  ASSERT_QUOR_OK(insert(1, v2));
  EXPECT_TRUE(keyOnly_->keys.empty());
  EXPECT_EQ(onPage(first_, 1).EntryPage, 0u);
  EXPECT_EQ(search("pk_t", util::EncodeBE64(1)), storedRow(1, v2));
}

// An index that stores the rows can't pass over one without losing it, so the insert fails and
// names the index. This must be found out before the first handler runs: by_id comes first and
// could take the id of a version 2 row, yet has to stay empty.
TEST_F(IndexMetaPageTest, RowWithoutAKeyForARowStoringIndexTouchesNothing) {
  registry_.RegisterHandler(IndexTypeTime, std::make_shared<index::PrimaryHandler>());
  struct Case {
    const char* what;
    uint8_t kind;
    Bytes row;  // the key is on the name column
  } cases[] = {
      {"version without the key column", IndexTypePrimary,
       makeRow(2, {util::EncodeBE64(1), be32(30)})},
      {"key column of a time index missing", IndexTypeTime,
       makeRow(2, {util::EncodeBE64(1), be32(30)})},
      {"unknown version", IndexTypePrimary, makeRow(9, {util::EncodeBE64(1)})},
      {"row cut inside the key", IndexTypePrimary,
       makeRow(1, {util::EncodeBE64(1), Bytes(3, 'n')})},
      {"empty row", IndexTypePrimary, Bytes{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigned in place so that handle_, a reference to pages_, stays valid. The registry is not
    // reset and keeps the time handler.
    pages_ = testing::MemPages();
    keyOnly_->keys.clear();
    first_ = handle_.NewPage();
    cat_ = IndexMetaPage(handle_, registry_);
    ASSERT_QUOR_OK(cat_.InitHeader(first_));
    ASSERT_QUOR_OK(cat_.Init(first_));
    create("by_id", IndexTypeBTree, {kId});  // before the key index: would be fed first
    create("on_name", c.kind, {kName});
    // Counted after the two creates, which save pages themselves. NextFree would also reveal a
    // page that was allocated but not saved.
    const int saves = pages_.saves();
    const uint32_t next_free = pages_.NextFree();
    Status st = insert(1, c.row);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(Is(st.error(), ErrRowKeyMissing)) << st.error().Message();
    EXPECT_NE(st.error().Message().find("on_name"), std::string::npos) << st.error().Message();
    EXPECT_TRUE(keyOnly_->keys.empty());
    EXPECT_EQ(pages_.saves(), saves);
    EXPECT_EQ(pages_.NextFree(), next_free);
    for (const IndexMeta& m : cat_.metas()) EXPECT_EQ(m.EntryPage, 0u) << m.Name();
  }
}

// The catalog accepts records of these two kinds, codes 3 and 4, although no handler is registered
// for them. Inserts pass them by and searches find nothing, while pk_t, created after them, still
// gets its row.
TEST_F(IndexMetaPageTest, IndexOfAKindWithoutHandlerIsSkipped) {
  for (uint8_t code : {IndexTypeStr, IndexTypeCompose}) {
    SCOPED_TRACE(int{code});
    std::string name = util::Format("kind%u", unsigned{code});
    create(name, code);
  }
  create("pk_t");
  ASSERT_QUOR_OK(insert(1, rowV1(1, 20)));
  for (uint32_t slot : {0u, 1u}) EXPECT_EQ(onPage(first_, slot).EntryPage, 0u);
  EXPECT_FALSE(search("kind3", util::EncodeBE64(1)).has_value());
  EXPECT_FALSE(search("kind4", util::EncodeBE64(1)).has_value());
  EXPECT_TRUE(search("pk_t", util::EncodeBE64(1)).has_value());
}

// pk_t was created first and refuses the second key 1, so by_age is not reached. Had it been fed,
// its map would hold the ages 20 and 21.
TEST_F(IndexMetaPageTest, DuplicateKeyStopsTheInsertBeforeLaterIndexes) {
  create("pk_t");
  create("by_age", IndexTypeBTree, {kAge});
  ASSERT_QUOR_OK(insert(1, rowV1(1, 20)));
  const int saves_before = pages_.saves();
  Status dup = insert(1, rowV1(1, 21));
  ASSERT_FALSE(dup.ok());
  EXPECT_TRUE(Is(dup.error(), ErrDuplicateKey)) << dup.error().Message();
  EXPECT_EQ(pages_.saves(), saves_before);
  EXPECT_EQ(keyOnly_->keys.size(), 1u);
  EXPECT_EQ(search("pk_t", util::EncodeBE64(1)), storedRow(1, rowV1(1, 20)));
}

// A split gives the tree a new root page, so the insert has to write that page number to the index
// record. A reload starts its searches from what the record says.
TEST_F(IndexMetaPageTest, EntryPageOnThePageFollowsARootSplit) {
  create("pk_t");
  ASSERT_QUOR_OK(insert(1, rowV1(1, 0)));
  const uint32_t leaf_root = onPage(first_, 0).EntryPage;
  // A leaf holds 1362 entries; the next one splits it under a new root.
  for (uint64_t pk = 2; pk <= 1363; ++pk) ASSERT_QUOR_OK(insert(pk, rowV1(pk, 0)));
  const uint32_t root = onPage(first_, 0).EntryPage;
  EXPECT_NE(root, leaf_root);
  EXPECT_EQ(cat_.metas()[0].EntryPage, root);

  IndexMetaPage again = reload();
  ASSERT_EQ(again.metas().size(), 1u);
  EXPECT_EQ(again.metas()[0].EntryPage, root);
  // The first and last keys, and the two on either side of the middle of a full leaf (1362 / 2 =
  // 681), so that both ends of the tree are read.
  for (uint64_t pk : {1, 681, 682, 1363}) {
    EXPECT_EQ(again.SearchByIndex("pk_t", util::EncodeBE64(pk), kFields).value(),
              storedRow(pk, rowV1(pk, 0)))
        << pk;
  }
}

// The absent keys cover below the first, between neighbours, above the last, and 0. A lookup that
// settled for the next key would return row 60 for key 55.
TEST_F(IndexMetaPageTest, ResolveByPKFindsOnlyKeysThatWereInserted) {
  create("pk_t");
  for (uint64_t pk = 10; pk <= 100; pk += 10) ASSERT_QUOR_OK(insert(pk, rowV1(pk, 1)));
  struct Case {
    uint64_t pk;
    bool found;
  };
  const Case cases[] = {{10, true},  {100, true}, {50, true},  {60, true},   {5, false},
                        {15, false}, {55, false}, {95, false}, {105, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pk);
    auto row = cat_.ResolveByPK(c.pk, kFields).value();
    ASSERT_EQ(row.has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(*row, storedRow(c.pk, rowV1(c.pk, 1)));
    }
  }
  // This insert follows lookups on the same catalog, so an outdated answer kept from them would
  // show.
  ASSERT_QUOR_OK(insert(110, rowV1(110, 1)));
  EXPECT_TRUE(cat_.ResolveByPK(110, kFields).value().has_value()) << "a later insert is seen";
}

// Rows whose key column is not their row number: the indexes that hold no rows
// name each row by its key, and ResolveByPK finds it by that key through the tree.
TEST_F(IndexMetaPageTest, RowsAreNamedAndResolvedByTheirKeyColumn) {
  create("pk_t");
  create("by_age", IndexTypeBTree, {kAge});
  // Gives 1419, 1338, 1257 and so on, which do not ascend with the row numbers. The 40 keys are
  // distinct because 7919 and 500 share no factor, and none is below 1000, so 999 is absent.
  auto keyOf = [](uint64_t k) { return 1000 + (k * 7919) % 500; };
  for (uint64_t k = 1; k <= 40; ++k) {
    ASSERT_QUOR_OK(insert(k, rowV1(keyOf(k), static_cast<uint32_t>(k)))) << k;
  }
  for (uint64_t k = 1; k <= 40; ++k) {
    SCOPED_TRACE(k);
    const Bytes want = storedRow(k, rowV1(keyOf(k), static_cast<uint32_t>(k)));
    EXPECT_EQ(keyOnly_->keys.at(be32(static_cast<uint32_t>(k))), keyOf(k));
    EXPECT_EQ(cat_.ResolveByPK(keyOf(k), kFields).value(), want);
    EXPECT_EQ(search("by_age", be32(static_cast<uint32_t>(k))), want);
  }
  EXPECT_FALSE(cat_.ResolveByPK(999, kFields).value().has_value());
}

// Without a primary index the lookup succeeds and finds nothing. Once pk_t exists, the lookup
// passes over by_age, although that comes first in the list.
TEST_F(IndexMetaPageTest, ResolveByPKSearchesTheFirstPrimaryIndexOnly) {
  create("by_age", IndexTypeBTree, {kAge});
  EXPECT_FALSE(cat_.ResolveByPK(1, kFields).value().has_value()) << "no primary index";
  create("pk_t");
  ASSERT_QUOR_OK(insert(1, rowV1(1, 20)));
  EXPECT_EQ(cat_.ResolveByPK(1, kFields).value(), storedRow(1, rowV1(1, 20)));
}

// The insert goes through the reloaded catalog, since cat_ still has old_pk as live. There pk_t is
// first in the list but keeps slot 1 on the page, so its entry page must be written to slot 1.
TEST_F(IndexMetaPageTest, DeletedRecordTakesNoPartInInsertsOrSearches) {
  create("old_pk");
  create("pk_t");
  markDeletedOnPage(first_, 0);
  IndexMetaPage again = reload();
  ASSERT_QUOR_OK(again.InsertRow(kFields, 1, rowV1(1, 20), 1, kVersions));
  EXPECT_EQ(onPage(first_, 0).EntryPage, 0u);
  EXPECT_NE(onPage(first_, 1).EntryPage, 0u);
  EXPECT_FALSE(again.SearchByIndex("old_pk", util::EncodeBE64(1), kFields).value().has_value());
  EXPECT_EQ(again.ResolveByPK(1, kFields).value(), storedRow(1, rowV1(1, 20)));
}

// A name of 24 bytes fills its field and has no zero byte after it. A comparison that stopped
// after 23 bytes would let the shorter name match too.
TEST_F(IndexMetaPageTest, FullWidthNameIsFoundWithAllItsBytes) {
  const std::string name24 = "pk_abcdefghijklmnopqrstu";
  ASSERT_EQ(name24.size(), 24u);
  create(name24);
  ASSERT_QUOR_OK(insert(7, rowV1(7, 1)));
  EXPECT_EQ(search(name24, util::EncodeBE64(7)), storedRow(7, rowV1(7, 1)));
  EXPECT_FALSE(search(name24.substr(0, 23), util::EncodeBE64(7)).has_value());
}

}  // namespace
}  // namespace quor::core
