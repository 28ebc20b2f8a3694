/*
 * Checks the secondary B+tree against a plain vector of pairs. The fixture sends each insert both
 * to the tree, in in-memory pages, and to the vector, then compares searches and scans with
 * answers worked out from the vector. Some tests also read node headers and entries straight from
 * the pages, or damage a page and check the kind of error. The root page number and the vector
 * must advance together, so tests insert through the fixture's helper when they expect success.
 */
#include "quor/core/index/btree/secondary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/page/layout.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/util/testing/test_seed.h"

namespace quor::core::index {
namespace {

using util::Bytes;

constexpr uint16_t K = 8;
// With K = 8 this is 16: the key fills bytes 0..7 of an entry and the primary key bytes 8..15.
constexpr uint16_t E = K + SBTPKIDSize;

// Big-endian makes the tree's byte-wise order equal numeric order: 255 ends in 00 FF and 256 in 01
// 00, so 255 sorts first. Little-endian bytes would put 256 before 255.
Bytes Key(uint64_t k) { return util::EncodeBE64(k); }

Bytes Entry(uint64_t key, uint64_t pk) {
  Bytes e = Key(key);
  Bytes p = util::EncodeBE64(pk);
  e.insert(e.end(), p.begin(), p.end());
  return e;
}

struct Pair {
  uint64_t key;
  uint64_t pk;
  bool operator==(const Pair&) const = default;
};

class SBTreeTest : public ::testing::Test {
 protected:
  void Insert(uint64_t key, uint64_t pk) {
    Result<uint32_t> r = SBTInsert(root_, Entry(key, pk), handle_);
    ASSERT_QUOR_OK(r);
    // A split can put a new root on top, so the returned number replaces the old one before the
    // next call; keeping the old root would lose the leaves split off to its right.
    root_ = *r;
    model_.push_back({key, pk});
  }

  std::optional<uint64_t> Search(uint64_t key) {
    Result<std::optional<uint64_t>> r = SBTSearch(root_, Key(key), handle_);
    EXPECT_QUOR_OK(r);
    // A failed search also yields nullopt, but the expectation above has then already marked the
    // test as failed.
    return r.ok() ? *r : std::nullopt;
  }

  // The primary keys a scan delivers, with the key of each from the model's map.
  std::vector<uint64_t> Scan(std::optional<uint64_t> start, std::optional<uint64_t> end,
                             bool startInc, bool endInc, bool reverse) {
    std::optional<Bytes> s, e;
    if (start) s = Key(*start);
    if (end) e = Key(*end);
    std::vector<uint64_t> pks;
    Status st = SBTRangeScan(root_, handle_, s, e, startInc, endInc, reverse,
                             [&](std::span<const uint8_t> pk) {
                               EXPECT_EQ(pk.size(), SBTPKIDSize);
                               // The bytes are valid only during the call, so the number is
                               // decoded here instead of keeping the span. Returning true each
                               // time lets the scan run to the end of its range.
                               pks.push_back(util::LoadBE64(pk.data()));
                               return true;
                             });
    EXPECT_QUOR_OK(st);
    return pks;
  }

  // What a scan must deliver: the model's pairs in key order, insertion order among
  // equal keys.
  std::vector<uint64_t> Expected(std::optional<uint64_t> start, std::optional<uint64_t> end,
                                 bool startInc, bool endInc, bool reverse) const {
    std::vector<Pair> sorted = model_;
    // The model is in insertion order, and a stable sort keeps that order among equal keys. For
    // (5,7), (5,3), (5,9), (4,1) the primary keys come out as 1, 7, 3, 9.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Pair& a, const Pair& b) { return a.key < b.key; });
    std::vector<uint64_t> pks;
    for (const Pair& p : sorted) {
      if (start && (p.key < *start || (p.key == *start && !startInc))) continue;
      if (end && (p.key > *end || (p.key == *end && !endInc))) continue;
      pks.push_back(p.pk);
    }
    // Reversing the whole list also reverses equal keys, as a descending scan must: 7, 3, 9 under
    // one key becomes 9, 3, 7.
    if (reverse) std::reverse(pks.begin(), pks.end());
    return pks;
  }

  // Every key of the model is found, and a search answers a primary key stored with it.
  void ExpectAllFound() {
    size_t missing = 0;
    for (const Pair& p : model_) {
      std::optional<uint64_t> pk = Search(p.key);
      // With repeated keys a search may answer any one of them, so each primary key stored under
      // that key is accepted.
      bool ok = pk && std::any_of(model_.begin(), model_.end(),
                                  [&](const Pair& q) { return q.key == p.key && q.pk == *pk; });
      if (!ok) ++missing;
    }
    EXPECT_EQ(missing, 0u) << "of " << model_.size() << " keys";
  }

