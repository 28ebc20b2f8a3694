#include "quor/core/index/primary_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/index/btree/primary.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/page/testing/faulty_stores.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/pool/testing/pooled_pages.h"
#include "quor/core/util/format.h"

namespace quor::core::index {
namespace {

using util::Bytes;
using util::EncodeBE64;

// A row as the table writes it: schema version 1, the 8-byte key as first field,
// then `payload` bytes of filler.
Bytes rowOf(uint64_t pk, size_t payload = 4, uint8_t fill = 0xAB) {
  Bytes row{1};
  Bytes key = EncodeBE64(pk);
  row.insert(row.end(), key.begin(), key.end());
  row.insert(row.end(), payload, fill);
  return row;
}

Bytes storedOf(uint64_t pk, const Bytes& row) {
  Bytes stored(8 + row.size());
  util::StoreBE64(stored.data(), pk);
  std::copy(row.begin(), row.end(), stored.begin() + 8);
  return stored;
}

uint64_t pkOf(const Bytes& stored) { return util::LoadBE64(stored.data()); }

class PrimaryHandlerTest : public ::testing::Test {
 protected:
  Result<uint32_t> insert(uint64_t pk, const Bytes& row) {
    const Bytes key = EncodeBE64(pk);
    return handler_.Insert(handle_, root_, key, pk, row, static_cast<int>(key.size()));
  }
  void insertKeys(uint64_t from, uint64_t to) {
    for (uint64_t pk = from; pk <= to; ++pk) ASSERT_QUOR_OK(insert(pk, rowOf(pk))) << pk;
  }
  Result<std::optional<Bytes>> trySearch(uint64_t pk) {
    const Bytes key = EncodeBE64(pk);
    return handler_.Search(handle_, root_, key, 8);
  }
  // A search that must not fail.
  std::optional<Bytes> search(uint64_t pk) {
    Result<std::optional<Bytes>> hit = trySearch(pk);
    EXPECT_QUOR_OK(hit);
    return hit.ok() ? *hit : std::nullopt;
  }
  std::vector<uint64_t> scan(std::optional<uint64_t> start, std::optional<uint64_t> end,
                             bool startInc, bool endInc, bool reverse, size_t stopAfter = 0) {
    auto bound = [](std::optional<uint64_t> k) -> std::optional<Bytes> {
      if (!k) return std::nullopt;
      return EncodeBE64(*k);
    };
    std::vector<uint64_t> got;
    Status st = handler_.RangeScan(handle_, root_, bound(start), bound(end), startInc, endInc,
                                   reverse, [&](Bytes stored) {
                                     got.push_back(pkOf(stored));
                                     return stopAfter == 0 || got.size() < stopAfter;
                                   });
    EXPECT_QUOR_OK(st);
    return got;
  }

