/*
 * Maps page numbers to byte offsets in the database file and decides which reads, writes and
 * forces may go through. Page calls go to the buffer pool once one exists, and the pool comes back
 * to the disk methods here through two callbacks; without a pool the same disk methods run
 * directly. Disk writes and forces first pass a shared check of the read-only flag and the kept
 * failure, which a failed force sets. Header reads and writes also maintain the settled header,
 * which later bounds how far the file may be cut. The tail methods inspect pages beyond the next
 * free one before a log overwrites them or a cut removes them.
 */
#include "quor/core/storage/file.h"

#include <algorithm>
#include <array>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/page/page_checksum.h"

namespace quor::core {

Result<std::unique_ptr<File>> File::OpenFile(const std::string& path) {
  return OpenFile(DefaultFileSystem(), path);
}

Result<std::unique_ptr<File>> File::OpenFile(FileSystem& fs, const std::string& path) {
  Result<std::unique_ptr<OsFile>> f = fs.Open(path);
  if (!f.ok()) return f.error();
  return std::make_unique<File>(std::move(*f));
}

Result<std::unique_ptr<File>> File::CreateNewFile(FileSystem& fs, const std::string& path) {
  Result<std::unique_ptr<OsFile>> f = fs.CreateNew(path);
  if (!f.ok()) return f.error();
  return std::make_unique<File>(std::move(*f));
}

Result<std::unique_ptr<File>> File::OpenFileReadOnly(FileSystem& fs, const std::string& path) {
  Result<std::unique_ptr<OsFile>> f = fs.OpenReadOnly(path);
  if (!f.ok()) return f.error();
  return std::make_unique<File>(std::move(*f), /*read_only=*/true);
}

File::File(std::unique_ptr<OsFile> file, bool read_only)
    : f(std::move(file)), readOnly(read_only) {}

// The close status is dropped because a destructor cannot report it; a caller who needs it calls
// Close first, and the flag then prevents a second close.
File::~File() {
  if (!closed) (void)f->Close();
}

void File::InitBufferPool(size_t capacity) {
  // Both callbacks capture this, so the File must stay at one address for as long as the pool
  // lives. Going through readPageDisk means that pages the pool loads have had their checksum
  // verified.
  bp = std::make_unique<pool::BufferPool>(
      capacity, [this](uint32_t id, std::span<uint8_t> buf) { return readPageDisk(id, buf); },
      [this](uint32_t id, std::span<const uint8_t> buf) { return writePageDisk(id, buf); });
}

void File::SetDirtyThreshold(int threshold, std::function<void()> onThreshold) {
  // Without a pool the callback is simply discarded, so InitBufferPool has to come first.
  if (bp) bp->SetDirtyThreshold(threshold, std::move(onThreshold));
}

Status File::checkPage(uint32_t pageID, size_t len) const {
  if (pageID == NoPage) return Error::New("page 0 is not a page");
  if (len != PageSize) {
    return Error::Format("page %u: buffer of %zu bytes for a page of %u", pageID, len, PageSize);
  }
  return OkStatus();
}

Status File::checkWritable() const {
  if (readOnly) return ErrReadOnly;
  // The lock is released on return, so sync can call MarkFailed afterwards without locking the
  // same non-recursive mutex twice.
  std::lock_guard<std::mutex> lock(failureMu);
  if (failure) return Error::Wrapf(ErrFileFailed, "%s; ", failure->Message().c_str());
  return OkStatus();
}

Status File::ReadPage(uint32_t pageID, std::span<uint8_t> buf) {
  QUOR_RETURN_IF_ERROR(checkPage(pageID, buf.size()));
  if (bp) return bp->ReadPage(pageID, buf);
  return readPageDisk(pageID, buf);
}

Status File::WritePage(uint32_t pageID, std::span<const uint8_t> buf) {
  QUOR_RETURN_IF_ERROR(checkPage(pageID, buf.size()));
  // Not even a dirty copy: a read-only database never has a page to commit.
  if (readOnly) return Error::Wrapf(ErrReadOnly, "write page %u: ", pageID);
  // The failed state is not checked on this path: a page can still become dirty in the pool after
  // a failure, and CommitDirty then refuses to commit it.
  if (bp) return bp->WritePage(pageID, buf);
  return writePageDisk(pageID, buf);
}

void File::WillReadPages(std::span<const uint32_t> pageIDs) {
  if (closed) return;
  std::vector<ByteRange> ranges;
  for (uint32_t id : pageIDs) {
    if (id == NoPage || (bp && bp->Cached(id))) continue;
    const uint64_t at = PageOffset(id);
    // Pages 5, 6 and 9 start at 69632, 86016 and 135168: page 6 begins where page 5 ends, so the
    // first range grows to 32768 bytes, and page 9 opens a second one. An ID that lies before the
    // start of the last range is left out, which costs only the hint.
    if (!ranges.empty() && ranges.back().Offset + ranges.back().Len == at) {
      ranges.back().Len += PageSize;
    } else if (ranges.empty() || ranges.back().Offset < at) {
      ranges.push_back(ByteRange{at, PageSize});
    }
  }
  if (!ranges.empty()) f->WillRead(ranges);
}

Status File::readPageDisk(uint32_t pageID, std::span<uint8_t> buf) {
  QUOR_RETURN_IF_ERROR(checkPage(pageID, buf.size()));
  Status st = f->ReadAt(PageOffset(pageID), buf);
  if (!st.ok()) return Error::Wrapf(st.error(), "read page %u: ", pageID);
  return VerifyPageChecksum(pageID, ConstPageSpan(buf.data(), PageSize));
}

Status File::writePageDisk(uint32_t pageID, std::span<const uint8_t> buf) {
  QUOR_RETURN_IF_ERROR(checkPage(pageID, buf.size()));
  QUOR_RETURN_IF_ERROR(checkWritable());
  Status st = f->WriteAt(PageOffset(pageID), buf);
  if (!st.ok()) return Error::Wrapf(st.error(), "write page %u: ", pageID);
  // Refreshed only after the write succeeded; otherwise a clean entry could show bytes the file
  // does not hold.
  if (bp) bp->Refresh(pageID, buf);
  return OkStatus();
}

Status File::WriteRunDirect(uint32_t firstPageID, std::span<const ConstByteSpan> images) {
  if (images.empty()) return OkStatus();
  // Added in 64 bits so that a run past the last page number is caught: two images from page
  // 4294967295 give 4294967296, where a 32-bit sum would wrap to 0.
  uint64_t last = static_cast<uint64_t>(firstPageID) + images.size() - 1;
  if (firstPageID == NoPage || last > UINT32_MAX) {
    return Error::Format("write of %zu pages from page %u: not a run of pages", images.size(),
                         firstPageID);
  }
  // All sizes are checked before the write, so a bad image late in the run cannot leave the
  // earlier ones written.
  for (ConstByteSpan image : images) {
    if (image.size() != PageSize) {
      return Error::Format("write from page %u: image of %zu bytes is not a page", firstPageID,
                           image.size());
    }
  }
  QUOR_RETURN_IF_ERROR(checkWritable());
  Status st = f->WriteVAt(PageOffset(firstPageID), images);
  if (!st.ok()) {
    return Error::Wrapf(st.error(), "write pages %u..%u: ", firstPageID,
                        static_cast<uint32_t>(last));
  }
  if (bp) {
    for (size_t i = 0; i < images.size(); ++i) {
      bp->Refresh(firstPageID + static_cast<uint32_t>(i), images[i]);
    }
  }
  return OkStatus();
}

Status File::sync() {
  QUOR_RETURN_IF_ERROR(checkWritable());
  Status st = f->Sync();
  if (!st.ok()) {
    // After a failed force the system may have dropped the unforced pages and a
    // second force could report success for data that is gone; only a reopen,
    // which replays the log, gives a known state again.
    MarkFailed(st.error());
    return st;
  }
  return OkStatus();
}

void File::ClearCache() {
  if (bp) bp->ClearAll();
}

Status File::FlushBufferPool() {
  if (!bp) return OkStatus();
  return bp->Flush();
}

std::vector<pool::DirtyPage> File::CollectDirty() {
  if (!bp) return {};
  return bp->CollectDirty();
}

void File::MarkClean(std::span<const pool::DirtyPage> pages) {
  if (bp) bp->MarkClean(pages);
}

Status File::WriteHeader(const HeaderPage& header) {
  std::array<uint8_t, HeaderPage::Size> image;
  header.EncodeTo(image);
  QUOR_RETURN_IF_ERROR(WriteHeaderImage(image));
  // Updated only after the write succeeded. A header that names a log leaves the previous settled
  // header in place.
  if (header.FirstWALPage == NoPage) settled = header;
  return OkStatus();
}

Status File::WriteHeaderImage(std::span<const uint8_t, HeaderPage::Size> image) {
  QUOR_RETURN_IF_ERROR(checkWritable());
  Status st = f->WriteAt(0, image);
  if (!st.ok()) return Error::Wrap("write header: ", st.error());
  return OkStatus();
}

Result<HeaderPage> File::ReadHeader() {
  std::array<uint8_t, HeaderPage::Size> image;
  Status st = f->ReadAt(0, image);
  if (!st.ok()) return Error::Wrap("read header: ", st.error());
  QUOR_RETURN_IF_ERROR(VerifyHeaderChecksum(image));
  HeaderPage header = HeaderPage::Decode(image);
  if (header.FirstWALPage == NoPage) settled = header;
  return header;
}

Result<bool> File::BlankHeaderArea(uint64_t size) {
  // A longer file is answered without reading, and the test also keeps the span below within the
  // array.
  if (size > HeaderPage::Size) return false;
  std::array<uint8_t, HeaderPage::Size> image;
  const std::span<uint8_t> present(image.data(), static_cast<size_t>(size));
  Status st = f->ReadAt(0, present);
  if (!st.ok()) return Error::Wrap("read header: ", st.error());
  return util::AllZero(present);
}

Result<uint64_t> File::Size() { return f->Size(); }

Status File::Lock() { return f->Lock(); }

Status File::Close() {
  // Set before the close is attempted, so even a failed close is not repeated by the destructor.
  closed = true;
  // Nothing cached outlives the opening: a closed database holds no pages.
  ClearCache();
  return f->Close();
}

Status File::GuardTail(uint32_t nextFreePage) {
  Result<uint64_t> size = f->Size();
  if (!size.ok()) return size.error();
  // The first page number that lies wholly past the end of the file.
  uint64_t end = 1;
  // Rounds up, so a partly present page counts as in the file: 151552 bytes hold pages 1 to 9 and
  // give 10, while 100 bytes more give 11. The test keeps the unsigned subtraction from wrapping
  // when the file is no longer than the header area.
  if (*size > PageSize4K) end += (*size - PageSize4K + PageSize - 1) / PageSize;
  tailChecked = nextFreePage;
  tailEnd = static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX));
  return OkStatus();
}

