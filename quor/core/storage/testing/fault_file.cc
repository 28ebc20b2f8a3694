/*
 * Wraps each handle of a base file system so that planned faults can strike its operations. The
 * three open calls put the base's handle inside a FaultFile, which asks Next for a verdict before
 * it reads, writes, cuts or forces, and goes on to the base only as the verdict allows. The
 * handles share the counters and the plan of their file system, so operation numbers run across
 * files. The mutex covers just the decision and not the I/O after it, so with several threads the
 * numbers follow the order of the verdicts.
 */
#include "quor/core/storage/testing/fault_file.h"

#include <vector>

namespace quor::core::testing {
namespace {

Error FaultError(FaultKind kind, FileOp op, size_t prefix, size_t len) {
  if (kind == FaultKind::NoSpace) return Error::New("injected fault: no space left on device");
  if (kind == FaultKind::ShortWrite && op == FileOp::Write) {
    return Error::Format("injected fault: short write of %zu of %zu bytes", prefix, len);
  }
  return Error::New("injected fault: input/output error");
}

// The first `len` bytes of `parts`.
std::vector<ConstByteSpan> Prefix(std::span<const ConstByteSpan> parts, size_t len) {
  // The spans view the caller's bytes without copying them. Parts of 6 and 6 bytes with a len of 8
  // give spans of 6 and 2.
  std::vector<ConstByteSpan> out;
  for (ConstByteSpan p : parts) {
    if (len == 0) break;
    size_t n = std::min(len, p.size());
    out.push_back(p.first(n));
    len -= n;
  }
  return out;
}

// Owns the base handle but keeps a plain reference to its FaultFileSystem, which therefore has to
// outlive it.
class FaultFile final : public OsFile {
 public:
  FaultFile(FaultFileSystem& fs, std::unique_ptr<OsFile> base) : fs_(fs), base_(std::move(base)) {}

  Status ReadAt(uint64_t offset, std::span<uint8_t> buf) override {
    // The verdict comes first, so a failed read leaves buf untouched.
    FaultFileSystem::Verdict v = fs_.Next(FileOp::Read, 0);
    if (v.error) return *v.error;
    return base_->ReadAt(offset, buf);
  }

  Status WriteVAt(uint64_t offset, std::span<const ConstByteSpan> parts) override {
    size_t len = 0;
    // The length covers the whole gathered write, because a short or torn write is half of the
    // total and not half of each part.
    for (ConstByteSpan p : parts) len += p.size();
    FaultFileSystem::Verdict v = fs_.Next(FileOp::Write, len);
    if (!v.error) return base_->WriteVAt(offset, parts);
    // The prefix's own status is dropped, since the caller gets the injected error either way.
    if (v.write_prefix > 0) (void)base_->WriteVAt(offset, Prefix(parts, v.write_prefix));
    return *v.error;
  }

  // Size, Lock and Close skip Next, so they still reach the base after an injected crash.
  Result<uint64_t> Size() override { return base_->Size(); }

  Status Truncate(uint64_t size) override {
    // Asked before Next, so a refused cut cannot use up the planned fault.
    if (fs_.CutsRefused()) return OsFile::Truncate(size);
    FaultFileSystem::Verdict v = fs_.Next(FileOp::Truncate, 0);
    if (v.error) return *v.error;
    return base_->Truncate(size);
  }

  Status Sync() override {
    FaultFileSystem::Verdict v = fs_.Next(FileOp::Sync, 0);
    if (v.error) return *v.error;
    return base_->Sync();
  }

  Status Lock() override { return base_->Lock(); }
  Status Close() override { return base_->Close(); }

