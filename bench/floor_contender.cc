#include "bench/floor_contender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <climits>  // IOV_MAX
#include <cstring>
#include <vector>

#include "bench/workload.h"
#include "quor/core/page/layout.h"
#include "quor/core/util/bytes.h"

namespace quor::bench {
namespace {

using core::Error;
using core::OkStatus;
using core::PageBuf;
using core::PageHdr;
using core::PageOffset;
using core::PageSize;
using core::PageSize4K;
using core::Result;
using core::Status;

// Each page carries its own number where a page header keeps it, so the read-back
// can tell a page that was really written from a hole or a misplaced page.
constexpr uint32_t StampOffset = PageHdr::PageIDOffset;
// The header's word that says whether a committed log is pending.
constexpr uint32_t LogStateOffset = 0;
constexpr uint8_t FillByte = 0x5a;

Error ioError(const char* step, uint64_t page, int err) {
  return Error::Format("floor: %s (page %" PRIu64 "): %s", step, page, std::strerror(err));
}

class FloorContender final : public Contender {
 public:
  explicit FloorContender(const ContenderConfig& config)
      : path_(config.Dir / "floor.db"), shape_(config.Floor) {
    page_.fill(FillByte);
    header_.fill(0);
  }
  ~FloorContender() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status Open() override {
    if (shape_.CommitPages == 0 || shape_.DataPages == 0) {
      return Error::New("floor: the page counts must be positive");
    }
    if (shape_.CommitPages + shape_.DataPages >= UINT32_MAX) {
      return Error::New("floor: more pages than page numbers");
    }
    QUOR_RETURN_IF_ERROR(openFile(O_CREAT | O_EXCL));
    return writeHeader(0);
  }

  Status Insert() override {
    while (shape_.DataPages - written_ >= shape_.CommitPages) {
      QUOR_RETURN_IF_ERROR(commitPages(shape_.CommitPages));
    }
    return OkStatus();
  }

  Status Commit() override { return commitPages(shape_.DataPages - written_); }
  uint64_t Commits() const override { return commits_; }

  // Every data page is read once; each read checks the page's stamp.
  Status Count() override {
    for (uint64_t i = 0; i < shape_.DataPages; ++i) QUOR_RETURN_IF_ERROR(readDataPage(i));
    return OkStatus();
  }

  Status Close() override {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return ioError("close", 0, errno);
    return OkStatus();
  }

  Status ReopenAndCount() override {
    QUOR_RETURN_IF_ERROR(openFile(0));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return ioError("stat", 0, errno);
    const uint64_t want = PageOffset(firstDataPage() + shape_.DataPages);
    return CheckCount(static_cast<uint64_t>(st.st_size), want, "floor: file bytes");
  }

  Status Lookups() override {
    QUOR_RETURN_IF_ERROR(readDataPage(0));
    return readDataPage(shape_.DataPages - 1);
  }

  Result<uint64_t> Finish() override {
    if (fd_ >= 0) QUOR_RETURN_IF_ERROR(Close());
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return ioError("stat", 0, errno);
    return static_cast<uint64_t>(st.st_size);
  }

 private:
  // The log area takes page numbers 1..CommitPages.
  uint32_t firstDataPage() const { return static_cast<uint32_t>(shape_.CommitPages) + 1; }

  Status openFile(int extra_flags) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | extra_flags, 0644);
    if (fd_ < 0) return ioError("open", 0, errno);
    return OkStatus();
  }

  Status writeAt(const uint8_t* data, size_t size, uint64_t offset, uint64_t page) {
    const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (n < 0) return ioError("write", page, errno);
    if (static_cast<size_t>(n) != size) return ioError("short write", page, EIO);
    return OkStatus();
  }

