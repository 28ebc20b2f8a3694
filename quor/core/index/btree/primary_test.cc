#include "quor/core/index/btree/primary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <numeric>
#include <random>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/util/format.h"
#include "quor/core/util/testing/test_seed.h"

namespace quor::core::index {
namespace {

using util::Bytes;
using OptKey = std::optional<uint64_t>;

// Data page numbers far above the node pages; the tree stores them without reading.
constexpr uint32_t FakePageBase = 10'000'000;

// The failure of a page read that the fixture makes fail.
const Error ReadFault = Error::New("input/output error");

Bytes Key(uint64_t k) { return util::EncodeBE64(k); }

// The stored row the primary handler writes: the key, schema version 1, then the first
// field, which holds the key again.
Bytes StoredRow(uint64_t k) {
  Bytes row = Key(k);
  row.push_back(1);
  Bytes field = Key(k);
  row.insert(row.end(), field.begin(), field.end());
  return row;
}

// The value of a result that must be OK (a test failure and T{} otherwise).
template <class T>
T ValueOf(Result<T> r) {
  EXPECT_QUOR_OK(r);
  return r.ok() ? std::move(r).value() : T{};
}

std::vector<uint64_t> Range(uint64_t first, uint64_t last) {
  std::vector<uint64_t> keys(last - first + 1);
  std::iota(keys.begin(), keys.end(), first);
  return keys;
}

class PKTreeTest : public ::testing::Test {
 protected:
  // The pages_ of the fixture, recording saves, failing the reads failRead_
  // accepts and running out of pages after pagesLeft_ allocations. Borrowed pages
  // are read through ReadPage; BorrowPageOnce counts into `once` when it is set.
  class testStore final : public PageStore {
   public:
    explicit testStore(PKTreeTest& t) : t_(t) {}
    uint32_t NewPage() override {
      if (t_.pagesLeft_ && (*t_.pagesLeft_)-- == 0) return NoPage;
      return t_.pages_.NewPage();
    }
    void FreePage(uint32_t id) override { t_.pages_.FreePage(id); }
    Status SavePage(uint32_t id, ConstPageSpan buf) override {
      t_.saved_.push_back(id);
      return t_.pages_.SavePage(id, buf);
    }
    Status ReadPage(uint32_t id, PageSpan buf) override {
      if (t_.failRead_ && t_.failRead_(id)) return Error::Wrapf(ReadFault, "read page %u: ", id);
      return t_.pages_.ReadPage(id, buf);
    }
    Result<BorrowedPage> BorrowPageOnce(uint32_t id) override {
      if (once != nullptr) ++(*once)[id];
      return BorrowPage(id);
    }

    std::map<uint32_t, int>* once = nullptr;  // pages borrowed to be read once, and how often

   private:
    PKTreeTest& t_;
  };
  void Reset() {
    pages_ = testing::MemPages();
    root_ = 0;
    saved_.clear();
  }

  static uint32_t FakePage(uint64_t k) { return FakePageBase + static_cast<uint32_t>(k); }

  // Inserts a new key; the insert must succeed.
  void Insert(uint64_t k, uint32_t dataPage) {
    Result<PKInsertResult> r = BTreePKInsert(root_, Key(k), dataPage, handle_);
    ASSERT_QUOR_OK(r) << k << ": ";
    ASSERT_FALSE(r->found) << k;
    root_ = r->root;
  }
  void InsertAll(const std::vector<uint64_t>& keys) {
    for (uint64_t k : keys) Insert(k, FakePage(k));
  }
  // Inserts `keys` in order with real rows, `perPage` rows to a data page.
  void InsertWithRows(const std::vector<uint64_t>& keys, size_t perPage) {
    std::optional<DataPage> page;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i % perPage == 0) {
        if (page) page->Save();
        page.emplace(DataPage::New(handle_).value());
      }
      page->AppendRow(StoredRow(keys[i]));
      Insert(keys[i], page->PageID());
    }
    if (page) page->Save();
  }

  std::optional<uint32_t> Search(uint64_t k) {
    return ValueOf(BTreePKSearch(root_, Key(k), handle_));
  }

  // Keys of the rows a range scan delivers, and its outcome.
  struct Scanned {
    std::vector<uint64_t> keys;
    Status status;
  };
  Scanned TryScan(OptKey start, OptKey end, bool startInc, bool endInc, bool reverse) {
    auto bound = [](OptKey k) { return k ? std::optional<Bytes>(Key(*k)) : std::nullopt; };
    Scanned out;
    out.status = BTreePKRangeScan(root_, handle_, bound(start), bound(end), startInc, endInc,
                                  reverse, [&](Bytes row) {
                                    EXPECT_EQ(row, StoredRow(util::LoadBE64(row.data())));
                                    out.keys.push_back(util::LoadBE64(row.data()));
                                    return true;
                                  });
    return out;
  }
  // The keys of a range scan that must succeed.
  std::vector<uint64_t> Scan(OptKey start, OptKey end, bool startInc, bool endInc, bool reverse) {
    Scanned out = TryScan(start, end, startInc, endInc, reverse);
    EXPECT_QUOR_OK(out.status);
    return out.keys;
  }
  std::vector<uint64_t> ScanAll(bool reverse) {
    return Scan(std::nullopt, std::nullopt, true, true, reverse);
  }