  // Public for the damage tables.
 public:
  testing::MemPages pages_;
  PageStore& handle_ = pages_;
  PrimaryHandler handler_;
  uint32_t root_ = 0;
};

TEST_F(PrimaryHandlerTest, FirstInsertMakesTheRootAndSearchFindsTheStoredRow) {
  const Bytes row = rowOf(42);
  auto r = insert(42, row);
  ASSERT_QUOR_OK(r);
  EXPECT_NE(root_, 0u);
  EXPECT_EQ(*r, root_);
  EXPECT_EQ(search(42), storedOf(42, row));
}

TEST_F(PrimaryHandlerTest, SearchMisses) {
  const Bytes key = EncodeBE64(5);
  EXPECT_FALSE(handler_.Search(handle_, 0, key, 8).value().has_value()) << "empty index";
  insertKeys(1, 3);
  insertKeys(7, 9);
  EXPECT_FALSE(search(5).has_value()) << "key between stored ones";
  EXPECT_FALSE(search(10).has_value()) << "key past the last";
  Bytes short_key = EncodeBE64(1);
  short_key.pop_back();
  EXPECT_FALSE(handler_.Search(handle_, root_, short_key, 7).value().has_value()) << "7-byte key";
}

TEST_F(PrimaryHandlerTest, DuplicateKeyIsRefusedAndWritesNothing) {
  const Bytes original = rowOf(5, 4, 0x11);
  ASSERT_QUOR_OK(insert(5, original));
  insertKeys(6, 8);
  const uint32_t root_before = root_;
  const int saves_before = pages_.saves();
  const uint32_t next_page_before = pages_.NextFree();

  auto dup = insert(5, rowOf(5, 4, 0x22));
  ASSERT_FALSE(dup.ok());
  EXPECT_TRUE(Is(dup.error(), ErrDuplicateKey)) << dup.error().Message();
  EXPECT_EQ(root_, root_before);
  EXPECT_EQ(pages_.saves(), saves_before);
  EXPECT_EQ(pages_.NextFree(), next_page_before) << "no data page allocated";
  EXPECT_EQ(search(5), storedOf(5, original));
}

// An insert walks down the tree once: each level's node is read once, and the
// duplicate check is that walk's own leaf search.
TEST_F(PrimaryHandlerTest, InsertReadsEachLevelOnce) {
  struct Phase {
    uint64_t lastEven;  // even keys up to here are in the tree
    int levels;
    uint64_t newKeys[2];  // odd keys, in the first and in the last leaf
  } phases[] = {{200, 1, {1, 199}}, {2800, 2, {3, 2799}}};
  uint64_t next_even = 2;
  for (const Phase& p : phases) {
    SCOPED_TRACE(::testing::Message() << p.levels << " levels");
    for (; next_even <= p.lastEven; next_even += 2) {
      ASSERT_QUOR_OK(insert(next_even, rowOf(next_even))) << next_even;
    }
    ASSERT_EQ(IndexHead::Read(pages_.Page(root_)).IsLeaf, p.levels == 1 ? 1 : 0);
    for (uint64_t pk : p.newKeys) {
      const int reads_before = pages_.reads();
      ASSERT_QUOR_OK(insert(pk, rowOf(pk))) << pk;
      EXPECT_EQ(pages_.reads() - reads_before, p.levels) << "new key " << pk;
    }
    const int reads_before = pages_.reads();
    const int saves_before = pages_.saves();
    const uint32_t next_page_before = pages_.NextFree();
    auto dup = insert(p.lastEven, rowOf(p.lastEven));
    ASSERT_FALSE(dup.ok());
    EXPECT_TRUE(Is(dup.error(), ErrDuplicateKey)) << dup.error().Message();
    EXPECT_EQ(pages_.reads() - reads_before, p.levels) << "duplicate key";
    EXPECT_EQ(pages_.saves(), saves_before);
    EXPECT_EQ(pages_.NextFree(), next_page_before);
  }
}

TEST_F(PrimaryHandlerTest, NoPageLeftFailsTheInsertAndChangesNothing) {
  insertKeys(1, 3);
  const uint32_t root_before = root_;
  const int saves_before = pages_.saves();
  testing::NoPageLeftStore exhausted(handle_);
  const Bytes key = EncodeBE64(4);
  auto r = handler_.Insert(exhausted, root_, key, 4, rowOf(4), 8);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrNoPageLeft)) << r.error().Message();
  EXPECT_EQ(root_, root_before);
  EXPECT_EQ(pages_.saves(), saves_before);
  EXPECT_FALSE(pages_.Has(NoPage));
  EXPECT_FALSE(search(4).has_value());
}

TEST_F(PrimaryHandlerTest, StoredRowMustFitAnEmptyDataPage) {
  struct Case {
    uint64_t pk;
    size_t stored_size;
    bool accepted;
  };
  const Case cases[] = {{1, MaxStoredRowSize, true}, {2, MaxStoredRowSize + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored_size);
    const Bytes row = rowOf(c.pk, c.stored_size - 8 - 9);
    ASSERT_EQ(storedOf(c.pk, row).size(), c.stored_size);
    const int saves_before = pages_.saves();
    const uint32_t next_page_before = pages_.NextFree();
    auto r = insert(c.pk, row);
    EXPECT_EQ(r.ok(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(search(c.pk), storedOf(c.pk, row));
    } else {
      EXPECT_TRUE(Is(r.error(), ErrRowTooLarge)) << r.error().Message();
      EXPECT_EQ(pages_.saves(), saves_before);
      EXPECT_EQ(pages_.NextFree(), next_page_before);
      EXPECT_FALSE(search(c.pk).has_value());
    }
  }
}

TEST_F(PrimaryHandlerTest, StoredRowsOfEverySizeAreFoundWhole) {
  // Small stored rows are put together on the stack, larger ones on the heap: both
  // must reach the page whole, on either side of the bound.
  const size_t sizes[] = {17, 100, 511, 512, 513, 4000, MaxStoredRowSize};
  uint64_t pk = 1;
  for (size_t stored_size : sizes) {
    SCOPED_TRACE(stored_size);
    const Bytes row = rowOf(pk, stored_size - 8 - 9);
    ASSERT_EQ(storedOf(pk, row).size(), stored_size);
    auto r = insert(pk, row);
    ASSERT_QUOR_OK(r);
    EXPECT_EQ(search(pk), storedOf(pk, row));
    ++pk;
  }
}

// A search recognises its row by the first field; a row whose first field is not
// the key it is inserted under could never be found again, and is refused.
TEST_F(PrimaryHandlerTest, InsertRefusesARowWhoseFirstFieldIsNotItsKey) {
  insertKeys(1, 3);
  const struct {
    const char* name;
    Bytes row;
  } cases[] = {{"another key in the first field", rowOf(6)},
               {"row too short for a first field", Bytes{1, 0, 0, 0}},
               {"no row at all", Bytes{}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int saves_before = pages_.saves();
    const uint32_t next_page_before = pages_.NextFree();
    auto r = insert(5, c.row);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), ErrPrimaryKeyField)) << r.error().Message();
    EXPECT_EQ(pages_.saves(), saves_before);
    EXPECT_EQ(pages_.NextFree(), next_page_before);
  }
  EXPECT_FALSE(search(5).has_value());
}

