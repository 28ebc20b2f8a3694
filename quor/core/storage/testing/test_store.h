// Test support: the storage layer put together the way a database opens it — a
// File with its buffer pool on an injected file system, the in-memory header, and
// recovery at open — with small verbs for tests of commits, logs and crashes.
// Single-threaded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "quor/core/storage/file.h"
#include "quor/core/storage/header_page.h"
#include "quor/core/storage/os_file.h"

namespace quor::core::testing {

// A page image whose UseSize is `useSize` and whose bytes 20 .. useSize - 1 (all
// of them past the header when useSize is 0) follow a pattern drawn from `seed`;
// the rest is zero, as a page kind leaves it.
PageBuf PatternPage(uint32_t useSize, uint32_t seed);

class TestStore {
 public:
  // A store of the file `path` on `fs`, which must outlive it.
  explicit TestStore(FileSystem& fs, std::string path = "test.db");

  // Opens the file: a new header (written and forced) for an empty file, else
  // the header read and validated, then recovery of a pending log.
  Status Open();
  // Closes the file without committing.
  void Close();

  File& file() { return *file_; }
  HeaderPage& header() { return header_; }

  // Allocates a page and writes the header, as the page store does.
  uint32_t Allocate();
  // Saves a page image into the pool.
  Status Put(uint32_t pageID, const PageBuf& image);
  // Commits the pool's dirty pages.
  Status Commit();
  // Reads a page from the file past the pool.
  Result<PageBuf> ReadDisk(uint32_t pageID);

  // Whether every page of `want` reads from the file as its image.
  bool DiskHolds(const std::map<uint32_t, PageBuf>& want);

 private:
  FileSystem& fs_;
  std::string path_;
  std::unique_ptr<File> file_;
  HeaderPage header_;
};

}  // namespace quor::core::testing
