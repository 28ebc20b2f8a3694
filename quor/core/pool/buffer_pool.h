// The buffer pool: a write-back cache of page images keyed by page ID, in front
// of the database file.
//
// Pages saved through the page store become dirty entries and reach the file only
// through a commit: CollectDirty hands the commit the dirty images, and once the
// commit is durable MarkClean turns exactly those images clean (an entry rewritten
// in the meantime stays dirty). A commit that fails therefore loses nothing: its
// pages stay dirty and the next commit takes them again. Dirty entries are never
// evicted. Pages read from the file are cached as clean entries, but for those
// BorrowOnce reads only the used bytes of, which are lent uncached. The pool keeps
// its images, clean and dirty together, within a byte budget (64 MiB by default):
// when they exceed it, the least recently used clean entries are dropped. Dirty
// entries take their share first, so the pool outgrows the budget only by dirty
// pages beyond it, which the dirty threshold bounds.
//
// The pool counts pages that become dirty; when the count since the last
// collection reaches the dirty threshold it calls the threshold callback, on the
// writing thread, after its lock is released (the callback may use the pool).
//
// The pool never shares a mutable buffer with a caller. ReadPage copies out and
// WritePage(span) copies in; Borrow lends the pool's image itself, and
// WritePage(Bytes&&) and WriteImage take the caller's buffer without a copy. A
// write replaces an entry's image instead of changing it, so a borrowed or
// collected image never changes under its holder and stays valid while held, even
// after the pool dropped it.
//
// ChangeInPlace is the one way an image changes: a writer that holds the entry's
// current image asks the pool to change it where it lies, and the pool does so only
// while the pool and that writer are the image's only holders. New holders of an
// image are made only by the pool, under its lock, so a holder count seen under the
// lock can only fall: nobody else can see the change, and the rule above holds for
// every other holder. The change runs under the lock; the writer passes one that
// cannot fail part-way and leaves the page whole, and otherwise (another holder, a
// replaced image) changes a copy and writes it as before.
//
// Each entry carries a "rows checked" mark: a reader that has checked the rows of
// the current image says so (MarkRowsChecked), and later borrowers of the same
// image may skip that walk. Any replacement of the image drops the mark.
//
// Frames (kept_images.h): while a frame is open, the first write of a page inside
// it keeps the entry's previous state, and RollbackFrame puts every kept state
// back (an entry that did not exist is dropped). ChangeInPlace refuses a page the
// innermost frame has not kept yet, so that its writer copies the image and
// WriteImage keeps the old one. Rolling back is exact only while no commit ran
// inside the frame: the caller rebases the frames (RebaseFrames) after one. A
// transaction frame also bounds the pages it makes dirty by the budget: the write
// that would make one page too many fails with ErrTransactionTooLarge, and so does
// every later write until that frame ends (the transaction is doomed).
//
// Thread-safe: one mutex guards everything; it is never held during disk I/O or
// while the threshold callback runs.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/page/page_image.h"
#include "quor/core/pool/kept_images.h"
#include "quor/core/util/bytes.h"

namespace quor::core::pool {

// Initial room of the page map when a database is opened.
inline constexpr size_t DefaultBufferPoolCapacity = 50000;
// Newly dirtied pages at which a database commits by itself.
inline constexpr int DefaultDirtyThreshold = 2000;
// Bytes of page images, clean and dirty, beyond which the pool evicts clean ones.
inline constexpr size_t DefaultCacheBudget = size_t{64} << 20;

// A page image held by the pool and shared, read-only, with borrowers and collectors.
using PageImage = core::PageImage;
using HeldPageChange = core::HeldPageChange;

// One page of a collected dirty set.
struct DirtyPage {
  uint32_t PageID = 0;
  PageImage Data;        // the image; shared and immutable, never null
  size_t PageLen = 0;    // the image's length when its entry was made
  uint64_t Version = 0;  // identifies this image of the page for MarkClean
};

class BufferPool {
 public:
  // Reads a page from the file into the buffer (fills it or fails).
  using DiskRead = std::function<Status(uint32_t, std::span<uint8_t>)>;
  // Writes a page image to the file.
  using DiskWrite = std::function<Status(uint32_t, std::span<const uint8_t>)>;
  // Reads a page from the file into the buffer (PageSize bytes) with the checks
  // and errors of DiskRead, or only the bytes the page uses: true when it read
  // those alone and the rest of the buffer is zero, false when it read the whole
  // page.
  using DiskReadUsed = std::function<Result<bool>(uint32_t, std::span<uint8_t>)>;

  // An empty pool with room for `capacity` entries before its map grows (no limit
  // is derived from it), no threshold, and the default clean budget. BorrowOnce
  // reads through `diskReadUsed` when it is set, through `diskRead` otherwise.
  BufferPool(size_t capacity, DiskRead diskRead, DiskWrite diskWrite,
             DiskReadUsed diskReadUsed = nullptr);

  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // Sets the threshold (0 or less: never) and the callback run when it is reached.
  void SetDirtyThreshold(int threshold, std::function<void()> onThreshold);
  // Sets the bytes of images kept, clean and dirty together (a dirty entry counts
  // as a whole page); evicts clean entries at once down to it.
  void SetCacheBudget(size_t bytes);

