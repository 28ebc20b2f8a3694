/*
 * Checks indexes kept as linked entry pages by walking each chain once and reporting what does not
 * hold to the check context. One walker serves both kinds of index: it vets a link, claims the
 * page, loads it and hands it to a callback that checks the entries. For a time index the callback
 * also gathers the data pages named, and their rows are checked after the walk. The tally this
 * yields carries sorted row numbers, which the composite check can search to resolve the row each
 * entry names, so the time index must be checked before it.
 */
#include "quor/core/check/check_chain.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <functional>
#include <map>
#include <unordered_set>
#include <vector>

#include "quor/core/index/entry_chain.h"
#include "quor/core/index/timedatapage/time_data_page.h"
#include "quor/core/page/layout.h"
#include "quor/core/util/format.h"

namespace quor::core::check {
namespace {

using index::IndexEntryPage;
using index::TimeEntry;

constexpr uint32_t PKIDSize = ComposeEntryLayout::PKIDSize;

// Whether page `pid`, named by `field` on page `from`, can be claimed: an
// allocated page inside the file. Reports it at `from` when not.
bool linkInFile(CheckContext& ctx, const std::string& structure, uint32_t from, const char* field,
                uint32_t pid) {
  if (!ctx.Header().IsAllocated(pid)) {
    ctx.Problem(from, structure,
                util::Format("%s %u is not an allocated page (NextFreePage %u)", field, pid,
                             ctx.Header().NextFreePage));
    return false;
  }
  // An allocated number can still lie beyond the bytes present, when the file is shorter than its
  // header implies.
  if (!ctx.Readable(pid)) {
    ctx.Problem(from, structure,
                util::Format("%s %u lies past the end of the file (%u pages)", field, pid,
                             ctx.PageLimit() - 1));
    return false;
  }
  return true;
}

// Walks the chain from `first` (named by the catalog record on page `from`),
// claiming each page for `owner` and calling `visit` for each page that loads.
// A page that does not load is reported, and its NextPage still followed when it
// is an index entry page at all, so that the pages behind it are not called leaked.
void walkChain(CheckContext& ctx, const std::string& structure, OwnerID owner, uint32_t first,
               uint32_t from, const std::function<void(const IndexEntryPage&)>& visit) {
  std::unordered_set<uint32_t> seen;
  const char* field = "EntryPage";
  for (uint32_t pid = first; pid != NoPage;) {
    // Tested before the claim, so that a page met twice in this chain is reported as a loop and
    // the walk is sure to end.
    if (seen.count(pid) != 0) {
      ctx.Problem(from, structure,
                  util::Format("%s %u leads back to a page of the chain: a loop", field, pid));
      return;
    }
    if (!linkInFile(ctx, structure, from, field, pid)) return;
    // A page that is not newly claimed ends the walk, since the pages behind it belong to whatever
    // claimed it first.
    if (ctx.ClaimPage(pid, owner, from) != Claim::New) return;
    seen.insert(pid);
    uint32_t next = NoPage;
    Result<IndexEntryPage> page = IndexEntryPage::Load(ctx.Handle(), pid);
    if (page.ok()) {
      visit(*page);
      next = page->NextPage();
    } else {
      ctx.Problem(pid, structure, page.error().Message());
      std::unique_ptr<PageBuf> raw = ctx.Read(pid, structure);
      if (raw == nullptr) return;
      const IndexHead head = IndexHead::Read(*raw);
      // On a page of another type the bytes read as NextPage may mean something else, so they are
      // not followed.
      if (head.Hdr.Type != IndexDataIndex) return;
      next = head.Hdr.NextPage;
    }
    field = "NextPage";
    // From here on a bad link is blamed on the page that holds it: the first link is the catalog
    // record's EntryPage, later ones are the previous page's NextPage.
    from = pid;
    pid = next;
  }
}

std::string hex(std::span<const uint8_t> bytes) {
  std::string out = "0x";
  // Long keys are cut to keep messages short: a 32-byte key prints as 32 hex digits and "...".
  for (size_t i = 0; i < bytes.size() && i < 16; ++i) out += util::Format("%02x", bytes[i]);
  if (bytes.size() > 16) out += "...";
  return out;
}

// Where a data page of a time index is named.
struct NamedDataPage {
  TimeEntry entry;
  uint32_t chain_page;
  uint32_t index;
  bool claimed = false;  // for this index; else reported where it was named
};

// Works in two phases: the walk fills data_pages_, then Run checks the rows of the pages it
// managed to claim. Claims and data_pages_ outlast a run, so an object serves one Run only.
class TimeIndexCheck {
 public:
  TimeIndexCheck(CheckContext& ctx, const std::string& structure)
      : ctx_(ctx),
        structure_(structure),
        data_structure_(structure + ": data page"),
        owner_(ctx.NewOwner(structure)),
        data_owner_(ctx.NewOwner(data_structure_)) {}

  RowTally Run(uint32_t first, uint32_t from, const RowSchema& table) {
    walkChain(ctx_, structure_, owner_, first, from,
              [this](const IndexEntryPage& page) { entries(page); });
    RowTally tally;
    // The map is ordered by page number, so data pages are checked in that order and not in the
    // order of the entries.
    for (const auto& [dp, named] : data_pages_) {
      if (!named.claimed) continue;
      CheckTimeDataPage(ctx_, data_structure_, dp, named.entry, named.chain_page, named.index,
                        table, tally);
    }
    CheckRowNumbersUnique(ctx_, data_structure_, tally);
    // Other indexes of a time series name a row by its number.
    tally.keys.clear();
    for (const RowNumber& n : tally.numbers) tally.keys.push_back(n.number);
    // CheckComposeIndex looks rows up by binary search, which needs ascending keys.
    std::sort(tally.keys.begin(), tally.keys.end());
    return tally;
  }