  testing::MemPages pages_;
  // Binds to pages_, which is declared first and therefore constructed first.
  PageStore& handle_ = pages_;
  // Starts as the empty tree; only Insert changes it.
  uint32_t root_ = NoPage;
  std::vector<Pair> model_;
};

TEST_F(SBTreeTest, EmptyTree) {
  EXPECT_FALSE(Search(1).has_value());
  EXPECT_TRUE(Scan(std::nullopt, std::nullopt, true, true, false).empty());
  EXPECT_TRUE(Scan(1, 2, true, true, true).empty());
  // The empty tree is recognised from its root number alone, without loading a page.
  EXPECT_EQ(pages_.reads(), 0);
}

TEST_F(SBTreeTest, FirstInsertMakesLeafRootAndEqualKeysKeepInsertionOrder) {
  Insert(5, 7);
  Insert(5, 3);
  Insert(5, 9);
  Insert(4, 1);
  ConstPageSpan page(pages_.Page(root_));
  IndexHead head = IndexHead::Read(page);
  EXPECT_EQ(head.IndexType, IndexTypeBTree);
  EXPECT_EQ(head.EntryLen, E);
  EXPECT_EQ(head.Count, 4u);
  // The primary keys are neither ascending nor descending, so ordering equal keys by primary key
  // would show up here.
  EXPECT_EQ(Scan(5, 5, true, true, false), (std::vector<uint64_t>{7, 3, 9}));
  std::optional<uint64_t> pk = Search(5);
  ASSERT_TRUE(pk);
  EXPECT_TRUE(*pk == 7 || *pk == 3 || *pk == 9) << *pk;
  EXPECT_FALSE(Search(6).has_value());
}

TEST_F(SBTreeTest, ShortSearchKeyFindsEntryBeginningWithIt) {
  Insert(0x0102030405060708, 11);
  // Only the common length is compared, so these three bytes equal the stored key, which begins 01
  // 02 03.
  Result<std::optional<uint64_t>> r = SBTSearch(root_, Bytes{1, 2, 3}, handle_);
  ASSERT_QUOR_OK(r);
  EXPECT_EQ(*r, std::optional<uint64_t>(11));
}

TEST_F(SBTreeTest, FullLeafSplitsAndNewRootHoldsSmallestKeys) {
  const uint32_t per_leaf = (btSplitThreshold() - BTreeEntriesOffset) / E;
  ASSERT_EQ(per_leaf, 1022u);
  // Keys are 10, 20, ... 10220, which fill the leaf exactly; the insert of 10230 below is the one
  // that splits it.
  for (uint64_t k = 1; k <= per_leaf; ++k) Insert(k * 10, k);
  uint32_t leaf_root = root_;
  Insert(per_leaf * 10 + 10, 9999);
  ASSERT_NE(root_, leaf_root);
  ConstPageSpan page(pages_.Page(root_));
  ASSERT_EQ(IndexHead::Read(page).Count, 2u);
  auto entry = [&](uint32_t i) { return page.subspan(BTreeEntriesOffset + i * E, E); };
  auto first = entry(0);
  // The first 12 bytes are the separator 10 and the 4 zero bytes; the child's page number behind
  // them is left out of the comparison.
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 12), (Bytes{0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0}));
  // The left half keeps (1022 + 1) / 2 = 511 of the 1023 entries, so the right leaf begins with
  // the 512th key, 5120.
  EXPECT_EQ(util::LoadBE64(entry(1).data()), 512u * 10);
  // The old root page stays in use as the left half.
  EXPECT_EQ(IndexHead::Read(ConstPageSpan(pages_.Page(leaf_root))).Count, 511u);
  ExpectAllFound();
}

