// A database file opened to be examined: read-only, under the shared lock that
// excludes a database (which takes the exclusive lock) while the tool reads. It
// never writes: its page store refuses every allocation and save.
//
// Opening refuses, each with its own message:
//   - a file that cannot be opened (its system error);
//   - a file a database holds open (wraps ErrFileLocked);
//   - a file that is not a sound quor database: shorter than its header, a blank
//     header area, a header whose fields do not hold (wraps ErrCorrupt);
//   - a file with a pending write-ahead log, unless the caller reads the file as
//     it stands (PendingLog::Allow): its pages are not yet what the log makes
//     them, and only the library's open settles the log.
//
// Page reads are checked: page 0, page 1 (never used), pages at or past
// NextFreePage and pages past the end of the file are refused with an error that
// names the page. The engine's page readers check the rest of what they read.
//
// Not thread-safe: one command uses it at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "quor/core/base/errors.h"
#include "quor/core/page/page_store.h"
#include "quor/core/storage/file.h"
#include "quor/core/storage/header_page.h"
#include "quor/core/table/table.h"
#include "quor/core/table/table_set.h"

namespace quor::tools {

using core::Error;
using core::Result;
using core::Status;

enum class PendingLog {
  Refuse,  // a file with a pending log is refused
  Allow,   // the file is read as it stands, its log unsettled
};

class ExaminedFile {
 public:
  static Result<std::unique_ptr<ExaminedFile>> Open(const std::string& path,
                                                    PendingLog pending = PendingLog::Refuse);
  ~ExaminedFile();
  ExaminedFile(const ExaminedFile&) = delete;
  ExaminedFile& operator=(const ExaminedFile&) = delete;

  const std::string& Path() const { return path_; }
  // The header as read; its fields hold (core::ValidateHeader).
  const core::HeaderPage& Header() const { return header_; }
  uint64_t FileSize() const { return size_; }
  // Whole pages that lie in the file behind its header area.
  uint32_t FilePages() const { return file_pages_; }
  // Whether the header names a pending write-ahead log.
  bool HasPendingLog() const { return header_.FirstWALPage != core::NoPage; }

  // Reads page `id` (checked, see above) into `buf`.
  Status ReadPage(uint32_t id, core::PageSpan buf);
  // Reads page `id` without the allocation check: for pages the header names
  // outside the allocated ones (none in a sound file) and for the log.
  Status ReadAnyPage(uint32_t id, core::PageSpan buf);
  // A page store that reads through ReadPage and refuses every change.
  core::PageStore& Handle() const { return handle_; }
  // The file, for the engine's readers that take one (the log's).
  core::File& File() { return *file_; }

  // Every live table with its index catalog, loaded at the first call; fails
  // with the directory's or a catalog's error (the tables are then not loaded).
  Result<core::TableSet*> Tables();
  // The live table named `name`; fails when the tables cannot be loaded or none
  // has the name (an error listing the tables the file has).
  Result<core::Table*> FindTable(std::string_view name);

 private:
  // Reads through ExaminedFile::ReadPage; hands out no page and refuses every save.
  class readOnlyStore final : public core::PageStore {
   public:
    explicit readOnlyStore(ExaminedFile& file) : file_(file) {}
    uint32_t NewPage() override { return core::NoPage; }
    void FreePage(uint32_t) override {}
    Status SavePage(uint32_t pageID, core::ConstPageSpan) override {
      return Error::Format("page %u: the file is open read-only", pageID);
    }
    Status ReadPage(uint32_t pageID, core::PageSpan buf) override {
      return file_.ReadPage(pageID, buf);
    }

   private:
    ExaminedFile& file_;
  };

  ExaminedFile(std::string path, std::unique_ptr<core::File> file);

  std::string path_;
  std::unique_ptr<core::File> file_;
  core::HeaderPage header_;
  uint64_t size_ = 0;
  uint32_t file_pages_ = 0;
  mutable readOnlyStore handle_{*this};  // loaders change nothing through it
  std::unique_ptr<core::TableSet> tables_;
};

// A file opened read-only with one of its tables found: where the commands that
// read a single table (schema, indexes, dump) start.
struct ExaminedTable {
  // ExaminedFile::Open's errors, then FindTable's.
  static Result<ExaminedTable> Open(const std::string& path, std::string_view table);

  std::unique_ptr<ExaminedFile> file;
  core::Table* table = nullptr;  // owned by `file`
};

}  // namespace quor::tools