// The tree leads a key to the data page holding its row; a page without a live row
// for the key is damage, reported with the page and the key, never "not found".
TEST_F(PrimaryHandlerTest, ADataPageWithoutItsKeyIsDamageNotAMiss) {
  constexpr uint32_t row_start = DataPageHdrSize + RowLenWordSize;
  struct Case {
    const char* name;
    // Damages the tree or data page of key 2, whose data page is `dp`.
    void (*damage)(PrimaryHandlerTest& t, uint32_t dp);
  } cases[] = {
      {"first field changed",
       [](PrimaryHandlerTest& t, uint32_t dp) {
         t.pages_.Page(dp)[row_start + StoredFirstFieldOffset + 7] ^= 0xFF;
       }},
      {"row marked deleted",
       [](PrimaryHandlerTest& t, uint32_t dp) {
         uint8_t* word = t.pages_.Page(dp).data() + DataPageHdrSize;
         util::StoreLE32(word, util::LoadLE32(word) | DeletedFlag);
       }},
      {"tree entry naming another key's page",
       [](PrimaryHandlerTest& t, uint32_t) {
         PageBuf& leaf = t.pages_.Page(t.root_);
         const uint32_t key1_page = util::LoadBE32(leaf.data() + BTreeEntriesOffset + 8);
         util::StoreBE32(leaf.data() + BTreeEntriesOffset + PKEntryLen + 8, key1_page);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pages_ = testing::MemPages();
    root_ = 0;
    insertKeys(1, 3);
    const uint32_t dp = handler_.GetDataPageIDs(handle_, root_).value().at(1);  // key 2's
    c.damage(*this, dp);
    Result<std::optional<uint32_t>> found = BTreePKSearch(root_, EncodeBE64(2), handle_);
    ASSERT_TRUE(found.ok() && found->has_value());
    Result<std::optional<Bytes>> hit = trySearch(2);
    ASSERT_FALSE(hit.ok()) << "a key the tree holds";
    EXPECT_TRUE(Is(hit.error(), ErrCorrupt)) << hit.error().Message();
    EXPECT_NE(
        hit.error().Message().find(util::Format("data page %u holds no row with key 2", **found)),
        std::string::npos)
        << hit.error().Message();
    EXPECT_EQ(search(3), storedOf(3, rowOf(3))) << "a healthy key";
  }
}

TEST_F(PrimaryHandlerTest, TreeErrorLeavesTheEntryPageAlone) {
  insertKeys(1, 2);
  const uint32_t root_before = root_;
  pages_.FailReads(root_);
  auto r = insert(3, rowOf(3));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrBTreeLoadFailed)) << r.error().Message();
  EXPECT_EQ(root_, root_before);
}

TEST_F(PrimaryHandlerTest, DataPagesAreListedInKeyOrderOneRowEach) {
  // Descending inserts allocate pages in the opposite order of the keys; enough
  // keys to split the first leaf.
  constexpr uint64_t n = 1400;
  for (uint64_t pk = n; pk >= 1; --pk) ASSERT_QUOR_OK(insert(pk, rowOf(pk))) << pk;
  const std::vector<uint32_t> ids = handler_.GetDataPageIDs(handle_, root_).value();
  ASSERT_EQ(ids.size(), n);
  EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), n);
  for (uint64_t i = 0; i < n; ++i) {
    const std::vector<Bytes> rows = handler_.ReadDataPageRows(handle_, ids[i]).value();
    ASSERT_EQ(rows.size(), 1u) << "page " << ids[i];
    EXPECT_EQ(rows[0], storedOf(i + 1, rowOf(i + 1)));
  }
  EXPECT_TRUE(handler_.GetDataPageIDs(handle_, 0).value().empty());
}

