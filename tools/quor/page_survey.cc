/*
 * Surveys a database file in two passes over shared page records. The first collects the free-list
 * and pending-log page numbers, then reads the allocated pages in number order and records each
 * one's kind and bytes in use. The second follows links from the header and the tables and writes
 * an owner into the records it reaches. It must come second, since a page is claimed only when its
 * recorded kind fits and it has no owner yet; the same test ends loops and lets the earliest claim
 * stand.
 */
#include "tools/quor/page_survey.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "quor/core/catalog/index_meta.h"
#include "quor/core/catalog/schema_blocks.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/storage/wal_reader.h"
#include "quor/core/types/field_type.h"
#include "quor/core/util/format.h"

namespace quor::tools {
namespace {

using core::util::Format;

PageKind kindOfType(uint8_t type) {
  switch (type) {
    case core::TableIndex:
      return PageKind::Directory;
    case core::DataIndex:
      return PageKind::Data;
    case core::HeapIndex:
      return PageKind::Heap;
    case core::IndexMetaIndex:
      return PageKind::Catalog;
    case core::IndexDataIndex:
      return PageKind::IndexNode;
    case core::DataOverflowPage:
      return PageKind::SchemaOverflow;
    case core::WALIndex:
      return PageKind::Log;
    default:
      return PageKind::Unknown;
  }
}

// The pages of the free list, walked from its head until a link leaves the
// allocated pages of the file or meets a page twice (each a note).
Result<std::unordered_set<uint32_t>> walkFreeList(ExaminedFile& file,
                                                  std::vector<std::string>& notes) {
  std::unordered_set<uint32_t> free;
  core::PageBuf page;
  for (uint32_t id = file.Header().FreePageStart; id != core::NoPage;) {
    // Checked before the page is read, so a damaged link is never followed. A page can be
    // allocated by the header and still lie past the end of a shortened file, hence both tests.
    if (!file.Header().IsAllocated(id) || id > file.FilePages()) {
      notes.push_back(
          Format("the free list links to page %u, which is not an allocated page "
                 "in the file; the walk stops there",
                 id));
      break;
    }
    // Recording the page before following its link is what ends a loop: with links 5, 8, 5 the
    // second 5 is already in the set.
    if (!free.insert(id).second) {
      notes.push_back(Format("the free list returns to page %u; the walk stops there", id));
      break;
    }
    Status read = file.ReadPage(id, page);
    if (!read.ok()) return read.error();
    id = core::util::LoadBE32(page.data());
  }
  return free;
}

// Gives the pages of one structure their owner; pages already owned, outside the
// survey or of another kind are left alone.
class Attributor {
 public:
  Attributor(ExaminedFile& file, PageSurvey& survey) : file_(file), survey_(survey) {}

  // Whether page `id` is of `kind` and had no owner; it now has `owner`.
  bool Claim(uint32_t id, PageKind kind, const std::string& owner) {
    PageFacts* facts = survey_.Find(id);
    // Free pages cannot be claimed: no walk asks for their kind, and they already have an owner.
    // Returning false also stops the chain and tree walks at a page they have seen.
    if (facts == nullptr || facts->kind != kind || !facts->owner.empty()) return false;
    facts->owner = owner;
    return true;
  }

  // A chain of pages of `kind` linked by the NextPage field of their header.
  void Chain(uint32_t first, PageKind kind, const std::string& owner) {
    core::PageBuf page;
    // The claim comes before the read, so a page that cannot be read still gets its owner and only
    // the rest of the chain is lost.
    for (uint32_t id = first; id != core::NoPage && Claim(id, kind, owner);) {
      if (!file_.ReadPage(id, page).ok()) return;
      id = core::NextPageOf(page);
    }
  }

  // The schema overflow pages of a table whose blocks are `block_size` bytes.
  void SchemaChain(uint32_t first, uint32_t block_size, const std::string& owner) {
    // The block size decides where the link lies, so one out of range ends the walk before a page
    // is claimed.
    if (block_size < core::MinFieldAllocateSize || block_size > core::MaxFieldAllocateSize) return;
    const uint32_t end = core::SchemaBlockEnd(core::OverflowBlockStart, block_size);
    core::PageBuf page;
    for (uint32_t id = first; id != core::NoPage && Claim(id, PageKind::SchemaOverflow, owner);) {
      // The link lies right behind the block, at `end`, and must fit in the page to be read. The
      // page is claimed by then and keeps its owner.
      if (end + core::RtFieldOffset::Size > core::PageSize || !file_.ReadPage(id, page).ok()) {
        return;
      }
      id = core::RtFieldOffset::Read(core::ConstPageSpan(page), end).PageID;
    }
  }

  // The nodes of a B+tree, and for a primary tree the data pages its leaves name.
  void Tree(uint32_t root, const core::index::btFormat& format, const std::string& owner,
            const std::string* rows_owner) {
    std::deque<uint32_t> todo = {root};
    while (!todo.empty()) {
      const uint32_t id = todo.front();
      todo.pop_front();
      // Nodes are taken breadth first. A failed claim skips the node and its children, so a node
      // reached from two parents is loaded once.
      if (!Claim(id, PageKind::IndexNode, owner)) continue;
      Result<core::index::btNode> node = core::index::btLoad(file_.Handle(), id, format);
      if (!node.ok()) {
        survey_.notes.push_back(owner + ": " + node.error().Message());
        continue;
      }
      for (uint32_t i = 0; i < node->Count(); ++i) {
        const uint32_t child = core::index::btPID(*node, i);
        if (!node->IsLeaf()) {
          todo.push_back(child);
        } else if (rows_owner != nullptr) {
          // Several leaf entries may name the same data page; the first claims it and the others
          // change nothing, so the result is ignored.
          Claim(child, PageKind::Data, *rows_owner);
        }
      }
    }
  }

