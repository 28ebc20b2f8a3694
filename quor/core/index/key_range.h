// The keys one range scan covers, the direction it walks them in and how many hits
// it hands over. Every index scan takes its bounds as one KeyRange: the B+trees,
// the index handlers, the time and composite indexes and the query planner's runs.
//
// A bound that is absent (std::nullopt) leaves that side open; a present bound of
// zero length takes part in comparisons like any other key. Keys compare in the
// order of the index that is scanned (the default is unsigned bytes, the shorter
// key first on a common prefix); the range itself knows no order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "quor/core/base/errors.h"
#include "quor/core/util/bytes.h"

namespace quor::core::index {

enum class Direction : uint8_t { Ascending, Descending };

// Receives one hit of a scan as a view, valid only during the call. Returns true
// to go on, false to stop (not an error), or an error, which ends the scan and
// comes back from it unchanged.
using ScanSink = std::function<Result<bool>(std::span<const uint8_t> hit)>;

struct KeyRange {
  using KeySpan = std::span<const uint8_t>;
  // A key order: negative, zero or positive as a sorts before, with or after b.
  using KeyOrder = int (*)(KeySpan a, KeySpan b);

  std::optional<util::Bytes> startKey;  // the lower bound; absent: open
  std::optional<util::Bytes> endKey;    // the upper bound; absent: open
  bool startInclusive = false;
  bool endInclusive = false;
  Direction direction = Direction::Ascending;
  // At most this many hits are handed over; 0: no limit.
  uint64_t limit = 0;

  // Every key, walked in `direction`.
  static KeyRange All(Direction direction = Direction::Ascending) {
    KeyRange range;
    range.direction = direction;
    return range;
  }
  // startKey..endKey with the given inclusivity; `reverse` walks it descending.
  static KeyRange Of(std::optional<util::Bytes> startKey, std::optional<util::Bytes> endKey,
                     bool startInclusive, bool endInclusive, bool reverse = false) {
    KeyRange range;
    range.startKey = std::move(startKey);
    range.endKey = std::move(endKey);
    range.startInclusive = startInclusive;
    range.endInclusive = endInclusive;
    range.direction = reverse ? Direction::Descending : Direction::Ascending;
    return range;
  }
  // Exactly the keys equal to `key`.
  static KeyRange Exactly(const util::Bytes& key) { return Of(key, key, true, true); }

  bool Descending() const { return direction == Direction::Descending; }

  // Whether `key` lies below the lower bound (false when it is open).
  bool BeforeStart(KeySpan key, KeyOrder order = util::CompareBytes) const {
    if (!startKey) return false;
    const int c = order(key, *startKey);
    return c < 0 || (c == 0 && !startInclusive);
  }
  // Whether `key` lies above the upper bound (false when it is open).
  bool AfterEnd(KeySpan key, KeyOrder order = util::CompareBytes) const {
    if (!endKey) return false;
    const int c = order(key, *endKey);
    return c > 0 || (c == 0 && !endInclusive);
  }
  bool Contains(KeySpan key, KeyOrder order = util::CompareBytes) const {
    return !BeforeStart(key, order) && !AfterEnd(key, order);
  }
  // Whether no key can lie in the range: both bounds present and the lower above
  // the upper, or equal and not both inclusive.
  bool Empty(KeyOrder order = util::CompareBytes) const {
    if (!startKey || !endKey) return false;
    const int c = order(*startKey, *endKey);
    return c > 0 || (c == 0 && !(startInclusive && endInclusive));
  }
};

// Counts the hits of a scan against a limit (0: none): the one way every scan
// honours KeyRange::limit, whatever walk hands it the hits.
class HitCounter {
 public:
  explicit HitCounter(uint64_t limit) : limit_(limit) {}
  // Counts one hit; false once the limit is reached.
  bool Add() { return ++count_ != limit_; }
  uint64_t count() const { return count_; }

 private:
  uint64_t limit_;
  uint64_t count_ = 0;
};

}  // namespace quor::core::index