// A page the handler cannot load is an error naming it, never an empty answer or a
// miss; a key that is simply absent stays a miss wherever the pages it needs load.
TEST_F(PrimaryHandlerTest, PagesThatCannotBeLoadedAreErrorsNotMisses) {
  enum class Bad { UnreadableDataPage, DataPageOfAnotherType, UnreadableRoot };
  struct Case {
    const char* name;
    Bad bad;
  } cases[] = {{"unreadable data page", Bad::UnreadableDataPage},
               {"data page of another type", Bad::DataPageOfAnotherType},
               {"unreadable root", Bad::UnreadableRoot}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pages_ = testing::MemPages();
    root_ = 0;
    insertKeys(1, 3);
    const uint32_t dp = handler_.GetDataPageIDs(handle_, root_).value().at(0);  // key 1's
    const uint32_t bad_page = c.bad == Bad::UnreadableRoot ? root_ : dp;
    if (c.bad == Bad::DataPageOfAnotherType) {
      pages_.Page(dp)[PageHdr::TypeOffset] = IndexDataIndex;
    } else {
      pages_.FailReads(bad_page);
    }
    const std::string names_page = util::Format(" %u: ", bad_page);

    Result<std::optional<Bytes>> hit = trySearch(1);
    ASSERT_FALSE(hit.ok()) << "a stored key whose page cannot be loaded";
    EXPECT_NE(hit.error().Message().find(names_page), std::string::npos) << hit.error().Message();
    const bool tree_loads = c.bad != Bad::UnreadableRoot;
    EXPECT_EQ(trySearch(99).ok(), tree_loads) << "an absent key";
    if (tree_loads) {
      EXPECT_FALSE(search(99).has_value());
    }
    Result<std::optional<Bytes>> healthy = trySearch(2);
    EXPECT_EQ(healthy.ok() && healthy->has_value(), tree_loads) << "a key on a healthy page";

    Result<std::vector<uint32_t>> ids = handler_.GetDataPageIDs(handle_, root_);
    EXPECT_EQ(ids.ok(), tree_loads);
    Result<std::vector<Bytes>> rows = handler_.ReadDataPageRows(handle_, dp);
    EXPECT_EQ(rows.ok(), !tree_loads);
    if (!rows.ok()) {
      EXPECT_NE(rows.error().Message().find(util::Format("data page %u:", dp)), std::string::npos)
          << rows.error().Message();
    }
  }
  EXPECT_FALSE(handler_.ReadDataPageRows(handle_, 12345).ok()) << "never written";
}

TEST_F(PrimaryHandlerTest, RangeScanBounds) {
  insertKeys(1, 20);
  using Keys = std::vector<uint64_t>;
  Keys all;
  for (uint64_t k = 1; k <= 20; ++k) all.push_back(k);
  const Keys all_reversed(all.rbegin(), all.rend());
  struct Case {
    const char* what;
    std::optional<uint64_t> start, end;
    bool startInc, endInc, reverse;
    Keys want;
  };
  const Case cases[] = {
      {"both bounds absent", std::nullopt, std::nullopt, false, false, false, all},
      {"both absent, reverse", std::nullopt, std::nullopt, false, false, true, all_reversed},
      {"same key inclusive at both ends", 7, 7, true, true, false, {7}},
      {"same key, exclusive end", 7, 7, true, false, false, {}},
      {"exclusive start, inclusive end", 5, 8, false, true, false, {6, 7, 8}},
      {"reverse, exclusive start, inclusive end", 10, 13, false, true, true, {13, 12, 11}},
      {"start only", 18, std::nullopt, true, false, false, {18, 19, 20}},
      {"end only, reverse", std::nullopt, 3, false, true, true, {3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scan(c.start, c.end, c.startInc, c.endInc, c.reverse), c.want);
  }
  EXPECT_EQ(scan(std::nullopt, std::nullopt, false, false, false, 1), Keys{1})
      << "a callback that stops at once gets one row";
}

TEST_F(PrimaryHandlerTest, CountRangeCountsEntriesWithoutReadingDataPages) {
  insertKeys(1, 20);
  struct Case {
    const char* what;
    std::optional<uint64_t> start, end;
    bool startInc, endInc;
    uint64_t cap;
  };
  const Case cases[] = {
      {"both bounds absent", std::nullopt, std::nullopt, false, false, 0},
      {"same key inclusive at both ends", 7, 7, true, true, 0},
      {"same key, exclusive end", 7, 7, true, false, 0},
      {"exclusive start, inclusive end", 5, 8, false, true, 0},
      {"start above end", 9, 3, true, true, 0},
      {"start only, capped", 4, std::nullopt, true, false, 5},
      {"a cap above the count", 18, std::nullopt, true, false, 50},
  };
  auto bound = [](std::optional<uint64_t> k) -> std::optional<Bytes> {
    if (!k) return std::nullopt;
    return EncodeBE64(*k);
  };
  std::vector<size_t> wants;  // what a scan of the rows delivers
  for (const Case& c : cases) {
    size_t want = scan(c.start, c.end, c.startInc, c.endInc, false).size();
    wants.push_back(c.cap != 0 ? std::min<size_t>(want, c.cap) : want);
  }
  // Every data page unreadable: a scan of rows fails, a count reads only the tree.
  Result<std::vector<uint32_t>> data_pages = handler_.GetDataPageIDs(handle_, root_);
  ASSERT_QUOR_OK(data_pages);
  for (uint32_t dp : *data_pages) pages_.FailReads(dp);
  EXPECT_FALSE(handler_
                   .RangeScan(handle_, root_, std::nullopt, std::nullopt, false, false, false,
                              [](Bytes) { return true; })
                   .ok());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    KeyRange range = KeyRange::Of(bound(c.start), bound(c.end), c.startInc, c.endInc);
    range.limit = c.cap;
    Result<uint64_t> n = handler_.CountRange(handle_, root_, range);
    ASSERT_QUOR_OK(n);
    EXPECT_EQ(*n, wants[i]);
  }
  Result<uint64_t> empty = handler_.CountRange(handle_, 0, KeyRange::All());
  ASSERT_QUOR_OK(empty);
  EXPECT_EQ(*empty, 0u);
}

