// Writes the seed corpus of every fuzz target into DIR/<target>/ (DIR defaults to
// fuzz/corpus): the sample database files (samples.h) whole, their logs, their
// pages by kind, nodes of larger trees and data pages of several rows built in
// memory, a few operation sequences, and the index entry pages and time-ordered data
// pages of a time series. Existing files of the same name are
// replaced; nothing else in DIR is touched.
//
// Usage: make_corpus [DIR]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/samples.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/index/btree/primary.h"
#include "quor/core/index/btree/secondary.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/page/layout.h"

using namespace quor;  // NOLINT(google-build-using-namespace)
using fuzz::Bytes;

namespace {

std::filesystem::path root = "fuzz/corpus";
int written = 0;
// The page images written so far, by target: a page is written once.
std::map<std::string, std::set<Bytes>> pagesWritten;

void write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::filesystem::path dir = root / target;
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) fuzz::Fail("cannot write %s", (dir / name).c_str());
  ++written;
}

// A page image without its trailing zeros: the page targets pad inputs with zeros.
Bytes pageBytes(core::ConstPageSpan page) {
  size_t end = page.size();
  while (end > 0 && page[end - 1] == 0) --end;
  return Bytes(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(end));
}

// The target that reads pages of a kind.
const char* pageTarget(uint8_t kind) {
  switch (kind) {
    case core::IndexDataIndex:
      return "btree_node";
    case core::DataIndex:
      return "data_page";
    case core::TableIndex:
    case core::HeapIndex:
    case core::IndexMetaIndex:
    case core::DataOverflowPage:
      return "catalog_page";
    default:
      return nullptr;
  }
}

// Each allocated page of a file to the target of its kind, at most a few pages of
// one kind from one file.
void filePages(const fuzz::SampleFile& file) {
  std::map<uint8_t, int> taken;
  const uint32_t next =
      core::util::LoadLE32(file.bytes.data() + core::HeaderPage::NextFreePageOffset);
  for (uint32_t id = core::FirstAllocatedPage; id < next; ++id) {
    if (core::PageOffset(id) + core::PageSize > file.bytes.size()) break;
    core::ConstPageSpan page(file.bytes.data() + core::PageOffset(id), core::PageSize);
    const char* target = pageTarget(page[0]);
    if (target == nullptr || taken[page[0]] >= 3) continue;
    const Bytes bytes = pageBytes(page);
    if (!pagesWritten[target].insert(bytes).second) continue;
    ++taken[page[0]];
    write(target, file.name + "_page" + std::to_string(id), bytes);
  }
}

// Nodes of two-level trees, primary and secondary, built in memory with nodes
// half full.
void treeNodes() {
  core::index::BTreeFillFactorScope half(50);
  fuzz::PageServer server;
  core::PageStore& h = server;
  uint32_t root = 0;
  for (uint64_t key = 1; key <= 800; ++key) {
    core::Result<core::index::PKInsertResult> r =
        core::index::BTreePKInsert(root, core::util::EncodeBE64(key * 3), 2, h);
    if (!r.ok()) fuzz::Fail("primary insert: %s", r.error().Message().c_str());
    root = r->root;
  }
  write("btree_node", "primary_root", pageBytes(server.Pages().at(root)));
  write("btree_node", "primary_leaf", pageBytes(server.Pages().begin()->second));

  uint32_t sroot = 0;
  for (uint64_t i = 0; i < 1200; ++i) {
    Bytes entry = core::util::EncodeBE64(i % 97);
    const Bytes pk = core::util::EncodeBE64(i + 1);
    entry.insert(entry.end(), pk.begin(), pk.end());
    core::Result<uint32_t> r = core::index::SBTInsert(sroot, entry, h);
    if (!r.ok()) fuzz::Fail("secondary insert: %s", r.error().Message().c_str());
    sroot = *r;
  }
  write("btree_node", "secondary_root", pageBytes(server.Pages().at(sroot)));
}

