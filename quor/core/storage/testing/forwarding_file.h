// A file that hands every call to the file it wraps: tests derive from it to watch
// or change the few calls they care about and keep the rest as the inner file does.
#pragma once

#include <memory>
#include <span>
#include <utility>

#include "quor/core/storage/os_file.h"

namespace quor::core::testing {

class ForwardingFile : public OsFile {
 public:
  explicit ForwardingFile(std::unique_ptr<OsFile> inner) : inner_(std::move(inner)) {}

  Status ReadAt(uint64_t offset, std::span<uint8_t> buf) override {
    return inner_->ReadAt(offset, buf);
  }
  Status WriteVAt(uint64_t offset, std::span<const ConstByteSpan> parts) override {
    return inner_->WriteVAt(offset, parts);
  }
  void WillRead(std::span<const ByteRange> ranges) override { inner_->WillRead(ranges); }
  Result<uint64_t> Size() override { return inner_->Size(); }
  Status Truncate(uint64_t size) override { return inner_->Truncate(size); }
  Status Sync() override { return inner_->Sync(); }
  Status Lock() override { return inner_->Lock(); }
  Status Close() override { return inner_->Close(); }

 private:
  std::unique_ptr<OsFile> inner_;
};

}  // namespace quor::core::testing