  // Fills `buf`, which must be one whole page (PageSize bytes; any other length
  // is an error and reads nothing), with the page: the cached image on a hit, else
  // reads the file with diskRead and caches a clean copy. A failed read is
  // returned and caches nothing.
  Status ReadPage(uint32_t pageID, std::span<uint8_t> buf);

  // The page's current image, shared with the pool without a copy: the cached
  // image on a hit, else the file's page read with diskRead into a new image that
  // is cached clean. The image stays valid and unchanged while the caller holds it,
  // whatever later writes do to the entry. A failed read is returned and caches
  // nothing.
  Result<BorrowedPage> Borrow(uint32_t pageID);

  // Borrow for a page the caller expects to read once, such as the data page of one
  // index hit among thousands: a cached image is lent as by Borrow but keeps its
  // place in the eviction order, and an image read on a miss is cached as the
  // least recently used entry, the first one evicted. A scan over more pages than
  // the budget holds therefore evicts its own pages, one by one, instead of the
  // index nodes and pages that other reads keep using; a page read whole twice in
  // a row while there is room is still found cached.
  //
  // With diskReadUsed, a miss while the pool has no room left for another page
  // (so that caching it would evict one) reads only the bytes the page uses when they lie
  // within its first part (a data page holding one small row uses a few hundred of
  // its 16384 bytes): the page then comes as an image of PageSize bytes that are
  // zero past that part, and it is lent without being cached, so that no later
  // Borrow, ReadPage or writer ever finds an image lacking bytes of the file; the
  // next read of the page reads the file again, whole for Borrow. Such an image is
  // immutable and shared like every lent image, and may be kept as long as any:
  // only bytes past the page's UseSize differ from the file's, and a reader that
  // honours UseSize never looks there. Its rows-checked mark stays unset (there is
  // no entry to mark). Callers that save or change the page must use Borrow.
  Result<BorrowedPage> BorrowOnce(uint32_t pageID);

  // Stores a copy of `buf` as the page's dirty image. A page becoming dirty counts
  // toward the threshold (rewriting a dirty page does not); when the count reaches
  // the threshold the callback runs before WritePage returns. Never fails.
  Status WritePage(uint32_t pageID, std::span<const uint8_t> buf);
  // The same, taking `buf` itself as the image (no copy of its bytes).
  Status WritePage(uint32_t pageID, util::Bytes&& buf);
  // The same, sharing `image` (never null), which nobody may change afterwards.
  // `rowsChecked` sets the entry's mark: the writer vouches for the image's rows
  // (it built them, or checked them before changing the page consistently).
  Status WriteImage(uint32_t pageID, PageImage image, bool rowsChecked = false);

  // Changes the page's image where it lies, without a copy, when `held` (the
  // caller's pointer, never null) is the entry's current image, holds PageSize
  // bytes, and nobody but the pool and the caller holds it: no borrower, no reader,
  // no collected dirty set. Then, under the pool's lock, runs change(bytes) on the
  // image, makes the entry dirty with a new version (so MarkClean of an earlier
  // collection leaves it dirty; a clean entry leaves the clean list and counts
  // toward the threshold, whose callback runs after the change, with the lock
  // released) and sets its "rows checked" mark to `rowsChecked` (the writer
  // vouches for the rows as they are after the change). Returns true then.
  // Otherwise returns false with nothing run and nothing changed: the caller
  // changes a copy and writes it (WriteImage).
  // `change` must leave the page whole (every header field consistent with what it
  // holds), cannot fail, and must not call the pool. The caller, while it holds
  // `held`, must not hand copies of it to others, and reads the changed bytes
  // through it afterwards.
  bool ChangeInPlace(uint32_t pageID, const PageImage& held, bool rowsChecked, PageChange change);
  // The same for several distinct pages at once, all or none: when every held
  // image passes the test above, runs each change under one hold of the lock (in
  // the order given) and returns true; otherwise runs none and returns false. The
  // threshold callback runs at most once, after the lock is released.
  bool ChangeInPlace(std::span<const HeldPageChange> changes);

  // Whether `held` is the page's current image: the pool has an entry for the page
  // and `held` is its image. Changes nothing, not even the eviction order. A
  // writer that holds an image across operations asks before it trusts what the
  // image says of the page.
  bool IsCurrent(uint32_t pageID, const PageImage& held) const;

  // Sets the "rows checked" mark of the page's entry when `image` is still its
  // current image; otherwise (replaced or dropped meanwhile) does nothing.
  void MarkRowsChecked(uint32_t pageID, const PageImage& image);