 private:
  void problem(uint32_t page, std::string message) {
    ctx_.Problem(page, structure_, std::move(message));
  }

  void entries(const IndexEntryPage& page) {
    const uint32_t pid = page.PageID();
    if (!index::IsTimeEntryLen(page.EntryLen())) {
      problem(pid, util::Format("EntryLen %u is no time entry length (%u, or %u without a last "
                                "time)",
                                unsigned{page.EntryLen()}, IndexTimeEntryLayout::Size,
                                IndexTimeEntryLayout::ShortSize));
      // Entries of unknown layout cannot be read, so this page's data pages stay unclaimed; the
      // walk still goes on to the next page.
      return;
    }
    bool order_reported = false;
    for (uint32_t i = 0; i < page.Count(); ++i) {
      const TimeEntry e = index::ReadTimeEntry(page.Entry(i));
      // One order problem per page is enough: with begins 5, 9, 7, 6 only entry 2 is reported.
      // Equal begins pass, and the order across pages is not compared.
      if (i > 0 && !order_reported) {
        const TimeEntry prev = index::ReadTimeEntry(page.Entry(i - 1));
        if (e.begin < prev.begin) {
          problem(pid, util::Format("entry %u: begin %" PRIu64 " is below entry %u's %" PRIu64
                                    ": the entries are out of begin order",
                                    i, e.begin, i - 1, prev.begin));
          order_reported = true;
        }
      }
      // A short entry has no last time, so there is no span to test.
      if (e.last && e.begin > *e.last) {
        problem(pid, util::Format("entry %u: begin %" PRIu64 " is above its last time %" PRIu64, i,
                                  e.begin, *e.last));
      }
      dataPage(pid, i, e);
    }
  }

  void dataPage(uint32_t pid, uint32_t i, const TimeEntry& e) {
    const std::string field = util::Format("entry %u: data page", i);
    if (e.page == NoPage) {
      problem(pid, field + " 0: the entry names no page");
      return;
    }
    // The first entry to name a page keeps it, even if its link proves bad, so a later entry
    // naming the same page is reported as a duplicate with the first one's position.
    auto [it, fresh] = data_pages_.try_emplace(e.page, NamedDataPage{e, pid, i});
    if (!fresh) {
      problem(pid, util::Format("%s %u is named again: entry %u of page %u names it too",
                                field.c_str(), e.page, it->second.index, it->second.chain_page));
      return;
    }
    // The link is tested first, so a number outside the file never reaches ClaimPage.
    it->second.claimed = linkInFile(ctx_, structure_, pid, field.c_str(), e.page) &&
                         ctx_.ClaimPage(e.page, data_owner_, pid) == Claim::New;
  }

  CheckContext& ctx_;
  // A reference: the caller's string must outlive this object.
  const std::string& structure_;
  // Must stay declared before data_owner_, whose initializer reads it; members are initialized in
  // declaration order.
  const std::string data_structure_;
  const OwnerID owner_;
  const OwnerID data_owner_;
  std::map<uint32_t, NamedDataPage> data_pages_;
};

}  // namespace

RowTally CheckTimeIndex(CheckContext& ctx, const std::string& structure, uint32_t first,
                        uint32_t from, const RowSchema& table) {
  return TimeIndexCheck(ctx, structure).Run(first, from, table);
}

void CheckComposeIndex(CheckContext& ctx, const std::string& structure, uint32_t first,
                       uint32_t from, std::optional<uint32_t> key_len, const RowTally* rows) {
  const OwnerID owner = ctx.NewOwner(structure);
  walkChain(ctx, structure, owner, first, from, [&](const IndexEntryPage& page) {
    const uint32_t pid = page.PageID();
    const uint32_t len = page.EntryLen();
    // An 8-byte column gives entries of 8 + 8 = 16 bytes, a 32-byte one 40.
    if (key_len && len != *key_len + PKIDSize) {
      ctx.Problem(pid, structure,
                  util::Format("EntryLen %u, but entries of the indexed column (%u bytes) and "
                               "a row's name have %u",
                               len, *key_len, *key_len + PKIDSize));
      return;
    }
    // Matters mostly when the key width is unknown. It also keeps the subtraction below from
    // wrapping: a length of 5 would give a huge k.
    if (len <= PKIDSize) {
      ctx.Problem(pid, structure, util::Format("EntryLen %u leaves no room for a key", len));
      return;
    }
    const uint32_t k = len - PKIDSize;
    bool order_reported = false;
    for (uint32_t i = 0; i < page.Count(); ++i) {
      std::span<const uint8_t> entry = page.Entry(i);
      if (i > 0 && !order_reported) {
        std::span<const uint8_t> prev = page.Entry(i - 1);
        // Compares only the k key bytes, so entries with equal keys may name their rows in any
        // order.
        if (std::memcmp(prev.data(), entry.data(), k) > 0) {
          ctx.Problem(
              pid, structure,
              util::Format("entry %u: key %s is below entry %u's %s: the entries are out "
                           "of key order",
                           i, hex(entry.first(k)).c_str(), i - 1, hex(prev.first(k)).c_str()));
          order_reported = true;
        }
      }
      if (rows == nullptr) continue;
      // The row's name follows the key, big-endian: in a 16-byte entry the key is bytes 0 to 7 and
      // the name bytes 8 to 15.
      const uint64_t named = util::LoadBE64(entry.data() + k);
      if (!std::binary_search(rows->keys.begin(), rows->keys.end(), named)) {
        ctx.Problem(pid, structure,
                    util::Format("entry %u names row %" PRIu64 ", which the table does not hold", i,
                                 named));
      }
    }
  });
}

}  // namespace quor::core::check
