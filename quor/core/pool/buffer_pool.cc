#include "quor/core/pool/buffer_pool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/page/layout.h"
#include "quor/core/page/page_buffers.h"

namespace quor::core::pool {

BufferPool::BufferPool(size_t capacity, DiskRead diskRead, DiskWrite diskWrite,
                       DiskReadUsed diskReadUsed)
    : diskRead(std::move(diskRead)),
      diskWrite(std::move(diskWrite)),
      diskReadUsed(std::move(diskReadUsed)) {
  pages.reserve(capacity);
}

void BufferPool::SetDirtyThreshold(int threshold, std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mu);
  dirtyThreshold = threshold;
  onThreshold = std::move(callback);
}

void BufferPool::SetCacheBudget(size_t bytes) {
  std::lock_guard<std::mutex> lock(mu);
  cacheBudget = bytes;
  evictLocked();
}

Status BufferPool::ReadPage(uint32_t pageID, std::span<uint8_t> buf) {
  // A shorter buffer would cache a short image that later whole-page reads
  // could only copy a prefix of.
  if (buf.size() != PageSize) {
    return Error::Format("page %u: read into a buffer of %zu bytes, not a whole page of %u", pageID,
                         buf.size(), PageSize);
  }
  Result<BorrowedPage> page = Borrow(pageID);
  if (!page.ok()) return page.error();
  const util::Bytes& data = *page->Image;
  std::copy_n(data.begin(), std::min(data.size(), buf.size()), buf.begin());
  return OkStatus();
}

Result<BorrowedPage> BufferPool::Borrow(uint32_t pageID) { return borrow(pageID, false); }

Result<BorrowedPage> BufferPool::BorrowOnce(uint32_t pageID) { return borrow(pageID, true); }

Result<BorrowedPage> BufferPool::borrow(uint32_t pageID, bool once) {
  uint64_t epoch;
  bool used_only_allowed;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = pages.find(pageID);
    if (it != pages.end()) {
      pageEntry& e = it->second;
      if (!e.dirty && !once) cleanLRU.splice(cleanLRU.begin(), cleanLRU, e.lru);
      return BorrowedPage{e.data, e.rowsChecked};
    }
    epoch = refreshEpoch;
    // While a whole page fits the budget, caching it evicts nothing: read it whole,
    // so that a small table's pages stay cached for the next query.
    used_only_allowed = once && heldBytesLocked() + PageSize > cacheBudget;
  }
  std::shared_ptr<util::Bytes> fresh = NewPageBuffer();  // the read fills it
  Result<bool> used_only = readMiss(pageID, used_only_allowed, *fresh);
  if (!used_only.ok()) return used_only.error();
  PageImage image = std::move(fresh);
  std::lock_guard<std::mutex> lock(mu);
  if (*used_only) {
    // Lent but never cached: an entry is what whole-page reads and writers get.
    auto it = pages.find(pageID);
    if (it == pages.end()) return BorrowedPage{std::move(image), false};
    return BorrowedPage{it->second.data, it->second.rowsChecked};
  }
  auto [it, inserted] = pages.try_emplace(pageID);
  if (!inserted) {
    // Another thread cached or wrote the page meanwhile; its image is the newer.
    return BorrowedPage{it->second.data, it->second.rowsChecked};
  }
  if (refreshEpoch != epoch) {
    // A write past the pool may have changed the file after our read: caching what
    // we read could keep a stale image, so leave the page uncached.
    pages.erase(it);
    return BorrowedPage{std::move(image), false};
  }
  it->second.data = image;
  it->second.pageLen = image->size();
  insertCleanLocked(pageID, it->second, once);
  evictLocked();
  return BorrowedPage{std::move(image), false};
}

Result<bool> BufferPool::readMiss(uint32_t pageID, bool usedOnly, std::span<uint8_t> buf) {
  if (usedOnly && diskReadUsed) return diskReadUsed(pageID, buf);
  QUOR_RETURN_IF_ERROR(diskRead(pageID, buf));
  return false;
}

