// The database file as the engine sees it: a 4096-byte header area followed by
// 16384-byte pages, page N at offset 4096 + (N - 1) * 16384. A File maps page IDs
// to offsets, reads and writes pages through its buffer pool (or straight to the
// file while it has none), writes pages past the pool for the write-ahead log,
// and reads and writes the header.
//
// Pool coherence: after a page is written past the pool, a clean pool entry for it
// holds the written bytes, so a later ReadPage returns them. A dirty entry keeps
// its image: it is newer than the file and reaches it with the next commit.
//
// Read-only: a File opened read-only (OpenFileReadOnly) refuses every write and
// force, to the pool or to the file, with ErrReadOnly; its Lock is the shared one.
//
// Failure: when a force fails, or a commit reports that its writes left the file
// in a state only the log can repair (MarkFailed), the File refuses every later
// write and force with ErrFileFailed (wrapping the first failure) until it is
// reopened; reads go on. Commits therefore stop, and the log on disk restores a
// consistent state at the next open.
//
// Thread-safety: page reads and writes may come from several threads (positioned
// I/O, the pool has its own lock); the failure state has its own lock. Opening,
// InitBufferPool, SetDirtyThreshold and Close are made by one thread while no
// other uses the File.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/pool/buffer_pool.h"
#include "quor/core/storage/header_page.h"
#include "quor/core/storage/os_file.h"

namespace quor::core {

class File {
 public:
  // Opens `path` on the operating system's file system, creating it (mode 0644)
  // when absent, never truncating. No pool yet. The caller owns the File.
  static Result<std::unique_ptr<File>> OpenFile(const std::string& path);
  // The same on `fs`, which must outlive the File.
  static Result<std::unique_ptr<File>> OpenFile(FileSystem& fs, const std::string& path);
  // Creates `path` on `fs` exclusively (FileSystem::CreateNew): fails with
  // ErrFileExists when something is there already. No pool yet.
  static Result<std::unique_ptr<File>> CreateNewFile(FileSystem& fs, const std::string& path);
  // Opens the existing file `path` on `fs` for reading only
  // (FileSystem::OpenReadOnly): fails when it is absent, never creates it. The
  // File refuses every write (see above).
  static Result<std::unique_ptr<File>> OpenFileReadOnly(FileSystem& fs, const std::string& path);

  // A File over `f`; `read_only` makes it refuse every write and force.
  explicit File(std::unique_ptr<OsFile> f, bool read_only = false);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Puts a buffer pool with room for `capacity` entries in front of the file.
  void InitBufferPool(size_t capacity);
  // The pool, or nullptr before InitBufferPool. Owned by the File.
  pool::BufferPool* Pool() { return bp.get(); }
  // Forwards to the pool, if there is one.
  void SetDirtyThreshold(int threshold, std::function<void()> onThreshold);

  // Reads page `pageID` into `buf` (exactly 16384 bytes; any other length fails)
  // through the pool, or from the file without one. Page 0 is never a page and
  // fails.
  Status ReadPage(uint32_t pageID, std::span<uint8_t> buf);
  // Writes `buf` (exactly 16384 bytes) as page `pageID` into the pool (a dirty
  // page), or to the file without one.
  Status WritePage(uint32_t pageID, std::span<const uint8_t> buf);

  // A hint that the pages (ascending IDs) are about to be read: those the pool does
  // not hold are passed to the file's read-ahead hint (OsFile::WillRead), runs of
  // consecutive pages as one range. Never fails; changes nothing a read returns.
  void WillReadPages(std::span<const uint32_t> pageIDs);

  // One positioned read of the page (exactly 16384 bytes) from the file, past the
  // pool. A page lying wholly or partly past the end of the file fails
  // (ErrReadPastEnd); a page whose checksum does not match its bytes fails with
  // ErrCorrupt (VerifyPageChecksum).
  Status readPageDisk(uint32_t pageID, std::span<uint8_t> buf);
  // One positioned write of the page (exactly 16384 bytes) to the file,
  // extending it when needed, then pool coherence (above).
  Status writePageDisk(uint32_t pageID, std::span<const uint8_t> buf);
  // The same as writePageDisk: the write-ahead log's way past the pool.
  Status WritePageDirect(uint32_t pageID, std::span<const uint8_t> buf) {
    return writePageDisk(pageID, buf);
  }
  // Writes full page images to the consecutive pages firstPageID,
  // firstPageID + 1, ... with one gathered write, then pool coherence for each.
  // Every image must be exactly 16384 bytes.
  Status WriteRunDirect(uint32_t firstPageID, std::span<const ConstByteSpan> images);

  // Whether commits give the pages they write a checksum (page_checksum.h) and
  // the header one; when off, they write zeros there. Off until set. Reads
  // verify a checksum wherever one is stored, whatever this says.
  void SetPageChecksums(bool enabled) { pageChecksums = enabled; }
  bool PageChecksums() const { return pageChecksums; }

  // Forces the file to stable storage. A failure puts the File in the failed state.
  Status sync();