TEST_F(PrimaryHandlerTest, RangeScanOfAnEmptyIndexDeliversNothing) {
  EXPECT_TRUE(scan(std::nullopt, std::nullopt, true, true, false).empty());
}

// Packed rows over a buffer pool, wired as a database wires them: the tail data
// page and the last leaf take most inserts in place.
class PackedPrimaryHandlerTest : public ::testing::Test {
 protected:
  struct Store {
    explicit Store(bool in_place) { pages.SetInPlace(in_place); }
    testing::PooledPages pages;
    PageStore& handle = pages;
    const PrimaryHandler handler{PrimaryOptions{.PackRows = true}};
    uint32_t root = 0;
  };

  static Result<uint32_t> insertInto(Store& store, PageStore& handle, uint64_t pk,
                                     size_t payload = 4) {
    const Bytes key = EncodeBE64(pk);
    return store.handler.Insert(handle, store.root, key, pk, rowOf(pk, payload), 8);
  }
  static std::vector<uint64_t> keysOf(const Store& store) {
    std::vector<uint64_t> keys;
    Status st = PrimaryHandler().RangeScan(store.handle, store.root, std::nullopt, std::nullopt,
                                           false, false, false, [&](Bytes stored) {
                                             keys.push_back(pkOf(stored));
                                             return true;
                                           });
    EXPECT_QUOR_OK(st);
    return keys;
  }
  // The data page that holds `pk`'s row.
  static uint32_t dataPageOf(const Store& store, uint64_t pk) {
    return BTreePKSearch(store.root, EncodeBE64(pk), store.handle).value().value();
  }
};

// The same inserts give the same pages, page for page, whether the pool changes
// the tail data page and the leaf in place or every change goes to a copy.
TEST_F(PackedPrimaryHandlerTest, ChangesInPlaceGiveThePagesThatCopiesGive) {
  BTreeFillFactorScope small_nodes(50);  // leaves split after 680 entries
  Store in_place(true);
  Store copied(false);
  // Ascending keys fill data pages and split leaves; a key below the largest
  // takes a page of its own and the tail moves on.
  std::vector<uint64_t> keys;
  for (uint64_t pk = 10; pk < 3000; ++pk) keys.push_back(pk);
  keys.insert(keys.begin() + 1500, 5);
  for (uint64_t pk : keys) {
    ASSERT_QUOR_OK(insertInto(in_place, in_place.handle, pk)) << pk;
    ASSERT_QUOR_OK(insertInto(copied, copied.handle, pk)) << pk;
  }
  EXPECT_GT(in_place.pages.inPlaceChanges(), static_cast<int>(keys.size()))
      << "most inserts change the leaf and the tail data page in place";
  EXPECT_EQ(copied.pages.inPlaceChanges(), 0);

  std::vector<uint64_t> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(keysOf(in_place), sorted);
  EXPECT_EQ(in_place.root, copied.root);
  EXPECT_EQ(in_place.pages.Pool().DirtyLen(), copied.pages.Pool().DirtyLen());
  uint32_t id = 2;
  for (;; ++id) {
    Result<BorrowedPage> a = in_place.pages.Pool().Borrow(id);
    Result<BorrowedPage> b = copied.pages.Pool().Borrow(id);
    ASSERT_EQ(a.ok(), b.ok()) << "page " << id;
    if (!a.ok()) break;
    ASSERT_EQ(*a->Image, *b->Image) << "page " << id;
  }
  EXPECT_GT(id, 10u) << "several data pages and leaves were made";
}

