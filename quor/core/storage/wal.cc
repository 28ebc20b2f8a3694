#include "quor/core/storage/wal.h"

#include <algorithm>
#include <limits>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/storage/wal_format.h"
#include "quor/core/storage/wal_recovery.h"
#include "quor/core/util/crc.h"

namespace quor::core {
namespace {

// Log pages are written in runs of at most this many pages, bounding the memory
// a large commit needs for its log.
constexpr size_t LogChunkPages = 256;

// Writes the common header and the kind-dependent fields of log page `index` of a
// log starting at `first`: every byte before the page's first entry. UseSize is set
// by the caller.
void writeLogPageHeader(PageSpan page, uint32_t first, uint32_t index, uint32_t pageCount,
                        uint64_t txnID, uint32_t totalEntries, uint16_t entryCount) {
  std::fill_n(page.begin(), walEntryStart(index == 0), uint8_t{0});
  PageHdr hdr;
  hdr.Type = WALIndex;
  hdr.PageID = first + index;
  hdr.PrePage = index == 0 ? NoPage : first + index - 1;
  hdr.Write(page);
  uint32_t next = index + 1 < pageCount ? first + index + 1 : NoPage;
  uint8_t* p = page.data();
  if (index == 0) {
    util::StoreLE64(p + WalFirstPage::TxnIDOffset, txnID);
    util::StoreLE32(p + WalFirstPage::TotalEntriesOffset, totalEntries);
    p[WalFirstPage::CommittedOffset] = 0;
    util::StoreLE32(p + WalFirstPage::NextWalPageOffset, next);
    util::StoreLE16(p + WalFirstPage::EntryCountOffset, entryCount);
  } else {
    util::StoreLE32(p + WalContPage::NextWalPageOffset, next);
    util::StoreLE16(p + WalContPage::EntryCountOffset, entryCount);
  }
}

// Lays a log out page by page, in the File's log page buffers, and writes it in
// runs of consecutive pages.
class LogBuilder {
 public:
  LogBuilder(File& file, uint32_t first, uint32_t pageCount, uint64_t txnID, uint32_t totalEntries,
             PageBuf& firstPage)
      : file_(file),
        buffers_(file.LogBuffers()),
        first_(first),
        pageCount_(pageCount),
        txnID_(txnID),
        totalEntries_(totalEntries),
        firstPage_(firstPage) {
    chunk_.reserve(std::min<size_t>(pageCount, LogChunkPages));
  }

  // Adds the page (and, for an image that does not fit, the continuation page)
  // of one entry.
  Status Add(uint32_t pageID, const util::Bytes& image) {
    uint32_t storeLen = StoreLen(pageID, image);
    uint32_t start = walEntryStart(index_ == 0);
    PageSpan page = nextPage(1);
    uint8_t* entry = page.data() + start;
    util::StoreLE32(entry + WalEntry::PageIDOffset, pageID);
    util::StoreLE32(entry + WalEntry::StoreLenOffset, storeLen);
    util::StoreLE32(entry + WalEntry::ChecksumOffset,
                    util::Crc32(std::span(image.data(), storeLen)));
    uint32_t here = std::min(storeLen, PageSize - start - walEntryMeta);
    std::copy_n(image.begin(), here, entry + WalEntry::DataOffset);
    endPage(page, start + walEntryMeta + here);
    if (index_ == 1) std::copy(page.begin(), page.end(), firstPage_.begin());
    QUOR_RETURN_IF_ERROR(flushIfFull());
    if (here == storeLen) return OkStatus();
    PageSpan cont = nextPage(0);
    std::copy_n(image.begin() + here, storeLen - here, cont.data() + walContHdr);
    endPage(cont, walContHdr + (storeLen - here));
    return flushIfFull();
  }

  // Writes the pages not yet written.
  Status Flush() {
    if (chunk_.empty()) return OkStatus();
    Status st = file_.WriteRunDirect(first_ + written_, chunk_);
    written_ += static_cast<uint32_t>(chunk_.size());
    chunk_.clear();
    return st;
  }

