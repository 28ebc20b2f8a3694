#include "quor/core/index/btree/walk.h"

#include <gtest/gtest.h>

#include <string>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/util/format.h"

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
  // The leaves a walk visits, and its outcome.
  struct Walked {
    std::vector<uint32_t> seen;
    Status status;
  };
  Walked Walk(uint32_t from, btDirection dir) {
    Walked w;
    Result<btNode> first = btLoad(handle_, from, PKNodeFormat);
    EXPECT_QUOR_OK(first);
    w.status =
        btWalkLeaves(handle_, std::move(first).value(), PKNodeFormat, dir, [&](const btNode& n) {
          w.seen.push_back(n.PageID());
          return true;
        });
    return w;
  }

  testing::MemPages pages_;
  PageStore& handle_ = pages_;
};

TEST_F(BTreeWalkTest, DescentIsBoundedByTheDepthLimit) {
  std::vector<btPathEntry> path;
  Result<btNode> deep_ok =
      btDescend(handle_, Line(BTreeMaxDepth - 1), PKNodeFormat, btFirstChild, &path);
  ASSERT_QUOR_OK(deep_ok);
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

// A chain that ends at link 0 is walked whole; every other way a chain can end
// (a loop, a node that is not a leaf, a page that cannot be read, a leaf that does
// not link back) is an error that names the leaf holding the bad link, after the
// leaves before it were visited.
TEST_F(BTreeWalkTest, BrokenLeafChainsEndTheWalkWithAnError) {
  const uint32_t a = SavedNode(true, 1);
  const uint32_t b = SavedNode(true, 2);
  const uint32_t c = SavedNode(true, 3);
  const uint32_t inner = SavedNode(false, a);
  const uint32_t unreadable = 999;  // never saved: its read fails
  using Dir = btDirection;
  struct Case {
    const char* name;
    uint32_t aPre, aNext, bNext, cNext;
    uint32_t from;
    Dir dir;
    std::vector<uint32_t> seen;
    const char* error;  // a part of the error's message; nullptr for success
  } cases[] = {
      {"whole chain forward", 0, b, c, 0, a, Dir::Forward, {a, b, c}, nullptr},
      {"whole chain backward", 0, b, c, 0, c, Dir::Backward, {c, b, a}, nullptr},
      {"forward loop", 0, b, c, a, a, Dir::Forward, {a, b, c}, "already walked"},
      {"backward loop", c, b, c, 0, c, Dir::Backward, {c, b, a}, "already walked"},
      {"leaf naming itself", 0, b, b, 0, a, Dir::Forward, {a, b}, "already walked"},
      {"chain reaching an internal node", 0, b, inner, 0, a, Dir::Forward, {a, b}, "is not a leaf"},
      {"unreadable later leaf", 0, b, unreadable, 0, a, Dir::Forward, {a, b}, "cannot be read"},
      {"link skipping a leaf", 0, c, c, 0, a, Dir::Forward, {a}, "whose PrePage is"},
      {"link not returned going backward", 0, b, a, 0, c, Dir::Backward, {c}, "whose NextPage is"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Link(a, k.aPre, k.aNext);
    Link(b, a, k.bNext);
    Link(c, b, k.cNext);
    Walked w = Walk(k.from, k.dir);
    EXPECT_EQ(w.seen, k.seen);
    if (k.error == nullptr) {
      EXPECT_QUOR_OK(w.status);
      continue;
    }
    ASSERT_FALSE(w.status.ok());
    const std::string message = w.status.error().Message();
    EXPECT_NE(message.find(k.error), std::string::npos) << message;
    const uint32_t holder = k.seen.back();
    EXPECT_NE(message.find(util::Format("btree leaf %u:", holder)), std::string::npos) << message;
  }
}

// Told where the tree ends, a walk that meets link 0 anywhere else fails instead of
// leaving the leaves behind it out.
TEST_F(BTreeWalkTest, AChainEndingBeforeTheTreesEdgeIsAnError) {
  const uint32_t a = SavedNode(true, 1);
  const uint32_t b = SavedNode(true, 2);
  const uint32_t c = SavedNode(true, 3);
  const Error edge_failed = Error::New("edge not found");
  struct Case {
    const char* name;
    uint32_t bNext;
    Result<uint32_t> edge;
    std::vector<uint32_t> seen;
    const char* error;  // nullptr for success
  } cases[] = {
      {"chain reaching the edge", c, c, {a, b, c}, nullptr},
      {"chain cut before the edge", 0, c, {a, b}, "NextPage 0 ends the chain before leaf"},
      {"edge that cannot be found", 0, edge_failed, {a, b}, "edge not found"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Link(a, 0, b);
    Link(b, a, k.bNext);
    Link(c, b, 0);
    std::vector<uint32_t> seen;
    Status walked = btWalkLeaves(
        handle_, btLoad(handle_, a, PKNodeFormat).value(), PKNodeFormat, btDirection::Forward,
        [&](const btNode& n) {
          seen.push_back(n.PageID());
          return true;
        },
        [&k]() { return k.edge; });
    EXPECT_EQ(seen, k.seen);
    if (k.error == nullptr) {
      EXPECT_QUOR_OK(walked);
      continue;
    }
    ASSERT_FALSE(walked.ok());
    EXPECT_NE(walked.error().Message().find(k.error), std::string::npos)
        << walked.error().Message();
  }
}

TEST_F(BTreeWalkTest, VisitorStopsTheWalk) {
  uint32_t a = SavedNode(true, 1);
  uint32_t b = SavedNode(true, 2);
  Link(a, 0, b);
  Link(b, a, 0);
  int calls = 0;
  Result<btNode> first = btLoad(handle_, a, PKNodeFormat);
  ASSERT_QUOR_OK(first);
  Status walked = btWalkLeaves(handle_, std::move(first).value(), PKNodeFormat,
                               btDirection::Forward, [&](const btNode&) { return ++calls < 1; });
  EXPECT_QUOR_OK(walked);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quor::core::index
