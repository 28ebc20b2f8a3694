#include "quor/core/index/index_handler.h"

namespace quor::core::index {

Status IndexHandler::RangeScanViews(PageStore& handle, uint32_t entryPage,
                                    const std::optional<util::Bytes>& startKey,
                                    const std::optional<util::Bytes>& endKey, bool startInclusive,
                                    bool endInclusive, bool reverse,
                                    const ScanViewCallback& callback) const {
  return RangeScan(handle, entryPage, startKey, endKey, startInclusive, endInclusive, reverse,
                   [&callback](util::Bytes hit) { return callback(hit); });
}

Status IndexHandler::VisitDataPageRows(PageStore& handle, uint32_t dpID,
                                       const ScanViewCallback& callback) const {
  Result<std::vector<util::Bytes>> rows = ReadDataPageRows(handle, dpID);
  if (!rows.ok()) return rows.error();
  for (const util::Bytes& row : *rows) {
    if (!callback(row)) break;
  }
  return OkStatus();
}

Result<uint64_t> IndexHandler::CountRange(PageStore& handle, uint32_t entryPage,
                                          const std::optional<util::Bytes>& startKey,
                                          const std::optional<util::Bytes>& endKey,
                                          bool startInclusive, bool endInclusive,
                                          uint64_t cap) const {
  HitCounter counter(cap);
  QUOR_RETURN_IF_ERROR(RangeScanViews(
      handle, entryPage, startKey, endKey, startInclusive, endInclusive, /*reverse=*/false,
      [&counter](std::span<const uint8_t>) { return counter.Add(); }));
  return counter.count();
}

}  // namespace quor::core::index