  // Raw reads of the stored node pages, independent of the code under test; public for
  // the damage table.
 public:
  PageBuf& Page(uint32_t pid) { return pages_.Page(pid); }
  IndexHead Head(uint32_t pid) { return IndexHead::Read(Page(pid)); }
  uint8_t* EntryAt(uint32_t pid, uint32_t i) {
    return Page(pid).data() + BTreeEntriesOffset + i * PKEntryLen;
  }
  uint64_t KeyAt(uint32_t pid, uint32_t i) { return util::LoadBE64(EntryAt(pid, i)); }
  uint32_t ChildAt(uint32_t pid, uint32_t i) {
    return util::LoadBE32(EntryAt(pid, i) + StoredRowKeySize);
  }
  // The leaves in chain order from the leftmost one.
  std::vector<uint32_t> Leaves() {
    uint32_t pid = root_;
    while (Head(pid).IsLeaf != 1) pid = ChildAt(pid, 0);
    std::vector<uint32_t> leaves;
    for (; pid != 0 && leaves.size() < 100000; pid = Head(pid).Hdr.NextPage) {
      leaves.push_back(pid);
    }
    return leaves;
  }

 protected:
  testing::MemPages pages_;
  testStore handle_{*this};
  uint32_t root_ = 0;
  std::vector<uint32_t> saved_;             // pages saved, in order
  std::function<bool(uint32_t)> failRead_;  // reads of pages it accepts fail
  std::optional<int> pagesLeft_;            // allocations that succeed; unlimited when empty
};

TEST_F(PKTreeTest, EmptyTreeFindsNothingAndFirstInsertMakesALeafRoot) {
  EXPECT_FALSE(Search(1).has_value());
  EXPECT_EQ(ValueOf(BTreeFindRightmostLeaf(0, handle_)), 0u);
  EXPECT_TRUE(ScanAll(false).empty());
  EXPECT_TRUE(ScanAll(true).empty());
  EXPECT_TRUE(ValueOf(GetDataPageIDs(handle_, 0)).empty());
  EXPECT_EQ(pages_.reads(), 0);

  Result<PKInsertResult> r = BTreePKInsert(0, Key(42), 7, handle_);
  ASSERT_QUOR_OK(r);
  EXPECT_FALSE(r->found);
  EXPECT_EQ(r->existingDataPage, 0u);
  root_ = r->root;
  IndexHead head = Head(root_);
  EXPECT_EQ(head.IsLeaf, 1);
  EXPECT_EQ(head.Count, 1u);
  EXPECT_EQ(head.Hdr.UseSize, 44u);
  EXPECT_EQ(KeyAt(root_, 0), 42u);
  EXPECT_EQ(ChildAt(root_, 0), 7u);
  EXPECT_EQ(Search(42), 7u);
  EXPECT_EQ(ValueOf(BTreeFindRightmostLeaf(root_, handle_)), root_);
}

TEST_F(PKTreeTest, DuplicateKeyReportsTheExistingPageAndWritesNothing) {
  for (uint64_t size : {1u, 3000u}) {
    Reset();
    InsertAll(Range(1, size));
    for (uint64_t k : {uint64_t{1}, size / 2 + 1, size}) {
      SCOPED_TRACE(::testing::Message() << "size " << size << " key " << k);
      size_t saves = saved_.size();
      Result<PKInsertResult> r = BTreePKInsert(root_, Key(k), 999, handle_);
      ASSERT_QUOR_OK(r);
      EXPECT_TRUE(r->found);
      EXPECT_EQ(r->existingDataPage, FakePage(k));
      EXPECT_EQ(r->root, root_);
      EXPECT_EQ(saved_.size(), saves);
      EXPECT_EQ(Search(k), FakePage(k));
    }
  }
}

TEST_F(PKTreeTest, ShortAndLongKeysAreStoredAsEightBytes) {
  Insert(5, 50);
  Result<PKInsertResult> short_key = BTreePKInsert(root_, Bytes{0, 0, 0, 0}, 60, handle_);
  ASSERT_QUOR_OK(short_key);
  EXPECT_FALSE(short_key->found);
  Result<PKInsertResult> padded_again = BTreePKInsert(root_, Key(0), 70, handle_);
  ASSERT_QUOR_OK(padded_again);
  EXPECT_TRUE(padded_again->found) << "the short key was stored zero-padded";
  EXPECT_EQ(padded_again->existingDataPage, 60u);
  Bytes long_key = Key(5);
  long_key.push_back(9);
  Result<PKInsertResult> cut = BTreePKInsert(root_, long_key, 80, handle_);
  ASSERT_QUOR_OK(cut);
  EXPECT_TRUE(cut->found) << "the long key is cut to the stored one";
  EXPECT_FALSE(ValueOf(BTreePKSearch(root_, long_key, handle_)).has_value())
      << "searches compare whole";
}