  // Writes `count` pages to the consecutive places first_slot, first_slot + 1, ...
  // stamped first_page, first_page + 1, ...: one gathered write per IOV_MAX
  // pages, as quor writes a run of consecutive pages.
  Status writeRun(uint32_t first_slot, uint32_t first_page, uint32_t count) {
    constexpr uint32_t per_call = IOV_MAX;
    if (run_.size() < std::min(count, per_call)) run_.resize(std::min(count, per_call), page_);
    for (uint32_t done = 0; done < count;) {
      const uint32_t n = std::min(count - done, per_call);
      iov_.clear();
      for (uint32_t i = 0; i < n; ++i) {
        core::util::StoreLE32(run_[i].data() + StampOffset, first_page + done + i);
        iov_.push_back({run_[i].data(), PageSize});
      }
      QUOR_RETURN_IF_ERROR(writeGathered(PageOffset(first_slot + done), first_page + done));
      done += n;
    }
    return OkStatus();
  }

  // One pwritev of iov_ at `offset`, continued after a short write.
  Status writeGathered(uint64_t offset, uint64_t page) {
    size_t first = 0;
    while (first < iov_.size()) {
      const ssize_t n = ::pwritev(fd_, &iov_[first], static_cast<int>(iov_.size() - first),
                                  static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ioError("write", page, errno);
      if (n == 0) return ioError("short write", page, EIO);
      offset += static_cast<uint64_t>(n);
      for (size_t left = static_cast<size_t>(n); left > 0;) {
        struct iovec& v = iov_[first];
        const size_t step = std::min(left, v.iov_len);
        v.iov_base = static_cast<uint8_t*>(v.iov_base) + step;
        v.iov_len -= step;
        left -= step;
        if (v.iov_len == 0) ++first;
      }
    }
    return OkStatus();
  }

  Status writeHeader(uint32_t log_state) {
    core::util::StoreLE32(header_.data() + LogStateOffset, log_state);
    return writeAt(header_.data(), header_.size(), 0, 0);
  }

  Status force() {
    if (::fdatasync(fd_) != 0) return ioError("force", 0, errno);
    return OkStatus();
  }

  Status commitPages(uint64_t count) {
    if (count == 0) return OkStatus();
    const uint32_t first = firstDataPage() + static_cast<uint32_t>(written_);
    const uint32_t n = static_cast<uint32_t>(count);
    QUOR_RETURN_IF_ERROR(writeRun(1, first, n));
    QUOR_RETURN_IF_ERROR(force());
    QUOR_RETURN_IF_ERROR(writeHeader(1));
    QUOR_RETURN_IF_ERROR(force());
    QUOR_RETURN_IF_ERROR(writeRun(first, first, n));
    QUOR_RETURN_IF_ERROR(force());
    QUOR_RETURN_IF_ERROR(writeHeader(0));
    // quor forces once more after releasing its log, so that the next commit's log
    // cannot land over this one while the header on disk still names it.
    QUOR_RETURN_IF_ERROR(force());
    written_ += count;
    ++commits_;
    return OkStatus();
  }

  // Reads the i-th data page and checks that it is the page written there.
  Status readDataPage(uint64_t i) {
    const uint32_t page = firstDataPage() + static_cast<uint32_t>(i);
    const ssize_t n = ::pread(fd_, read_.data(), PageSize, static_cast<off_t>(PageOffset(page)));
    if (n < 0) return ioError("read", page, errno);
    if (static_cast<size_t>(n) != PageSize) return ioError("short read", page, EIO);
    if (core::util::LoadLE32(read_.data() + StampOffset) != page) {
      return Error::Format("floor: page %" PRIu32 " holds another page's image", page);
    }
    return OkStatus();
  }

  std::filesystem::path path_;
  FloorShape shape_;
  int fd_ = -1;
  uint64_t written_ = 0;  // data pages committed so far
  uint64_t commits_ = 0;
  PageBuf page_;
  PageBuf read_;
  std::vector<PageBuf> run_;       // the images of one gathered write
  std::vector<struct iovec> iov_;  // their places in it
  std::array<uint8_t, PageSize4K> header_;
};

}  // namespace

std::unique_ptr<Contender> MakeFloorContender(const ContenderConfig& config) {
  return std::make_unique<FloorContender>(config);
}

}  // namespace quor::bench
