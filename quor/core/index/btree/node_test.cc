/*
 * Tests the node layer over two page stores. MemPages lets a test read and damage the bytes of a
 * saved page, which serves the checks of layout and loading. PooledPages shows which buffer the
 * pool holds, so comparing addresses tells whether an image was borrowed, copied, handed over or
 * changed in place. The usual path is to build a node with btNew and btInsEntry, save it, and then
 * load it again or inspect its page. Primary entries take 12 bytes, so their pages end at 32 + 12
 * * Count.
 */
#include "quor/core/index/btree/node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/pool/testing/pooled_pages.h"

namespace quor::core::index {
namespace {

using util::Bytes;

TEST(BTreeNode, SplitThresholdClampsTheFillFactor) {
  struct Case {
    int factor;
    uint32_t threshold;
  } cases[] = {{30, 8192}, {50, 8192}, {75, 12288}, {100, 16384}, {150, 16384}, {-5, 8192}};
  for (const Case& c : cases) {
    EXPECT_EQ(btSplitThreshold(c.factor), c.threshold) << c.factor;
    // Takes the factor unclamped, so the overload without arguments has to clamp it too. The scope
    // ends with each round, before the next factor is set.
    BTreeFillFactorScope scope(c.factor);
    EXPECT_EQ(btSplitThreshold(), c.threshold) << c.factor;
  }
}

TEST(BTreeNode, FillFactorScopesNestAndRestoreTheDefault) {
  EXPECT_EQ(btSplitThreshold(), btSplitThreshold(BTreeFillFactor));
  {
    BTreeFillFactorScope outer(75);
    EXPECT_EQ(btSplitThreshold(), 12288u);
    {
      BTreeFillFactorScope inner(50);
      EXPECT_EQ(btSplitThreshold(), 8192u);
    }
    // The inner scope gives back the 75 it found, not the default.
    EXPECT_EQ(btSplitThreshold(), 12288u);
  }
  // A literal instead of a second call, which pins the default to a threshold of one full page.
  EXPECT_EQ(btSplitThreshold(), 16384u);
}

// GoogleTest builds a new fixture for each test, so page numbers and damaged pages do not carry
// over. handle_ is pages_ seen as a PageStore; pages_ itself gives access to saved bytes and to
// failing reads.
class BTreeNodeTest : public ::testing::Test {
 protected:
  // A saved primary node with entries for `keys` (page number = key + 100).
  uint32_t SavedNode(bool isLeaf, std::initializer_list<uint64_t> keys) {
    btNode n = btNew(handle_, isLeaf, PKNodeFormat).value();
    // Inserting at Count() appends, so the entries are in key order only if `keys` is ascending.
    for (uint64_t k : keys) btInsEntry(n, btMakeEntry(util::EncodeBE64(k), k + 100, 12), n.Count());
    btSave(handle_, n);
    return n.PageID();
  }

  testing::MemPages pages_;
  PageStore& handle_ = pages_;
};

TEST_F(BTreeNodeTest, NewLeafImageAndEntryInsertion) {
  btNode n = btNew(handle_, true, PKNodeFormat).value();
  btInsEntry(n, btMakeEntry(util::EncodeBE64(9), 0x01020304, PKEntryLen), 0);
  btInsEntry(n, btMakeEntry(util::EncodeBE64(4), 7, PKEntryLen), 0);  // moves 9 up
  btSave(handle_, n);

  const PageBuf& img = pages_.Page(n.PageID());
  IndexHead head = IndexHead::Read(img);
  EXPECT_EQ(head.Hdr.Type, IndexDataIndex);
  EXPECT_EQ(head.Hdr.PageID, n.PageID());
  EXPECT_EQ(head.Hdr.UseSize, 32u + 24u);
  EXPECT_EQ(head.IndexType, IndexTypePrimary);
  EXPECT_EQ(head.EntryLen, 12);
  EXPECT_EQ(head.Count, 2u);
  EXPECT_EQ(head.IsLeaf, 1);
  const Bytes entries(img.begin() + 32, img.begin() + 56);
  // Key and page number are both big-endian, unlike the header. Key 4 comes first although it was
  // inserted second, because it went to place 0.
  const Bytes expected = {0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 7,  //
                          0, 0, 0, 0, 0, 0, 0, 9, 1, 2, 3, 4};
  EXPECT_EQ(entries, expected);
  // Read after the save: the node now views the image it handed over.
  EXPECT_EQ(btPID(n, 1), 0x01020304u);
  EXPECT_EQ(Bytes(btKey(n, 0).begin(), btKey(n, 0).end()), util::EncodeBE64(4));
}

TEST_F(BTreeNodeTest, MakeEntryPadsOrCutsTheKey) {
  // The page number keeps the last four bytes whatever the key's length: a 2-byte key is followed
  // by six zeros, and a 9-byte key loses its ninth byte.
  EXPECT_EQ(btMakeEntry(Bytes{1, 2}, 5, 12), (Bytes{1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}));
  EXPECT_EQ(btMakeEntry(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}, 5, 12),
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 5}));
}

