/*
 * Keeps each simulated file's bytes twice, as last forced and as reads see them now, together with
 * the changes that separate the two. Handles of one file share its Data: writes and cuts alter the
 * current bytes and join the pending list, and a sync makes the current bytes the forced ones. A
 * crash rebuilds the file from the forced bytes, putting the pending changes to a policy in order,
 * then advances a generation number that disables older handles. Code that holds both mutexes
 * takes the file system's before the file's.
 */
#include "quor/core/storage/testing/mem_file.h"

#include <algorithm>
#include <random>

#include "quor/core/base/sentinel_errors.h"

namespace quor::core::testing {

struct MemFileSystem::Data {
  // An unforced write of `bytes` at `offset`, or (`cut`) an unforced cut of the
  // file to `offset` bytes.
  struct Write {
    uint64_t offset;
    util::Bytes bytes;
    bool cut = false;
  };

  std::mutex mu;  // guards every field below
  util::Bytes forced;
  util::Bytes current;         // forced plus the pending writes
  std::vector<Write> pending;  // unforced writes and cuts, oldest first
  bool locked = false;         // a handle holds the exclusive lock
  int shared_locks = 0;        // read-only handles holding the shared lock
  uint64_t generation = 0;     // advanced by every crash
};

namespace {

// A write past the end fills the gap with zeros: 4 bytes at offset 10 of a 6-byte image make it 14
// bytes long, with bytes 6 to 9 zero.
void CopyInto(util::Bytes& image, uint64_t offset, ConstByteSpan data) {
  if (image.size() < offset + data.size()) image.resize(offset + data.size(), 0);
  std::copy(data.begin(), data.end(), image.begin() + static_cast<ptrdiff_t>(offset));
}

void CutTo(util::Bytes& image, uint64_t size) {
  if (image.size() > size) image.resize(static_cast<size_t>(size));
}

class DropPolicy final : public CrashPolicy {
 public:
  void Apply(size_t, uint64_t, ConstByteSpan, util::Bytes&) override {}
  void ApplyCut(size_t, uint64_t, util::Bytes&) override {}
};

class KeepPolicy final : public CrashPolicy {
 public:
  void Apply(size_t, uint64_t offset, ConstByteSpan data, util::Bytes& image) override {
    CopyInto(image, offset, data);
  }
  void ApplyCut(size_t, uint64_t size, util::Bytes& image) override { CutTo(image, size); }
};

class RandomPolicy final : public CrashPolicy {
 public:
  // The standard fixes this generator's sequence, so the same seed and the same calls give the
  // same crash.
  explicit RandomPolicy(uint64_t seed) : rng_(seed) {}
  void Apply(size_t, uint64_t offset, ConstByteSpan data, util::Bytes& image) override {
    switch (rng_() % 3) {
      case 0:
        return;
      case 1:
        CopyInto(image, offset, data);
        return;
      default:
        // Sectors count from the start of the write, not of the file: 1200 bytes make pieces of
        // 512, 512 and 176, each kept or lost by its own draw. A lost piece before a kept one
        // shows the older bytes, or zeros past the old end.
        for (size_t at = 0; at < data.size(); at += SectorSize) {
          if (rng_() % 2 == 0) continue;
          CopyInto(image, offset + at, data.subspan(at, std::min(SectorSize, data.size() - at)));
        }
    }
  }
  void ApplyCut(size_t, uint64_t size, util::Bytes& image) override {
    // The image can already be this short if an earlier write was lost. Returning here also keeps
    // the sector count below from being zero, which the remainder could not take.
    if (image.size() <= size) return;
    switch (rng_() % 3) {
      case 0:
        return;
      case 1:
        CutTo(image, size);
        return;
      default: {
        // The file system had freed some of the cut's sectors, from the end.
        const uint64_t sectors = (image.size() - size + SectorSize - 1) / SectorSize;
        // Cutting 1300 bytes to 200 spans 3 sectors, rounded up, so a draw of 0 to 2 leaves 200,
        // 712 or 1224 bytes. A draw of 0 is the whole cut.
        CutTo(image, size + (rng_() % sectors) * SectorSize);
      }
    }
  }