TEST_F(PKTreeTest, FullLeafSplitsInTwoUnderANewRoot) {
  struct Case {
    int fillFactor;
    uint32_t fit;  // entries a leaf holds
    uint32_t left;
    uint32_t right;
  } cases[] = {
      {100, 1362, 681, 682}, {150, 1362, 681, 682}, {50, 680, 340, 341}, {30, 680, 340, 341}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "fill factor " << c.fillFactor);
    Reset();
    BTreeFillFactorScope fill_factor(c.fillFactor);
    InsertAll(Range(1, c.fit));
    ASSERT_EQ(Head(root_).IsLeaf, 1);
    ASSERT_EQ(Head(root_).Count, c.fit);

    uint32_t old_root = root_;
    Insert(c.fit + 1, FakePage(c.fit + 1));
    IndexHead root = Head(root_);
    ASSERT_EQ(root.IsLeaf, 0);
    ASSERT_EQ(root.Count, 2u);
    uint32_t l = ChildAt(root_, 0);
    uint32_t r = ChildAt(root_, 1);
    EXPECT_EQ(l, old_root);
    EXPECT_EQ(Head(l).Count, c.left);
    EXPECT_EQ(Head(r).Count, c.right);
    EXPECT_EQ(Head(r).Hdr.UseSize, 32 + 12 * c.right);
    EXPECT_EQ(KeyAt(r, 0), c.left + 1);
    EXPECT_EQ(KeyAt(root_, 0), c.left + 1);
    EXPECT_EQ(KeyAt(root_, 1), c.left + 1);
    EXPECT_EQ(Head(l).Hdr.PrePage, 0u);
    EXPECT_EQ(Head(l).Hdr.NextPage, r);
    EXPECT_EQ(Head(r).Hdr.PrePage, l);
    EXPECT_EQ(Head(r).Hdr.NextPage, 0u);
    EXPECT_EQ(saved_.back(), root_) << "the new root is saved last";
    // The separator routes right, the key below it left; each leaf holds only its half.
    EXPECT_EQ(Search(c.left + 1), FakePage(c.left + 1));
    EXPECT_EQ(Search(c.left), FakePage(c.left));
    EXPECT_EQ(Search(c.fit + 1), FakePage(c.fit + 1));
    EXPECT_EQ(Search(1), FakePage(1));
  }
}

TEST_F(PKTreeTest, MiddleLeafSplitRelinksTheChainAndSavesInOrder) {
  std::vector<uint64_t> tens;
  for (uint64_t k = 10; k <= 13630; k += 10) tens.push_back(k);
  InsertAll(tens);  // 1363 keys: left leaf 10..6810, right leaf 6820..13630
  uint32_t l = ChildAt(root_, 0);
  uint32_t r = ChildAt(root_, 1);
  for (uint64_t k = 1; k <= 6801; k += 10) Insert(k, FakePage(k));  // fills the left leaf
  ASSERT_EQ(Head(l).Count, 1362u);

  saved_.clear();
  uint32_t new_leaf = pages_.NextFree();
  Insert(6805, FakePage(6805));
  EXPECT_EQ(saved_, (std::vector<uint32_t>{l, new_leaf, r, root_}));
  EXPECT_EQ(Head(l).Hdr.NextPage, new_leaf);
  EXPECT_EQ(Head(new_leaf).Hdr.PrePage, l);
  EXPECT_EQ(Head(new_leaf).Hdr.NextPage, r);
  EXPECT_EQ(Head(r).Hdr.PrePage, new_leaf);
  ASSERT_EQ(Head(root_).Count, 3u);
  EXPECT_EQ(ChildAt(root_, 1), new_leaf);
  EXPECT_EQ(KeyAt(root_, 0), KeyAt(new_leaf, 0));
  EXPECT_EQ(KeyAt(root_, 1), 6820u) << "the right half inherits the old upper bound";
  for (uint64_t k : {uint64_t{1}, KeyAt(l, Head(l).Count - 1), KeyAt(new_leaf, 0), uint64_t{6805},
                     uint64_t{6810}, uint64_t{6820}}) {
    EXPECT_EQ(Search(k), FakePage(k)) << k;
  }
}

TEST_F(PKTreeTest, AscendingKeysLeaveHalfFullLeavesUnderOneRoot) {
  const uint64_t n = 200000;
  InsertAll(Range(1, n));
  std::vector<uint32_t> leaves = Leaves();
  ASSERT_EQ(leaves.size(), 293u);
  for (size_t i = 0; i + 1 < leaves.size(); ++i) {
    ASSERT_EQ(Head(leaves[i]).Count, 681u) << "leaf " << i;
  }
  EXPECT_EQ(Head(leaves.back()).Count, 1148u);
  IndexHead root = Head(root_);
  EXPECT_EQ(root.IsLeaf, 0);
  ASSERT_EQ(root.Count, 293u);
  for (uint32_t i = 0; i < root.Count; ++i) ASSERT_EQ(ChildAt(root_, i), leaves[i]);

  uint64_t misses = 0;
  for (uint64_t k = 1; k <= n; ++k) misses += Search(k) != FakePage(k);
  EXPECT_EQ(misses, 0u);
  EXPECT_FALSE(Search(0).has_value());
  EXPECT_FALSE(Search(n + 1).has_value());

  std::vector<uint32_t> expected;
  for (uint64_t k = 1; k <= n; ++k) expected.push_back(FakePage(k));
  EXPECT_EQ(ValueOf(GetDataPageIDs(handle_, root_)), expected);
  EXPECT_EQ(ValueOf(BTreeFindRightmostLeaf(root_, handle_)), leaves.back());
}