Status BufferPool::WritePage(uint32_t pageID, std::span<const uint8_t> buf) {
  return WriteImage(pageID, std::make_shared<const util::Bytes>(buf.begin(), buf.end()));
}

Status BufferPool::WritePage(uint32_t pageID, util::Bytes&& buf) {
  return WriteImage(pageID, std::make_shared<const util::Bytes>(std::move(buf)));
}

Status BufferPool::WriteImage(uint32_t pageID, PageImage image, bool rowsChecked) {
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (kept.Active()) {
      QUOR_RETURN_IF_ERROR(transactionRoomLocked(pageID));
      keepLocked(pageID, pages.find(pageID));
    }
    auto [it, inserted] = pages.try_emplace(pageID);
    pageEntry& e = it->second;
    if (!inserted && !e.dirty) removeCleanLocked(e);
    e.data = std::move(image);
    e.rowsChecked = rowsChecked;
    if (makeDirtyLocked(e)) callback = onThreshold;
    if (inserted) evictLocked();  // a new dirty page takes its share of the budget
  }
  if (callback) callback();
  return OkStatus();
}

bool BufferPool::ChangeInPlace(uint32_t pageID, const PageImage& held, bool rowsChecked,
                               PageChange change) {
  const HeldPageChange one{pageID, &held, rowsChecked, change};
  return ChangeInPlace(std::span<const HeldPageChange>(&one, 1));
}

bool BufferPool::ChangeInPlace(std::span<const HeldPageChange> changes) {
  // Enough for the changes of one insert; more are refused (changed as copies).
  constexpr size_t max_pages = 4;
  if (changes.empty() || changes.size() > max_pages) return false;
  std::array<pageEntry*, max_pages> entries{};
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> lock(mu);
    for (size_t i = 0; i < changes.size(); ++i) {
      auto it = pages.find(changes[i].PageID);
      if (it == pages.end()) return false;
      // An image a frame must keep, or a page a transaction would make dirty, is
      // written as a copy (WriteImage keeps the old one and counts the page).
      if (kept.Active() && (!kept.KeptInTop(changes[i].PageID) ||
                            (txnFrame > 0 && (txnDoomed || !it->second.dirty)))) {
        return false;
      }
      const PageImage& held = *changes[i].Held;
      // Holders other than the pool and the caller are made only by copying the
      // pool's pointer under this lock, or by copying theirs: a count of two seen
      // here stays two until the caller lets it go.
      if (held == nullptr || it->second.data != held || held->size() != PageSize ||
          held.use_count() != 2) {
        return false;
      }
      entries[i] = &it->second;
    }
    // Holders that let go on another thread read the image before their release;
    // pair with it before writing. ThreadSanitizer cannot model a fence (g++ refuses
    // one under it); there the database's operation gate, a mutex it sees, orders
    // every earlier holder's reads before this change.
#ifndef __SANITIZE_THREAD__
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
    bool due = false;
    for (size_t i = 0; i < changes.size(); ++i) {
      pageEntry& e = *entries[i];
      if (!e.dirty) removeCleanLocked(e);
      // A vector's elements are never const objects, whatever the constness of the
      // vector the pool points to, so they may be written through this view.
      changes[i].Change(PageSpan(const_cast<uint8_t*>(e.data->data()), PageSize));
      e.rowsChecked = changes[i].RowsChecked;
      if (makeDirtyLocked(e)) due = true;
    }
    if (due) callback = onThreshold;
  }
  if (callback) callback();
  return true;
}

bool BufferPool::IsCurrent(uint32_t pageID, const PageImage& held) const {
  std::lock_guard<std::mutex> lock(mu);
  auto it = pages.find(pageID);
  return held != nullptr && it != pages.end() && it->second.data == held;
}

bool BufferPool::makeDirtyLocked(pageEntry& e) {
  e.version = nextVersion++;
  if (e.dirty) return false;
  e.dirty = true;
  e.pageLen = e.data->size();
  ++dirtyCount;
  if (txnFrame > 0) ++txnDirty;
  return dirtyThreshold > 0 && dirtyCount >= dirtyThreshold && onThreshold;
}

