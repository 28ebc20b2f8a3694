/*
 * Reads a log back from disk and checks it piece by piece. ReadLog follows the chain from
 * FirstWALPage and feeds each page to one EntryVerifier, which carries an unfinished entry over to
 * the next page and passes an image to the callback once its checksum matches. ReadLogHead looks
 * at the first page alone, to tell this header's log from leftovers, and WalkLogPages follows the
 * links without checking entries. Recovery calls ReadLogHead first, then ReadLog for a committed
 * log; WalkLogPages serves logs that are dropped.
 */
#include "quor/core/storage/wal_reader.h"

#include <algorithm>
#include <string>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/storage/wal_format.h"
#include "quor/core/util/crc.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

Error logFault(uint32_t pageID, const std::string& what) {
  return Error::Wrapf(ErrCorrupt, "log page %u: %s: ", pageID, what.c_str());
}

// Whether `page` is a log page standing as page `id` after page `prev`.
bool isLogPageAt(ConstPageSpan page, uint32_t id, uint32_t prev) {
  PageHdr hdr = PageHdr::Read(page);
  // The PrePage test also stops loops: the first page met twice would be reached from a second
  // predecessor, while it names only one.
  return hdr.Type == WALIndex && hdr.PageID == id && hdr.PrePage == prev;
}

// Checks the entries of a log's pages one page at a time, assembles each image,
// verifies its checksum and hands it on.
class EntryVerifier {
 public:
  EntryVerifier(const HeaderPage& header, uint32_t totalEntries, const LogEntryFn& onEntry)
      : header_(header), remaining_(totalEntries), onEntry_(onEntry) {}

  bool Done() const { return remaining_ == 0 && !pending_; }

  Status Page(uint32_t id, ConstPageSpan page, bool first) {
    uint32_t start = walEntryStart(first);
    uint32_t count = readEntryCount(page, first);
    uint32_t use = UseSizeOf(page);
    if (use < start || use > PageSize) {
      return logFault(id, util::Format("UseSize %u outside %u..%u", use, start, PageSize));
    }
    // An unfinished entry claims this whole page before the EntryCount test below, since its
    // continuation page has EntryCount 0.
    if (pending_) return continuation(id, page, start, count, use);
    if (count == 0) return logFault(id, "EntryCount 0 with no entry to continue");
    uint32_t pos = start;
    for (uint32_t k = 0; k < count; ++k) {
      if (remaining_ == 0) return logFault(id, "more entries than TotalEntries");
      Result<bool> continues = entry(id, page, pos);
      if (!continues.ok()) return continues.error();
      // A continuing entry has filled its page, so a further entry could not have room.
      if (*continues && k + 1 != count) {
        return logFault(id, util::Format("entry %u continues but is not the page's last", k));
      }
    }
    if (use != pos) {
      return logFault(id, util::Format("UseSize %u but the entries end at %u", use, pos));
    }
    return OkStatus();
  }

 private:
  struct Pending {
    uint32_t logPage;  // where the entry starts
    uint32_t pageID;
    uint32_t storeLen;
    uint32_t checksum;
    uint32_t have;
    PageBuf image;
  };

  // Reads the entry at `pos` (advanced past it); returns whether it continues on
  // the next page.
  Result<bool> entry(uint32_t id, ConstPageSpan page, uint32_t& pos) {
    // This also keeps the subtraction that sets have from wrapping below zero.
    if (pos + walEntryMeta > PageSize) return logFault(id, "entry header past the page end");
    const uint8_t* e = page.data() + pos;
    pending_.emplace();
    Pending& p = *pending_;
    p.logPage = id;
    p.pageID = util::LoadLE32(e + WalEntry::PageIDOffset);
    p.storeLen = util::LoadLE32(e + WalEntry::StoreLenOffset);
    p.checksum = util::LoadLE32(e + WalEntry::ChecksumOffset);
    if (p.storeLen > PageSize) {
      return logFault(id, util::Format("StoreLen %u larger than a page", p.storeLen));
    }
    // Page 0 needs the full header size because replay decodes that many bytes; other pages must
    // be allocated because replay writes to them.
    if (p.pageID == NoPage ? p.storeLen < HeaderPage::Size : !header_.IsAllocated(p.pageID)) {
      return logFault(id, util::Format("entry for page %u with StoreLen %u", p.pageID, p.storeLen));
    }
    p.image.fill(0);
    // A StoreLen of 16384 at position 39 leaves 16384 - 39 - 12 = 16333 bytes here, so 51 go to
    // the next page.
    p.have = std::min(p.storeLen, PageSize - pos - walEntryMeta);
    std::copy_n(e + WalEntry::DataOffset, p.have, p.image.begin());
    pos += walEntryMeta + p.have;
    if (p.have < p.storeLen) return true;
    QUOR_RETURN_IF_ERROR(finish());
    return false;
  }