Status File::checkUnusedPage(uint32_t id, const char* why) {
  std::array<uint8_t, PageHdrSize> hdr{};
  Status st = f->ReadAt(PageOffset(id), hdr);
  // A fragment shorter than a page header at the file's end is a torn write, not
  // a page in use.
  if (!st.ok() && Is(st.error(), ErrReadPastEnd)) return OkStatus();
  if (!st.ok()) return Error::Wrapf(st.error(), "check page %u: ", id);
  const uint8_t kind = PageTypeOf(hdr);
  // Besides old log pages, a crash can leave past NextFreePage an empty first
  // directory page: it is made durable before the header that names it.
  const bool empty_directory = kind == TableIndex && UseSizeOf(hdr) == PageHdrSize;
  if (kind != 0 && kind != WALIndex && !empty_directory) {
    return Error::Wrapf(ErrCorrupt,
                        "page %u at or past the header's NextFreePage holds a page of kind "
                        "%u: NextFreePage is below pages in use%s: ",
                        id, kind, why);
  }
  return OkStatus();
}

Status File::CheckTail(uint32_t end) {
  // The position advances only after a page passes, so a page in use fails again on the next call.
  // With pages 6 to 9 to check, CheckTail(8) reads 6 and 7, and a later CheckTail(12) reads only 8
  // and 9.
  for (; tailChecked < end && tailChecked < tailEnd; ++tailChecked) {
    QUOR_RETURN_IF_ERROR(checkUnusedPage(tailChecked, ""));
  }
  return OkStatus();
}

