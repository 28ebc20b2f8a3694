#include "quor/core/pool/buffer_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/page/layout.h"

namespace quor::core::pool {
namespace {

util::Bytes Page(uint8_t fill) { return util::Bytes(PageSize, fill); }

// A pool over a page map standing for the file; counts the file's reads.
class BufferPoolTest : public ::testing::Test {
 protected:
  BufferPoolTest()
      : pool_(
            16,
            [this](uint32_t id, std::span<uint8_t> buf) -> Status {
              std::lock_guard<std::mutex> lock(diskMu_);
              ++diskReads_;
              auto it = disk_.find(id);
              if (it == disk_.end()) return Error::Format("page %u past the end", id);
              std::copy_n(it->second.begin(), buf.size(), buf.begin());
              return OkStatus();
            },
            [this](uint32_t id, std::span<const uint8_t> buf) -> Status {
              std::lock_guard<std::mutex> lock(diskMu_);
              if (failWrites_) return Error::New("write failed");
              disk_[id].assign(buf.begin(), buf.end());
              return OkStatus();
            }) {}

  util::Bytes Read(uint32_t id) {
    util::Bytes buf(PageSize);
    EXPECT_QUOR_OK(pool_.ReadPage(id, buf));
    return buf;
  }
  void Write(uint32_t id, uint8_t fill) { ASSERT_QUOR_OK(pool_.WritePage(id, Page(fill))); }