// A data page of several rows of the everyType schema of data_page.cc.
void dataPages() {
  fuzz::PageServer server;
  core::PageStore& handle = server;
  core::Result<core::index::DataPage> page = core::index::DataPage::New(handle);
  if (!page.ok()) fuzz::Fail("data page: %s", page.error().Message().c_str());
  // Row bytes of version 2 of that schema: columns 3 (8 bytes), 0 (1), 9 (12), 5 (32).
  for (uint64_t key : {4, 9, 17}) {
    Bytes row = core::util::EncodeBE64(key);
    row.push_back(2);
    const Bytes id = core::util::EncodeBE64(key);
    row.insert(row.end(), id.begin(), id.end());
    row.push_back(static_cast<uint8_t>(key));
    row.insert(row.end(), 12, 0);
    row.insert(row.end(), 32, static_cast<uint8_t>('a' + key % 26));
    page->AppendRow(row);
  }
  page->Save();
  write("data_page", "three_rows", pageBytes(server.Pages().at(page->PageID())));
}

// The entry_page target's seeds from the time series sample: its index entry pages
// (the time chain's, also rewritten with 12-byte entries, and the composite
// index's) and a few of its time-ordered data pages.
void entryPages(const fuzz::SampleFile& file) {
  const uint32_t next =
      core::util::LoadLE32(file.bytes.data() + core::HeaderPage::NextFreePageOffset);
  int data_pages = 0;
  for (uint32_t id = core::FirstAllocatedPage; id < next; ++id) {
    if (core::PageOffset(id) + core::PageSize > file.bytes.size()) break;
    core::PageBuf page;
    std::copy_n(file.bytes.begin() + static_cast<std::ptrdiff_t>(core::PageOffset(id)),
                core::PageSize, page.begin());
    const core::IndexHead head = core::IndexHead::Read(page);
    const std::string name = file.name + "_page" + std::to_string(id);
    if (head.Hdr.Type == core::DataIndex && data_pages < 3 &&
        head.Hdr.UseSize > core::index::DataPageHdrSize) {
      ++data_pages;
      write("entry_page", name, pageBytes(page));
      continue;
    }
    // Entry pages are leaves of no tree kind.
    if (head.Hdr.Type != core::IndexDataIndex || head.IndexType != 0) continue;
    write("entry_page", name, pageBytes(page));
    if (head.EntryLen != core::IndexTimeEntryLayout::Size) continue;
    core::PageBuf shortened = page;
    const uint32_t start = core::IndexEntryPageLayout::EntriesOffset;
    std::fill(shortened.begin() + start, shortened.end(), 0);
    for (uint32_t i = 0; i < head.Count; ++i) {
      const uint8_t* from = page.data() + start + i * core::IndexTimeEntryLayout::Size;
      uint8_t* to = shortened.data() + start + i * core::IndexTimeEntryLayout::ShortSize;
      std::copy_n(from, 8, to);
      std::copy_n(from + core::IndexTimeEntryLayout::PageIDOffset, 4, to + 8);
    }
    core::util::StoreLE16(shortened.data() + core::IndexHead::EntryLenOffset,
                          core::IndexTimeEntryLayout::ShortSize);
    core::SetUseSize(shortened, start + head.Count * core::IndexTimeEntryLayout::ShortSize);
    write("entry_page", name + "_short", pageBytes(shortened));
  }
}

// The input bytes of operations.cc's operations.
struct Ops {
  Bytes b;
  Ops& create(uint8_t t) { return put({0, t}); }
  Ops& insert(uint8_t t, uint8_t key, uint16_t score, const std::string& text) {
    put({1, t, key, static_cast<uint8_t>(score >> 8), static_cast<uint8_t>(score),
         static_cast<uint8_t>(text.size())});
    for (char c : text) b.push_back(static_cast<uint8_t>(c - 'a'));
    return *this;
  }
  Ops& addColumn(uint8_t t, uint8_t k) { return put({9, t, k}); }
  Ops& commit() { return put({3}); }
  Ops& reopen() { return put({4}); }
  Ops& crash() { return put({5}); }
  Ops& count(uint8_t t) { return put({6, t}); }
  Ops& find(uint8_t t, uint8_t key) { return put({7, t, key}); }
  // A query of table t (1 is the table with scores); `field` is read only there.
  Ops& query(uint8_t t, uint8_t field, uint8_t op, uint8_t key, uint16_t score, uint8_t order,
             uint8_t limit, uint8_t offset) {
    put({8, t});
    if (t == 1) b.push_back(field);
    return put({op, key, static_cast<uint8_t>(score >> 8), static_cast<uint8_t>(score), order,
                limit, offset});
  }
  Ops& put(std::initializer_list<uint8_t> bytes) {
    b.insert(b.end(), bytes);
    return *this;
  }
};