TEST_F(PKTreeTest, RandomOrderInsertsSplitInternalNodesAndStayOrdered) {
  // The lowest fill factor splits internal nodes after the fewest keys: the root splits
  // at 680 children, and leaves filled in random order hold about 470 entries.
  BTreeFillFactorScope fill_factor(50);
  const uint32_t seed = ::quor::core::testing::TestSeed(20261218);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::vector<uint64_t> keys;
  for (uint64_t k = 2; k <= 2 * 360000; k += 2) keys.push_back(k);  // odd keys stay absent
  std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
  InsertWithRows(keys, 128);

  ASSERT_EQ(Head(root_).IsLeaf, 0);
  ASSERT_EQ(Head(ChildAt(root_, 0)).IsLeaf, 0) << "no internal node has split";
  uint64_t misses = 0;
  uint64_t false_hits = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    misses += !Search(keys[i]).has_value();
    if (i % 64 == 0) false_hits += Search(keys[i] - 1).has_value();
  }
  EXPECT_EQ(misses, 0u);
  EXPECT_EQ(false_hits, 0u);

  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(ScanAll(false), keys);
  std::vector<uint64_t> top(keys.rbegin(), keys.rbegin() + 20000);
  EXPECT_EQ(Scan(top.back(), std::nullopt, true, true, true), top);
}

TEST_F(PKTreeTest, KeysAcrossTheWholeRangeOrderByTheirBytes) {
  // Keys whose high bytes differ order otherwise as numbers in memory than as
  // stored bytes: every search and the key order must follow the bytes.
  std::vector<uint64_t> keys = {0,
                                1,
                                0xff,
                                0x100,
                                0x0100000000000000,
                                0x7fffffffffffffff,
                                0x8000000000000000,
                                0xff00000000000000,
                                UINT64_MAX};
  for (uint64_t i = 1; keys.size() < 4000; ++i) keys.push_back(i * 0x9e3779b97f4a7c15);
  InsertAll(keys);  // in this order: splits land anywhere in the range
  ASSERT_EQ(Head(root_).IsLeaf, 0) << "the tree has split";

  std::vector<uint64_t> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  std::vector<uint64_t> scanned;
  ASSERT_QUOR_OK(BTreePKKeyScan(root_, handle_, KeyRange::All(), [&](std::span<const uint8_t> key) {
    scanned.push_back(util::LoadBE64(key.data()));
    return true;
  }));
  EXPECT_EQ(scanned, sorted);
  for (uint64_t k : keys) {
    ASSERT_EQ(Search(k), FakePage(k)) << k;
    Result<PKInsertResult> again = BTreePKInsert(root_, Key(k), 1, handle_);
    ASSERT_QUOR_OK(again);
    EXPECT_TRUE(again->found) << k;
  }
  EXPECT_EQ(Search(0x00000000000000fe), std::nullopt);
  EXPECT_EQ(Search(0xfe00000000000000), std::nullopt);
}

struct ScanCase {
  OptKey start;
  OptKey end;
  bool startInc;
  bool endInc;
  bool reverse;
};

std::ostream& operator<<(std::ostream& os, const ScanCase& c) {
  auto key = [](OptKey k) { return k ? std::to_string(*k) : std::string("open"); };
  return os << (c.reverse ? "reverse " : "forward ") << (c.startInc ? "[" : "(") << key(c.start)
            << ", " << key(c.end) << (c.endInc ? "]" : ")");
}

TEST_F(PKTreeTest, RangeScansHonourEachBoundKindInBothDirections) {
  const uint64_t n = 3000;  // four leaves: 681, 681, 681, 957
  InsertWithRows(Range(1, n), 50);
  ASSERT_EQ(Leaves().size(), 4u);
  const OptKey open;
  const ScanCase cases[] = {
      {10, 20, true, false, false},     {10, 20, false, true, true},
      {10, 20, true, true, false},      {10, 20, false, false, true},
      {open, open, true, true, false},  {open, open, false, false, true},
      {open, 5, true, true, false},     {open, 5, true, false, true},
      {2995, open, false, true, false}, {2995, open, true, true, true},
      {600, 1500, true, true, false},   {600, 1500, true, true, true},
      {681, 682, false, true, false},   {681, 682, true, false, true},
      {0, 5000, true, true, false},     {0, 5000, true, true, true},
      {4000, open, true, true, false},  {open, 0, true, true, true},
      {20, 10, true, true, false},      {20, 10, true, true, true},
      {50, 50, false, false, false},    {50, 50, true, true, true},
  };
  for (const ScanCase& c : cases) {
    std::vector<uint64_t> expected;
    for (uint64_t k = 1; k <= n; ++k) {
      bool after_start = !c.start || k > *c.start || (c.startInc && k == *c.start);
      bool before_end = !c.end || k < *c.end || (c.endInc && k == *c.end);
      if (after_start && before_end) expected.push_back(k);
    }
    if (c.reverse) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(Scan(c.start, c.end, c.startInc, c.endInc, c.reverse), expected) << c;
  }
  EXPECT_EQ(Scan(10, 20, true, false, false), Range(10, 19));
  std::vector<uint64_t> down = Range(11, 20);
  std::reverse(down.begin(), down.end());
  EXPECT_EQ(Scan(10, 20, false, true, true), down);
}