  Status continuation(uint32_t id, ConstPageSpan page, uint32_t start, uint32_t count,
                      uint32_t use) {
    if (count != 0) {
      return logFault(id, util::Format("EntryCount %u where the previous entry continues", count));
    }
    Pending& p = *pending_;
    // For an entry with 51 bytes left, n is 51 and the page's UseSize must be 26 + 51 = 77.
    uint32_t n = std::min(p.storeLen - p.have, PageSize - start);
    if (use != start + n) {
      return logFault(
          id, util::Format("UseSize %u but the continued entry ends at %u", use, start + n));
    }
    std::copy_n(page.begin() + start, n, p.image.begin() + p.have);
    p.have += n;
    return p.have == p.storeLen ? finish() : OkStatus();
  }

  // Runs once have reaches storeLen. pending_ is cleared only after the callback, because the
  // image handed over lives inside it.
  Status finish() {
    Pending& p = *pending_;
    if (util::Crc32(std::span(p.image.data(), p.storeLen)) != p.checksum) {
      return logFault(p.logPage, util::Format("checksum of the entry for page %u", p.pageID));
    }
    --remaining_;
    Status st = onEntry_(p.pageID, p.image);
    pending_.reset();
    return st;
  }

  const HeaderPage& header_;
  uint32_t remaining_;
  const LogEntryFn& onEntry_;
  std::optional<Pending> pending_;
};

}  // namespace

Result<std::optional<LogHead>> ReadLogHead(File& file, const HeaderPage& header) {
  uint32_t first = header.FirstWALPage;
  if (first == NoPage) return std::optional<LogHead>();
  Result<uint64_t> size = file.Size();
  if (!size.ok()) return size.error();
  if (PageOffset(first) + PageSize > *size) return std::optional<LogHead>();
  PageBuf page;
  QUOR_RETURN_IF_ERROR(file.readPageDisk(first, page));
  if (!isLogPageAt(page, first, NoPage)) return std::optional<LogHead>();
  LogHead head;
  head.TxnID = util::LoadLE64(page.data() + WalFirstPage::TxnIDOffset);
  head.TotalEntries = util::LoadLE32(page.data() + WalFirstPage::TotalEntriesOffset);
  head.Committed = page[WalFirstPage::CommittedOffset] == WalCommitted;
  // Log pages are reused, so an older log's first page can pass the tests above; with NextTxnID 42
  // only TxnID 41 is accepted.
  if (head.TxnID + 1 != header.NextTxnID) return std::optional<LogHead>();
  return std::optional<LogHead>(head);
}

Result<std::vector<uint32_t>> ReadLog(File& file, const HeaderPage& header,
                                      const LogEntryFn& onEntry) {
  std::vector<uint32_t> pages;
  PageBuf page;
  uint32_t id = header.FirstWALPage;
  uint32_t prev = NoPage;
  uint32_t total = 0;
  uint64_t maxPages = 0;
  std::optional<EntryVerifier> verifier;
  for (;;) {
    if (!header.IsAllocated(id)) {
      return logFault(id, util::Format("not an allocated page (after page %u)", prev));
    }
    Status st = file.readPageDisk(id, page);
    if (!st.ok()) return Error::Wrap("read log: ", st.error());
    if (!isLogPageAt(page, id, prev)) {
      return logFault(id, util::Format("not the log page following page %u", prev));
    }
    bool first = pages.empty();
    if (first) {
      total = util::LoadLE32(page.data() + WalFirstPage::TotalEntriesOffset);
      // The writer logs each page once, and the log's own pages also lie below NextFreePage, so a
      // sound total stays under it.
      if (total == 0 || total >= header.NextFreePage) {
        return logFault(id, util::Format("TotalEntries %u", total));
      }
      // A total of 3 allows 6 pages; the 64-bit product cannot overflow.
      maxPages = 2 * uint64_t{total};  // an image spans at most two log pages
      verifier.emplace(header, total, onEntry);
    }
    if (pages.size() == maxPages) {
      return logFault(id, util::Format("chain longer than %u entries allow", total));
    }
    // Entries reach the callback here, before later pages are checked, so a fault further on finds
    // some already handed over; replay therefore makes a first pass that only verifies.
    QUOR_RETURN_IF_ERROR(verifier->Page(id, page, first));
    pages.push_back(id);
    uint32_t next = readNextWalPage(page, first);
    if (verifier->Done()) {
      if (next != NoPage)
        return logFault(id, util::Format("NextWalPage %u after the last entry", next));
      if (id != header.LastWALPage) {
        return logFault(id,
                        util::Format("log ends here but LastWALPage is %u", header.LastWALPage));
      }
      return pages;
    }
    if (next == NoPage) {
      return logFault(id, util::Format("chain ends before its %u entries", total));
    }
    prev = id;
    id = next;
  }
}

// A failed read or a page out of place just ends the walk, and the pages accepted so far are
// returned.
std::vector<uint32_t> WalkLogPages(File& file, const HeaderPage& header) {
  std::vector<uint32_t> pages;
  PageBuf page;
  uint32_t id = header.FirstWALPage;
  uint32_t prev = NoPage;
  while (header.IsAllocated(id) && pages.size() < header.NextFreePage) {
    if (!file.readPageDisk(id, page).ok() || !isLogPageAt(page, id, prev)) break;
    pages.push_back(id);
    prev = id;
    // After the push a size of 1 means the first page, whose link sits at offset 33 rather than
    // 20.
    id = readNextWalPage(page, pages.size() == 1);
  }
  return pages;
}

}  // namespace quor::core