void BufferPool::MarkRowsChecked(uint32_t pageID, const PageImage& image) {
  std::lock_guard<std::mutex> lock(mu);
  auto it = pages.find(pageID);
  if (it != pages.end() && it->second.data == image) it->second.rowsChecked = true;
}

std::vector<DirtyPage> BufferPool::CollectDirty() {
  std::vector<DirtyPage> out;
  {
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& [id, e] : pages) {
      if (e.dirty) out.push_back(DirtyPage{id, e.data, e.pageLen, e.version});
    }
    dirtyCount = 0;
  }
  std::sort(out.begin(), out.end(),
            [](const DirtyPage& a, const DirtyPage& b) { return a.PageID < b.PageID; });
  return out;
}

void BufferPool::MarkClean(std::span<const DirtyPage> collected) {
  std::lock_guard<std::mutex> lock(mu);
  for (const DirtyPage& p : collected) {
    auto it = pages.find(p.PageID);
    if (it == pages.end() || !it->second.dirty || it->second.version != p.Version) continue;
    it->second.dirty = false;
    insertCleanLocked(p.PageID, it->second);
  }
  evictLocked();
}

void BufferPool::Refresh(uint32_t pageID, std::span<const uint8_t> written) {
  std::lock_guard<std::mutex> lock(mu);
  ++refreshEpoch;
  auto it = pages.find(pageID);
  if (it == pages.end() || it->second.dirty) return;
  pageEntry& e = it->second;
  if (e.data->size() == written.size() &&
      (e.data->data() == written.data() ||
       std::equal(written.begin(), written.end(), e.data->begin()))) {
    return;
  }
  cleanBytes -= e.data->size();
  e.data = std::make_shared<const util::Bytes>(written.begin(), written.end());
  e.rowsChecked = false;
  cleanBytes += e.data->size();
  evictLocked();
}

Status BufferPool::Flush() {
  std::vector<DirtyPage> dirty = CollectDirty();
  std::vector<DirtyPage> written;
  written.reserve(dirty.size());
  Status first = OkStatus();
  for (DirtyPage& p : dirty) {
    Status st = diskWrite(p.PageID, *p.Data);
    if (st.ok()) {
      written.push_back(std::move(p));
    } else if (first.ok()) {
      first = st;
    }
  }
  MarkClean(written);
  return first;
}

void BufferPool::ClearAll() {
  std::lock_guard<std::mutex> lock(mu);
  pages.clear();
  cleanLRU.clear();
  cleanBytes = 0;
}

void BufferPool::keepLocked(uint32_t pageID, std::unordered_map<uint32_t, pageEntry>::iterator it) {
  if (kept.KeptInTop(pageID)) return;
  KeptEntry before;
  before.PageID = pageID;
  if (it != pages.end()) {
    const pageEntry& e = it->second;
    before.Present = true;
    before.Image = e.data;
    before.Dirty = e.dirty;
    before.RowsChecked = e.rowsChecked;
    before.PageLen = e.pageLen;
    before.Version = e.version;
  }
  kept.Keep(std::move(before));
}

Status BufferPool::transactionRoomLocked(uint32_t pageID) {
  if (txnFrame == 0) return OkStatus();
  if (txnDoomed) return Error::Wrapf(ErrTransactionTooLarge, "write page %u: ", pageID);
  auto it = pages.find(pageID);
  if (it != pages.end() && it->second.dirty) return OkStatus();
  if ((txnDirty + 1) * PageSize <= cacheBudget) return OkStatus();
  txnDoomed = true;
  return Error::Wrapf(ErrTransactionTooLarge,
                      "write page %u: the transaction has made %zu pages dirty, and the cache "
                      "budget of %zu bytes holds no more: ",
                      pageID, txnDirty, cacheBudget);
}