 private:
  // The next page of the chunk, with its header written.
  PageSpan nextPage(uint16_t entryCount) {
    PageSpan page = buffers_.Begin(chunk_.size());
    chunk_.emplace_back(page);  // never reallocates: the chunk is flushed when full
    writeLogPageHeader(page, first_, index_, pageCount_, txnID_, totalEntries_, entryCount);
    ++index_;
    return page;
  }
  // Ends the chunk's last page at `useSize`: every byte before it is written, the
  // buffer clears the rest.
  void endPage(PageSpan page, uint32_t useSize) {
    SetUseSize(page, useSize);
    buffers_.End(chunk_.size() - 1, useSize);
  }
  Status flushIfFull() { return chunk_.size() == LogChunkPages ? Flush() : OkStatus(); }

  File& file_;
  LogPageBuffers& buffers_;
  const uint32_t first_;
  const uint32_t pageCount_;
  const uint64_t txnID_;
  const uint32_t totalEntries_;
  PageBuf& firstPage_;
  uint32_t index_ = 0;                // log pages laid out so far
  uint32_t written_ = 0;              // log pages written so far
  std::vector<ConstByteSpan> chunk_;  // the pages laid out and not written yet
};

}  // namespace

WALWriter::WALWriter(uint64_t txnID, File& file, HeaderPage& header)
    : txnID(txnID), file(file), header(header) {
  entries.reserve(16);
}

Status WALWriter::RecordPage(uint32_t pageID, pool::PageImage data) {
  if (!data || data->size() != PageSize) {
    return Error::Format("log page %u: image of %zu bytes is not a page", pageID,
                         data ? data->size() : 0);
  }
  auto [it, inserted] = position.try_emplace(pageID, entries.size());
  if (inserted) {
    entries.push_back({pageID, std::move(data)});
  } else {
    entries[it->second].data = std::move(data);
  }
  return OkStatus();
}

Status WALWriter::RecordPage(uint32_t pageID, std::span<const uint8_t> data) {
  return RecordPage(pageID, std::make_shared<const util::Bytes>(data.begin(), data.end()));
}

uint32_t WALWriter::logPageCount() const {
  uint32_t pages = 0;
  for (const walEntry& e : entries) {
    uint32_t room = pages == 0 ? WalFirstRoom : WalContRoom;
    pages += StoreLen(e.pageID, *e.data) > room ? 2 : 1;
  }
  return pages;
}

Result<std::vector<uint32_t>> WALWriter::writeWALPages() {
  if (entries.empty()) return Error::New("a log needs at least one entry");
  uint32_t pageCount = logPageCount();
  uint32_t first = header.NextFreePage;
  if (first < FirstAllocatedPage || pageCount > std::numeric_limits<uint32_t>::max() - first) {
    return Error::Format("log of %u pages does not fit after page %u", pageCount, first);
  }
  // The log and the pages handed out since the last commit lie past the file's
  // NextFreePage; none of them may be a page in use.
  QUOR_RETURN_IF_ERROR(file.CheckTail(first + pageCount));
  const HeaderPage before = header;
  header.NextFreePage = first + pageCount;
  header.FirstWALPage = first;
  header.LastWALPage = first + pageCount - 1;

  LogBuilder builder(file, first, pageCount, txnID, static_cast<uint32_t>(entries.size()),
                     firstPage);
  Status st = OkStatus();
  for (size_t i = 0; i < entries.size() && st.ok(); ++i) {
    st = builder.Add(entries[i].pageID, *entries[i].data);
  }
  if (st.ok()) st = builder.Flush();
  if (st.ok()) st = file.WriteHeader(namingHeader());
  if (!st.ok()) {
    header = before;
    return st.error();
  }
  std::vector<uint32_t> pages(pageCount);
  for (uint32_t i = 0; i < pageCount; ++i) pages[i] = first + i;
  return pages;
}

HeaderPage WALWriter::namingHeader() const {
  // The header on disk keeps what the last commit left: the table count, the free
  // list and the time of this commit travel in the log's header image, which
  // replay puts in place. A log that is dropped thus leaves the file as the last
  // commit left it, instead of a header that counts tables, pages and free-list
  // links whose pages never reached the disk.
  HeaderPage naming = file.SettledHeader().value_or(header);
  // The log's bounds and run, and the transaction the log's first page belongs
  // to, which ties that page to this header.
  naming.NextFreePage = header.NextFreePage;
  naming.FirstWALPage = header.FirstWALPage;
  naming.LastWALPage = header.LastWALPage;
  naming.NextTxnID = header.NextTxnID;
  naming.Checksummed = header.Checksummed;  // this opening's choice
  return naming;
}

Status WALWriter::markCommitted(uint32_t firstPageID) {
  if (firstPageID == NoPage || firstPageID != PageHdr::Read(firstPage).PageID) {
    return Error::Format("mark log page %u committed: not this writer's first log page",
                         firstPageID);
  }
  firstPage[WalFirstPage::CommittedOffset] = WalCommitted;
  return file.WritePageDirect(firstPageID, firstPage);
}

Status WALWriter::writeImagesInPlace() {
  std::vector<const walEntry*> pages;
  pages.reserve(entries.size());
  for (const walEntry& e : entries) {
    if (e.pageID != NoPage) pages.push_back(&e);
  }
  std::sort(pages.begin(), pages.end(),
            [](const walEntry* a, const walEntry* b) { return a->pageID < b->pageID; });
  std::vector<ConstByteSpan> run;
  for (size_t i = 0; i < pages.size(); ++i) {
    run.emplace_back(*pages[i]->data);
    bool runEnds = i + 1 == pages.size() || pages[i + 1]->pageID != pages[i]->pageID + 1;
    if (!runEnds) continue;
    uint32_t runFirst = pages[i]->pageID - static_cast<uint32_t>(run.size() - 1);
    QUOR_RETURN_IF_ERROR(file.WriteRunDirect(runFirst, run));
    run.clear();
  }
  return OkStatus();
}

Status WALWriter::failAfterLogged(const Error& err) {
  file.MarkFailed(err);
  return err;
}

Status WALWriter::Commit() {
  if (entries.empty()) return OkStatus();
  Result<std::vector<uint32_t>> pages = writeWALPages();
  if (!pages.ok()) return Error::Wrap("write log: ", pages.error());
  // From here on the header on disk may name this log: a failure leaves the File
  // failed and the header naming the log, and the next open settles it.
  Status st = file.sync();
  if (!st.ok()) return failAfterLogged(Error::Wrap("force log: ", st.error()));
  // A failed write or force of the mark may still have left it on the disk: the
  // commit is in doubt until the next open replays the log or drops it.
  st = markCommitted(pages->front());
  if (!st.ok()) {
    return failAfterLogged(
        Error::OfKind(ErrCommitInDoubt, Error::Wrap("mark log committed: ", st.error())));
  }
  st = file.sync();
  if (!st.ok()) {
    return failAfterLogged(
        Error::OfKind(ErrCommitInDoubt, Error::Wrap("force commit mark: ", st.error())));
  }
  // The mark is on stable storage: whatever fails from here on, the next open
  // replays this log, so the commit has happened. A failure is kept as the File's
  // failure (later commits are refused) instead of being reported as this one's.
  st = writeImagesInPlace();
  if (!st.ok()) return keepAfterCommitted(Error::Wrap("write pages in place: ", st.error()));
  st = file.sync();
  if (!st.ok()) return keepAfterCommitted(Error::Wrap("force pages in place: ", st.error()));
  st = releaseLog(file, header, *pages);
  if (!st.ok()) return keepAfterCommitted(Error::Wrap("release log: ", st.error()));
  entries.clear();
  position.clear();
  return OkStatus();
}

Status WALWriter::keepAfterCommitted(const Error& err) {
  file.MarkFailed(err);
  entries.clear();
  position.clear();
  return OkStatus();
}

}  // namespace quor::core