// The first entry of an internal node keeps the key it was made with; smaller keys
// that arrive later split its child below that key. Routing must still reach them.
TEST_F(SBTreeTest, SmallerKeysAfterFirstChildSplitsAreFound) {
  for (uint64_t k = 0; k < 3000; ++k) Insert(100'000 + k, k);
  // All these keys lie below 100000, the smallest key when the first child was made, so they enter
  // through the first entry and split that child again and again. Primary keys continue at 3000 to
  // stay unique.
  for (uint64_t k = 0; k < 5000; ++k) Insert(10 + k, 3000 + k);
  ExpectAllFound();
  EXPECT_EQ(Scan(std::nullopt, std::nullopt, true, true, false),
            Expected(std::nullopt, std::nullopt, true, true, false));
  EXPECT_EQ(Scan(20, 4000, true, false, false), Expected(20, 4000, true, false, false));
}

// Equal keys that span several leaves are all delivered from the first one on.
TEST_F(SBTreeTest, ForwardScanFromKeyWhoseRunSpansLeaves) {
  BTreeFillFactorScope fill_factor(50);
  for (uint64_t i = 0; i < 100; ++i) Insert(i < 50 ? 1 : 9, i);
  // Even at 1022 entries a leaf, 3000 equal keys need at least three leaves. The 50 entries on
  // either side show whether a scan starts or stops at the wrong end of the run.
  for (uint64_t i = 0; i < 3000; ++i) Insert(5, 1000 + i);
  for (bool inc : {true, false}) {
    SCOPED_TRACE(inc);
    EXPECT_EQ(Scan(5, std::nullopt, inc, true, false), Expected(5, std::nullopt, inc, true, false));
    // With an exclusive start nothing is left between 5 and 5, so the scan must pass the whole run
    // and deliver nothing.
    EXPECT_EQ(Scan(5, 5, inc, true, false), Expected(5, 5, inc, true, false));
    EXPECT_EQ(Scan(std::nullopt, 5, true, inc, true), Expected(std::nullopt, 5, true, inc, true));
  }
}

// A random workload checked against a model: every bound combination in both
// directions delivers the model's entries in the model's order.
TEST_F(SBTreeTest, RandomScansMatchModel) {
  BTreeFillFactorScope fill_factor(50);
  std::mt19937 rng(::quor::core::testing::TestSeed(20261215));
  // 6000 entries over 401 keys give about 15 per key, so bounds often fall on repeated keys.
  std::uniform_int_distribution<uint64_t> key(0, 400);
  for (uint64_t pk = 0; pk < 6000; ++pk) Insert(key(rng), pk);
  ExpectAllFound();
  for (int round = 0; round < 200; ++round) {
    std::optional<uint64_t> start, end;
    // About a quarter of the bounds stay open. Start and end are drawn independently, so start may
    // exceed end, and the expected list is then empty.
    if (rng() % 4 != 0) start = key(rng);
    if (rng() % 4 != 0) end = key(rng);
    bool si = rng() % 2, ei = rng() % 2, rev = rng() % 2;
    ASSERT_EQ(Scan(start, end, si, ei, rev), Expected(start, end, si, ei, rev))
        << "round " << round << " start " << start.value_or(~0ull) << " end " << end.value_or(~0ull)
        << " inc " << si << ei << " reverse " << rev;
  }
}

TEST_F(SBTreeTest, DamagedNodeIsCorruption) {
  BTreeFillFactorScope fill_factor(50);
  for (uint64_t k = 0; k < 2000; ++k) Insert(k, k);
  // The last leaf: corrupt its Count so that its entries overflow the page.
  Result<std::optional<uint64_t>> found = SBTSearch(root_, Key(1999), handle_);
  // Shows that the path to key 1999 is readable before the damage, so the failures below come from
  // the changed Count.
  ASSERT_TRUE(found.ok() && *found);
  uint32_t last_leaf = 0;
  for (uint32_t pid = 2; pid < pages_.NextFree(); ++pid) {
    if (!pages_.Has(pid)) continue;
    IndexHead h = IndexHead::Read(ConstPageSpan(pages_.Page(pid)));
    // A leaf whose NextPage is 0 ends the chain; it holds 1999, the largest key, so the search,
    // the full scan and the insert all reach it.
    if (h.IsLeaf == 1 && h.Hdr.NextPage == 0) last_leaf = pid;
  }
  ASSERT_NE(last_leaf, 0u);
  util::StoreLE32(pages_.Page(last_leaf).data() + IndexHead::CountOffset, 5000);

  Result<std::optional<uint64_t>> search = SBTSearch(root_, Key(1999), handle_);
  ASSERT_FALSE(search.ok());
  EXPECT_TRUE(Is(search.error(), ErrCorrupt)) << search.error().Message();
  Status scan = SBTRangeScan(root_, handle_, std::nullopt, std::nullopt, true, true, false,
                             [](std::span<const uint8_t>) { return true; });
  ASSERT_FALSE(scan.ok());
  EXPECT_TRUE(Is(scan.error(), ErrCorrupt)) << scan.error().Message();
  Result<uint32_t> insert = SBTInsert(root_, Entry(1999, 1), handle_);
  ASSERT_FALSE(insert.ok());
  // The error answers to both kinds: the insert's own, and the load failure it carries as cause.
  EXPECT_TRUE(Is(insert.error(), ErrSBTLoadFailed)) << insert.error().Message();
  EXPECT_TRUE(Is(insert.error(), ErrCorrupt)) << insert.error().Message();
}

TEST_F(SBTreeTest, EntryOfAnotherLengthIsRejected) {
  Insert(1, 1);
  Bytes longer = Entry(2, 2);
  // 17 bytes against the 16 that the first insert fixed for this tree.
  longer.push_back(0);
  Result<uint32_t> r = SBTInsert(root_, longer, handle_);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrCorrupt)) << r.error().Message();
}

}  // namespace
}  // namespace quor::core::index
