#include "quor/core/index/btree/pk_cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/index/btree/primary.h"
#include "quor/core/page/testing/mem_pages.h"

namespace quor::core::index {
namespace {

using Keys = std::vector<uint64_t>;

// Data page numbers far above the node pages; the tree stores them without reading.
constexpr uint32_t FakePageBase = 10'000'000;

uint32_t FakePage(uint64_t k) { return FakePageBase + static_cast<uint32_t>(k); }

// Keys first, first + step, ... up to last.
Keys Every(uint64_t first, uint64_t last, uint64_t step) {
  Keys keys;
  for (uint64_t k = first; k <= last; k += step) keys.push_back(k);
  return keys;
}

class PKCursorTest : public ::testing::Test {
 protected:
  // The pages_ of the fixture, counting reads in reads_ and failing those of the
  // pages in failing_; borrowed pages are read through ReadPage.
  class testStore final : public PageStore {
   public:
    explicit testStore(PKCursorTest& t) : t_(t) {}
    uint32_t NewPage() override { return t_.pages_.NewPage(); }
    void FreePage(uint32_t id) override { t_.pages_.FreePage(id); }
    Status SavePage(uint32_t id, ConstPageSpan buf) override { return t_.pages_.SavePage(id, buf); }
    Status ReadPage(uint32_t id, PageSpan buf) override {
      ++t_.reads_[id];
      if (t_.failing_.count(id) != 0) return Error::Format("page %u cannot be read", id);
      return t_.pages_.ReadPage(id, buf);
    }

   private:
    PKCursorTest& t_;
  };

  // A tree holding `keys`, inserted in the order given, each with FakePage(key).
  void Build(const Keys& keys) {
    for (uint64_t k : keys) {
      Result<PKInsertResult> r = BTreePKInsert(root_, util::EncodeBE64(k), FakePage(k), handle_);
      ASSERT_QUOR_OK(r) << k << ": ";
      root_ = r->root;
    }
  }

  // What a search from the root answers for `k`.
  std::optional<uint32_t> Search(uint64_t k) {
    Result<std::optional<uint32_t>> found = BTreePKSearch(root_, util::EncodeBE64(k), handle_);
    EXPECT_QUOR_OK(found);
    return found.ok() ? *found : std::nullopt;
  }

  // The leaves in chain order, each with its first and last key, read from the
  // pages themselves.
  struct Leaf {
    uint32_t page;
    uint64_t first;
    uint64_t last;
  };
  std::vector<Leaf> Leaves() {
    auto keyAt = [this](uint32_t pid, uint32_t i) {
      return util::LoadBE64(pages_.Page(pid).data() + BTreeEntriesOffset + i * PKEntryLen);
    };
    uint32_t pid = root_;
    while (IndexHead::Read(pages_.Page(pid)).IsLeaf != BTreeLeafFlag) {
      pid = util::LoadBE32(pages_.Page(pid).data() + BTreeEntriesOffset + StoredRowKeySize);
    }
    std::vector<Leaf> leaves;
    for (; pid != NoPage; pid = IndexHead::Read(pages_.Page(pid)).Hdr.NextPage) {
      const uint32_t count = IndexHead::Read(pages_.Page(pid)).Count;
      leaves.push_back(Leaf{pid, keyAt(pid, 0), keyAt(pid, count - 1)});
    }
    return leaves;
  }

