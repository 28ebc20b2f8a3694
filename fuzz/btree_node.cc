// The input is one B+tree node page (cut or padded to 16384 bytes), served under
// the page number its PageID field names: once alone, once with every other page
// read giving the same image (so links lead back to it). It is loaded as a node of
// the primary and of a secondary tree, and searched, scanned and inserted into as
// the root of each. A loaded node must keep what btLoad promises of it.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz/fuzz_support.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/index/btree/primary.h"
#include "quor/core/index/btree/secondary.h"

using namespace quor;  // NOLINT(google-build-using-namespace)
using core::index::btFormat;
using core::index::btNode;

namespace {

// Checks what btLoad promises of a node it returns, and reads every entry.
void checkNode(const btNode& n, uint32_t pid, const btFormat& format) {
  if (n.PageID() != pid || n.IndexType() != format.indexType) {
    fuzz::Fail("node %u: loaded with PageID %u, IndexType %u", pid, n.PageID(), n.IndexType());
  }
  if (format.entryLen != 0 && n.EntryLen() != format.entryLen) {
    fuzz::Fail("node %u: loaded with EntryLen %u", pid, n.EntryLen());
  }
  const uint64_t used = core::index::BTreeEntriesOffset + uint64_t{n.EntryLen()} * n.Count();
  if (n.UseSize() != used || used > core::PageSize || n.EntryLen() <= 4) {
    fuzz::Fail("node %u: loaded with UseSize %u, EntryLen %u, Count %u", pid, n.UseSize(),
               n.EntryLen(), n.Count());
  }
  if (!n.IsLeaf() && (n.Count() == 0 || n.PrePage() != 0 || n.NextPage() != 0)) {
    fuzz::Fail("node %u: an internal node loaded with Count %u, links %u and %u", pid, n.Count(),
               n.PrePage(), n.NextPage());
  }
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n.Count(); ++i) {
    sum += core::index::btEntry(n, i).size() + core::index::btKey(n, i).size();
    sum += core::index::btPID(n, i);
  }
  (void)sum;
  (void)n.HasRoom();
}

void exercise(core::PageStore& h, uint32_t pid, core::ConstPageSpan page) {
  const btFormat secondary{core::IndexTypeBTree, 0};
  for (const btFormat& format : {core::index::PKNodeFormat, secondary}) {
    core::Result<btNode> n = core::index::btLoad(h, pid, format);
    if (n.ok()) checkNode(*n, pid, format);
  }

  // Keys: the first entry's, the last bytes of the page, and the extremes.
  const fuzz::Bytes first(page.begin() + 32, page.begin() + 40);
  const fuzz::Bytes tail(page.end() - 8, page.end());
  for (const fuzz::Bytes& key : {first, tail, fuzz::Bytes(8, 0), fuzz::Bytes(8, 0xff)}) {
    (void)core::index::BTreePKSearch(pid, key, h);
    (void)core::index::SBTSearch(pid, key, h);
  }
  size_t rows = 0;
  auto count_row = [&rows](fuzz::Bytes) { return ++rows < 1000; };
  size_t keys = 0;
  auto count_key = [&keys](std::span<const uint8_t>) { return ++keys < 100000; };
  for (bool reverse : {false, true}) {
    (void)core::index::BTreePKRangeScan(pid, h, std::nullopt, std::nullopt, true, true, reverse,
                                        count_row);
    (void)core::index::BTreePKRangeScan(pid, h, first, tail, false, true, reverse, count_row);
    (void)core::index::SBTRangeScan(pid, h, std::nullopt, std::nullopt, true, true, reverse,
                                    count_key);
    (void)core::index::SBTRangeScan(pid, h, first, tail, true, false, reverse, count_key);
  }
  (void)core::index::GetDataPageIDs(h, pid);
  (void)core::index::BTreeFindRightmostLeaf(pid, h);

  // Inserts into the node as a root: the primary tree's, then a secondary
  // entry as long as the node's entries.
  (void)core::index::BTreePKInsert(pid, tail, 7, h);
  const uint16_t entry_len = core::util::LoadLE16(page.data() + core::IndexHead::EntryLenOffset);
  if (entry_len > core::index::SBTPKIDSize && entry_len < 1024) {
    fuzz::Bytes entry(entry_len, 0x41);
    (void)core::index::SBTInsert(pid, entry, h);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const core::PageBuf page = fuzz::PageFromInput({data, size});
  const uint32_t pid = fuzz::PageIDOf(page);
  for (bool mirror : {false, true}) {
    fuzz::PageServer server;
    server.Put(pid, page);
    if (mirror) server.SetMirror(page);
    exercise(server, pid, page);
  }
  return 0;
}
