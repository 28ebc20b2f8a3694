// A survey of the pages of a database file: the kind and the bytes in use of
// every allocated page, and (on request) the structure each page belongs to, so
// that `quor info` and `quor pages` can show where the file's space goes.
//
// Kinds come from each page's type byte, except for free pages, which have none
// and are found by walking the free list. Every walk is bounded (a page met twice
// ends it) and every page number is checked before it is read; what cannot be
// followed becomes a note, never a failure.
//
// Not thread-safe: one command uses a survey at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/quor/examined_file.h"

namespace quor::tools {

enum class PageKind {
  Directory,       // table directory page
  Data,            // data page: rows
  Heap,            // schema heap page
  Catalog,         // index catalog page
  IndexNode,       // B+tree node
  SchemaOverflow,  // schema block behind the first
  Log,             // write-ahead log page
  Free,            // on the free list
  Blank,           // all zeros, yet not on the free list
  Unknown,         // a type byte no page kind has
};
inline constexpr int PageKindCount = 10;

// "table directory", "data", ..., as the tool prints them.
const char* PageKindName(PageKind kind);

struct PageFacts {
  uint32_t id = 0;
  PageKind kind = PageKind::Blank;
  uint8_t type = 0;   // the type byte as read
  uint32_t used = 0;  // bytes in use: the page's UseSize, within the page; 0 when free
  // The structure the page belongs to ("table users: rows", "index pk_users",
  // "free list", ...); empty when not attributed.
  std::string owner;
};

struct PageSurvey {
  // The allocated pages that lie in the file: pages 2 .. NextFreePage - 1, in
  // order, up to the file's last page.
  std::vector<PageFacts> pages;
  // Allocated pages past the end of the file (none in a sound file).
  uint64_t pages_missing = 0;
  // Whole pages in the file past NextFreePage (released log pages).
  uint32_t pages_past_allocated = 0;
  // What the walks could not follow.
  std::vector<std::string> notes;

  // The facts of allocated page `id`, or nullptr.
  PageFacts* Find(uint32_t id);
};

// Reads every allocated page's kind and use, and walks the free list and the
// pending log. Fails only when a page inside the file cannot be read.
Result<PageSurvey> SurveyPages(ExaminedFile& file);

// Names the owner of every page that a structure reaches: the table directory,
// each table's schema overflow pages, first data page, heap page and index
// catalog, each primary index's nodes and the data pages holding its rows, and
// each secondary index's nodes. Tables that cannot be loaded, and indexes of
// kinds the survey does not read, give notes.
void AttributePages(ExaminedFile& file, PageSurvey& survey);

}  // namespace quor::tools