 private:
  FaultFileSystem& fs_;
  std::unique_ptr<OsFile> base_;
};

}  // namespace

FaultFileSystem::FaultFileSystem(FileSystem& base) : base_(base) {}
FaultFileSystem::~FaultFileSystem() = default;

Result<std::unique_ptr<OsFile>> FaultFileSystem::Open(const std::string& path) {
  Result<std::unique_ptr<OsFile>> base = base_.Open(path);
  if (!base.ok()) return base.error();
  return std::unique_ptr<OsFile>(std::make_unique<FaultFile>(*this, std::move(*base)));
}

Result<std::unique_ptr<OsFile>> FaultFileSystem::CreateNew(const std::string& path) {
  Result<std::unique_ptr<OsFile>> base = base_.CreateNew(path);
  if (!base.ok()) return base.error();
  return std::unique_ptr<OsFile>(std::make_unique<FaultFile>(*this, std::move(*base)));
}

Result<std::unique_ptr<OsFile>> FaultFileSystem::OpenReadOnly(const std::string& path) {
  Result<std::unique_ptr<OsFile>> base = base_.OpenReadOnly(path);
  if (!base.ok()) return base.error();
  return std::unique_ptr<OsFile>(std::make_unique<FaultFile>(*this, std::move(*base)));
}

Status FaultFileSystem::Remove(const std::string& path) { return base_.Remove(path); }

void FaultFileSystem::FailAt(uint64_t n, std::optional<FileOp> only, FaultKind kind,
                             bool persistent) {
  std::lock_guard<std::mutex> lock(mu_);
  // The counters keep running, so n counts from construction or the last Reset, not from this
  // call. After three operations, the next one over all kinds is number 3.
  plan_ = Plan{n, only, kind, persistent, false, false};
  fired_ = false;
}

void FaultFileSystem::CrashAt(uint64_t n, bool tear) {
  std::lock_guard<std::mutex> lock(mu_);
  // Next reads only the number and tear from a crash plan; the kind and persistence given here
  // play no part.
  plan_ = Plan{n, std::nullopt, FaultKind::IO, true, true, tear};
  fired_ = false;
}

void FaultFileSystem::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  plan_.reset();
  ops_ = 0;
  for (uint64_t& n : ops_by_kind_) n = 0;
  fired_ = false;
}

void FaultFileSystem::RefuseCuts(bool refuse) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_cuts_ = refuse;
}

bool FaultFileSystem::CutsRefused() const {
  std::lock_guard<std::mutex> lock(mu_);
  return refuse_cuts_;
}

uint64_t FaultFileSystem::Ops() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ops_;
}

uint64_t FaultFileSystem::Ops(FileOp kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  return ops_by_kind_[static_cast<int>(kind)];
}

bool FaultFileSystem::Fired() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fired_;
}

FaultFileSystem::Verdict FaultFileSystem::Next(FileOp op, size_t write_len) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t number = ops_++;
  // The enum value is the index, so a new FileOp needs a larger ops_by_kind_. Both counters
  // advance before the plan is looked at, so failed operations are counted too.
  uint64_t number_of_kind = ops_by_kind_[static_cast<int>(op)]++;
  if (!plan_) return {};
  const Plan& p = *plan_;
  if (p.crash) {
    // Once the crash has fired, operations fail whatever their number, and no part of a write
    // lands.
    if (fired_) return {Error::New("injected fault: the machine has crashed"), 0};
    if (number != p.at) return {};
    fired_ = true;
    size_t prefix = p.tear && op == FileOp::Write ? write_len / 2 : 0;
    return {Error::New("injected fault: the machine crashed"), prefix};
  }
  if (p.only && *p.only != op) return {};
  uint64_t n = p.only ? number_of_kind : number;
  // Persistence hangs on fired_, not on n being past p.at. A plan whose number has already gone by
  // therefore never fires, persistent or not.
  bool hit = n == p.at || (fired_ && p.persistent);
  if (!hit) return {};
  fired_ = true;
  // Half is rounded down: of 12 bytes 6 land, of 7 bytes 3, and of a single byte none.
  size_t prefix = p.kind == FaultKind::ShortWrite && op == FileOp::Write ? write_len / 2 : 0;
  return {FaultError(p.kind, op, prefix, write_len), prefix};
}

}  // namespace quor::core::testing