  testing::MemPages pages_;
  testStore handle_{*this};
  uint32_t root_ = 0;
  std::map<uint32_t, int> reads_;  // reads of each page
  std::set<uint32_t> failing_;     // pages whose reads fail
};

// Whatever the tree and the order of the keys looked up, the cursor answers what
// a search from the root answers, absent keys (below, between and above the
// stored ones) included.
TEST_F(PKCursorTest, AnswersWhatASearchFromTheRootAnswers) {
  BTreeFillFactorScope fill_factor(50);  // leaves of about 680 entries
  std::mt19937_64 rng(20261217);
  Keys shuffled = Every(10, 12000, 3);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  const struct {
    const char* name;
    Keys stored;
  } trees[] = {
      {"empty tree", {}},
      {"root leaf", {5, 9, 12, 40, 41}},
      {"ascending inserts, many leaves", Every(2, 8000, 2)},
      {"shuffled inserts, many leaves", shuffled},
  };
  Keys random;
  for (int i = 0; i < 3000; ++i) random.push_back(rng() % 12100);
  Keys descending = Every(0, 12100, 7);
  std::reverse(descending.begin(), descending.end());
  Keys zigzag;  // far apart in turn: every other key in another leaf
  for (uint64_t k = 0; k < 6000; k += 13) {
    zigzag.push_back(k);
    zigzag.push_back(12100 - k);
  }
  const struct {
    const char* name;
    Keys lookups;
  } orders[] = {
      {"ascending, every 5th", Every(0, 12100, 5)},
      {"ascending, each key", Every(0, 700, 1)},
      {"descending", descending},
      {"random", random},
      {"zigzag", zigzag},
  };
  for (const auto& tree : trees) {
    SCOPED_TRACE(tree.name);
    pages_ = testing::MemPages();
    root_ = 0;
    Build(tree.stored);
    for (const auto& order : orders) {
      SCOPED_TRACE(order.name);
      BTreePKCursor cursor(handle_, root_);
      size_t found = 0;
      for (uint64_t k : order.lookups) {
        Result<std::optional<uint32_t>> got = cursor.Find(k);
        ASSERT_QUOR_OK(got) << k << ": ";
        ASSERT_EQ(*got, Search(k)) << "key " << k;
        found += got->has_value() ? 1 : 0;
      }
      // Every order meets many stored keys of the larger trees.
      if (tree.stored.size() > 100) {
        EXPECT_GT(found, order.lookups.size() / 10);
      }
    }
  }
}

// The cursor walks down from the root only for a key its leaf does not cover:
// one below the leaf's first key or above its last, stored or not.
TEST_F(PKCursorTest, WalksFromTheRootOnlyForKeysOutsideItsLeaf) {
  BTreeFillFactorScope fill_factor(50);
  Build(Every(2, 6000, 2));  // even keys: the odd ones are gaps inside the leaves
  const std::vector<Leaf> leaves = Leaves();
  ASSERT_GE(leaves.size(), 3u);
  const Leaf& a = leaves[0];
  const Leaf& b = leaves[1];
  const Leaf& c = leaves[2];
  const struct {
    const char* what;
    uint64_t key;
    bool walks;
    bool stored;
  } steps[] = {
      {"first key of leaf b", b.first, true, true},
      {"further into b", b.first + 40, false, true},
      {"a gap in b", b.first + 41, false, false},
      {"back within b", b.first + 2, false, true},
      {"last key of b", b.last, false, true},
      {"first key of c", c.first, true, true},
      {"a key of a, behind the cursor", a.last, true, true},
      {"a again", a.first, false, true},
      {"below every key", 0, true, false},
      {"above every key", 7000, true, false},
      {"b once more", b.last - 2, true, true},
  };
  BTreePKCursor cursor(handle_, root_);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const int rootReads = reads_[root_];
    Result<std::optional<uint32_t>> got = cursor.Find(step.key);
    ASSERT_QUOR_OK(got);
    EXPECT_EQ(reads_[root_] - rootReads, step.walks ? 1 : 0);
    EXPECT_EQ(*got, step.stored ? std::optional<uint32_t>(FakePage(step.key)) : std::nullopt);
  }
}

// A leaf that cannot be read is an error naming it, also for a cursor that holds
// another leaf; the cursor then answers from the root again.
TEST_F(PKCursorTest, AnUnreadableLeafIsAnErrorNamingIt) {
  BTreeFillFactorScope fill_factor(50);
  Build(Every(1, 3000, 1));
  const std::vector<Leaf> leaves = Leaves();
  ASSERT_GE(leaves.size(), 2u);
  failing_.insert(leaves[1].page);
  BTreePKCursor cursor(handle_, root_);

  Result<std::optional<uint32_t>> first = cursor.Find(leaves[0].first);
  ASSERT_QUOR_OK(first);
  EXPECT_EQ(*first, FakePage(leaves[0].first));

  Result<std::optional<uint32_t>> broken = cursor.Find(leaves[1].first);
  ASSERT_FALSE(broken.ok());
  const std::string named = "btree node " + std::to_string(leaves[1].page) + ":";
  EXPECT_NE(broken.error().Message().find(named), std::string::npos) << broken.error().Message();

  const int rootReads = reads_[root_];
  Result<std::optional<uint32_t>> again = cursor.Find(leaves[0].last);
  ASSERT_QUOR_OK(again);
  EXPECT_EQ(*again, FakePage(leaves[0].last));
  EXPECT_EQ(reads_[root_] - rootReads, 1);
}

}  // namespace
}  // namespace quor::core::index
