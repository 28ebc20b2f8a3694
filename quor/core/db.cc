#include "quor/core/db.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/storage/commit.h"
#include "quor/core/storage/wal_recovery.h"

namespace quor::core {
namespace {

// The description every new file's header carries.
constexpr std::string_view HeaderDescription = "quor";

// Creates the header of a new, empty file and makes it and the file's directory
// entry durable.
Result<HeaderPage> createHeader(FileSystem& fs, const std::string& path, File& file) {
  Result<HeaderPage> header = newHeader(HeaderDescription);
  if (!header.ok()) return header.error();
  header->Checksummed = file.PageChecksums();
  QUOR_RETURN_IF_ERROR(file.WriteHeader(*header));
  QUOR_RETURN_IF_ERROR(file.sync());
  QUOR_RETURN_IF_ERROR(fs.SyncDir(path));
  return header;
}

// Reads and checks the header of an existing file; writes nothing.
Result<HeaderPage> readHeader(File& file, uint64_t size) {
  if (size < HeaderPage::Size) {
    return Error::Wrapf(ErrCorrupt,
                        "a file of %" PRIu64 " bytes is too short for a header: ", size);
  }
  Result<HeaderPage> header = file.ReadHeader();
  // A header whose checksum fails is foreign or damaged, as one that fails its checks.
  if (!header.ok() && Is(header.error(), ErrCorrupt)) {
    return Error::Wrap("not a quor database or a damaged one: ", header.error());
  }
  if (!header.ok()) return header.error();
  Status valid = ValidateHeader(*header);
  if (!valid.ok()) return Error::Wrap("not a quor database or a damaged one: ", valid.error());
  return header;
}

// A file that ends inside a page was cut, or a write that grew it was torn. A
// torn page is a legal state after a crash when it lies past the pages the header
// counts (a log that no header names yet, which the open cuts off), in the log
// the header names (recovery reads it as far as it is whole), or when it is the
// first directory page of a file that counts no table yet (the open makes it
// again). A page the header counts otherwise is damage: the file was cut.
Status checkWholePages(const HeaderPage& header, uint64_t size) {
  if (size <= HeaderPage::Size || (size - PageSize4K) % PageSize == 0) return OkStatus();
  const auto cut = static_cast<uint32_t>((size - PageSize4K) / PageSize + 1);
  const bool inLog =
      header.FirstWALPage != NoPage && cut >= header.FirstWALPage && cut <= header.LastWALPage;
  const bool newDirectory = header.TableCount == 0 && cut == header.TablePage;
  if (!header.IsAllocated(cut) || inLog || newDirectory) return OkStatus();
  return Error::Wrapf(ErrCorrupt,
                      "the file ends %" PRIu64
                      " bytes into page %u, a page in use (a cut or damaged file): ",
                      size - PageOffset(cut), cut);
}

// A header that counts tables names pages that must all be in the file once a
// pending log is settled: its first directory page, and every page below
// NextFreePage. A file shorter than that was cut, and opening it as it stands
// would make a new, empty directory over the tables it lost.
Status checkCountedPagesPresent(const HeaderPage& header, uint64_t size) {
  if (header.TableCount == 0) return OkStatus();
  if (header.TablePage == NoPage || PageOffset(header.TablePage) + PageSize > size) {
    return Error::Wrapf(ErrCorrupt,
                        "the header counts %u tables, but their directory page %u is not in "
                        "the file (%" PRIu64 " bytes): ",
                        header.TableCount, header.TablePage, size);
  }
  if (header.NextFreePage > FirstAllocatedPage &&
      PageOffset(header.NextFreePage - 1) + PageSize > size) {
    return Error::Wrapf(ErrCorrupt,
                        "the header counts pages up to %u, but the file (%" PRIu64
                        " bytes) ends before page %u: ",
                        header.NextFreePage - 1, size, header.NextFreePage - 1);
  }
  return OkStatus();
}

// Locks the file, then creates or reads its header.
Result<HeaderPage> openHeader(FileSystem& fs, const std::string& path, File& file) {
  QUOR_RETURN_IF_ERROR(file.Lock());
  Result<uint64_t> size = file.Size();
  if (!size.ok()) return size.error();
  Result<bool> blank = file.BlankHeaderArea(*size);
  if (!blank.ok()) return blank.error();
  if (*blank) return createHeader(fs, path, file);  // new, or a creation cut short
  Result<HeaderPage> header = readHeader(file, *size);
  if (header.ok()) QUOR_RETURN_IF_ERROR(checkWholePages(*header, *size));
  // Whether the header is written with a checksum is this opening's choice.
  if (header.ok()) header->Checksummed = file.PageChecksums();
  return header;
}

// Takes the shared lock and reads the header of a file opened read-only, which
// must hold a database whose last commit is settled; writes nothing.
Result<HeaderPage> openHeaderReadOnly(File& file) {
  QUOR_RETURN_IF_ERROR(file.Lock());
  Result<uint64_t> size = file.Size();
  if (!size.ok()) return size.error();
  Result<bool> blank = file.BlankHeaderArea(*size);
  if (!blank.ok()) return blank.error();
  if (*blank) {
    return Error::Format("the file holds no database yet (%" PRIu64
                         " bytes, a blank header area), and a read-only open creates none",
                         *size);
  }
  Result<HeaderPage> header = readHeader(file, *size);
  if (!header.ok()) return header.error();
  QUOR_RETURN_IF_ERROR(checkWholePages(*header, *size));
  if (header->FirstWALPage != NoPage) {
    return Error::Format(
        "the file has a pending write-ahead log (pages %u to %u), which only an open "
        "that writes can settle; open it once without read_only to recover it",
        header->FirstWALPage, header->LastWALPage);
  }
  return header;
}

}  // namespace

Result<std::unique_ptr<DB>> DB::Open(const std::string& path) { return Open(path, DBOptions{}); }

Result<std::unique_ptr<DB>> DB::Open(const std::string& path, const DBOptions& options) {
  FileSystem& fs = options.file_system != nullptr ? *options.file_system : DefaultFileSystem();
  if (options.read_only && options.create_new) {
    return Error::Format("open %s: a read-only open cannot create the file", path.c_str());
  }
  Result<std::unique_ptr<File>> opened = options.read_only    ? File::OpenFileReadOnly(fs, path)
                                         : options.create_new ? File::CreateNewFile(fs, path)
                                                              : File::OpenFile(fs, path);
  // A file system names the open and the path in its error ("open <path>: ...").
  if (!opened.ok()) return opened.error();
  std::unique_ptr<File> file = std::move(*opened);
  file->SetPageChecksums(options.page_checksums);
  // A file this open created is removed again when the open fails, unless
  // another opener took its lock first (the file is theirs to use then). It is
  // removed before it is closed, while this open still holds the lock.
  auto fail = [&](const Error& err) -> Error {
    if (options.create_new && !Is(err, ErrFileLocked)) static_cast<void>(fs.Remove(path));
    static_cast<void>(file->Close());
    return Error::Wrapf(err, "open %s: ", path.c_str());
  };

  Result<HeaderPage> header =
      options.read_only ? openHeaderReadOnly(*file) : openHeader(fs, path, *file);
  if (!header.ok()) return fail(header.error());
  file->InitBufferPool(options.buffer_pool_capacity);
  file->Pool()->SetCacheBudget(options.cache_budget_bytes);
  // Read-only, the header names no log (refused above): this only checks the
  // free list.
  Status recovered = RecoverWAL(*file, *header);
  if (!recovered.ok()) return fail(recovered.error());
  Result<uint64_t> settled_size = file->Size();
  if (!settled_size.ok()) return fail(settled_size.error());
  Status present = checkCountedPagesPresent(*header, *settled_size);
  if (!present.ok()) return fail(present.error());

  std::unique_ptr<DB> db(new DB(std::move(file), *header, options.read_only, options.pack_rows));
  Status loaded = db->openDirectory();
  if (!loaded.ok()) {
    db->closed = true;
    if (options.create_new) static_cast<void>(fs.Remove(path));
    static_cast<void>(db->file->Close());
    return Error::Wrapf(loaded.error(), "open %s: ", path.c_str());
  }
  // Give back what a log released before the last close, or just now, left at the
  // end of the file. Only now: a file whose directory is damaged is left as it
  // was. A cut that fails or is refused (a page in use past NextFreePage: later
  // reads and the next commit report that damage) leaves the file long, which
  // costs only space; the close tries again.
  if (!options.read_only) static_cast<void>(db->file->TrimTail(db->header.NextFreePage));
  DB* raw = db.get();
  if (!options.read_only) {
    db->file->SetDirtyThreshold(options.dirty_threshold, [raw] { raw->commitDue = true; });
    db->dirtyThreshold = options.dirty_threshold;
  }
  return db;
}

DB::DB(std::unique_ptr<File> file, HeaderPage header, bool read_only, bool pack_rows)
    : readOnly(read_only),
      file(std::move(file)),
      header(header),
      store(*this->file, this->header, read_only),
      tables(store, index::Compose(index::PrimaryOptions{.PackRows = pack_rows})),
      autoCommit([this](uint64_t armed) { timerCommit(armed); }) {}

DB::~DB() {
  // A transaction left open on this thread is undone, as a body that never
  // returned success.
  while (InTransaction()) static_cast<void>(RollbackTransaction());
  static_cast<void>(Close());
}

Result<bool> DB::directoryPageMissing() {
  Result<uint64_t> size = file->Size();
  if (!size.ok()) return size.error();
  // Past the end (or cut inside it) only while the header counts no table: Open
  // refused a header that counts tables without their directory page.
  if (PageOffset(header.TablePage) + PageSize > *size) return true;
  auto page = std::make_unique<PageBuf>();
  if (!file->ReadPage(header.TablePage, *page).ok()) return false;  // Init reports it
  if (!util::AllZero(*page)) return false;
  // A page inside the file that was never written reads as zeros: the file grew
  // past it when a later page (a log page) was written first. That happened only
  // to files whose first directory page waited for the first commit, and then no
  // table can have been committed. A directory page made now is forced at open
  // (makeDirectoryPage), before any table can be counted, and is never zeros
  // again; so a zeroed one in a header that counts tables is damage: making it
  // again would orphan every row.
  if (header.TableCount == 0) return true;
  return Error::Wrapf(ErrCorrupt,
                      "table directory page %u is all zeros, but the header counts %u tables: ",
                      header.TablePage, header.TableCount);
}

Status DB::makeDirectoryPage(uint32_t id) {
  Result<std::unique_ptr<PageBuf>> made = tables.InitHeader(id);
  if (!made.ok()) return made.error();
  QUOR_RETURN_IF_ERROR(file->WritePageDirect(id, **made));
  return file->sync();
}

Status DB::openDirectory() {
  if (readOnly) return openDirectoryReadOnly();
  if (header.TablePage == NoPage) {
    const uint32_t id = header.newPageWithReader(
        [this](uint32_t page, PageSpan buf) { return file->ReadPage(page, buf); });
    if (id == NoPage) return ErrNoPageLeft;
    // The header takes the page before the page reaches the file: a page past
    // NextFreePage must hold nothing but what a log left there. A crash between
    // the two leaves a header that names a missing page and counts no table,
    // which the next open makes again.
    header.TablePage = id;
    QUOR_RETURN_IF_ERROR(file->WriteHeader(header));
    QUOR_RETURN_IF_ERROR(file->sync());
    QUOR_RETURN_IF_ERROR(makeDirectoryPage(id));
    return tables.Init(id);
  }
  // Files whose first directory page waited for the first commit lack it after a
  // crash before that commit; the page is made again, empty (no table can have
  // been committed, and none is counted any more).
  Result<bool> missing = directoryPageMissing();
  if (!missing.ok()) return missing.error();
  if (*missing) {
    QUOR_RETURN_IF_ERROR(makeDirectoryPage(header.TablePage));
    if (header.TableCount != 0) {
      header.TableCount = 0;
      QUOR_RETURN_IF_ERROR(file->WriteHeader(header));
    }
  }
  QUOR_RETURN_IF_ERROR(tables.Init(header.TablePage));
  for (const auto& table : tables.Tables()) {
    table->SetGate(this);
    table->DeferRowCountSaves(true);
  }
  return OkStatus();
}

Status DB::openDirectoryReadOnly() {
  // A first directory page that never reached the file is made by the next open
  // that writes; until then the database has no table.
  if (header.TablePage == NoPage) return OkStatus();
  Result<bool> missing = directoryPageMissing();
  if (!missing.ok()) return missing.error();
  if (*missing) return OkStatus();
  QUOR_RETURN_IF_ERROR(tables.Init(header.TablePage));
  for (const auto& table : tables.Tables()) table->SetGate(this);
  return OkStatus();
}

Status DB::EnterWrite() {
  QUOR_RETURN_IF_ERROR(EnterOperation());  // a closed database says so first
  if (readOnly) {
    LeaveOperation();
    return ErrReadOnly;
  }
  if (txnDepth > 0 && file->Pool()->TransactionDoomed()) {
    LeaveOperation();
    return Error::Wrap("an earlier write passed the cache budget: ", ErrTransactionTooLarge);
  }
  beginFrame(false);
  return OkStatus();
}

void DB::LeaveWrite(bool ok) {
  keep(endFrame(ok));
  LeaveOperation();
}

void DB::snapshot(Frame& f) {
  f.nextFreePage = header.NextFreePage;
  f.freePageStart = header.FreePageStart;
  f.freePageCount = header.FreePageCount;
  f.tableCount = header.TableCount;
  f.modifyTime = header.ModifyTime;
  f.released = releaseAfterCommit.size();
  f.counts.clear();
  for (const auto& table : tables.Tables()) f.counts.push_back(table->SaveCounts());
}

void DB::beginFrame(bool transaction) {
  if (frames.size() == frameDepth) frames.emplace_back();
  Frame& f = frames[frameDepth++];
  f.transaction = transaction;
  f.undone = transaction ? std::make_shared<std::atomic<bool>>(false) : nullptr;
  f.freeAfterUndo.clear();
  snapshot(f);
  file->Pool()->BeginFrame(transaction);
}

Status DB::endFrame(bool ok) {
  Frame& f = frames[frameDepth - 1];
  if (ok) {
    file->Pool()->EndFrame();
    --frameDepth;
    return OkStatus();
  }
  if (f.undone) f.undone->store(true);
  const size_t restored = file->Pool()->RollbackFrame();
  const std::vector<Table::SavedCounts>& counts = f.counts;
  const auto& now = tables.Tables();
  bool changed = restored > 0 || now.size() != counts.size() ||
                 header.NextFreePage != f.nextFreePage || header.FreePageStart != f.freePageStart ||
                 header.FreePageCount != f.freePageCount || header.TableCount != f.tableCount ||
                 releaseAfterCommit.size() != f.released;
  for (size_t i = 0; !changed && i < now.size(); ++i) {
    const Table::SavedCounts c = now[i]->SaveCounts();
    changed = c.TotalRows != counts[i].TotalRows || c.Unsaved != counts[i].Unsaved;
  }
  Status restored_tables = OkStatus();
  if (changed) {
    header.NextFreePage = f.nextFreePage;
    header.FreePageStart = f.freePageStart;
    header.FreePageCount = f.freePageCount;
    header.TableCount = f.tableCount;
    header.ModifyTime = f.modifyTime;
    releaseAfterCommit.resize(f.released);
    restored_tables = tables.Restore(counts.size(), counts);
  }
  // The pages the undo put back no longer count toward the threshold.
  if (commitDue && (dirtyThreshold <= 0 || file->Pool()->DirtyCount() < dirtyThreshold)) {
    commitDue = false;
  }
  std::vector<uint32_t> to_free = std::move(f.freeAfterUndo);
  --frameDepth;
  for (uint32_t id : to_free) store.FreePage(id);
  return restored_tables;
}

void DB::rebaseFrames() {
  if (frameDepth == 0) return;
  file->Pool()->RebaseFrames();
  for (size_t i = 0; i < frameDepth; ++i) snapshot(frames[i]);
}

bool DB::ReleaseAfterUndo(const std::vector<uint32_t>& pages) {
  if (frameDepth == 0) return false;
  std::vector<uint32_t>& list = frames[frameDepth - 1].freeAfterUndo;
  list.insert(list.end(), pages.begin(), pages.end());
  return true;
}

Status DB::BeginTransaction() {
  QUOR_RETURN_IF_ERROR(EnterOperation());
  beginFrame(true);
  ++txnDepth;
  txnOwner = std::this_thread::get_id();
  return OkStatus();
}

std::vector<std::shared_ptr<const std::atomic<bool>>> DB::TransactionMarks() const {
  std::vector<std::shared_ptr<const std::atomic<bool>>> marks;
  for (size_t i = 0; i < frameDepth; ++i) {
    if (frames[i].undone) marks.push_back(frames[i].undone);
  }
  return marks;
}

Status DB::CommitTransaction() { return endTransaction(true); }

Status DB::RollbackTransaction() { return endTransaction(false); }

Status DB::endTransaction(bool commit) {
  if (!InTransaction()) return Error::New("no transaction is open on this thread");
  // The calling thread holds the lock since BeginTransaction.
  if (frameDepth == 0 || !frames[frameDepth - 1].transaction) {
    return Error::New("a write operation is still running inside the transaction");
  }
  Status result = OkStatus();
  if (commit && file->Pool()->TransactionDoomed()) {
    commit = false;
    result = Error::Wrap("transaction rolled back: ", ErrTransactionTooLarge);
  }
  Status ended = endFrame(commit);
  // A table that could not be reloaded after the undo is reported again by the
  // next operation.
  if (!commit) keep(ended);
  if (result.ok()) result = ended;
  if (--txnDepth == 0) {
    txnOwner = std::thread::id();
    // The transaction's one commit; the threshold's and the timer's commits that
    // fell due inside it are part of it.
    if (commit && !readOnly) result = commitLocked();
  }
  LeaveOperation();
  return result;
}

Status DB::EnterOperation() {
  mu.lock();
  if (closed) {
    mu.unlock();
    return ErrDatabaseClosed;
  }
  if (depth == 0 && keptError) {
    Error kept = *keptError;
    keptError.reset();
    mu.unlock();
    return kept;
  }
  ++depth;
  return OkStatus();
}

void DB::LeaveOperation() {
  if (--depth == 0 && commitDue) keep(commitLocked());
  mu.unlock();
}

void DB::keep(const Status& status) {
  if (!status.ok() && !keptError) keptError = status.error();
}

Status DB::commitLocked() {
  autoCommit.Cancel();
  // Inserts leave the tables' row counts to this point, so that a directory record
  // is written once per commit rather than once per row. Saving them may reach the
  // dirty threshold; the flag it raises is cleared below, as the commit takes them.
  for (const auto& table : tables.Tables()) {
    QUOR_RETURN_IF_ERROR(table->SaveRowCount());
  }
  commitDue = false;
  Status committed = CommitDirty(*file, header);
  if (committed.ok() && !releaseAfterCommit.empty()) {
    for (uint32_t id : std::exchange(releaseAfterCommit, {})) store.FreePage(id);
    autoCommit.NotifyWrite();  // the free list changed: commit it like a write
  }
  // An undo must not go behind the file: open frames start again from here.
  if (committed.ok()) rebaseFrames();
  return committed;
}

Status DB::CommitIfDue(bool* committed) {
  if (committed != nullptr) *committed = false;
  // Nothing of a transaction becomes durable before its end.
  if (!commitDue || txnDepth > 0) return OkStatus();
  Status st = commitLocked();
  if (committed != nullptr) *committed = st.ok();
  return st;
}

bool DB::ReleaseAfterCommit(const std::vector<uint32_t>& pages) {
  releaseAfterCommit.insert(releaseAfterCommit.end(), pages.begin(), pages.end());
  return true;
}

void DB::timerCommit(uint64_t armed) {
  std::lock_guard<std::recursive_mutex> lock(mu);
  if (closed || !autoCommit.StillDue(armed)) return;
  keep(commitLocked());
  ++timerCommits;
}

void DB::adopt(Table& table) {
  // Tables hold their gate from their creation or loading on; it is only read
  // here, so that operations on other threads may read it without the lock.
  if (table.Gate() != this) table.SetGate(this);
  // Every commit saves the row counts (commitLocked).
  table.DeferRowCountSaves(!readOnly);
  if (!table.HasOnWrite()) table.SetOnWrite([this] { NotifyWrite(); });
}

Table* DB::FindTable(std::string_view name) {
  std::lock_guard<std::recursive_mutex> lock(mu);
  if (closed) return nullptr;
  Table* table = tables.Find(name);
  if (table != nullptr) adopt(*table);
  return table;
}

std::vector<Table*> DB::Tables() {
  std::lock_guard<std::recursive_mutex> lock(mu);
  std::vector<Table*> live;
  if (closed) return live;
  for (const auto& table : tables.Tables()) {
    if (!IsHighBitSet(table->Info().Flag)) live.push_back(table.get());
  }
  return live;
}

Result<Table*> DB::CreateTable(std::string_view name, const std::vector<FieldInfo>& fields) {
  auto scope = OperationScope::EnterWrite(this);
  if (!scope.ok()) return scope.error();
  Result<Table*> table = tables.Create(name, fields);
  if (!table.ok()) return scope->Done(table);
  adopt(**table);
  // The count and the time reach the file with the next commit, through the log,
  // like the table's pages. Writing the header now would put on the disk a count
  // of tables whose records are not there yet, and the pages handed out since the
  // last commit, for a crash to leave behind.
  ++header.TableCount;
  updateTime();
  return scope->Done(table);
}

void DB::updateTime() {
  header.ModifyTime = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
}

Status DB::Commit() {
  if (InTransaction()) return Error::Wrap("commit: ", ErrInTransaction);
  auto scope = OperationScope::Enter(this);
  if (!scope.ok()) return scope.error();
  if (readOnly) return ErrReadOnly;
  return commitLocked();
}

uint64_t DB::BeginTxn() {
  std::lock_guard<std::recursive_mutex> lock(mu);
  return header.BeginTxn();
}

void DB::SetAutoCommitDelay(std::chrono::nanoseconds delay) { autoCommit.SetDelay(delay); }

void DB::NotifyWrite() {
  if (!readOnly) autoCommit.NotifyWrite();
}

void DB::stopAutoCommit() { autoCommit.Cancel(); }

Status DB::Close() {
  if (InTransaction()) return Error::Wrap("close: ", ErrInTransaction);
  // Without the lock: a timer commit that waits for it must be able to finish.
  autoCommit.Stop();
  std::lock_guard<std::recursive_mutex> lock(mu);
  if (closed) return ErrDatabaseClosed;
  std::optional<Error> kept = std::exchange(keptError, std::nullopt);
  const bool releasing = !releaseAfterCommit.empty();
  Status committed = readOnly ? OkStatus() : commitLocked();
  // The pages that commit gave back are recorded by one more.
  if (committed.ok() && releasing) committed = commitLocked();
  // The closing commit released its log: the file need not keep its pages. Not
  // after every commit, as the next one would grow the file again at once.
  Status trimmed = OkStatus();
  if (!readOnly && committed.ok() && !file->Failure())
    trimmed = file->TrimTail(header.NextFreePage);
  Status fileClosed = file->Close();
  closed = true;
  if (kept) return *kept;
  if (!committed.ok()) return committed;
  // The commit is durable whatever the cut does: a cut that fails or is refused
  // (an I/O error of the cut or of its forces, a file that cannot be cut) only
  // leaves the file long, and the next open that writes cuts it. A page in use
  // past NextFreePage is damage, reported.
  if (!trimmed.ok() && Is(trimmed.error(), ErrCorrupt)) {
    return Error::Wrap("close: ", trimmed.error());
  }
  return fileClosed;
}

void DB::DebugDBState() {
  std::lock_guard<std::recursive_mutex> lock(mu);
  std::printf("[DEBUG] Header: TablePage=%" PRIu32 " NextFreePage=%" PRIu32
              " FreePageStart=%" PRIu32 " FirstWAL=%" PRIu32 " LastWAL=%" PRIu32 " NextTxn=%" PRIu64
              "\n",
              header.TablePage, header.NextFreePage, header.FreePageStart, header.FirstWALPage,
              header.LastWALPage, header.NextTxnID);
  const pool::BufferPool* bp = file->Pool();
  std::printf("[DEBUG] BufferPool: total=%zu dirty=%d\n", bp != nullptr ? bp->Len() : size_t{0},
              bp != nullptr ? bp->DirtyCount() : 0);
  std::fflush(stdout);
}

uint32_t DB::DebugFreePageCount() {
  std::lock_guard<std::recursive_mutex> lock(mu);
  return header.FreePageCount;
}

int DB::DebugDirtyCount() {
  std::lock_guard<std::recursive_mutex> lock(mu);
  const pool::BufferPool* bp = file->Pool();
  return bp != nullptr ? bp->DirtyCount() : 0;
}

HeaderPage DB::DebugHeader() {
  std::lock_guard<std::recursive_mutex> lock(mu);
  return header;
}

}  // namespace quor::core