TEST_F(BTreeNodeTest, LoadChecksEveryStoredFieldItUses) {
  struct Case {
    const char* name;
    bool isLeaf;
    // Edits the saved page directly, bypassing the node functions. Being a plain function pointer,
    // it takes only lambdas without captures.
    void (*corrupt)(PageBuf&);
    const char* error;  // empty: the node loads
  } cases[] = {
      {"intact leaf", true, [](PageBuf&) {}, ""},
      {"intact internal", false, [](PageBuf&) {}, ""},
      {"type", true, [](PageBuf& p) { p[PageHdr::TypeOffset] = DataIndex; }, "Type"},
      {"page id", true, [](PageBuf& p) { util::StoreLE32(p.data() + PageHdr::PageIDOffset, 99); },
       "PageID"},
      {"index type", true, [](PageBuf& p) { p[IndexHead::IndexTypeOffset] = IndexTypeBTree; },
       "IndexType"},
      {"entry length 13", true,
       [](PageBuf& p) { util::StoreLE16(p.data() + IndexHead::EntryLenOffset, 13); }, "EntryLen"},
      {"entry length 0", true,
       [](PageBuf& p) { util::StoreLE16(p.data() + IndexHead::EntryLenOffset, 0); }, "EntryLen"},
      {"count past the page", true,
       [](PageBuf& p) {
         // 32 + 12 * 0xFFFFFFFF wraps to 32 - 12 = 20. With UseSize set to match, a check in 32
         // bits would accept this page.
         util::StoreLE32(p.data() + IndexHead::CountOffset, 0xFFFFFFFF);
         SetUseSize(p, 20);  // what 32 + 12 * Count gives in 32-bit arithmetic
       },
       "Count"},
      {"use size", true, [](PageBuf& p) { SetUseSize(p, 32 + 12 * 5); }, "UseSize"},
      {"internal without entries", false,
       [](PageBuf& p) {
         // UseSize is made to agree with Count 0, so the load gets past the size checks and
         // reaches the rule for empty internal nodes.
         util::StoreLE32(p.data() + IndexHead::CountOffset, 0);
         SetUseSize(p, 32);
       },
       "without entries"},
      {"internal without room", false,
       [](PageBuf& p) {
         // 1362 entries end at 32 + 16344 = 16376 and fit the page, but one more would need 16388.
         // The same Count is accepted in a leaf below.
         util::StoreLE32(p.data() + IndexHead::CountOffset, 1362);
         SetUseSize(p, 32 + 12 * 1362);
       },
       "room"},
      {"leaf flag 2", true, [](PageBuf& p) { p[IndexHead::IsLeafOffset] = 2; }, "IsLeaf 2"},
      {"internal flag 0xFF", false, [](PageBuf& p) { p[IndexHead::IsLeafOffset] = 0xFF; },
       "IsLeaf 255"},
      {"internal with a next page", false, [](PageBuf& p) { SetNextPage(p, 7); }, "NextPage 7"},
      {"internal with a previous page", false, [](PageBuf& p) { SetPrePage(p, 7); }, "PrePage 7"},
      {"linked leaf is fine", true,
       [](PageBuf& p) {
         // A load does not follow the links, so pages 7 and 8 need not exist.
         SetPrePage(p, 7);
         SetNextPage(p, 8);
       },
       ""},
      {"full leaf is fine", true,
       [](PageBuf& p) {
         // Only the header is checked on load, so the entries behind the first three need no real
         // contents.
         util::StoreLE32(p.data() + IndexHead::CountOffset, 1362);
         SetUseSize(p, 32 + 12 * 1362);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case damages a page of its own, so one case cannot spoil the next.
    uint32_t id = SavedNode(c.isLeaf, {1, 2, 3});
    c.corrupt(pages_.Page(id));
    Result<btNode> n = btLoad(handle_, id, PKNodeFormat);
    if (*c.error == '\0') {
      EXPECT_QUOR_OK(n);
      continue;
    }
    ASSERT_FALSE(n.ok());
    // Is finds ErrCorrupt through the cause that Wrapf links; the two lines below check that the
    // text names the field and the page.
    EXPECT_TRUE(Is(n.error(), ErrCorrupt)) << n.error().Message();
    EXPECT_NE(n.error().Message().find(c.error), std::string::npos) << n.error().Message();
    EXPECT_NE(n.error().Message().find(std::to_string(id)), std::string::npos);
  }
}

TEST_F(BTreeNodeTest, LoadOfPageZeroOrAnUnreadablePageFails) {
  Result<btNode> zero = btLoad(handle_, 0, PKNodeFormat);
  ASSERT_FALSE(zero.ok());
  EXPECT_TRUE(Is(zero.error(), ErrCorrupt)) << "a link to page 0 where a node must be";
  uint32_t id = SavedNode(true, {1});
  pages_.FailReads(id);
  // btLoad passes on the store's own error here, so the test asks only for a failure and not for
  // ErrCorrupt.
  EXPECT_FALSE(btLoad(handle_, id, PKNodeFormat).ok());
  EXPECT_FALSE(btLoad(handle_, 12345, PKNodeFormat).ok()) << "never saved";
}

TEST_F(BTreeNodeTest, AnyEntryLengthFormatTakesTheNodesOwn) {
  btFormat secondary{IndexTypeBTree, 16};
  btNode n = btNew(handle_, true, secondary).value();
  btInsEntry(n, Bytes(16, 1), 0);
  btSave(handle_, n);
  // Entry length 0 in the format means the node's own length, here 16, is taken.
  Result<btNode> any = btLoad(handle_, n.PageID(), btFormat{IndexTypeBTree, 0});
  ASSERT_QUOR_OK(any);
  EXPECT_EQ(any->EntryLen(), 16);
  // Refused for its IndexType, which is checked before the length (16 against 12).
  EXPECT_FALSE(btLoad(handle_, n.PageID(), PKNodeFormat).ok());
}

// Nodes read through a buffer pool: a load borrows the pool's image, a change copies
// it, and a save hands the changed buffer over without another copy.
TEST(BTreeNodePooled, ChangesGoToACopyThatTheSaveHandsOver) {
  testing::PooledPages pages;
  PageStore& handle = pages;
  btNode made = btNew(handle, true, PKNodeFormat).value();
  btInsEntry(made, btMakeEntry(util::EncodeBE64(1), 101, PKEntryLen), 0);
  btSave(handle, made);
  const uint32_t id = made.PageID();

  btNode reader = btLoad(handle, id, PKNodeFormat).value();
  EXPECT_EQ(reader.Image().data(), pages.Current(id)->data()) << "a load borrows";
  // Reader and writer share one image until the writer's first change.
  btNode writer = btLoad(handle, id, PKNodeFormat).value();
  btInsEntry(writer, btMakeEntry(util::EncodeBE64(2), 102, PKEntryLen), 1);
  // The insert has already made the writer's copy, so this goes into the same buffer.
  writer.SetNextPage(9);
  EXPECT_EQ(reader.Count(), 1u) << "the change went to the writer's copy";
  EXPECT_EQ(btLoad(handle, id, PKNodeFormat).value().Count(), 1u) << "nothing saved yet";

  btSave(handle, writer);
  EXPECT_EQ(writer.Image().data(), pages.Current(id)->data()) << "the buffer was handed over";
  // The pool has moved on to the writer's buffer, while the reader still keeps the old image
  // alive.
  EXPECT_EQ(reader.Count(), 1u);
  EXPECT_EQ(reader.NextPage(), 0u);
  btNode after = btLoad(handle, id, PKNodeFormat).value();
  EXPECT_EQ(after.Count(), 2u);
  EXPECT_EQ(after.NextPage(), 9u);
  EXPECT_EQ(btPID(after, 1), 102u);
}

// btInsEntryAndSave takes the entry in place in the pool when nobody but the pool
// holds the node's image, and in a copy otherwise; either way the page ends the
// same, and a reader holding the old image keeps seeing it.
TEST(BTreeNodePooled, InsertAndSaveChangesInPlaceOnlyWhenNobodyElseHoldsTheImage) {
  struct Case {
    const char* name;
    bool reader_holds;
    bool handle_in_place;
    bool in_place;
  };
  const Case cases[] = {
      {"nobody else holds the image", false, true, true},
      {"a reader holds the image", true, true, false},
      {"the handle changes nothing in place", false, false, false},
  };
  // The entry goes to the front, between the two entries, and behind them.
  for (const uint32_t pos : {0u, 1u, 2u}) {
    // Holds the page the first case produced for this position; the other two cases must match it
    // byte for byte.
    std::optional<Bytes> first_result;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", position " + std::to_string(pos));
      // A new pool per case restarts the page numbers and the count of changes in place. The
      // PageID is part of the image, so the final comparison needs equal numbers.
      testing::PooledPages pages;
      PageStore& handle = pages;
      uint32_t id = 0;
      {
        btNode made = btNew(handle, true, PKNodeFormat).value();
        btInsEntry(made, btMakeEntry(util::EncodeBE64(10), 110, PKEntryLen), 0);
        btInsEntry(made, btMakeEntry(util::EncodeBE64(20), 120, PKEntryLen), 1);
        btSave(handle, made);
        id = made.PageID();
      }  // lets go of the saved image
      pages.SetInPlace(c.handle_in_place);

      std::optional<btNode> reader;
      if (c.reader_holds) reader = btLoad(handle, id, PKNodeFormat).value();
      // Copies the bytes, not the shared pointer: holding the image here would make the test
      // another holder and rule out the change in place.
      const Bytes before = *pages.Current(id);
      const uint8_t* image_before = pages.Current(id)->data();

      btNode writer = btLoad(handle, id, PKNodeFormat).value();
      // Gives 5, 15 or 25, which belongs before 10, between 10 and 20, or after 20, so the node
      // stays sorted at each position.
      const uint64_t key = 5 + 10 * pos;
      btInsEntryAndSave(handle, writer, btMakeEntry(util::EncodeBE64(key), 100 + key, PKEntryLen),
                        pos);

      EXPECT_EQ(pages.inPlaceChanges(), c.in_place ? 1 : 0);
      EXPECT_EQ(pages.Current(id)->data() == image_before, c.in_place)
          << "only a change in place keeps the pool's buffer";
      EXPECT_EQ(writer.Image().data(), pages.Current(id)->data()) << "the writer views the page";
      if (reader) {
        EXPECT_TRUE(std::equal(before.begin(), before.end(), reader->Image().begin()))
            << "a reader holding the old image sees no change";
      }

      btNode after = btLoad(handle, id, PKNodeFormat).value();
      ASSERT_EQ(after.Count(), 3u);
      EXPECT_EQ(after.UseSize(), BTreeEntriesOffset + 3 * PKEntryLen);
      EXPECT_EQ(util::LoadBE64(btKey(after, pos).data()), key);
      EXPECT_EQ(btPID(after, pos), 100 + key);
      // The neighbours must still be in strictly ascending order, which would fail if the shift
      // had lost or doubled an entry.
      for (uint32_t i = 1; i < 3; ++i) {
        EXPECT_LT(util::LoadBE64(btKey(after, i - 1).data()),
                  util::LoadBE64(btKey(after, i).data()));
      }
      // The change in place has to leave the page marked for writing just as a save does.
      EXPECT_EQ(pages.Pool().DirtyLen(), 1u);
      const Bytes result = *pages.Current(id);
      if (first_result) {
        EXPECT_EQ(result, *first_result) << "the same page either way";
      } else {
        first_result = result;
      }
    }
  }
}

}  // namespace
}  // namespace quor::core::index
