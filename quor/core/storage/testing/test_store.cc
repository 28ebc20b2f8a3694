/*
 * Drives the storage layer from a test through one File and one header kept in memory. Open has to
 * succeed before the verbs that use the file; Put then places images in the pool, Commit passes
 * the file and header to the commit code, and ReadDisk bypasses the pool to check the result.
 * Close drops the File, after which Open can start again.
 */
#include "quor/core/storage/testing/test_store.h"

#include <random>

#include "quor/core/pool/buffer_pool.h"
#include "quor/core/storage/commit.h"
#include "quor/core/storage/wal_recovery.h"

namespace quor::core::testing {

// The same seed gives the same bytes, as the standard fixes this generator's sequence. A useSize
// above PageSize fills the page to its end but is stored in the header unchanged.
PageBuf PatternPage(uint32_t useSize, uint32_t seed) {
  PageBuf page{};
  std::mt19937 rng(seed);
  uint32_t end = useSize == 0 || useSize > PageSize ? PageSize : useSize;
  for (uint32_t i = PageHdrSize; i < end; ++i) page[i] = static_cast<uint8_t>(rng());
  PageHdr hdr;
  hdr.Type = DataIndex;
  hdr.UseSize = useSize;
  hdr.Write(page);
  return page;
}

TestStore::TestStore(FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}

Status TestStore::Open() {
  Result<std::unique_ptr<File>> file = File::OpenFile(fs_, path_);
  if (!file.ok()) return file.error();
  file_ = std::move(*file);
  file_->InitBufferPool(pool::DefaultBufferPoolCapacity);
  Result<uint64_t> size = file_->Size();
  if (!size.ok()) return size.error();
  if (*size == 0) {
    Result<HeaderPage> h = newHeader("quor");
    if (!h.ok()) return h.error();
    header_ = *h;
    QUOR_RETURN_IF_ERROR(file_->WriteHeader(header_));
    return file_->sync();
  }
  Result<HeaderPage> h = file_->ReadHeader();
  if (!h.ok()) return h.error();
  header_ = *h;
  QUOR_RETURN_IF_ERROR(ValidateHeader(header_));
  // Comes after validation, so recovery starts from a header that has passed the checks.
  return RecoverWAL(*file_, header_);
}

void TestStore::Close() {
  if (file_) (void)file_->Close();
  file_.reset();
}

uint32_t TestStore::Allocate() {
  uint32_t id = header_.newPageWithReader(
      [this](uint32_t page, PageSpan buf) { return file_->ReadPage(page, buf); });
  (void)file_->WriteHeader(header_);
  return id;
}

Status TestStore::Put(uint32_t pageID, const PageBuf& image) {
  return file_->WritePage(pageID, image);
}

Status TestStore::Commit() { return CommitDirty(*file_, header_); }

Result<PageBuf> TestStore::ReadDisk(uint32_t pageID) {
  PageBuf page;
  QUOR_RETURN_IF_ERROR(file_->readPageDisk(pageID, page));
  return page;
}

// A failed read counts as a mismatch, and an empty map gives true.
bool TestStore::DiskHolds(const std::map<uint32_t, PageBuf>& want) {
  for (const auto& [id, image] : want) {
    Result<PageBuf> got = ReadDisk(id);
    if (!got.ok() || *got != image) return false;
  }
  return true;
}

}  // namespace quor::core::testing
