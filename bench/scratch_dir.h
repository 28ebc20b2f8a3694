// A scratch directory that exists as long as its owner: made fresh under a given
// parent, and deleted with everything in it when the owner goes away, whether the
// comparison succeeded or failed.
#pragma once

#include <filesystem>

#include "quor/core/base/errors.h"

namespace quor::bench {

class ScratchDir {
 public:
  // Makes a new directory "quor-bench-XXXXXX" under `parent`.
  static core::Result<ScratchDir> Create(const std::filesystem::path& parent);

  ScratchDir(ScratchDir&& other) noexcept;
  ScratchDir& operator=(ScratchDir&&) = delete;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // Deletes the directory and its contents; errors are ignored.
  ~ScratchDir();

  const std::filesystem::path& Path() const { return path_; }

 private:
  explicit ScratchDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;  // empty once moved from
};

}  // namespace quor::bench