TEST_F(PKTreeTest, CallbackReturningFalseStopsAtOnce) {
  InsertWithRows(Range(1, 2000), 100);
  for (bool reverse : {false, true}) {
    std::vector<uint64_t> got;
    Status s = BTreePKRangeScan(root_, handle_, std::nullopt, std::nullopt, true, true, reverse,
                                [&](Bytes row) {
                                  got.push_back(util::LoadBE64(row.data()));
                                  return false;
                                });
    EXPECT_QUOR_OK(s);
    EXPECT_EQ(got, (std::vector<uint64_t>{reverse ? 2000u : 1u})) << reverse;
  }
}

// A scan borrows each data page through the read-once borrow, once, however its
// rows interleave with another page's, and the nodes through the plain one; each
// row it lends stays readable during its call, the last row of a page among them.
TEST_F(PKTreeTest, ViewScanReadsEachDataPageOnceThroughTheReadOnceBorrow) {
  // Keys 1..600 spread over three pages in turn (page of k = k % 3), so every page
  // stays open until the scan's end.
  std::vector<DataPage> pages;
  for (int i = 0; i < 3; ++i) pages.push_back(DataPage::New(handle_).value());
  for (uint64_t k = 1; k <= 600; ++k) pages[k % 3].AppendRow(StoredRow(k));
  for (DataPage& page : pages) page.Save();
  for (uint64_t k = 1; k <= 600; ++k) Insert(k, pages[k % 3].PageID());
  std::map<uint32_t, int> once;  // pages borrowed to be read once, and how often
  handle_.once = &once;
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "reverse" : "forward");
    once.clear();
    std::vector<uint64_t> keys;
    Status s = BTreePKRangeScan(
        root_, handle_, KeyRange::All(reverse ? Direction::Descending : Direction::Ascending),
        [&](std::span<const uint8_t> row) {
          const uint64_t k = util::LoadBE64(row.data());
          EXPECT_EQ(Bytes(row.begin(), row.end()), StoredRow(k));
          keys.push_back(k);
          return true;
        });
    ASSERT_QUOR_OK(s);
    std::vector<uint64_t> want = Range(1, 600);
    if (reverse) std::reverse(want.begin(), want.end());
    EXPECT_EQ(keys, want);
    const std::map<uint32_t, int> each_once = {
        {pages[0].PageID(), 1}, {pages[1].PageID(), 1}, {pages[2].PageID(), 1}};
    EXPECT_EQ(once, each_once);
  }
}

