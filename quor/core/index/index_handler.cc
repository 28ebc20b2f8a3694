/*
 * Builds the shared scan operations on top of scanRange, the walk each index kind supplies. Both
 * the callback form and the default count go through the first RangeScan, which wraps the sink in
 * a counter when the range has a limit, so a walk need not deal with limits itself. Reading a data
 * page's rows likewise collects what the visiting method delivers, which is nothing unless an
 * index kind overrides it.
 */
#include "quor/core/index/index_handler.h"

namespace quor::core::index {

Status IndexHandler::RangeScan(PageStore& handle, uint32_t entryPage, const KeyRange& range,
                               const ScanSink& sink) const {
  if (range.limit == 0) return scanRange(handle, entryPage, range, sink);
  HitCounter hits(range.limit);
  return scanRange(handle, entryPage, range,
                   [&hits, &sink](std::span<const uint8_t> hit) -> Result<bool> {
                     // The hit is delivered before it is counted: with a limit of 2, the second
                     // hit still reaches the sink, and then Add returns false and ends the walk.
                     Result<bool> more = sink(hit);
                     if (!more.ok() || !*more) return more;
                     return hits.Add();
                   });
}

Status IndexHandler::RangeScan(PageStore& handle, uint32_t entryPage,
                               const std::optional<util::Bytes>& startKey,
                               const std::optional<util::Bytes>& endKey, bool startInclusive,
                               bool endInclusive, bool reverse,
                               const ScanCallback& callback) const {
  // KeyRange::Of leaves the limit at 0, so here just the callback can stop the scan early.
  return RangeScan(handle, entryPage,
                   KeyRange::Of(startKey, endKey, startInclusive, endInclusive, reverse),
                   [&callback](std::span<const uint8_t> hit) {
                     return callback(util::Bytes(hit.begin(), hit.end()));
                   });
}

Result<uint64_t> IndexHandler::CountRange(PageStore& handle, uint32_t entryPage,
                                          const KeyRange& range) const {
  uint64_t count = 0;
  // A failed scan returns its error and discards the partial count.
  QUOR_RETURN_IF_ERROR(RangeScan(handle, entryPage, range, [&count](std::span<const uint8_t>) {
    ++count;
    return true;
  }));
  return count;
}

Status IndexHandler::VisitDataPageRows(PageStore& /*handle*/, uint32_t /*dpID*/,
                                       const ScanSink& /*sink*/) const {
  return OkStatus();
}

Result<std::vector<util::Bytes>> IndexHandler::ReadDataPageRows(PageStore& handle,
                                                                uint32_t dpID) const {
  std::vector<util::Bytes> rows;
  QUOR_RETURN_IF_ERROR(VisitDataPageRows(handle, dpID, [&rows](std::span<const uint8_t> row) {
    // Copied because the view ends with this call.
    rows.emplace_back(row.begin(), row.end());
    return true;
  }));
  return rows;
}

}  // namespace quor::core::index