 private:
  std::mt19937_64 rng_;
};

class MemFile final : public OsFile {
 public:
  MemFile(std::shared_ptr<MemFileSystem::Data> data, bool read_only)
      : data_(std::move(data)), generation_(data_->generation), read_only_(read_only) {}
  ~MemFile() override {
    if (!closed_) (void)Close();
  }

  Status ReadAt(uint64_t offset, std::span<uint8_t> buf) override {
    std::lock_guard<std::mutex> lock(data_->mu);
    QUOR_RETURN_IF_ERROR(Usable());
    const util::Bytes& cur = data_->current;
    // Testing the offset first keeps the subtraction from wrapping. With 100 bytes in the file, a
    // read of 20 at offset 90 fails because 10 are left; a read is never short.
    if (offset > cur.size() || cur.size() - offset < buf.size()) {
      return Error::Wrapf(ErrReadPastEnd, "mem read of %zu bytes at %llu: ", buf.size(),
                          static_cast<unsigned long long>(offset));
    }
    std::copy_n(cur.begin() + static_cast<ptrdiff_t>(offset), buf.size(), buf.begin());
    return OkStatus();
  }

  Status WriteVAt(uint64_t offset, std::span<const ConstByteSpan> parts) override {
    std::lock_guard<std::mutex> lock(data_->mu);
    QUOR_RETURN_IF_ERROR(Usable());
    if (read_only_) return Error::New("mem write: opened read-only");
    // Joins the parts into one record, so that a crash policy judges the call as a single write,
    // with its own copy of the bytes to replay.
    MemFileSystem::Data::Write w{offset, {}};
    for (ConstByteSpan p : parts) w.bytes.insert(w.bytes.end(), p.begin(), p.end());
    CopyInto(data_->current, offset, w.bytes);
    data_->pending.push_back(std::move(w));
    return OkStatus();
  }

  Status Truncate(uint64_t size) override {
    std::lock_guard<std::mutex> lock(data_->mu);
    QUOR_RETURN_IF_ERROR(Usable());
    if (read_only_) return Error::New("mem truncate: opened read-only");
    // A size at or past the end succeeds without growing the file and leaves nothing pending.
    if (data_->current.size() <= size) return OkStatus();
    CutTo(data_->current, size);
    data_->pending.push_back({size, {}, true});
    return OkStatus();
  }

  Result<uint64_t> Size() override {
    std::lock_guard<std::mutex> lock(data_->mu);
    QUOR_RETURN_IF_ERROR(Usable());
    return static_cast<uint64_t>(data_->current.size());
  }

  Status Sync() override {
    std::lock_guard<std::mutex> lock(data_->mu);
    QUOR_RETURN_IF_ERROR(Usable());
    data_->forced = data_->current;
    data_->pending.clear();
    return OkStatus();
  }

  Status Lock() override {
    std::lock_guard<std::mutex> lock(data_->mu);
    QUOR_RETURN_IF_ERROR(Usable());
    // Close gives back one lock, so locking again through the same handle must not count twice.
    if (holds_lock_) return OkStatus();
    // An exclusive lock bars every other handle, while shared locks bar only a writable one, so
    // several read-only handles can hold the file at once.
    if (data_->locked || (!read_only_ && data_->shared_locks > 0)) {
      return Error::Wrap("mem lock: ", ErrFileLocked);
    }
    if (read_only_) {
      ++data_->shared_locks;
    } else {
      data_->locked = true;
    }
    holds_lock_ = true;
    return OkStatus();
  }

  // Skips Usable, so a handle lost in a crash can still be closed once.
  Status Close() override {
    std::lock_guard<std::mutex> lock(data_->mu);
    if (closed_) return Error::New("mem file is closed");
    closed_ = true;
    // A crash has already reset the lock state. Releasing an older handle's lock here would take
    // the shared count below zero or free a lock that a newer handle has taken since.
    if (holds_lock_ && generation_ == data_->generation) {
      if (read_only_) {
        --data_->shared_locks;
      } else {
        data_->locked = false;
      }
    }
    holds_lock_ = false;
    return OkStatus();
  }

 private:
  Status Usable() const {
    if (closed_) return Error::New("mem file is closed");
    if (generation_ != data_->generation) return Error::New("mem file handle lost in a crash");
    return OkStatus();
  }