// An entry whose data page cannot be loaded fails the scan (after the rows before
// it) instead of being left out.
TEST_F(PKTreeTest, RangeScanFailsAtADataPageItCannotLoad) {
  struct Case {
    const char* name;
    bool unreadable;             // else the page holds a node, not rows
    uint64_t firstBad, lastBad;  // the keys whose data page is bad
  } cases[] = {{"unreadable data page", true, 41, 50},
               {"leaf entry naming a node", false, 500, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    failRead_ = nullptr;
    InsertWithRows(Range(1, 200), 10);  // keys 41..50 share the fifth data page
    const uint32_t bad_page = c.unreadable ? *Search(c.firstBad) : root_;
    if (c.unreadable) {
      failRead_ = [bad_page](uint32_t id) { return id == bad_page; };
    } else {
      Insert(c.firstBad, bad_page);
    }
    for (bool reverse : {false, true}) {
      Scanned out = TryScan(std::nullopt, std::nullopt, true, true, reverse);
      ASSERT_FALSE(out.status.ok()) << "reverse " << reverse;
      const std::string message = out.status.error().Message();
      EXPECT_NE(message.find(util::Format("data page %u:", bad_page)), std::string::npos)
          << message;
      EXPECT_EQ(Is(out.status.error(), ReadFault), c.unreadable) << message;
      std::vector<uint64_t> before;  // the rows ahead of the bad entry, in scan order
      for (uint64_t k = 1; k <= 200; ++k) {
        if (reverse ? k > c.lastBad : k < c.firstBad) before.push_back(k);
      }
      if (reverse) std::reverse(before.begin(), before.end());
      EXPECT_EQ(out.keys, before) << "reverse " << reverse;
    }
    EXPECT_EQ(Scan(1, 40, true, true, false), Range(1, 40)) << "a range that avoids it";
  }
  failRead_ = nullptr;
}

// The tree leads each key to the data page holding its row: a page without the
// row is damage, reported with the key and the page, never a row left out.
TEST_F(PKTreeTest, ScanFailsAtAnEntryWhoseDataPageLacksItsRow) {
  InsertWithRows(Range(1, 200), 10);
  const uint32_t page = *Search(50);
  Insert(500, page);  // a data page that holds keys 41..50, not 500
  for (bool reverse : {false, true}) {
    Scanned out = TryScan(std::nullopt, std::nullopt, true, true, reverse);
    ASSERT_FALSE(out.status.ok()) << "reverse " << reverse;
    EXPECT_TRUE(Is(out.status.error(), ErrCorrupt)) << out.status.error().Message();
    const std::string message = out.status.error().Message();
    EXPECT_NE(message.find(util::Format("entry 500: data page %u holds no row", page)),
              std::string::npos)
        << message;
    EXPECT_EQ(out.keys, reverse ? std::vector<uint64_t>{} : Range(1, 200)) << "reverse " << reverse;
  }
  EXPECT_EQ(Scan(1, 200, true, true, true).size(), 200u) << "a range that avoids it";
}

TEST_F(PKTreeTest, DataPageIDsFollowKeyOrderOnceEach) {
  std::vector<uint64_t> keys = Range(1, 3000);
  std::reverse(keys.begin(), keys.end());
  for (uint64_t k : keys) Insert(k, 5'000'000 - static_cast<uint32_t>(k));
  std::vector<uint32_t> expected;
  for (uint64_t k = 1; k <= 3000; ++k) expected.push_back(5'000'000 - static_cast<uint32_t>(k));
  EXPECT_EQ(ValueOf(GetDataPageIDs(handle_, root_)), expected);

  Reset();
  const uint32_t pages[] = {7, 8, 7, 9, 8, 7};
  for (uint64_t k = 1; k <= 6; ++k) Insert(k, pages[k - 1]);
  EXPECT_EQ(ValueOf(GetDataPageIDs(handle_, root_)), (std::vector<uint32_t>{7, 8, 9}));
}

TEST_F(PKTreeTest, UnreadableNodeOnTheWayDownFailsTheInsertWithoutWriting) {
  InsertAll(Range(1, 2000));
  for (bool fail_root : {true, false}) {
    uint32_t bad = fail_root ? root_ : ChildAt(root_, 1);
    failRead_ = [bad](uint32_t id) { return id == bad; };
    size_t saves = saved_.size();
    Result<PKInsertResult> r = BTreePKInsert(root_, Key(5000), 1, handle_);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), ErrBTreeLoadFailed)) << r.error().Message();
    EXPECT_TRUE(Is(r.error(), ReadFault)) << "the read's error stays the cause";
    EXPECT_EQ(saved_.size(), saves);
  }
}

TEST_F(PKTreeTest, UnreadableParentFailsThePromotionAndKeepsTheOldRoot) {
  InsertAll(Range(1, 2043));  // the right leaf is full
  uint32_t root = root_;
  int root_reads = 0;
  failRead_ = [&](uint32_t id) { return id == root && ++root_reads > 1; };
  Result<PKInsertResult> r = BTreePKInsert(root_, Key(2044), FakePage(2044), handle_);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrBTreeParentLoadFailed)) << r.error().Message();
  EXPECT_TRUE(Is(r.error(), ReadFault)) << "the read's error stays the cause";
  failRead_ = nullptr;
  EXPECT_EQ(Head(root_).Count, 2u) << "the parent is unchanged";
  EXPECT_EQ(Search(1), FakePage(1));
  EXPECT_FALSE(Search(2044).has_value()) << "no parent entry reaches the new leaf";
  EXPECT_EQ(Leaves().size(), 3u) << "but it is in the leaf chain";
  // A chain that runs on past the leaf the tree ends at is damage.
  Result<std::vector<uint32_t>> ids = GetDataPageIDs(handle_, root_);
  ASSERT_FALSE(ids.ok());
  EXPECT_TRUE(Is(ids.error(), ErrCorrupt)) << ids.error().Message();
}