  // Drops every pool entry, if there is a pool.
  void ClearCache();
  // Writes the pool's dirty pages in place without the log (BufferPool::Flush).
  Status FlushBufferPool();
  // The pool's dirty set (BufferPool::CollectDirty); empty without a pool.
  std::vector<pool::DirtyPage> CollectDirty();
  // Marks collected pages clean once a commit made them durable (BufferPool::MarkClean).
  void MarkClean(std::span<const pool::DirtyPage> pages);

  // Writes the header's 4096-byte image at offset 0 with one positioned write; no
  // force. A header that names no log becomes the settled header.
  Status WriteHeader(const HeaderPage& header);
  // Writes a 4096-byte header image at offset 0; no force.
  Status WriteHeaderImage(std::span<const uint8_t, HeaderPage::Size> image);
  // Reads the 4096 bytes at offset 0 as a header; checks no field (see
  // ValidateHeader) but its checksum, when it carries one (ErrCorrupt on a
  // mismatch). A file shorter than 4096 bytes fails. A header that names no log
  // becomes the settled header.
  Result<HeaderPage> ReadHeader();
  // The last header this File read or wrote that names no log: the state of the
  // file as the last commit (or the open) left it, before any change since.
  // A commit names its log in a copy of it (WALWriter), so that a log that is
  // dropped leaves the file as it was. Empty until a header was read or written.
  std::optional<HeaderPage> SettledHeader() const { return settled; }
  // Whether the file, `size` bytes long, is no longer than the header area and
  // holds only zero bytes: what a crash can leave of a new file whose first header
  // was never forced.
  Result<bool> BlankHeaderArea(uint64_t size);

  // The file's size in bytes.
  Result<uint64_t> Size();
  // Takes the file's lock (OsFile::Lock): exclusive, or shared for a file opened
  // read-only.
  Status Lock();
  // Whether the File refuses writes because it was opened read-only.
  bool ReadOnly() const { return readOnly; }

  // Closes the file. Dirty pool pages are not written: pages reach the file only
  // through a commit; every cached page is dropped. The result is the close's;
  // every later file call fails.
  Status Close();

  // The tail guard. Pages at or past the header's NextFreePage are not in use:
  // what the file holds there is what released logs left (log pages, or zeros
  // where none landed), and the log writer overwrites them. A page of another kind
  // there means NextFreePage was lowered below pages in use. GuardTail, called
  // once the header is settled at open, notes `nextFreePage` and the file's size;
  // CheckTail(end), called before a log is written up to page end - 1, checks the
  // kind byte of every page from there that lay in the file at open and was not
  // checked yet (so each such page costs one small read per opening), and fails
  // with ErrCorrupt naming the first page in use. Without GuardTail, CheckTail
  // checks nothing. Used by the committing thread only.
  Status GuardTail(uint32_t nextFreePage);
  Status CheckTail(uint32_t end);

  // Gives back the space past the pages in use: cuts the file to `nextFreePage`
  // pages (the header area and pages 1 .. nextFreePage - 1), the space a released
  // log leaves at the end of the file. The settled header's NextFreePage, when
  // higher, is the bound instead. Forces the file first, so that the header that
  // forgets the log is durable before the log's pages go, then cuts, then forces
  // the cut. Before cutting it reads the kind byte of every page to be cut and
  // refuses, with ErrCorrupt naming the first such page and its kind, when one is
  // a page in use: a header whose NextFreePage was lowered below live pages never
  // makes it cut them away. Does nothing to a file that is no longer. A failed
  // cut leaves the file longer than it could be, which is harmless; a failed
  // force puts the File in the failed state. ErrReadOnly for a read-only File.
  // Used by the committing thread only, between commits.
  Status TrimTail(uint32_t nextFreePage);

  // The failure that put the File in the failed state, if any.
  std::optional<Error> Failure() const;
  // Puts the File in the failed state with `cause` (the first cause is kept).
  void MarkFailed(const Error& cause);

 private:
  // Page 0 and buffers that are not exactly one page are refused.
  Status checkPage(uint32_t pageID, size_t len) const;
  // ErrReadOnly for a read-only File; ErrFileFailed once it has failed.
  Status checkWritable() const;
  // Fails with ErrCorrupt when page `id`, which lies at or past the header's
  // NextFreePage, holds a page in use; `why` ends the message. A page the file
  // ends inside before its common header is what a torn write left: not in use.
  Status checkUnusedPage(uint32_t id, const char* why);

  std::unique_ptr<OsFile> f;  // never null; fails every call once closed
  const bool readOnly;
  std::unique_ptr<pool::BufferPool> bp;
  bool closed = false;
  bool pageChecksums = false;
  // The tail guard: pages from tailChecked up to (not including) tailEnd lay in
  // the file at open past NextFreePage and are not checked yet.
  uint32_t tailChecked = 0;
  uint32_t tailEnd = 0;
  std::optional<HeaderPage> settled;  // see SettledHeader

  mutable std::mutex failureMu;  // guards failure
  std::optional<Error> failure;
};

}  // namespace quor::core