  std::shared_ptr<MemFileSystem::Data> data_;
  const uint64_t generation_;
  const bool read_only_;
  bool closed_ = false;      // guarded by data_->mu
  bool holds_lock_ = false;  // guarded by data_->mu
};

}  // namespace

std::unique_ptr<CrashPolicy> DropUnforced() { return std::make_unique<DropPolicy>(); }
std::unique_ptr<CrashPolicy> KeepUnforced() { return std::make_unique<KeepPolicy>(); }
std::unique_ptr<CrashPolicy> RandomUnforced(uint64_t seed) {
  return std::make_unique<RandomPolicy>(seed);
}

MemFileSystem::MemFileSystem() = default;
MemFileSystem::~MemFileSystem() = default;

std::shared_ptr<MemFileSystem::Data> MemFileSystem::Find(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : it->second;
}

Result<std::unique_ptr<OsFile>> MemFileSystem::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  std::shared_ptr<Data>& data = files_[path];
  if (!data) data = std::make_shared<Data>();
  return std::unique_ptr<OsFile>(std::make_unique<MemFile>(data, false));
}

Result<std::unique_ptr<OsFile>> MemFileSystem::CreateNew(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  // A new path gets a null slot here, which tells it from an existing file and is filled before
  // mu_ is released.
  std::shared_ptr<Data>& data = files_[path];
  if (data) return Error::Wrapf(ErrFileExists, "create %s: ", path.c_str());
  data = std::make_shared<Data>();
  return std::unique_ptr<OsFile>(std::make_unique<MemFile>(data, false));
}

Result<std::unique_ptr<OsFile>> MemFileSystem::OpenReadOnly(const std::string& path) {
  std::shared_ptr<Data> data = Find(path);
  if (!data) return Error::Format("open %s: no such file", path.c_str());
  return std::unique_ptr<OsFile>(std::make_unique<MemFile>(data, true));
}

Status MemFileSystem::Remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only the name goes: open handles share the Data and keep using it, while a later Open of the
  // path starts with an empty file.
  if (files_.erase(path) == 0) return Error::Format("remove %s: no such file", path.c_str());
  return OkStatus();
}

void MemFileSystem::Crash() {
  DropPolicy drop;
  Crash(drop);
}

// The policy runs with both mutexes held, so it must not call back into this file system. Files
// are visited in path order, which keeps a seeded policy's draws repeatable.
void MemFileSystem::Crash(CrashPolicy& policy) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [path, data] : files_) {
    std::lock_guard<std::mutex> file_lock(data->mu);
    util::Bytes image = data->forced;
    for (size_t i = 0; i < data->pending.size(); ++i) {
      const Data::Write& w = data->pending[i];
      if (w.cut) {
        policy.ApplyCut(i, w.offset, image);
      } else {
        policy.Apply(i, w.offset, w.bytes, image);
      }
    }
    data->forced = image;
    data->current = std::move(image);
    data->pending.clear();
    data->locked = false;
    data->shared_locks = 0;
    ++data->generation;
  }
}

bool MemFileSystem::Exists(const std::string& path) const { return Find(path) != nullptr; }

util::Bytes MemFileSystem::Contents(const std::string& path) const {
  std::shared_ptr<Data> data = Find(path);
  if (!data) return {};
  std::lock_guard<std::mutex> lock(data->mu);
  return data->current;
}

util::Bytes MemFileSystem::ForcedContents(const std::string& path) const {
  std::shared_ptr<Data> data = Find(path);
  if (!data) return {};
  std::lock_guard<std::mutex> lock(data->mu);
  return data->forced;
}

// Creates the file if it is missing. Locks and generation stay as they are, so open handles remain
// usable and read the new bytes.
void MemFileSystem::SetContents(const std::string& path, util::Bytes bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  std::shared_ptr<Data>& data = files_[path];
  if (!data) data = std::make_shared<Data>();
  std::lock_guard<std::mutex> file_lock(data->mu);
  data->forced = bytes;
  data->current = std::move(bytes);
  data->pending.clear();
}

}  // namespace quor::core::testing