// The data page maker runs once the leaf search has missed, before any node is saved,
// and is not run at all for a key already present.
TEST_F(PKTreeTest, DataPageIsMadeAfterTheLeafSearchAndSavedFirst) {
  const Error make_failed = Error::New("data page not made");
  struct Case {
    const char* name;
    uint64_t keys;  // keys 1..keys inserted first
    uint64_t key;
    bool makerFails;
    size_t nodeSaves;  // nodes saved after the data page; 0 when nothing is saved
  } cases[] = {
      {"empty tree", 0, 1, false, 1},
      {"leaf with room", 10, 11, false, 1},
      {"full leaf splits under a new root", 1362, 1363, false, 3},
      {"present key", 10, 5, false, 0},
      {"maker fails", 10, 11, true, 0},
      {"maker fails on an empty tree", 0, 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    InsertAll(Range(1, c.keys));
    const uint32_t root_before = root_;
    saved_.clear();
    int made = 0;
    uint32_t data_page = 0;
    PKDataPageMaker maker = [&](std::optional<uint32_t>) -> Result<uint32_t> {
      ++made;
      if (c.makerFails) return make_failed;
      data_page = handle_.NewPage();
      EXPECT_QUOR_OK(handle_.SavePage(data_page, PageBuf{}));
      return data_page;
    };
    Result<PKInsertResult> r = BTreePKInsert(root_, Key(c.key), maker, handle_);
    const bool present = c.key <= c.keys;
    if (c.makerFails) {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(Is(r.error(), make_failed));
      EXPECT_TRUE(saved_.empty());
      continue;
    }
    ASSERT_QUOR_OK(r);
    EXPECT_EQ(r->found, present);
    EXPECT_EQ(made, present ? 0 : 1);
    if (present) {
      EXPECT_TRUE(saved_.empty());
      EXPECT_EQ(r->root, root_before);
      continue;
    }
    ASSERT_EQ(saved_.size(), 1 + c.nodeSaves);
    EXPECT_EQ(saved_.front(), data_page) << "the data page is saved before the leaf";
    root_ = r->root;
    EXPECT_EQ(Search(c.key), data_page);
  }
}

// The maker learns the data page of the tree's largest key exactly when the new key
// lands past it, at the end of the last leaf: the page packed rows may join.
TEST_F(PKTreeTest, MakerGetsTheTailDataPageOnlyForANewLargestKey) {
  auto Evens = [](uint64_t n) {
    std::vector<uint64_t> keys;
    for (uint64_t i = 1; i <= n; ++i) keys.push_back(2 * i);
    return keys;
  };
  struct Case {
    const char* name;
    std::vector<uint64_t> keys;  // inserted first
    uint64_t key;
    std::optional<uint64_t> tail;  // the key whose page the maker gets
  } cases[] = {
      {"empty tree", {}, 7, std::nullopt},
      {"above the largest", {10, 20, 30}, 35, 30},
      {"between keys", {10, 20, 30}, 25, std::nullopt},
      {"below the smallest", {10, 20, 30}, 5, std::nullopt},
      {"above the largest after a split", Range(1, 1363), 2000, 1363},
      // Even keys 2..2726 split into leaves ending at 1362 and 2726.
      {"end of the first of two leaves", Evens(1363), 1363, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    InsertAll(c.keys);
    std::optional<std::optional<uint32_t>> got;
    PKDataPageMaker maker = [&](std::optional<uint32_t> tail) -> Result<uint32_t> {
      got = tail;
      return FakePage(c.key);
    };
    Result<PKInsertResult> r = BTreePKInsert(root_, Key(c.key), maker, handle_);
    ASSERT_QUOR_OK(r);
    ASSERT_TRUE(got.has_value()) << "the maker ran";
    if (c.tail) {
      EXPECT_EQ(*got, std::optional<uint32_t>(FakePage(*c.tail)));
    } else {
      EXPECT_EQ(*got, std::nullopt);
    }
  }
}

// Running out of page numbers is an error, never a node on page 0.
TEST_F(PKTreeTest, NoPageLeftFailsTheInsert) {
  struct Case {
    const char* name;
    uint64_t keys;      // keys 1..keys inserted first
    int pagesLeft;      // allocations that still succeed
    bool nothingSaved;  // a failure before any save
  } cases[] = {
      {"first leaf", 0, 0, true},
      {"leaf split", 1362, 0, true},
      {"new root after a leaf split", 1362, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    pagesLeft_.reset();
    InsertAll(Range(1, c.keys));
    const uint32_t root_before = root_;
    saved_.clear();
    pagesLeft_ = c.pagesLeft;
    Result<PKInsertResult> r = BTreePKInsert(root_, Key(c.keys + 1), 77, handle_);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), ErrNoPageLeft)) << r.error().Message();
    EXPECT_EQ(saved_.empty(), c.nothingSaved);
    EXPECT_EQ(std::count(saved_.begin(), saved_.end(), NoPage), 0) << "nothing saved as page 0";
    EXPECT_EQ(root_, root_before);
  }
  pagesLeft_.reset();
}

