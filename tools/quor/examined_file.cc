/*
 * Opens a database file under a shared lock, checks it and reads its header once, then serves page
 * reads and table lookups from what it found. ExaminedFile::Open sets size_, header_ and
 * file_pages_ before it hands the object out, and the page reads depend on them: ReadPage bounds
 * an id by header_, then ReadAnyPage by file_pages_. Tables loads the table set on first use
 * through handle_, whose reads come back to ReadPage, and FindTable searches that set.
 * ExaminedTable::Open chains opening and lookup for callers that need a single table.
 */
#include "tools/quor/examined_file.h"

#include <cinttypes>
#include <utility>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/storage/os_file.h"
#include "quor/core/types/field_type.h"

namespace quor::tools {

ExaminedFile::ExaminedFile(std::string path, std::unique_ptr<core::File> file)
    : path_(std::move(path)), file_(std::move(file)) {}

ExaminedFile::~ExaminedFile() {
  // The table set was built on handle_, which reads through file_, so it goes before the file is
  // closed.
  tables_.reset();
  static_cast<void>(file_->Close());
}

Result<std::unique_ptr<ExaminedFile>> ExaminedFile::Open(const std::string& path,
                                                         PendingLog pending) {
  // The file itself refuses every write (core::ErrReadOnly), whatever a reader
  // asks of it.
  Result<std::unique_ptr<core::File>> file =
      core::File::OpenFileReadOnly(core::DefaultFileSystem(), path);
  if (!file.ok()) return file.error();
  // From here on f owns the file, so each early return below closes it through the destructor. The
  // constructor is private, which rules out std::make_unique.
  std::unique_ptr<ExaminedFile> f(new ExaminedFile(path, std::move(*file)));
  // Locking comes before the size and header are read, so a database cannot change them in
  // between.
  Status locked = f->file_->Lock();
  if (!locked.ok()) {
    if (core::Is(locked.error(), core::ErrFileLocked)) {
      return Error::Wrapf(locked.error(),
                          "%s is open in a database, which holds it locked; close the "
                          "database first: ",
                          path.c_str());
    }
    return locked.error();
  }
  Result<uint64_t> size = f->file_->Size();
  if (!size.ok()) return size.error();
  f->size_ = *size;
  if (f->size_ < core::HeaderPage::Size) {
    return Error::Format("%s is not a quor database: it is %" PRIu64
                         " bytes long, shorter than the %u-byte header",
                         path.c_str(), f->size_, core::HeaderPage::Size);
  }
  // Tested ahead of ValidateHeader, so that an unfinished creation gets its own message.
  Result<bool> blank = f->file_->BlankHeaderArea(f->size_);
  if (!blank.ok()) return blank.error();
  if (*blank) {
    return Error::Format(
        "%s is not a quor database: its header area is blank (a creation "
        "that never completed)",
        path.c_str());
  }
  Result<core::HeaderPage> header = f->file_->ReadHeader();
  if (!header.ok()) return header.error();
  Status valid = core::ValidateHeader(*header);
  if (!valid.ok()) {
    return Error::Wrapf(valid.error(), "%s is not a sound quor database: ", path.c_str());
  }
  f->header_ = *header;
  // Pages of 16384 bytes follow the first 4096, and a partial page at the end is not counted:
  // 20480 bytes give 1 page, 30000 still 1. The comparison keeps the unsigned subtraction from
  // wrapping on a shorter file.
  const uint64_t pages =
      f->size_ > core::PageSize4K ? (f->size_ - core::PageSize4K) / core::PageSize : 0;
  // Page ids have 32 bits; a bare cast would turn a huge count into a small one.
  f->file_pages_ = pages > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(pages);
  if (pending == PendingLog::Refuse && f->HasPendingLog()) {
    return Error::Format(
        "%s has a pending write-ahead log (pages %u to %u): open it with the "
        "library once to recover it",
        path.c_str(), f->header_.FirstWALPage, f->header_.LastWALPage);
  }
  return f;
}

Status ExaminedFile::ReadPage(uint32_t id, core::PageSpan buf) {
  if (!header_.IsAllocated(id)) {
    return Error::Format("page %u is not an allocated page of the file (pages %u to %u)", id,
                         core::FirstAllocatedPage, header_.NextFreePage - 1);
  }
  return ReadAnyPage(id, buf);
}

Status ExaminedFile::ReadAnyPage(uint32_t id, core::PageSpan buf) {
  // Ids start at 1, so file_pages_ is itself the last readable id: with 3 pages, 3 passes and 4 is
  // refused.
  if (id == core::NoPage || id > file_pages_) {
    return Error::Format("page %u lies past the end of the file (%u pages)", id, file_pages_);
  }
  Status read = file_->ReadPage(id, buf);
  if (!read.ok()) return Error::Wrapf(read.error(), "read page %u: ", id);
  return core::OkStatus();
}

Result<core::TableSet*> ExaminedFile::Tables() {
  if (tables_ != nullptr) return tables_.get();
  auto tables = std::make_unique<core::TableSet>(handle_);
  Status loaded = tables->Init(header_.TablePage);
  if (!loaded.ok()) {
    return Error::Wrapf(loaded.error(), "%s: the tables cannot be read: ", path_.c_str());
  }
  // Stored only after Init succeeds, so a failed load leaves tables_ null and the next call tries
  // again.
  tables_ = std::move(tables);
  return tables_.get();
}

Result<core::Table*> ExaminedFile::FindTable(std::string_view name) {
  Result<core::TableSet*> tables = Tables();
  if (!tables.ok()) return tables.error();
  if (core::Table* table = (*tables)->Find(name)) return table;
  std::string names;
  for (const auto& t : (*tables)->Tables()) {
    names += (names.empty() ? "" : ", ") + core::BytesToString(t->Info().Name);
  }
  // A string_view need not end in a null byte, hence the explicit length.
  return Error::Format("%s has no table named '%.*s' (its tables: %s)", path_.c_str(),
                       static_cast<int>(name.size()), name.data(),
                       names.empty() ? "none" : names.c_str());
}

Result<ExaminedTable> ExaminedTable::Open(const std::string& path, std::string_view table) {
  Result<std::unique_ptr<ExaminedFile>> file = ExaminedFile::Open(path);
  if (!file.ok()) return file.error();
  Result<core::Table*> found = (*file)->FindTable(table);
  if (!found.ok()) return found.error();
  // Moving the unique_ptr leaves the ExaminedFile at its address, so the table pointer stays
  // valid.
  return ExaminedTable{std::move(*file), *found};
}

}  // namespace quor::tools
