/*
 * Checks what a key range holds and that five kinds of index handler answer range scans by the
 * same rules. The first test exercises the range alone, without an index. The others run once per
 * handler kind: setup fills an in-memory page store with the same keys, then each test scans
 * through the common handler interface. Hits are compared with other hits or counted, never
 * decoded, so a handler is free to deliver whatever bytes its kind stores.
 */
#include "quor/core/index/key_range.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/index/btree_handler.h"
#include "quor/core/index/compose_handler.h"
#include "quor/core/index/primary_handler.h"
#include "quor/core/index/testing/mem_key_index.h"
#include "quor/core/index/time_handler.h"
#include "quor/core/page/testing/mem_pages.h"

namespace quor::core::index {
namespace {

using util::Bytes;

TEST(KeyRangeTest, BoundsAndEmptiness) {
  // Big-endian encoding makes byte order equal numeric order, so the cases can be reasoned about
  // as plain integers.
  const Bytes k10 = util::EncodeBE64(10);
  const Bytes k20 = util::EncodeBE64(20);
  struct Case {
    const char* what;
    KeyRange range;
    uint64_t key;
    bool contains;
    bool empty;
  };
  // Containment and emptiness are checked separately because a key can miss a range that still
  // holds others: 21 lies outside 10..20, yet that range is not empty. Equal bounds are empty as
  // soon as one side is exclusive, while Exactly keeps both inclusive and holds its single key.
  const Case cases[] = {
      {"open both sides", KeyRange::All(), 0, true, false},
      {"inclusive start holds it", KeyRange::Of(k10, std::nullopt, true, false), 10, true, false},
      {"exclusive start leaves it out", KeyRange::Of(k10, std::nullopt, false, false), 10, false,
       false},
      {"below the start", KeyRange::Of(k10, std::nullopt, true, false), 9, false, false},
      {"inclusive end holds it", KeyRange::Of(std::nullopt, k20, false, true), 20, true, false},
      {"exclusive end leaves it out", KeyRange::Of(std::nullopt, k20, false, false), 20, false,
       false},
      {"above the end", KeyRange::Of(k10, k20, true, true), 21, false, false},
      {"inside both", KeyRange::Of(k10, k20, false, false), 15, true, false},
      {"exactly one key", KeyRange::Exactly(k10), 10, true, false},
      {"lower above upper", KeyRange::Of(k20, k10, true, true), 15, false, true},
      {"equal bounds, one exclusive", KeyRange::Of(k10, k10, true, false), 10, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes key = util::EncodeBE64(c.key);
    EXPECT_EQ(c.range.Contains(key), c.contains);
    EXPECT_EQ(c.range.Empty(), c.empty);
  }
  // An empty key is a present bound like any other: it sorts before every key.
  const KeyRange from_empty = KeyRange::Of(Bytes{}, std::nullopt, false, false);
  // With an exclusive start at the empty key, that key itself falls before the start, while the
  // one-byte key {0}, the next in byte order, is already inside.
  EXPECT_TRUE(from_empty.BeforeStart(Bytes{}));
  EXPECT_FALSE(from_empty.BeforeStart(Bytes{0}));
}

// One index of each kind, holding keys 1..kKeys (the row's first field, 8 bytes).
struct IndexKind {
  const char* name;
  // A factory, not an instance, so that each test builds a handler of its own and the parameter
  // stays copyable.
  std::function<std::unique_ptr<IndexHandler>()> make;
};

constexpr uint64_t kKeys = 40;

Bytes rowOf(uint64_t key) {
  // The leading byte puts the key at offset 1 of the row. The primary handler compares that field
  // with the index key and refuses the insert when they differ.
  Bytes row{1};
  const Bytes k = util::EncodeBE64(key);
  row.insert(row.end(), k.begin(), k.end());
  row.push_back(0x5A);
  return row;
}

class RangeScanContractTest : public ::testing::TestWithParam<IndexKind> {
 protected:
  void SetUp() override {
    handler_ = GetParam().make();
    for (uint64_t key = 1; key <= kKeys; ++key) {
      const Bytes k = util::EncodeBE64(key);
      // The key doubles as the row's primary key. Insert takes root_ by reference and may replace
      // it, so every later call must use the updated value.
      Result<uint32_t> done = handler_->Insert(handle_, root_, k, key, rowOf(key), 8);
      ASSERT_QUOR_OK(done);
    }
  }
  // The hits of a scan of `range`, copied; the scan must succeed.
  std::vector<Bytes> hits(const KeyRange& range) {
    std::vector<Bytes> got;
    // The sink gets a view, so the bytes are copied before it returns; returning true asks for the
    // next hit.
    Status s = handler_->RangeScan(handle_, root_, range, [&](std::span<const uint8_t> hit) {
      got.emplace_back(hit.begin(), hit.end());
      return true;
    });
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_QUOR_OK(s);
    return got;
  }

  testing::MemPages pages_;
  PageStore& handle_ = pages_;
  std::unique_ptr<IndexHandler> handler_;
  uint32_t root_ = 0;
};

TEST_P(RangeScanContractTest, LimitKeepsTheFirstHitsInEitherDirection) {
  for (Direction direction : {Direction::Ascending, Direction::Descending}) {
    SCOPED_TRACE(direction == Direction::Ascending ? "ascending" : "descending");
    // Built anew for each direction, so that the unlimited scan below does not inherit the last
    // limit of the previous pass.
    KeyRange range = KeyRange::Of(util::EncodeBE64(5), util::EncodeBE64(30), true, false);
    range.direction = direction;
    const std::vector<Bytes> all = hits(range);
    // Keys 5 to 29: the start is included and 30 is not.
    ASSERT_EQ(all.size(), 25u);
    // The limits cover one hit, a part of the range, its exact size and more than it holds; 100
    // must still give 25.
    for (uint64_t limit : {uint64_t{1}, uint64_t{7}, uint64_t{25}, uint64_t{100}}) {
      range.limit = limit;
      const std::vector<Bytes> some = hits(range);
      const size_t want = std::min<size_t>(limit, all.size());
      EXPECT_EQ(some, std::vector<Bytes>(all.begin(), all.begin() + want)) << limit;
      // Counting must honour the limit as the scan does.
      Result<uint64_t> counted = handler_->CountRange(handle_, root_, range);
      ASSERT_QUOR_OK(counted);
      EXPECT_EQ(*counted, want) << limit;
    }
  }
}

TEST_P(RangeScanContractTest, SinkErrorStopsTheScanAndComesBackUnchanged) {
  const Error refused = Error::New("sink refused the hit");
  for (Direction direction : {Direction::Ascending, Direction::Descending}) {
    SCOPED_TRACE(direction == Direction::Ascending ? "ascending" : "descending");
    int calls = 0;
    Status s = handler_->RangeScan(handle_, root_, KeyRange::All(direction),
                                   [&](std::span<const uint8_t>) -> Result<bool> {
                                     // The third of 40 hits fails, so a scan that went on after
                                     // the error would push calls past 3.
                                     if (++calls == 3) return refused;
                                     return true;
                                   });
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(Is(s.error(), refused));
    // Wrapping puts a prefix before the message, which the identity check above could let through;
    // equal text rules that out.
    EXPECT_EQ(s.error().Message(), refused.Message()) << "not wrapped";
    EXPECT_EQ(calls, 3);
  }
}

TEST_P(RangeScanContractTest, CopyingScanDeliversWhatTheViewScanDoes) {
  for (bool reverse : {false, true}) {
    const std::optional<Bytes> from = util::EncodeBE64(3);
    const std::optional<Bytes> to = util::EncodeBE64(17);
    std::vector<Bytes> copies;
    Status s = handler_->RangeScan(handle_, root_, from, to, false, true, reverse, [&](Bytes hit) {
      copies.push_back(std::move(hit));
      return true;
    });
    ASSERT_QUOR_OK(s);
    // Comparing whole vectors checks the order of the hits as well as their bytes, in both
    // directions.
    EXPECT_EQ(copies, hits(KeyRange::Of(from, to, false, true, reverse))) << reverse;
    // Keys 4 to 17, as 3 is excluded and 17 included.
    EXPECT_EQ(copies.size(), 14u);
  }
}

// The name of each kind becomes the suffix of its test names, so it must be unique and made of
// characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, RangeScanContractTest,
    ::testing::Values(IndexKind{"primary", [] { return std::make_unique<PrimaryHandler>(); }},
                      IndexKind{"btree", [] { return std::make_unique<BTreeHandler>(); }},
                      IndexKind{"composite",
                                [] { return std::make_unique<ComposeChainHandler>(); }},
                      IndexKind{"time", [] { return std::make_unique<TimeIndexHandler>(); }},
                      IndexKind{"memory", [] { return std::make_unique<testing::MemKeyIndex>(); }}),
    [](const ::testing::TestParamInfo<IndexKind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::core::index