// Stored trees damaged in one place are read without a crash or a hang, and every
// read that needs the damaged part fails instead of answering from the rest.
TEST_F(PKTreeTest, DamagedTreesFailTheReadsThatReachTheDamage) {
  using Damage = void (*)(PKTreeTest&, uint32_t root, uint32_t left, uint32_t right);
  constexpr int Fails = -1;  // the read returns an error
  struct Case {
    const char* name;
    Damage damage;
    bool lowOk, highOk;          // searches of keys 1 and 2000 (found when OK)
    int ids, forward, backward;  // entries listed or rows scanned, or Fails
    bool rightmostOk, insertLow, insertHigh;
  } cases[] = {
      {"root count past the page",
       [](PKTreeTest& t, uint32_t root, uint32_t, uint32_t) {
         util::StoreLE32(t.Page(root).data() + IndexHead::CountOffset, 0xFFFFFFFF);
       },
       false, false, Fails, Fails, Fails, false, false, false},
      {"root entry length",
       [](PKTreeTest& t, uint32_t root, uint32_t, uint32_t) {
         util::StoreLE16(t.Page(root).data() + IndexHead::EntryLenOffset, 13);
       },
       false, false, Fails, Fails, Fails, false, false, false},
      // A backward walk that ends at link 0 checks that it reached the first leaf,
      // which lies past the damage.
      {"root child is the root itself",
       [](PKTreeTest& t, uint32_t root, uint32_t, uint32_t) {
         util::StoreBE32(t.EntryAt(root, 0) + StoredRowKeySize, root);
       },
       false, true, Fails, Fails, Fails, true, false, true},
      {"right leaf count past the page",
       [](PKTreeTest& t, uint32_t, uint32_t, uint32_t right) {
         util::StoreLE32(t.Page(right).data() + IndexHead::CountOffset, 5000);
       },
       true, false, Fails, Fails, Fails, false, true, false},
      {"right leaf used size",
       [](PKTreeTest& t, uint32_t, uint32_t, uint32_t right) {
         SetUseSize(t.Page(right), UseSizeOf(t.Page(right)) + 1);
       },
       true, false, Fails, Fails, Fails, false, true, false},
      {"forward chain loop",
       [](PKTreeTest& t, uint32_t, uint32_t left, uint32_t right) {
         SetNextPage(t.Page(right), left);
       },
       true, true, Fails, Fails, 2000, true, true, true},
      {"backward chain loop",
       [](PKTreeTest& t, uint32_t, uint32_t left, uint32_t right) {
         SetPrePage(t.Page(left), right);
       },
       true, true, 2000, 2000, Fails, true, true, true},
      // A backward walk checks that the leaf it reaches links back.
      {"chain cut after the left leaf",
       [](PKTreeTest& t, uint32_t, uint32_t left, uint32_t) { SetNextPage(t.Page(left), 0); }, true,
       true, Fails, Fails, Fails, true, true, true},
      {"chain cut before the right leaf",
       [](PKTreeTest& t, uint32_t, uint32_t, uint32_t right) { SetPrePage(t.Page(right), 0); },
       true, true, Fails, Fails, Fails, true, true, true},
      {"root child naming page 0",
       [](PKTreeTest& t, uint32_t root, uint32_t, uint32_t) {
         util::StoreBE32(t.EntryAt(root, 0) + StoredRowKeySize, 0);
       },
       false, true, Fails, Fails, Fails, true, false, true},
      {"right leaf flag neither 0 nor 1",
       [](PKTreeTest& t, uint32_t, uint32_t, uint32_t right) {
         t.Page(right)[IndexHead::IsLeafOffset] = 2;
       },
       true, false, Fails, Fails, Fails, false, true, false},
      {"right leaf entry naming data page 0",
       [](PKTreeTest& t, uint32_t, uint32_t, uint32_t right) {
         util::StoreBE32(t.EntryAt(right, 0) + StoredRowKeySize, 0);
       },
       true, true, Fails, Fails, Fails, true, true, true},
      {"root linked like a leaf",
       [](PKTreeTest& t, uint32_t root, uint32_t left, uint32_t) {
         SetNextPage(t.Page(root), left);
       },
       false, false, Fails, Fails, Fails, false, false, false},
      {"leaf chain reaching an internal node",
       [](PKTreeTest& t, uint32_t root, uint32_t left, uint32_t) {
         SetNextPage(t.Page(left), root);
       },
       true, true, Fails, Fails, Fails, true, true, true},
  };
  auto listed = [](const auto& r) { return r.ok() ? static_cast<int>(r->size()) : Fails; };
  auto scanned = [&](bool reverse) {
    Scanned out = TryScan(std::nullopt, std::nullopt, true, true, reverse);
    return out.status.ok() ? static_cast<int>(out.keys.size()) : Fails;
  };
  auto searchOk = [&](uint64_t k) {
    Result<std::optional<uint32_t>> r = BTreePKSearch(root_, Key(k), handle_);
    EXPECT_TRUE(!r.ok() || r->has_value()) << k << " is stored: found or an error";
    return r.ok();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    InsertWithRows(Range(1, 2000), 1);
    ASSERT_EQ(Head(root_).Count, 2u);
    const uint32_t right = ChildAt(root_, 1);
    c.damage(*this, root_, ChildAt(root_, 0), right);
    EXPECT_EQ(searchOk(1), c.lowOk);
    EXPECT_EQ(searchOk(2000), c.highOk);
    EXPECT_EQ(listed(GetDataPageIDs(handle_, root_)), c.ids);
    EXPECT_EQ(scanned(false), c.forward);
    EXPECT_EQ(scanned(true), c.backward);
    Result<uint32_t> rightmost = BTreeFindRightmostLeaf(root_, handle_);
    EXPECT_EQ(rightmost.ok(), c.rightmostOk);
    if (rightmost.ok()) {
      EXPECT_EQ(*rightmost, right);
    }
    EXPECT_EQ(BTreePKInsert(root_, Key(0), 1, handle_).ok(), c.insertLow);
    EXPECT_EQ(BTreePKInsert(root_, Key(5000), 1, handle_).ok(), c.insertHigh);
  }
}

}  // namespace
}  // namespace quor::core::index