Status File::TrimTail(uint32_t nextFreePage) {
  QUOR_RETURN_IF_ERROR(checkWritable());
  // Protects pages the settled header still counts as used when the caller passes a lower number.
  if (settled) nextFreePage = std::max(nextFreePage, settled->NextFreePage);
  if (nextFreePage < FirstAllocatedPage) {
    return Error::Format("cut file: next free page %u is not a page", nextFreePage);
  }
  Result<uint64_t> size = f->Size();
  if (!size.ok()) return Error::Wrap("cut file: ", size.error());
  const uint64_t keep = PageOffset(nextFreePage);
  if (*size <= keep) return OkStatus();
  // Every page that begins before the end of the file.
  const uint64_t end = 1 + (*size - PageSize4K + PageSize - 1) / PageSize;
  // Every page is checked before anything is cut, so one page in use leaves the whole file at its
  // length.
  for (uint64_t id = nextFreePage; id < end; ++id) {
    QUOR_RETURN_IF_ERROR(checkUnusedPage(static_cast<uint32_t>(id), "; the file is not cut"));
  }
  QUOR_RETURN_IF_ERROR(sync());
  Status cut = f->Truncate(keep);
  if (!cut.ok()) {
    return Error::Wrapf(cut.error(), "cut file to %u pages (%llu bytes): ", nextFreePage - 1,
                        static_cast<unsigned long long>(keep));
  }
  // The tail guard has nothing left to check past the cut.
  tailEnd = std::min(tailEnd, nextFreePage);
  tailChecked = std::min(tailChecked, tailEnd);
  return sync();
}

std::optional<Error> File::Failure() const {
  std::lock_guard<std::mutex> lock(failureMu);
  // Returns a copy made under the lock, so the caller can use it while other threads go on.
  return failure;
}

void File::MarkFailed(const Error& cause) {
  std::lock_guard<std::mutex> lock(failureMu);
  if (!failure) failure = cause;
}

}  // namespace quor::core
