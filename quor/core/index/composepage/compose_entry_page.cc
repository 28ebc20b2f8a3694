/*
 * Works on a plain byte array of equally long entries, each a fixed-width key followed by an
 * 8-byte primary key. Insert and Search both find their place with the same lower-bound search,
 * which fits the sought key to the stored width first, so short or long keys compare just as they
 * were encoded. The array must already be sorted by key, and Insert keeps it so.
 */
#include "quor/core/index/composepage/compose_entry_page.h"

#include <algorithm>
#include <cstring>

#include "quor/core/page/layout.h"

namespace quor::core::index {
namespace {

constexpr uint32_t PKIDSize = ComposeEntryLayout::PKIDSize;

// `key` as keyLen bytes, cut or zero-padded.
util::Bytes fitKey(std::span<const uint8_t> key, uint32_t keyLen) {
  util::Bytes out(keyLen, 0);
  std::copy_n(key.begin(), std::min<size_t>(key.size(), keyLen), out.begin());
  return out;
}

}  // namespace

int compareComposeKey(std::span<const uint8_t> a, std::span<const uint8_t> b, uint32_t keyLen) {
  // Reads keyLen bytes from both sides unchecked, so each span must hold at least that many.
  return std::memcmp(a.data(), b.data(), keyLen);
}

uint32_t composeLowerBound(std::span<const uint8_t> entries, uint32_t entryLen, uint32_t count,
                           std::span<const uint8_t> key) {
  // Needs entryLen above PKIDSize, or the subtraction wraps; Insert and Search check this before
  // calling.
  const uint32_t keyLen = entryLen - PKIDSize;
  const util::Bytes k = fitKey(key, keyLen);
  uint32_t lo = 0;
  uint32_t hi = count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    // Moving hi down on equal keys leads to the first of them. Seeking 20 in 10, 20, 20, 30 tries
    // positions 2, 1 and 0 and returns 1.
    if (compareComposeKey(entries.subspan(static_cast<size_t>(mid) * entryLen), k, keyLen) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

util::Bytes EncodeComposeEntry(std::span<const uint8_t> key, uint32_t keyLen, uint64_t pkID) {
  util::Bytes entry = fitKey(key, keyLen);
  entry.resize(keyLen + PKIDSize);
  util::StoreBE64(entry.data() + keyLen, pkID);
  return entry;
}

Result<uint32_t> ComposeEntryPage::CreateDataPage(PageStore& /*handle*/,
                                                  std::span<const uint8_t> /*key*/,
                                                  uint64_t /*pkID*/,
                                                  std::span<const uint8_t> /*rowData*/) {
  return Error::New("compose index does not create data pages");
}

Status ComposeEntryPage::Insert(PageStore& /*handle*/, std::span<uint8_t> indexEntries,
                                int entryLen, int count, std::span<const uint8_t> key,
                                uint64_t pkID, std::span<const uint8_t> /*rowData*/) {
  // Negative values are ruled out before the casts to unsigned sizes.
  if (entryLen <= static_cast<int>(PKIDSize) || count < 0 ||
      indexEntries.size() < static_cast<size_t>(entryLen) * (static_cast<size_t>(count) + 1)) {
    return Error::Format("composite entries: %d entries of %d bytes with room in %zu bytes", count,
                         entryLen, indexEntries.size());
  }
  const auto e = static_cast<uint32_t>(entryLen);
  const auto n = static_cast<uint32_t>(count);
  const uint32_t pos = composeLowerBound(indexEntries, e, n, key);
  uint8_t* base = indexEntries.data();
  // The ranges overlap, hence memmove. With three 12-byte entries and pos 1, 24 bytes move from
  // offset 12 to 24, freeing bytes 12 to 23. The new count is not recorded here; that is left to
  // the caller.
  std::memmove(base + static_cast<size_t>(pos + 1) * e, base + static_cast<size_t>(pos) * e,
               static_cast<size_t>(n - pos) * e);
  const util::Bytes entry = EncodeComposeEntry(key, e - PKIDSize, pkID);
  std::memcpy(base + static_cast<size_t>(pos) * e, entry.data(), e);
  return OkStatus();
}

Result<std::optional<util::Bytes>> ComposeEntryPage::Search(PageStore& /*handle*/,
                                                            std::span<const uint8_t> indexEntries,
                                                            int entryLen,
                                                            std::span<const uint8_t> key) {
  using Hit = std::optional<util::Bytes>;
  if (entryLen <= static_cast<int>(PKIDSize)) return Hit();
  const auto e = static_cast<uint32_t>(entryLen);
  const auto n = static_cast<uint32_t>(indexEntries.size() / e);
  const uint32_t pos = composeLowerBound(indexEntries, e, n, key);
  // Every key is smaller, so there is no entry at pos to read.
  if (pos == n) return Hit();
  const std::span<const uint8_t> entry = indexEntries.subspan(static_cast<size_t>(pos) * e, e);
  // The lower bound may be a greater key, so equality still has to be tested.
  if (compareComposeKey(entry, fitKey(key, e - PKIDSize), e - PKIDSize) != 0) return Hit();
  return Hit(util::Bytes(entry.end() - PKIDSize, entry.end()));
}

}  // namespace quor::core::index