void BufferPool::BeginFrame(bool transaction) {
  std::lock_guard<std::mutex> lock(mu);
  kept.Open();
  if (transaction && txnFrame == 0) {
    txnFrame = kept.Depth();
    txnDirty = 0;
    txnDoomed = false;
  }
}

void BufferPool::EndFrame() {
  std::lock_guard<std::mutex> lock(mu);
  if (kept.Depth() == txnFrame) {
    txnFrame = 0;
    txnDoomed = false;
  }
  kept.Merge();
}

size_t BufferPool::RollbackFrame() {
  std::lock_guard<std::mutex> lock(mu);
  const bool ends_transaction = kept.Depth() == txnFrame;
  std::vector<KeptEntry> restore = kept.Take();
  for (KeptEntry& k : restore) {
    auto it = pages.find(k.PageID);
    const bool was_dirty = it != pages.end() && it->second.dirty;
    if (it != pages.end() && !was_dirty) removeCleanLocked(it->second);
    // The page became dirty inside the frame: it no longer counts.
    if (was_dirty && !(k.Present && k.Dirty)) {
      if (dirtyCount > 0) --dirtyCount;
      if (txnFrame > 0 && txnDirty > 0) --txnDirty;
    }
    if (!k.Present) {
      if (it != pages.end()) pages.erase(it);
      continue;
    }
    if (it == pages.end()) it = pages.try_emplace(k.PageID).first;
    pageEntry& e = it->second;
    e.data = std::move(k.Image);
    e.dirty = k.Dirty;
    e.rowsChecked = k.RowsChecked;
    e.pageLen = k.PageLen;
    e.version = k.Version;
    if (!e.dirty) insertCleanLocked(k.PageID, e);
  }
  if (ends_transaction) {
    txnFrame = 0;
    txnDoomed = false;
  }
  evictLocked();
  return restore.size();
}

void BufferPool::RebaseFrames() {
  std::lock_guard<std::mutex> lock(mu);
  kept.Rebase();
}

size_t BufferPool::FrameDepth() const {
  std::lock_guard<std::mutex> lock(mu);
  return kept.Depth();
}

bool BufferPool::TransactionDoomed() const {
  std::lock_guard<std::mutex> lock(mu);
  return txnDoomed;
}

bool BufferPool::Cached(uint32_t pageID) const {
  std::lock_guard<std::mutex> lock(mu);
  return pages.contains(pageID);
}

size_t BufferPool::Len() const {
  std::lock_guard<std::mutex> lock(mu);
  return pages.size();
}

int BufferPool::DirtyCount() const {
  std::lock_guard<std::mutex> lock(mu);
  return dirtyCount;
}

size_t BufferPool::DirtyLen() const {
  std::lock_guard<std::mutex> lock(mu);
  return pages.size() - cleanLRU.size();
}

size_t BufferPool::CleanBytes() const {
  std::lock_guard<std::mutex> lock(mu);
  return cleanBytes;
}

void BufferPool::insertCleanLocked(uint32_t pageID, pageEntry& entry, bool cold) {
  if (cold) {
    cleanLRU.push_back(pageID);
    entry.lru = std::prev(cleanLRU.end());
  } else {
    cleanLRU.push_front(pageID);
    entry.lru = cleanLRU.begin();
  }
  cleanBytes += entry.data->size();
}

void BufferPool::removeCleanLocked(pageEntry& entry) {
  cleanBytes -= entry.data->size();
  cleanLRU.erase(entry.lru);
}

size_t BufferPool::heldBytesLocked() const {
  // Dirty entries count as whole pages: every image a database stores is one.
  return cleanBytes + (pages.size() - cleanLRU.size()) * PageSize;
}

void BufferPool::evictLocked() {
  while (heldBytesLocked() > cacheBudget && !cleanLRU.empty()) {
    uint32_t victim = cleanLRU.back();
    cleanLRU.pop_back();
    auto it = pages.find(victim);
    cleanBytes -= it->second.data->size();
    pages.erase(it);
  }
}

}  // namespace quor::core::pool