void operations() {
  write("operations", "users",
        Ops()
            .create(0)
            .insert(0, 3, 0, "ann")
            .insert(0, 1, 0, "bob")
            .insert(0, 2, 0, "cy")
            .insert(0, 1, 0, "dup")
            .commit()
            .find(0, 2)
            .find(0, 7)
            .count(0)
            .query(0, 0, 4, 1, 0, 2, 2, 0)
            .reopen()
            .b);
  write("operations", "scores",
        Ops()
            .create(1)
            .insert(1, 5, 70, "x")
            .insert(1, 6, 20, "y")
            .insert(1, 7, 70, "z")
            .query(1, 1, 5, 0, 20, 4, 2, 1)
            .query(1, 1, 1, 0, 70, 0, 0, 0)
            .commit()
            .insert(1, 8, 1, "lost")
            .crash()
            .find(1, 8)
            .b);
  write("operations", "columns",
        Ops()
            .create(0)
            .insert(0, 4, 0, "old")
            .addColumn(0, 1)
            .insert(0, 5, 0, "new")
            .commit()
            .addColumn(0, 2)
            .crash()
            .addColumn(0, 1)
            .find(0, 4)
            .reopen()
            .b);
  write("operations", "tables",
        Ops()
            .create(0)
            .create(2)
            .create(0)
            .commit()
            .create(1)
            .insert(2, 9, 0, "kept")
            .crash()
            .insert(1, 1, 3, "none")
            .count(2)
            .reopen()
            .b);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: make_corpus [DIR]\n");
    return 2;
  }
  if (argc == 2) root = argv[1];

  std::vector<fuzz::SampleFile> files = fuzz::SettledDatabases();
  const std::pair<fuzz::PendingLog, const char*> logs[] = {
      {fuzz::PendingLog::Committed, "log_committed"},
      {fuzz::PendingLog::Uncommitted, "log_uncommitted"},
      {fuzz::PendingLog::LargeImage, "log_large_image"},
      {fuzz::PendingLog::Checksums, "log_checksums"}};
  for (size_t i = 0; i < std::size(logs); ++i) {
    const Bytes file = fuzz::PendingLogDatabase(logs[i].first);
    files.push_back({logs[i].second, file});
    // The log target's input: the sample's number, then each log page as a
    // chunk without its trailing zeros.
    Bytes input = {static_cast<uint8_t>(i)};
    for (size_t at = core::PageOffset(fuzz::FirstLogPage(file)); at < file.size();
         at += core::PageSize) {
      const Bytes page = pageBytes(core::ConstPageSpan(file.data() + at, core::PageSize));
      input.push_back(static_cast<uint8_t>(page.size() >> 8));
      input.push_back(static_cast<uint8_t>(page.size()));
      input.insert(input.end(), page.begin(), page.end());
    }
    write("log_recovery", logs[i].second, input);
  }
  for (const fuzz::SampleFile& file : files) {
    // The log target covers the other kinds of log.
    if (file.name != "log_uncommitted" && file.name != "log_checksums") {
      write("open_file", file.name, file.bytes);
    }
    filePages(file);
  }
  const fuzz::SampleFile series = fuzz::TimeSeriesDatabase();
  write("open_file", series.name, series.bytes);
  entryPages(series);
  treeNodes();
  dataPages();
  operations();
  std::printf("make_corpus: %d files written under %s\n", written, root.c_str());
  return 0;
}
