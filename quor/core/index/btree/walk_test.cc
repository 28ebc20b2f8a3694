#include "quor/core/index/btree/walk.h"

#include <gtest/gtest.h>

#include <string>

#include "quor/core/page/testing/mem_pages.h"

namespace quor::core::index {
namespace {

class BTreeWalkTest : public ::testing::Test {
 protected:
  // A saved primary node with one entry (key 0) naming `child`.
  uint32_t SavedNode(bool isLeaf, uint32_t child) {
    btNode n = btNew(handle_, isLeaf, PKNodeFormat).value();
    btInsEntry(n, btMakeEntry(util::EncodeBE64(0), child, PKEntryLen), 0);
    btSave(handle_, n);
    return n.PageID();
  }
  // A straight line of `levels` internal nodes above one leaf; returns the top.
  uint32_t Line(size_t levels) {
    uint32_t pid = SavedNode(true, 1000);
    for (size_t i = 0; i < levels; ++i) pid = SavedNode(false, pid);
    return pid;
  }
  void Link(uint32_t pid, uint32_t pre, uint32_t next) {
    SetPrePage(pages_.Page(pid), pre);
    SetNextPage(pages_.Page(pid), next);
  }
  std::vector<uint32_t> Walk(uint32_t from, btDirection dir) {
    std::vector<uint32_t> seen;
    Result<btNode> first = btLoad(handle_, from, PKNodeFormat);
    EXPECT_TRUE(first.ok());
    btWalkLeaves(handle_, std::move(first).value(), PKNodeFormat, dir, [&](const btNode& n) {
      seen.push_back(n.PageID());
      return true;
    });
    return seen;
  }

  testing::MemPages pages_;
  HandleDb handle_ = pages_.Handle();
};

TEST_F(BTreeWalkTest, DescentIsBoundedByTheDepthLimit) {
  std::vector<btPathEntry> path;
  Result<btNode> deep_ok =
      btDescend(handle_, Line(BTreeMaxDepth - 1), PKNodeFormat, btFirstChild, &path);
  ASSERT_TRUE(deep_ok.ok()) << deep_ok.error().Message();
  EXPECT_TRUE(deep_ok->IsLeaf());
  EXPECT_EQ(path.size(), BTreeMaxDepth - 1);

  Result<btNode> too_deep =
      btDescend(handle_, Line(BTreeMaxDepth), PKNodeFormat, btFirstChild, nullptr);
  ASSERT_FALSE(too_deep.ok());
  EXPECT_NE(too_deep.error().Message().find("deeper"), std::string::npos);
}

TEST_F(BTreeWalkTest, DescentStopsAtAChildThatLeadsBackUp) {
  uint32_t top = Line(3);
  uint32_t self = SavedNode(false, 0);
  util::StoreBE32(pages_.Page(self).data() + BTreeEntriesOffset + StoredRowKeySize, self);
  // The node right under the top points back at the top.
  uint32_t second = util::LoadBE32(pages_.Page(top).data() + BTreeEntriesOffset + StoredRowKeySize);
  util::StoreBE32(pages_.Page(second).data() + BTreeEntriesOffset + StoredRowKeySize, top);
  for (uint32_t root : {self, top}) {
    Result<btNode> leaf = btDescend(handle_, root, PKNodeFormat, btFirstChild, nullptr);
    ASSERT_FALSE(leaf.ok());
    EXPECT_NE(leaf.error().Message().find("leads back up"), std::string::npos);
  }
}

TEST_F(BTreeWalkTest, LeafChainLoopsEndTheWalk) {
  uint32_t a = SavedNode(true, 1);
  uint32_t b = SavedNode(true, 2);
  uint32_t c = SavedNode(true, 3);
  uint32_t inner = SavedNode(false, a);
  Link(a, c, b);  // a's PrePage loops to c
  Link(b, a, c);
  Link(c, b, a);  // c's NextPage loops to a
  EXPECT_EQ(Walk(a, btDirection::Forward), (std::vector<uint32_t>{a, b, c}));
  EXPECT_EQ(Walk(c, btDirection::Backward), (std::vector<uint32_t>{c, b, a}));
  Link(b, a, inner);  // a chain that reaches an internal node ends there
  EXPECT_EQ(Walk(a, btDirection::Forward), (std::vector<uint32_t>{a, b}));
  Link(b, a, b);  // a leaf naming itself
  EXPECT_EQ(Walk(a, btDirection::Forward), (std::vector<uint32_t>{a, b}));
}

TEST_F(BTreeWalkTest, VisitorStopsTheWalk) {
  uint32_t a = SavedNode(true, 1);
  uint32_t b = SavedNode(true, 2);
  Link(a, 0, b);
  Link(b, a, 0);
  int calls = 0;
  Result<btNode> first = btLoad(handle_, a, PKNodeFormat);
  ASSERT_TRUE(first.ok());
  btWalkLeaves(handle_, std::move(first).value(), PKNodeFormat, btDirection::Forward,
               [&](const btNode&) { return ++calls < 1; });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quor::core::index