 private:
  ExaminedFile& file_;
  PageSurvey& survey_;
};

}  // namespace

const char* PageKindName(PageKind kind) {
  switch (kind) {
    case PageKind::Directory:
      return "table directory";
    case PageKind::Data:
      return "data";
    case PageKind::Heap:
      return "schema heap";
    case PageKind::Catalog:
      return "index catalog";
    case PageKind::IndexNode:
      return "index node";
    case PageKind::SchemaOverflow:
      return "schema overflow";
    case PageKind::Log:
      return "log";
    case PageKind::Free:
      return "free";
    case PageKind::Blank:
      return "blank";
    case PageKind::Unknown:
      return "unknown";
  }
  return "unknown";
}

PageFacts* PageSurvey::Find(uint32_t id) {
  // Testing the lower bound first keeps the subtraction from wrapping. The list has no gaps, so
  // page 5 is at position 5 - 2 = 3.
  if (id < core::FirstAllocatedPage || id - core::FirstAllocatedPage >= pages.size()) {
    return nullptr;
  }
  return &pages[id - core::FirstAllocatedPage];
}

Result<PageSurvey> SurveyPages(ExaminedFile& file) {
  PageSurvey survey;
  const core::HeaderPage& h = file.Header();
  Result<std::unordered_set<uint32_t>> free = walkFreeList(file, survey.notes);
  if (!free.ok()) return free.error();
  std::unordered_set<uint32_t> log;
  if (file.HasPendingLog()) {
    for (uint32_t id : core::WalkLogPages(file.File(), h)) log.insert(id);
  }
  // With NextFreePage 10 and 8 pages in the file, last is 8 and one page is missing; with 12 pages
  // in the file, last is 9 and three lie past the allocated ones.
  const uint32_t last = std::min(h.NextFreePage - 1, file.FilePages());
  survey.pages_missing = h.NextFreePage - 1 > last ? h.NextFreePage - 1 - last : 0;
  survey.pages_past_allocated =
      file.FilePages() >= h.NextFreePage ? file.FilePages() - (h.NextFreePage - 1) : 0;
  if (last >= core::FirstAllocatedPage) survey.pages.reserve(last - 1);
  core::PageBuf page;
  // The test for 0 ends the loop if the number wraps after the largest page number.
  for (uint32_t id = core::FirstAllocatedPage; id <= last && id != 0; ++id) {
    Status read = file.ReadPage(id, page);
    if (!read.ok()) return read.error();
    PageFacts facts;
    facts.id = id;
    facts.type = core::PageTypeOf(page);
    // The free list is asked first because a free page's leading bytes are a link and must not be
    // taken for a type.
    if (free->count(id) != 0) {
      facts.kind = PageKind::Free;
      facts.owner = "free list";
    } else if (facts.type == 0) {
      const bool zero = std::all_of(page.begin(), page.end(), [](uint8_t b) { return b == 0; });
      facts.kind = zero ? PageKind::Blank : PageKind::Unknown;
    } else {
      facts.kind = kindOfType(facts.type);
      if (facts.kind != PageKind::Unknown) {
        // A UseSize larger than the page counts as a full page, so the sums stay within the pages'
        // size.
        facts.used = std::min(core::UseSizeOf(page), core::PageSize);
      }
      if (log.count(id) != 0) facts.owner = "pending log";
    }
    survey.pages.push_back(std::move(facts));
  }
  if (survey.pages_missing > 0) {
    survey.notes.push_back(Format("%llu allocated pages lie past the end of the file",
                                  static_cast<unsigned long long>(survey.pages_missing)));
  }
  return survey;
}

void AttributePages(ExaminedFile& file, PageSurvey& survey) {
  Attributor a(file, survey);
  // Done before the tables are loaded, so directory pages get an owner even when loading fails.
  a.Chain(file.Header().TablePage, PageKind::Directory, "table directory");
  Result<core::TableSet*> tables = file.Tables();
  if (!tables.ok()) {
    survey.notes.push_back("the tables' pages are not attributed: " + tables.error().Message());
    return;
  }
  for (const auto& table : (*tables)->Tables()) {
    const core::TableInfo& info = table->Info();
    const std::string name = "table " + core::BytesToString(info.Name);
    // Claimed before the index trees are walked, so the first data page counts under the table
    // itself and not under its rows, even if a leaf names it.
    a.Claim(info.FirstData, PageKind::Data, name);
    a.Claim(info.FirstHeap, PageKind::Heap, name);
    a.SchemaChain(info.FirstOverflow, info.FieldAllocateSize, name + ": schema");
    a.Chain(info.FirstIndexID, PageKind::Catalog, name + ": index catalog");
    const std::string rows = name + ": rows";
    for (const core::IndexMeta& meta : table->Indexes().metas()) {
      const std::string index = "index " + meta.Name();
      if (meta.EntryPage == core::NoPage) continue;
      switch (meta.IndexType) {
        case core::IndexTypePrimary:
          a.Tree(meta.EntryPage, core::index::PKNodeFormat, index, &rows);
          break;
        case core::IndexTypeBTree:
        case core::IndexTypeStr:
          // Both kinds are walked with one node format. No rows owner is passed: data pages get
          // theirs through the primary tree.
          a.Tree(meta.EntryPage, core::index::btFormat{core::IndexTypeBTree, 0}, index, nullptr);
          break;
        default:
          survey.notes.push_back(
              Format("%s of %s: index kind %u is not read; its pages are not "
                     "attributed",
                     index.c_str(), name.c_str(), meta.IndexType));
      }
    }
  }
}

}  // namespace quor::tools