  std::mutex diskMu_;  // guards the three fields below
  std::map<uint32_t, util::Bytes> disk_;
  int diskReads_ = 0;
  bool failWrites_ = false;
  BufferPool pool_;
};

TEST_F(BufferPoolTest, ThresholdCountsPagesThatBecomeDirty) {
  int calls = 0;
  pool_.SetDirtyThreshold(2, [&] { ++calls; });
  Write(10, 1);
  Write(10, 2);
  EXPECT_EQ(calls, 0) << "a rewrite of a dirty page does not count";
  Write(11, 3);
  EXPECT_EQ(calls, 1);
  Write(12, 4);
  EXPECT_EQ(calls, 2) << "at or above the threshold every new dirty page triggers";
  pool_.CollectDirty();
  EXPECT_EQ(pool_.DirtyCount(), 0);
  Write(13, 5);
  EXPECT_EQ(calls, 2) << "a collection restarts the count";
}

TEST_F(BufferPoolTest, ThresholdZeroNeverCalls) {
  int calls = 0;
  pool_.SetDirtyThreshold(0, [&] { ++calls; });
  for (uint32_t id = 2; id < 20; ++id) Write(id, 1);
  EXPECT_EQ(calls, 0);
}

TEST_F(BufferPoolTest, PageReadThenWrittenBecomesDirtyAndCounts) {
  disk_[5] = Page(7);
  EXPECT_EQ(Read(5), Page(7));
  EXPECT_EQ(pool_.DirtyCount(), 0);
  Write(5, 8);
  EXPECT_EQ(pool_.DirtyCount(), 1);
  EXPECT_EQ(Read(5), Page(8));
  EXPECT_EQ(diskReads_, 1);
}

TEST_F(BufferPoolTest, ReadsCopyOut) {
  Write(5, 9);
  util::Bytes page = Read(5);
  page[0] = 1;  // the caller's buffer is its own
  EXPECT_EQ(Read(5), Page(9));
}

TEST_F(BufferPoolTest, ReadsTakeWholePagesOnly) {
  disk_[5] = Page(7);
  Write(6, 9);
  for (size_t len : {size_t{0}, size_t{100}, size_t{PageSize - 1}, size_t{PageSize + 1}}) {
    SCOPED_TRACE(len);
    for (uint32_t id : {5u, 6u}) {  // a miss and a hit
      util::Bytes buf(len, 0xEE);
      EXPECT_FALSE(pool_.ReadPage(id, buf).ok());
      EXPECT_EQ(buf, util::Bytes(len, 0xEE)) << "nothing read";
    }
  }
  EXPECT_EQ(diskReads_, 0);
  EXPECT_EQ(pool_.Len(), 1u) << "no short image cached";
  EXPECT_EQ(Read(5), Page(7));
}

TEST_F(BufferPoolTest, FailedReadCachesNothing) {
  util::Bytes buf(PageSize);
  EXPECT_FALSE(pool_.ReadPage(99, buf).ok());
  EXPECT_EQ(pool_.Len(), 0u);
}

TEST_F(BufferPoolTest, BorrowedImageIsSharedAndOutlivesALaterWrite) {
  disk_[5] = Page(7);
  Result<BorrowedPage> first = pool_.Borrow(5);
  Result<BorrowedPage> second = pool_.Borrow(5);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->Image.get(), second->Image.get()) << "both borrowers share one image";
  EXPECT_EQ(diskReads_, 1);
  Write(5, 9);
  EXPECT_EQ(*first->Image, Page(7)) << "a write replaces the pool's image, not the lent one";
  Result<BorrowedPage> after = pool_.Borrow(5);
  ASSERT_QUOR_OK(after);
  EXPECT_EQ(*after->Image, Page(9));
  pool_.ClearAll();
  EXPECT_EQ(*first->Image, Page(7)) << "the holder keeps its image after the pool drops it";
}

TEST_F(BufferPoolTest, FailedBorrowCachesNothing) {
  EXPECT_FALSE(pool_.Borrow(99).ok());
  EXPECT_EQ(pool_.Len(), 0u);
  disk_[99] = Page(3);
  Result<BorrowedPage> later = pool_.Borrow(99);
  ASSERT_QUOR_OK(later) << "the failure was not remembered";
  EXPECT_EQ(*later->Image, Page(3));
  EXPECT_EQ(diskReads_, 2);
}

TEST_F(BufferPoolTest, HandedBuffersAreStoredWithoutACopy) {
  util::Bytes buf = Page(4);
  const uint8_t* bytes = buf.data();
  ASSERT_QUOR_OK(pool_.WritePage(6, std::move(buf)));
  Result<BorrowedPage> moved = pool_.Borrow(6);
  ASSERT_QUOR_OK(moved);
  EXPECT_EQ(moved->Image->data(), bytes);
  EXPECT_EQ(*moved->Image, Page(4));

  auto image = std::make_shared<const util::Bytes>(Page(5));
  ASSERT_QUOR_OK(pool_.WriteImage(7, image));
  Result<BorrowedPage> shared = pool_.Borrow(7);
  ASSERT_QUOR_OK(shared);
  EXPECT_EQ(shared->Image, image);
  EXPECT_EQ(pool_.DirtyCount(), 2) << "both count as newly dirtied pages";
  EXPECT_EQ(diskReads_, 0);
}

// The rows-checked mark belongs to one image of a page: whatever replaces the image
// drops it, and a mark for an image that is no longer current is ignored.
TEST_F(BufferPoolTest, RowsCheckedMarkFollowsTheImage) {
  struct Case {
    const char* name;
    std::function<void(BufferPool&, const PageImage&)> after_mark;
    bool checked;
  };
  const Case cases[] = {
      {"kept on later borrows", [](BufferPool&, const PageImage&) {}, true},
      {"kept through a commit",
       [](BufferPool& p, const PageImage&) { p.MarkClean(p.CollectDirty()); }, true},
      {"dropped by a write", [](BufferPool& p, const PageImage&) { (void)p.WritePage(5, Page(2)); },
       false},
      {"dropped by a write of the same bytes",
       [](BufferPool& p, const PageImage& img) { (void)p.WritePage(5, *img); }, false},
      {"dropped by a refresh with other bytes",
       [](BufferPool& p, const PageImage&) { p.Refresh(5, Page(3)); }, false},
      {"dropped with the entry", [](BufferPool& p, const PageImage&) { p.ClearAll(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pool_.ClearAll();
    disk_[5] = Page(1);
    Result<BorrowedPage> page = pool_.Borrow(5);
    ASSERT_QUOR_OK(page);
    EXPECT_FALSE(page->RowsChecked) << "a page read from the file is unchecked";
    pool_.MarkRowsChecked(5, page->Image);
    c.after_mark(pool_, page->Image);
    Result<BorrowedPage> again = pool_.Borrow(5);
    ASSERT_QUOR_OK(again);
    EXPECT_EQ(again->RowsChecked, c.checked);
  }
}

TEST_F(BufferPoolTest, RowsCheckedMarkOfAReplacedImageIsIgnored) {
  disk_[5] = Page(1);
  Result<BorrowedPage> old = pool_.Borrow(5);
  ASSERT_QUOR_OK(old);
  Write(5, 2);
  pool_.MarkRowsChecked(5, old->Image);
  EXPECT_FALSE(pool_.Borrow(5)->RowsChecked);

  ASSERT_QUOR_OK(pool_.WriteImage(6, std::make_shared<const util::Bytes>(Page(3)), true));
  EXPECT_TRUE(pool_.Borrow(6)->RowsChecked) << "the writer vouched for the rows";
}

TEST_F(BufferPoolTest, ReadsReuseTheBuffersOfImagesNobodyHolds) {
  disk_[5] = Page(1);
  disk_[6] = Page(2);
  const uint8_t* dropped = nullptr;
  {
    Result<BorrowedPage> first = pool_.Borrow(5);
    ASSERT_QUOR_OK(first);
    dropped = first->Image->data();
    pool_.ClearAll();
  }  // the pool and the borrower let go
  Result<BorrowedPage> reused = pool_.Borrow(6);
  ASSERT_QUOR_OK(reused);
  EXPECT_EQ(reused->Image->data(), dropped) << "the dropped image's buffer is read into";
  EXPECT_EQ(*reused->Image, Page(2)) << "and holds the new page whole";
  pool_.ClearAll();
  Result<BorrowedPage> other = pool_.Borrow(5);
  ASSERT_QUOR_OK(other);
  EXPECT_NE(other->Image->data(), reused->Image->data()) << "a held image is never reused";
  EXPECT_EQ(*other->Image, Page(1));
  EXPECT_EQ(*reused->Image, Page(2));
}

TEST_F(BufferPoolTest, CollectWithoutDirtyPages) {
  disk_[5] = Page(1);
  Read(5);
  EXPECT_TRUE(pool_.CollectDirty().empty());
  EXPECT_EQ(pool_.DirtyCount(), 0);
}

TEST_F(BufferPoolTest, CollectedImagesStayDirtyUntilMarkedClean) {
  Write(3, 1);
  Write(2, 1);
  std::vector<DirtyPage> dirty = pool_.CollectDirty();
  ASSERT_EQ(dirty.size(), 2u);
  EXPECT_EQ(dirty[0].PageID, 2u) << "in page order";
  EXPECT_EQ(pool_.DirtyLen(), 2u) << "a commit that fails loses nothing";
  pool_.MarkClean(dirty);
  EXPECT_EQ(pool_.DirtyLen(), 0u);
  EXPECT_EQ(pool_.Len(), 2u);
}

TEST_F(BufferPoolTest, RewriteDuringACommitKeepsThePageDirty) {
  Write(4, 1);
  std::vector<DirtyPage> dirty = pool_.CollectDirty();
  Write(4, 2);  // rewritten while the commit runs
  EXPECT_EQ(*dirty[0].Data, Page(1)) << "a collected image never changes";
  pool_.MarkClean(dirty);
  EXPECT_EQ(pool_.DirtyLen(), 1u);
  std::vector<DirtyPage> again = pool_.CollectDirty();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(*again[0].Data, Page(2));
}

// Changes in place. `held` is the image the writer holds; the change writes `fill`
// into the first and the last byte of the page.
class BufferPoolInPlaceTest : public BufferPoolTest {
 protected:
  bool Change(uint32_t id, const PageImage& held, uint8_t fill, bool rowsChecked = false) {
    auto change = [fill](PageSpan image) {
      image.front() = fill;
      image.back() = fill;
    };
    return pool_.ChangeInPlace(id, held, rowsChecked, change);
  }
  // The page's current image as a borrower gets it.
  PageImage Current(uint32_t id) {
    Result<BorrowedPage> page = pool_.Borrow(id);
    EXPECT_QUOR_OK(page);
    return page.ok() ? page->Image : nullptr;
  }
};

// The pool changes an image only while nobody but the pool and the writer holds
// it; any other holder, or an image that is no longer the entry's, sends the
// writer to a copy, and what the other holder sees never changes.
TEST_F(BufferPoolInPlaceTest, ChangesTheImageOnlyWhenThePoolAndTheWriterAloneHoldIt) {
  struct Case {
    const char* name;
    // Prepares page 5 (dirty with Page(1), or as the case says) and returns what
    // the writer holds; may fill `other` with a second holder of that image.
    std::function<PageImage(PageImage& other)> setup;
    bool in_place;
  };
  const Case cases[] = {
      {"alone with a dirty entry", [this](PageImage&) { return Current(5); }, true},
      {"alone with a clean entry",
       [this](PageImage&) {
         pool_.MarkClean(pool_.CollectDirty());
         return Current(5);
       },
       true},
      {"a borrower holds it",
       [this](PageImage& other) {
         other = Current(5);
         return Current(5);
       },
       false},
      {"a collected dirty set holds it",
       [this](PageImage& other) {
         other = pool_.CollectDirty().at(0).Data;  // as a commit holds it
         return Current(5);
       },
       false},
      {"the writer holds a replaced image",
       [this](PageImage&) {
         PageImage old = Current(5);
         Write(5, 2);
         return old;
       },
       false},
      {"the entry was dropped",
       [this](PageImage&) {
         PageImage old = Current(5);
         pool_.ClearAll();
         return old;
       },
       false},
      {"the image is not a whole page",
       [this](PageImage&) {
         EXPECT_QUOR_OK(pool_.WritePage(5, util::Bytes(100, 1)));
         return Current(5);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pool_.ClearAll();
    Write(5, 1);
    PageImage other;
    PageImage held = c.setup(other);
    ASSERT_NE(held, nullptr);
    const util::Bytes held_before = *held;
    const util::Bytes other_before = other ? *other : util::Bytes();
    std::optional<util::Bytes> current_before;
    if (pool_.Len() > 0) current_before = *Current(5);  // held no longer than this line

    EXPECT_EQ(Change(5, held, 0xEE), c.in_place);
    if (c.in_place) {
      util::Bytes expected = held_before;
      expected.front() = expected.back() = 0xEE;
      EXPECT_EQ(*held, expected) << "the writer sees its change";
      PageImage after = Current(5);
      EXPECT_EQ(after, held) << "the entry keeps the very image, changed";
      EXPECT_EQ(pool_.DirtyLen(), 1u);
    } else {
      EXPECT_EQ(*held, held_before) << "nothing ran";
      if (other) {
        EXPECT_EQ(*other, other_before) << "the other holder sees no change";
      }
      if (current_before) {
        EXPECT_EQ(*Current(5), *current_before) << "the entry is unchanged";
      }
    }
  }
}

TEST_F(BufferPoolInPlaceTest, AChangedCleanEntryBecomesDirtyAndCountsTowardTheThreshold) {
  disk_[5] = Page(1);
  PageImage held = Current(5);
  ASSERT_EQ(pool_.CleanBytes(), PageSize);
  util::Bytes seen_by_callback;
  int calls = 0;
  pool_.SetDirtyThreshold(1, [&] {
    ++calls;
    // Runs after the change, with the lock released: it may use the pool.
    seen_by_callback = *Current(5);
  });

  ASSERT_TRUE(Change(5, held, 0xEE));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen_by_callback.front(), 0xEE) << "the callback runs after the change";
  EXPECT_EQ(pool_.DirtyCount(), 1);
  EXPECT_EQ(pool_.DirtyLen(), 1u);
  EXPECT_EQ(pool_.CleanBytes(), 0u) << "the entry left the clean list";
  pool_.SetCacheBudget(0);
  EXPECT_EQ(pool_.Len(), 1u) << "a dirty entry is never evicted";

  seen_by_callback.clear();
  ASSERT_TRUE(Change(5, held, 0xEF));
  EXPECT_EQ(calls, 1) << "a change of a dirty entry does not count again";
  std::vector<DirtyPage> collected = pool_.CollectDirty();
  ASSERT_EQ(collected.size(), 1u);
  EXPECT_EQ(collected[0].Data->front(), 0xEF) << "the commit takes the changed image";
  EXPECT_EQ(disk_[5], Page(1)) << "and the file has not seen it";
}

TEST_F(BufferPoolInPlaceTest, MarkCleanOfAnEarlierCollectionLeavesAChangedEntryDirty) {
  Write(5, 1);
  std::vector<DirtyPage> collected = pool_.CollectDirty();
  // A commit that has logged private copies lets go of the pool's images before it
  // marks them clean.
  for (DirtyPage& p : collected) p.Data = std::make_shared<const util::Bytes>(*p.Data);
  PageImage held = Current(5);
  ASSERT_TRUE(Change(5, held, 0xEE));
  pool_.MarkClean(collected);
  EXPECT_EQ(pool_.DirtyLen(), 1u) << "the change made since the collection is not in the file";
  std::vector<DirtyPage> again = pool_.CollectDirty();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].Data->front(), 0xEE);
  pool_.MarkClean(again);
  EXPECT_EQ(pool_.DirtyLen(), 0u);
}

TEST_F(BufferPoolInPlaceTest, TheRowsCheckedMarkIsWhatTheWriterVouches) {
  struct Case {
    bool marked_before;
    bool vouched;
  };
  const Case cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "marked " << c.marked_before << ", vouched " << c.vouched);
    pool_.ClearAll();
    Write(5, 1);
    PageImage held = Current(5);
    if (c.marked_before) pool_.MarkRowsChecked(5, held);
    ASSERT_TRUE(Change(5, held, 0xEE, c.vouched));
    EXPECT_EQ(pool_.Borrow(5)->RowsChecked, c.vouched);
  }
}

// A change to several pages runs on all of them or on none: one page that may not
// change in place keeps the others as they were too, and the threshold callback,
// due once, runs once after them.
TEST_F(BufferPoolInPlaceTest, SeveralPagesChangeTogetherOrNotAtAll) {
  struct Case {
    const char* name;
    // Disturbs page 6 after both were borrowed; may fill `other` with a holder.
    std::function<void(PageImage& held6, PageImage& other)> disturb;
    bool in_place;
  };
  const Case cases[] = {
      {"both held by the pool and the writer alone", [](PageImage&, PageImage&) {}, true},
      {"a borrower holds the second", [this](PageImage&, PageImage& other) { other = Current(6); },
       false},
      {"the second was replaced", [this](PageImage&, PageImage&) { Write(6, 3); }, false},
      {"the second is no longer cached",
       [this](PageImage&, PageImage&) {
         static_cast<void>(Current(5));   // 5 was used last
         pool_.SetCacheBudget(PageSize);  // room for one clean page: 6 goes
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pool_.ClearAll();
    pool_.SetCacheBudget(DefaultCacheBudget);
    Write(5, 1);
    Write(6, 2);
    pool_.MarkClean(pool_.CollectDirty());
    int calls = 0;
    pool_.SetDirtyThreshold(2, [&calls] { ++calls; });
    PageImage held5 = Current(5);
    PageImage held6 = Current(6);
    PageImage other;
    c.disturb(held6, other);
    const util::Bytes before5 = *held5;
    const util::Bytes before6 = *held6;
    auto fill = [](uint8_t value) { return [value](PageSpan image) { image.front() = value; }; };
    auto change5 = fill(0xE5);
    auto change6 = fill(0xE6);
    const HeldPageChange changes[] = {{5, &held5, false, change5}, {6, &held6, false, change6}};
    EXPECT_EQ(pool_.ChangeInPlace(changes), c.in_place);
    if (c.in_place) {
      EXPECT_EQ(held5->front(), 0xE5);
      EXPECT_EQ(held6->front(), 0xE6);
      EXPECT_EQ(pool_.DirtyLen(), 2u);
      EXPECT_EQ(calls, 1) << "two pages became dirty: the threshold of two was reached once";
    } else {
      EXPECT_EQ(*held5, before5) << "the page that could change did not";
      EXPECT_EQ(*held6, before6);
      if (pool_.Cached(5)) {
        EXPECT_EQ(*Current(5), before5);
      }
      EXPECT_EQ(calls, 0);
    }
    pool_.SetDirtyThreshold(0, nullptr);
  }
}

// IsCurrent answers whether a held image is still what the pool holds for the page,
// and changes nothing.
TEST_F(BufferPoolInPlaceTest, IsCurrentTellsAHeldImageFromAReplacedOne) {
  Write(5, 1);
  PageImage held = Current(5);
  EXPECT_TRUE(pool_.IsCurrent(5, held));
  EXPECT_FALSE(pool_.IsCurrent(6, held)) << "another page";
  EXPECT_FALSE(pool_.IsCurrent(5, nullptr));
  EXPECT_EQ(pool_.DirtyLen(), 1u);
  Write(5, 1);  // the same bytes, a new image
  EXPECT_FALSE(pool_.IsCurrent(5, held));
  held = Current(5);
  pool_.ClearAll();
  EXPECT_FALSE(pool_.IsCurrent(5, held)) << "dropped";
}

TEST_F(BufferPoolTest, LongReadStaysWithinTheBudget) {
  pool_.SetCacheBudget(10 * PageSize);
  for (uint32_t id = 2; id < 1002; ++id) disk_[id] = Page(static_cast<uint8_t>(id));
  for (uint32_t id = 2; id < 1002; ++id) EXPECT_EQ(Read(id), Page(static_cast<uint8_t>(id)));
  EXPECT_EQ(pool_.Len(), 10u);
  EXPECT_EQ(pool_.CleanBytes(), 10u * PageSize);
  int reads = diskReads_;
  Read(1001);
  EXPECT_EQ(diskReads_, reads) << "the most recent pages are kept";
  Read(2);
  EXPECT_EQ(diskReads_, reads + 1) << "the oldest were evicted";
}

// The budget holds clean and dirty images together: dirty pages push clean ones
// out, and once committed they are kept within the same budget.
TEST_F(BufferPoolTest, DirtyPagesTakeTheirShareOfTheBudget) {
  pool_.SetCacheBudget(10 * PageSize);
  for (uint32_t id = 2; id < 12; ++id) disk_[id] = Page(1);
  for (uint32_t id = 2; id < 12; ++id) Read(id);
  ASSERT_EQ(pool_.CleanBytes(), 10u * PageSize);
  for (uint32_t id = 100; id < 104; ++id) Write(id, 2);
  EXPECT_EQ(pool_.DirtyLen(), 4u);
  EXPECT_EQ(pool_.CleanBytes(), 6u * PageSize) << "four clean pages made room";
  int reads = diskReads_;
  Read(11);
  EXPECT_EQ(diskReads_, reads) << "the most recently read stay";
  Read(2);
  EXPECT_EQ(diskReads_, reads + 1) << "the least recently read went";
  Write(11, 3);  // a clean page turned dirty adds nothing
  EXPECT_EQ(pool_.Len(), 10u);
  pool_.MarkClean(pool_.CollectDirty());
  EXPECT_EQ(pool_.DirtyLen(), 0u);
  EXPECT_EQ(pool_.CleanBytes(), 10u * PageSize);
  EXPECT_EQ(Read(11), Page(3)) << "the committed image is served, not the file's";
}

TEST_F(BufferPoolTest, EvictsTheLeastRecentlyUsed) {
  pool_.SetCacheBudget(3 * PageSize);
  for (uint32_t id = 2; id <= 5; ++id) disk_[id] = Page(1);
  Read(2);
  Read(3);
  Read(4);
  Read(2);  // now 3 is the least recently used
  Read(5);
  int reads = diskReads_;
  Read(2);
  Read(4);
  EXPECT_EQ(diskReads_, reads);
  Read(3);
  EXPECT_EQ(diskReads_, reads + 1);
}

// Pages borrowed once are cached as the first to evict, and a hit through
// BorrowOnce leaves the page where it was in the eviction order: a read of more
// pages than the budget holds drops its own pages, not those other reads use.
TEST_F(BufferPoolTest, PagesBorrowedOnceAreEvictedFirst) {
  for (uint32_t id = 1; id <= 10; ++id) disk_[id] = Page(static_cast<uint8_t>(id));
  pool_.SetCacheBudget(4 * PageSize);
  for (uint32_t id : {1u, 2u, 3u}) ASSERT_QUOR_OK(pool_.Borrow(id));
  for (uint32_t id = 4; id <= 8; ++id) {
    Result<BorrowedPage> once = pool_.BorrowOnce(id);
    ASSERT_QUOR_OK(once);
    EXPECT_EQ(*once->Image, Page(static_cast<uint8_t>(id)));
  }
  for (uint32_t id : {1u, 2u, 3u, 4u}) EXPECT_TRUE(pool_.Cached(id)) << id;
  for (uint32_t id : {5u, 6u, 7u, 8u}) EXPECT_FALSE(pool_.Cached(id)) << id << " took no room";
  EXPECT_EQ(pool_.Len(), 4u);

  const int reads = diskReads_;
  ASSERT_QUOR_OK(pool_.BorrowOnce(1));
  EXPECT_EQ(diskReads_, reads) << "a cached page is lent without a read";
  ASSERT_QUOR_OK(pool_.Borrow(9));  // evicts page 4, the page read once
  EXPECT_FALSE(pool_.Cached(4));
  ASSERT_QUOR_OK(pool_.Borrow(10));  // evicts page 1: BorrowOnce left it least recent
  EXPECT_FALSE(pool_.Cached(1));
  for (uint32_t id : {2u, 3u, 9u, 10u}) EXPECT_TRUE(pool_.Cached(id)) << id;
}

TEST_F(BufferPoolTest, DirtyPagesAreNeverEvicted) {
  pool_.SetCacheBudget(0);
  for (uint32_t id = 2; id < 52; ++id) Write(id, 3);
  disk_[100] = Page(4);
  Read(100);
  EXPECT_EQ(pool_.Len(), 50u);
  EXPECT_EQ(pool_.DirtyLen(), 50u);
  pool_.MarkClean(pool_.CollectDirty());
  EXPECT_EQ(pool_.Len(), 0u) << "once clean they may go";
}

TEST_F(BufferPoolTest, RefreshUpdatesCleanEntriesOnly) {
  disk_[5] = Page(1);
  Read(5);
  Write(6, 1);
  pool_.Refresh(5, Page(2));
  pool_.Refresh(6, Page(2));
  pool_.Refresh(7, Page(2));
  EXPECT_EQ(Read(5), Page(2));
  EXPECT_EQ(Read(6), Page(1)) << "the dirty image is newer than the file";
  EXPECT_EQ(pool_.Len(), 2u) << "no entry is made for a page not cached";
}

TEST_F(BufferPoolTest, FlushWritesDirtyPagesAndKeepsTheFailedOnes) {
  Write(2, 5);
  ASSERT_QUOR_OK(pool_.Flush());
  EXPECT_EQ(disk_[2], Page(5));
  EXPECT_EQ(pool_.DirtyLen(), 0u);
  Write(3, 6);
  failWrites_ = true;
  EXPECT_FALSE(pool_.Flush().ok());
  EXPECT_EQ(pool_.DirtyLen(), 1u);
}

TEST_F(BufferPoolTest, ClearAllDropsEverythingButTheCount) {
  Write(2, 1);
  disk_[3] = Page(1);
  Read(3);
  pool_.ClearAll();
  EXPECT_EQ(pool_.Len(), 0u);
  EXPECT_EQ(pool_.DirtyCount(), 1);
}

// Writers on several threads; the threshold callback commits (collects, "writes"
// and marks clean) on whichever thread reached it, one commit at a time as a
// database runs them, while the other threads go on writing and reading. Every
// page must end with its last image, durable or still dirty.
TEST_F(BufferPoolTest, ThresholdCommitsFromManyThreads) {
  std::atomic<int> commits{0};
  std::mutex commitMu;  // the database's one-commit-at-a-time
  pool_.SetCacheBudget(64 * PageSize);
  pool_.SetDirtyThreshold(20, [&] {
    std::lock_guard<std::mutex> one(commitMu);
    std::vector<DirtyPage> dirty = pool_.CollectDirty();
    for (const DirtyPage& p : dirty) {
      std::lock_guard<std::mutex> lock(diskMu_);
      disk_[p.PageID] = *p.Data;
    }
    pool_.MarkClean(dirty);
    ++commits;
  });
  const int threads = 4, pagesPerThread = 100, rounds = 3;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      util::Bytes buf(PageSize);
      for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < pagesPerThread; ++i) {
          uint32_t id = 2 + static_cast<uint32_t>(t * pagesPerThread + i);
          EXPECT_QUOR_OK(pool_.WritePage(id, Page(static_cast<uint8_t>(r + 1))));
          EXPECT_QUOR_OK(pool_.ReadPage(id, buf));
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  EXPECT_GT(commits.load(), 0);
  for (uint32_t id = 2; id < 2 + threads * pagesPerThread; ++id) {
    EXPECT_EQ(Read(id), Page(rounds)) << "page " << id;
  }
}

}  // namespace
}  // namespace quor::core::pool