// A view of the leaf or the tail data page held across an insert keeps its bytes;
// once nobody holds them, the next insert changes both in place.
TEST_F(PackedPrimaryHandlerTest, ViewsHeldAcrossAnInsertKeepTheirBytes) {
  Store store(true);
  for (uint64_t pk = 1; pk <= 10; ++pk) ASSERT_QUOR_OK(insertInto(store, store.handle, pk));
  const uint32_t leaf = store.root;  // one leaf: the root
  const uint32_t tail = dataPageOf(store, 10);
  PageImage held_leaf = store.pages.Current(leaf);
  PageImage held_tail = store.pages.Current(tail);
  const Bytes leaf_before = *held_leaf;
  const Bytes tail_before = *held_tail;
  const int in_place_before = store.pages.inPlaceChanges();

  ASSERT_QUOR_OK(insertInto(store, store.handle, 11));
  EXPECT_EQ(store.pages.inPlaceChanges(), in_place_before) << "both were held: copies";
  EXPECT_EQ(*held_leaf, leaf_before);
  EXPECT_EQ(*held_tail, tail_before);
  EXPECT_EQ(dataPageOf(store, 11), tail) << "the row joined the tail page";

  held_leaf.reset();
  held_tail.reset();
  ASSERT_QUOR_OK(insertInto(store, store.handle, 12));
  EXPECT_EQ(store.pages.inPlaceChanges(), in_place_before + 2) << "the leaf and the tail page";
  EXPECT_EQ(keysOf(store), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  Result<DataPage> page = DataPage::Load(store.handle, tail);
  ASSERT_QUOR_OK(page);
  EXPECT_EQ(page->Count(), 12u);
  EXPECT_EQ(page->MaxPK(), 12u);
}

// An insert the tree refuses after it chose the tail data page (a leaf split with
// no page left) leaves that page as it was: the row is appended only once the
// tree has taken the key.
TEST_F(PackedPrimaryHandlerTest, AnInsertTheTreeRefusesLeavesTheTailPageAlone) {
  BTreeFillFactorScope small_nodes(50);  // the leaf fills before the data page does
  Store store(true);
  ASSERT_QUOR_OK(insertInto(store, store.handle, 1, 0));
  testing::NoPageLeftStore exhausted(store.handle);
  uint64_t pk = 2;
  for (; pk < 2000; ++pk) {
    const uint32_t tail = dataPageOf(store, pk - 1);
    const Bytes tail_before = *store.pages.Current(tail);
    const Bytes leaf_before = *store.pages.Current(store.root);
    Result<uint32_t> r = insertInto(store, exhausted, pk, 0);
    if (r.ok()) continue;
    EXPECT_TRUE(Is(r.error(), ErrNoPageLeft)) << r.error().Message();
    EXPECT_EQ(*store.pages.Current(tail), tail_before) << "the tail page took no row";
    EXPECT_EQ(*store.pages.Current(store.root), leaf_before);
    break;
  }
  ASSERT_LT(pk, 2000u) << "the leaf never split";
  EXPECT_EQ(dataPageOf(store, pk - 1), dataPageOf(store, 1)) << "all rows so far share a page";
  ASSERT_QUOR_OK(insertInto(store, store.handle, pk, 0));
  std::vector<uint64_t> want;
  for (uint64_t k = 1; k <= pk; ++k) want.push_back(k);
  EXPECT_EQ(keysOf(store), want);
  Result<DataPage> page = DataPage::Load(store.handle, dataPageOf(store, pk));
  ASSERT_QUOR_OK(page);
  EXPECT_EQ(page->Count(), pk) << "the retried row was appended once";
}

// Inserts through InsertWithHint, which holds the tree's last leaf and newest data
// page from one insert to the next, against the same inserts made the plain way
// (Insert, a walk down every time): the pages must come out the same, byte for
// byte, whatever happens between the inserts.
class HintedPrimaryHandlerTest : public ::testing::Test {
 public:  // the table of disturbances works on the fixture
  // One index in a pool of its own, through a store that counts the pages borrowed.
  struct Store {
    explicit Store(bool pack) : handle(pages, borrows), handler(PrimaryOptions{.PackRows = pack}) {}
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Inserts `key` under row number `pk`, its row holding `field` as its first
    // field and `payload` more bytes; hinted or plain.
    Result<uint32_t> add(bool hinted, uint64_t key, uint64_t pk, size_t payload, uint64_t field) {
      const Bytes k = EncodeBE64(key);
      const Bytes row = rowOf(field, payload);
      return hinted ? handler.InsertWithHint(handle, root, k, pk, row, 8, hint)
                    : handler.Insert(handle, root, k, pk, row, 8);
    }
    // A commit: the dirty pages reach the file and turn clean.
    void commit() { ASSERT_QUOR_OK(pages.Pool().Flush()); }
    // A close and an open: the pool writes its pages out and forgets them all.
    void reopen() {
      commit();
      pages.Pool().ClearAll();
    }

    // Counts each BorrowPage in `borrows`.
    class countingStore final : public ForwardingPageStore {
     public:
      countingStore(PageStore& base, int& borrows) : ForwardingPageStore(base), borrows_(borrows) {}
      Result<BorrowedPage> BorrowPage(uint32_t id) override {
        ++borrows_;
        return base().BorrowPage(id);
      }

     private:
      int& borrows_;
    };

    testing::PooledPages pages;
    int borrows = 0;
    countingStore handle;
    const PrimaryHandler handler;
    uint32_t root = 0;
    InsertHint hint;  // what hinted inserts keep
  };

  // Two new stores, with packed rows or a data page per row.
  void start(bool pack) {
    hinted_ = std::make_unique<Store>(pack);
    plain_ = std::make_unique<Store>(pack);
    rows_ = 0;
    next_ = 1000;
  }

  // The same insert into the hinted store, with its hint, and into the plain one;
  // both must give the same answer, which is returned. The row number grows with
  // every row taken, as a table numbers its rows.
  bool both(uint64_t key, size_t payload, std::optional<uint64_t> field = std::nullopt) {
    const uint64_t pk = rows_ + 1;
    Result<uint32_t> a = hinted_->add(true, key, pk, payload, field.value_or(key));
    Result<uint32_t> b = plain_->add(false, key, pk, payload, field.value_or(key));
    EXPECT_EQ(a.ok(), b.ok()) << "key " << key;
    if (!a.ok() || !b.ok()) {
      if (!a.ok() && !b.ok()) {
        EXPECT_EQ(a.error().Message(), b.error().Message());
      }
      return false;
    }
    EXPECT_EQ(*a, *b);
    ++rows_;
    return true;
  }
  // `n` ascending keys from the next one on, with rows of varying sizes; each
  // must be taken.
  void ascending(int n) {
    for (int i = 0; i < n; ++i, next_ += 2) {
      ASSERT_TRUE(both(next_, 40 + (next_ % 7) * 30)) << "key " << next_;
    }
  }

  // Both stores hold the same root and the same pages, page for page.
  void expectSamePages() {
    EXPECT_EQ(hinted_->root, plain_->root);
    EXPECT_EQ(hinted_->pages.Pool().DirtyLen(), plain_->pages.Pool().DirtyLen());
    uint32_t id = 2;
    for (;; ++id) {
      Result<BorrowedPage> a = hinted_->pages.Pool().Borrow(id);
      Result<BorrowedPage> b = plain_->pages.Pool().Borrow(id);
      ASSERT_EQ(a.ok(), b.ok()) << "page " << id;
      if (!a.ok()) break;
      ASSERT_EQ(*a->Image, *b->Image) << "page " << id;
    }
    EXPECT_GT(id, 8u) << "leaves and data pages were made";
  }

  BTreeFillFactorScope small_nodes_{50};  // leaves split after 680 entries
  std::unique_ptr<Store> hinted_;
  std::unique_ptr<Store> plain_;
  uint64_t rows_ = 0;
  uint64_t next_ = 1000;  // the next ascending key; they go up in steps of 2
};

// Ascending keys with out-of-order ones among them, inserts the index refuses,
// commits and reopens (after which a table starts without a hint): the hint
// changes no byte, and spares most walks down.
TEST_F(HintedPrimaryHandlerTest, HintedInsertsGiveThePagesOfPlainInserts) {
  for (bool pack : {true, false}) {
    SCOPED_TRACE(pack ? "packed rows" : "a data page per row");
    start(pack);
    for (int i = 1; i <= 3000 && !HasFatalFailure(); ++i) {
      // Odd keys below the largest, each new; then refusals: the largest key
      // again, a row too large, a row whose first field is not its key.
      if (i % 97 == 0) {
        ASSERT_TRUE(both(next_ - 501, 50));
      }
      if (i % 211 == 0) {
        ASSERT_FALSE(both(next_ - 2, 50));
      }
      if (i % 307 == 0) {
        ASSERT_FALSE(both(next_, MaxStoredRowSize));
      }
      if (i % 401 == 0) {
        ASSERT_FALSE(both(next_, 50, next_ + 1));
      }
      if (i % 500 == 0) {
        hinted_->commit();
        plain_->commit();
      }
      if (i == 1500 || i == 2500) {
        hinted_->reopen();
        plain_->reopen();
        hinted_->hint = InsertHint{};
      }
      ascending(1);
    }
    expectSamePages();
    EXPECT_LT(hinted_->borrows * 4, plain_->borrows) << "most inserts took no walk down";
  }
}

// A hint whose pages changed, or whose images are no longer the pool's, is never
// used: the insert after it walks down and the pages come out as without a hint.
// Nor is a hint whose pages another holder shares.
TEST_F(HintedPrimaryHandlerTest, AStaleHintIsNeverUsed) {
  struct Case {
    const char* name;
    bool packed_only;  // the case disturbs the data page the hint holds
    // Whether the hint is stale after it: else it still names the pages as they
    // are, and may be used as long as what it changes is changed as a copy.
    bool stale;
    std::function<void(HintedPrimaryHandlerTest& t, PageImage& reader)> disturb;
  };
  const Case cases[] = {
      {"the pages changed through an insert without the hint", false, true,
       [](HintedPrimaryHandlerTest& t, PageImage&) {
         const uint64_t pk = t.rows_ + 1;
         for (Store* s : {t.hinted_.get(), t.plain_.get()}) {
           ASSERT_QUOR_OK(s->add(false, t.next_, pk, 60, t.next_));
         }
         ++t.rows_;
         t.next_ += 2;
       }},
      {"a copy of the hint taken before the leaf split", false, true,
       [](HintedPrimaryHandlerTest& t, PageImage&) {
         InsertHint old = t.hinted_->hint;
         const uint32_t leaf = old.lastChainPage;
         while (t.hinted_->hint.lastChainPage == leaf && !t.HasFatalFailure()) t.ascending(1);
         t.hinted_->hint = std::move(old);
       }},
      {"the leaf rewritten with the same bytes", false, true,
       [](HintedPrimaryHandlerTest& t, PageImage&) {
         const uint32_t leaf = t.hinted_->hint.lastChainPage;
         t.hinted_->pages.Overwrite(leaf, *t.hinted_->pages.Current(leaf));
       }},
      {"the data page rewritten with the same bytes", true, true,
       [](HintedPrimaryHandlerTest& t, PageImage&) {
         const uint32_t page = t.hinted_->hint.dataPage;
         t.hinted_->pages.Overwrite(page, *t.hinted_->pages.Current(page));
       }},
      {"the pool dropped its pages, as at a reopen", false, true,
       [](HintedPrimaryHandlerTest& t, PageImage&) {
         t.hinted_->reopen();
         t.plain_->reopen();
       }},
      {"the pages evicted after a commit", false, true,
       [](HintedPrimaryHandlerTest& t, PageImage&) {
         for (Store* s : {t.hinted_.get(), t.plain_.get()}) {
           s->commit();
           s->pages.Pool().SetCacheBudget(0);
           s->pages.Pool().SetCacheBudget(pool::DefaultCacheBudget);
         }
       }},
      {"images of the same pages from another pool", false, true,
       [](HintedPrimaryHandlerTest& t, PageImage&) {
         // What an index made the same way in another database would hold: the
         // same page numbers and bytes, in images this pool does not have.
         InsertHint& hint = t.hinted_->hint;
         hint.lastChainImage = std::make_shared<const Bytes>(*hint.lastChainImage);
         if (hint.dataImage) hint.dataImage = std::make_shared<const Bytes>(*hint.dataImage);
       }},
      {"a reader holds the leaf", false, false,
       [](HintedPrimaryHandlerTest& t, PageImage& reader) {
         reader = t.hinted_->pages.Current(t.hinted_->hint.lastChainPage);
       }},
      {"a reader holds the data page", true, false,
       [](HintedPrimaryHandlerTest& t, PageImage& reader) {
         reader = t.hinted_->pages.Current(t.hinted_->hint.dataPage);
       }},
  };
  for (bool pack : {true, false}) {
    for (const Case& c : cases) {
      if (c.packed_only && !pack) continue;
      SCOPED_TRACE(util::Format("%s, %s", c.name, pack ? "packed rows" : "a data page per row"));
      start(pack);
      ascending(700);  // past the first leaf split
      ASSERT_NE(hinted_->hint.lastChainImage, nullptr) << "the last insert left a hint";
      PageImage reader;
      c.disturb(*this, reader);
      ASSERT_FALSE(HasFatalFailure());
      const Bytes read_before = reader ? *reader : Bytes();
      const int borrows = hinted_->borrows;
      ascending(1);
      if (c.stale) {
        EXPECT_GT(hinted_->borrows, borrows) << "the insert walked down";
      }
      if (reader) {
        EXPECT_EQ(*reader, read_before) << "the reader's view kept its bytes";
      }
      reader.reset();
      ascending(800);  // through the next split and more data pages
      expectSamePages();
    }
  }
}

}  // namespace
}  // namespace quor::core::index