  // The dirty images, in page ID order, shared with the pool (no copy). They stay
  // dirty until MarkClean; the count of newly dirtied pages restarts at 0.
  std::vector<DirtyPage> CollectDirty();

  // Marks clean each collected image that is still its entry's current image;
  // entries rewritten since the collection stay dirty. Call after the images are
  // durable in the file.
  void MarkClean(std::span<const DirtyPage> pages);

  // Keeps the cache coherent with a write made past the pool: a clean entry for
  // the page takes a copy of `written`. A dirty entry keeps its image, which is
  // newer than the file's and reaches it at the next commit.
  void Refresh(uint32_t pageID, std::span<const uint8_t> written);

  // Writes every dirty image in place with diskWrite, outside the lock, without
  // the log; written pages become clean. Returns the first write error. A crash
  // part-way leaves some pages new and some old: only for callers that accept it.
  Status Flush();

  // Drops every entry, dirty ones included, without writing; the count of newly
  // dirtied pages is left as it is.
  void ClearAll();

  // Opens a frame inside the current one. `transaction`: the outermost transaction
  // frame starts counting the pages it makes dirty against the budget (a nested
  // one joins the count).
  void BeginFrame(bool transaction);
  // Ends the innermost frame as a success: its kept states pass to the enclosing
  // frame, or are dropped when it is the outermost.
  void EndFrame();
  // Ends the innermost frame as a failure: every page it wrote gets its entry back
  // as it was before the frame. Returns the number of pages restored.
  size_t RollbackFrame();
  // Forgets what the open frames kept (after a commit inside them).
  void RebaseFrames();
  // Open frames.
  size_t FrameDepth() const;
  // Whether the open transaction passed the budget (see above).
  bool TransactionDoomed() const;

  // Whether the pool holds an entry for the page (clean or dirty); changes nothing.
  bool Cached(uint32_t pageID) const;
  // Number of entries.
  size_t Len() const;
  // Pages that became dirty since the last collection.
  int DirtyCount() const;
  // Entries holding an image not yet in the file.
  size_t DirtyLen() const;
  // Bytes of clean images held.
  size_t CleanBytes() const;

  // The same as Flush.
  Status Close() { return Flush(); }

 private:
  struct pageEntry {
    PageImage data;
    bool dirty = false;
    bool rowsChecked = false;  // the rows of `data` were checked; dropped with it
    size_t pageLen = 0;
    uint64_t version = 0;
    std::list<uint32_t>::iterator lru;  // position in cleanLRU while clean
  };

  // Gives the entry a new version and makes it dirty (a new entry starts clean);
  // true when it became dirty and the count of newly dirtied pages reached the
  // threshold, so the callback is due.
  bool makeDirtyLocked(pageEntry& entry);
  // Borrow and BorrowOnce: `once` keeps a hit's place and caches a miss as the
  // least recently used entry.
  Result<BorrowedPage> borrow(uint32_t pageID, bool once);
  // Reads the page on a miss into `buf`: true when only the bytes it uses were
  // read (diskReadUsed, when `usedOnly` allows it), which must not be cached.
  Result<bool> readMiss(uint32_t pageID, bool usedOnly, std::span<uint8_t> buf);
  // The bytes the images take against the budget: clean ones as they are, dirty
  // ones as whole pages.
  size_t heldBytesLocked() const;
  // Puts a new clean entry at the front of the eviction order (most recently
  // used), or at its back when `cold`.
  void insertCleanLocked(uint32_t pageID, pageEntry& entry, bool cold = false);
  void removeCleanLocked(pageEntry& entry);
  // Drops least recently used clean entries while the images exceed the budget.
  void evictLocked();
  // Keeps the entry of `pageID` (`it`, or none at pages.end()) for the innermost
  // frame, when one is open.
  void keepLocked(uint32_t pageID, std::unordered_map<uint32_t, pageEntry>::iterator it);
  // Whether a write that makes a page dirty inside a transaction must be refused;
  // dooms the transaction when it passes the budget.
  Status transactionRoomLocked(uint32_t pageID);

  const DiskRead diskRead;
  const DiskWrite diskWrite;
  const DiskReadUsed diskReadUsed;  // may be empty

  // Guards every field below, every entry, and the threshold callback.
  mutable std::mutex mu;
  std::unordered_map<uint32_t, pageEntry> pages;
  std::list<uint32_t> cleanLRU;  // clean entries, most recently used first
  size_t cleanBytes = 0;
  size_t cacheBudget = DefaultCacheBudget;
  int dirtyThreshold = 0;
  std::function<void()> onThreshold;
  int dirtyCount = 0;
  uint64_t nextVersion = 1;
  uint64_t refreshEpoch = 0;  // advanced by every Refresh
  KeptImages kept;            // the open frames
  size_t txnFrame = 0;        // depth of the outermost transaction frame; 0: none
  size_t txnDirty = 0;        // pages the open transaction made dirty
  bool txnDoomed = false;     // the open transaction passed the budget
};

}  // namespace quor::core::pool
