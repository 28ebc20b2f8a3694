/*
 * Exercises CheckDatabase by building database files, changing chosen bytes and comparing the
 * report with what the change should cause. BuildDatabase makes a clean file through the engine,
 * and ReadFacts walks its bytes to learn where the structures lie; the fixture tests check that
 * file or damaged copies of it, many of them through kDamageCases and expectProblem. The
 * stand-alone tests make their own input: files that hold no database, a real read-only file, an
 * open database, and files left by a commit that crashed midway. Several tests compare the file's
 * bytes before and after, because the check must not write.
 */
#include "quor/core/check/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/catalog/index_meta.h"
#include "quor/core/catalog/table_info.h"
#include "quor/core/check/testing/built_file.h"
#include "quor/core/db.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/storage/file.h"
#include "quor/core/storage/header_page.h"
#include "quor/core/storage/testing/fault_file.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/test_db.h"

namespace quor::core {
namespace {

using testing::MemFileSystem;

// A named array and not a literal at the point of use, because a string literal cannot be a
// template argument and the fixture passes this path to BuiltFileTest.
constexpr char kPath[] = "check.db";
// Rows of the users table: with the fill factor at 50 a leaf holds at most 680
// entries and splits in halves, so these rows fill two leaves under a root.
constexpr int kUserRows = 720;
// At 50 the 681st row splits the first leaf. A higher factor could leave all 720 rows in one leaf,
// and the cases that use users_leaves[1] would have no page to damage.
constexpr int kFillFactor = 50;
constexpr int kWideRows = 5;
// Columns added to the wide table one by one: its schema outgrows its first block
// and runs through several overflow pages.
constexpr int kWideColumns = 30;
// AddSecondaryIndex needs exactly this many: a root and two leaves. The leak case also relies on a
// second list entry.
constexpr int kFreePages = 3;

// Returns a view into `file`, not a copy, so writes through it change the file. The view dies when
// the vector is moved or resized, and `id` must lie inside the file, since subspan does not check
// its range.
std::span<uint8_t> PageOf(util::Bytes& file, uint32_t id) {
  return std::span(file).subspan(PageOffset(id), PageSize);
}

// Where the structures of the test database lie, read from its bytes.
struct Facts {
  HeaderPage header;
  uint32_t dir = 0;
  std::map<std::string, uint32_t> offset;  // of each table's record in the directory page
  std::map<std::string, TableInfo> info;
  uint32_t users_catalog = 0;
  uint32_t users_root = 0;
  std::vector<uint32_t> users_leaves;  // in chain order
  std::vector<uint32_t> free_pages;    // in list order

  // The data page named by entry `i` of users leaf `leaf`.
  uint32_t DataPage(util::Bytes& file, size_t leaf, uint32_t i) const {
    // A primary leaf entry is 12 bytes, an 8-byte key and then a 4-byte big-endian page number.
    // Entry 5 therefore starts 60 bytes behind the head and its page number 68 bytes behind it.
    // `i` is not checked against the leaf's entry count.
    return util::LoadBE32(PageOf(file, users_leaves[leaf]).data() + IndexHeadSize + 12 * i + 8);
  }
};

// Meant for the undamaged file: it follows links without checking them, and the chain walks end
// because the links reach NoPage. On a looping chain it would not return.
Facts ReadFacts(util::Bytes& file) {
  Facts f;
  f.header = HeaderPage::Decode(std::span(file).first<HeaderPage::Size>());
  f.dir = f.header.TablePage;
  std::span<uint8_t> dir = PageOf(file, f.dir);
  // Records lie back to back from the page header up to UseSize. Their length varies, because the
  // schema bytes held in the directory follow the fixed TableInfo part, so each step adds both
  // sizes.
  for (uint32_t off = PageHdrSize; off < UseSizeOf(dir);) {
    TableInfo info = *TableInfo::Read(dir, off);
    std::string name = BytesToString(info.Name);
    f.offset[name] = off;
    f.info[name] = info;
    off += TableInfoSize + info.FieldAllocateSize;
  }
  f.users_catalog = f.info["users"].FirstIndexID;
  // The primary index is the first record of the catalog page, directly behind the page header.
  f.users_root = IndexMeta::Read(PageOf(file, f.users_catalog).subspan(PageHdrSize)).EntryPage;
  uint32_t node = f.users_root;
  // Takes the child of entry 0 at each level, which leads to the leftmost leaf. From there the
  // NextPage links give the leaves in key order.
  while (PageOf(file, node)[IndexHead::IsLeafOffset] != 1) {
    node = util::LoadBE32(PageOf(file, node).data() + IndexHeadSize + 8);
  }
  for (; node != NoPage; node = NextPageOf(PageOf(file, node))) f.users_leaves.push_back(node);
  // A free page keeps the number of the next one in its first four bytes, big-endian, unlike the
  // header words, which are little-endian.
  for (uint32_t id = f.header.FreePageStart; id != NoPage;
       id = util::LoadBE32(PageOf(file, id).data())) {
    f.free_pages.push_back(id);
  }
  return f;
}

FieldInfo Column(uint8_t type, const std::string& name) {
  return FieldInfo{type, util::ToBytes(name)};
}

// A database made through the engine: a users table of kUserRows rows written
// under three schema versions, a wide table whose schema fills overflow pages, an
// empty table, and kFreePages pages released onto the free list the way a
// commit releases its log pages.
void BuildDatabase(MemFileSystem& fs) {
  // Stays in force until the function returns, so it covers the insertions that decide where the
  // leaves split.
  index::BTreeFillFactorScope fill_factor(kFillFactor);
  {
    Result<std::unique_ptr<DB>> db = DB::Open(kPath, testing::OnFileSystem(fs));
    ASSERT_QUOR_OK(db);
    (*db)->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    Result<Table*> users = testing::CreateUsers(**db, "users");
    ASSERT_QUOR_OK(users);
    // Names are numbered by the table's row count, so the three calls for users go on from user239
    // to user240 rather than starting again.
    auto add = [&](Table& t, int n) {
      for (int i = 0; i < n; ++i) {
        Status st = testing::AddUser(t, "user" + std::to_string(t.TotalRows()));
        ASSERT_QUOR_OK(st);
      }
    };
    // The rows come in three groups of 240, one per schema version. Numbered from 1, rows 1 to 240
    // have the first, 241 to 480 the one with the age column, and 481 to 720 the one after its
    // removal.
    add(**users, kUserRows / 3);
    ASSERT_QUOR_OK((*users)->AddField(Column(FieldType_4byte, "age")));
    add(**users, kUserRows / 3);
    ASSERT_QUOR_OK((*users)->DropField("age"));
    add(**users, kUserRows - 2 * (kUserRows / 3));

    Result<Table*> wide = testing::CreateUsers(**db, "wide");
    ASSERT_QUOR_OK(wide);
    for (int c = 0; c < kWideColumns; ++c) {
      ASSERT_QUOR_OK((*wide)->AddField(Column(FieldType_1byte, "c" + std::to_string(c))));
    }
    add(**wide, kWideRows);
    ASSERT_QUOR_OK(testing::CreateUsers(**db, "empty"));
    ASSERT_QUOR_OK((*db)->Close());
  }
  // The engine has closed the database and its DB object is gone by here, so nothing else holds
  // page or header state while the file is changed directly.
  Result<std::unique_ptr<File>> file = File::OpenFile(fs, kPath);
  ASSERT_QUOR_OK(file);
  Result<HeaderPage> header = (*file)->ReadHeader();
  ASSERT_QUOR_OK(header);
  auto read = [&](uint32_t id, PageSpan buf) { return (*file)->readPageDisk(id, buf); };
  auto write = [&](uint32_t id, ConstPageSpan buf) { return (*file)->WritePageDirect(id, buf); };
  std::vector<uint32_t> pages;
  // All the pages are taken before the first is released, so that a released page is not handed
  // straight back and the list ends up with three different pages.
  for (int i = 0; i < kFreePages; ++i) pages.push_back(header->newPageWithReader(read));
  for (uint32_t id : pages) ASSERT_QUOR_OK(header->recyclePage(id, write));
  // Taking and releasing pages changes the header in memory only as far as this function goes;
  // without this write the file would still have the old list start and count.
  ASSERT_QUOR_OK((*file)->WriteHeader(*header));
  ASSERT_QUOR_OK((*file)->sync());
  ASSERT_QUOR_OK((*file)->Close());
}

// Streamed into failed expectations, so that a failure prints the whole report and not just a
// false condition.
std::string Describe(const CheckReport& report) { return FormatCheckReport(report); }

// Takes the options by value, so the caller's copy keeps its own file_system. An error in the
// Result means the check could not run; problems found in the file are in the report.
Result<CheckReport> Check(MemFileSystem& fs, CheckOptions options = {}) {
  options.file_system = &fs;
  return CheckDatabase(kPath, options);
}

// One way to damage the file and the problem it must give. `page` is evaluated on the bytes after
// the damage, so a function that follows links, such as UsersDataPage, must not depend on what
// `damage` changed. Structure and message are matched as substrings, which pins the check's
// wording.
struct DamageCase {
  const char* name;
  std::function<void(util::Bytes&, const Facts&)> damage;
  std::function<uint32_t(util::Bytes&, const Facts&)> page;  // where the problem must be
  const char* structure;                                     // part of its structure
  const char* message;                                       // part of its message
  CheckSeverity severity = CheckSeverity::Error;
};

// The base template gets the builder and the reader and supplies `clean_` and `facts_`. Tests must
// copy `*clean_` before they change a byte, because other cases start from the same bytes.
class CheckDatabaseTest : public testing::BuiltFileTest<Facts, kPath, BuildDatabase, ReadFacts> {
 protected:
  // Checks a copy of the clean file with the damage of `c` and expects its problem.
  void expectProblem(const DamageCase& c);
};

TEST_F(CheckDatabaseTest, CleanDatabaseHasNoProblem) {
  MemFileSystem fs;
  fs.SetContents(kPath, *clean_);
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  CheckOptions options;
  // Records the progress calls so that their order and the final value can be tested below.
  options.progress = [&](uint64_t reached, uint64_t total) { calls.emplace_back(reached, total); };
  Result<CheckReport> report = Check(fs, options);
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->ok()) << Describe(*report);
  EXPECT_EQ(report->log, CheckLogState::None);
  EXPECT_EQ(report->tables, 3u);
  EXPECT_EQ(report->rows, uint64_t{kUserRows + kWideRows});
  // Page numbers from FirstAllocatedPage up to, but not including, NextFreePage are the allocated
  // ones; the pages below that range are not counted.
  EXPECT_EQ(report->pages_total, facts_->header.NextFreePage - FirstAllocatedPage);
  EXPECT_EQ(report->pages_reached, report->pages_total) << "every page reached or free";
  // These expectations are about the test file rather than the check. If a change in the engine
  // alters the layout, they fail here instead of leaving the damage cases to hit the wrong
  // structure.
  EXPECT_EQ(facts_->users_leaves.size(), 2u) << "the users tree has two levels";
  EXPECT_EQ(PageOf(*clean_, facts_->users_root)[IndexHead::IsLeafOffset], 0);
  EXPECT_EQ(facts_->free_pages.size(), size_t{kFreePages});
  EXPECT_NE(facts_->info["wide"].FirstOverflow, facts_->info["wide"].LastOverflow)
      << "the wide schema runs through several overflow pages";

  ASSERT_GE(calls.size(), 2u);
  // The last call must report completion, with reached equal to total. The loop then allows equal
  // neighbours but no step backwards.
  EXPECT_EQ(calls.back(), std::make_pair(report->pages_total, report->pages_total));
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].first, calls[i].first);
  EXPECT_EQ(fs.Contents(kPath), *clean_);
}

// `at` counts from the start of the span. The header cases pass the whole file, where the header
// starts at byte 0, and the other cases pass one page.
void StoreLE32At(std::span<uint8_t> page, uint32_t at, uint32_t v) {
  util::StoreLE32(page.data() + at, v);
}

// The first data page of the users table's second leaf: a row of version 2.
uint32_t UsersDataPage(util::Bytes& file, const Facts& f) { return f.DataPage(file, 1, 5); }

// Where the first row record of a data page begins, and its stored row.
constexpr uint32_t kFirstRecord = 40;
// A 4-byte length word stands before the row. The row itself starts with its 8-byte key, followed
// by one byte of schema version at +8 and the key field at +9, so in the page these lie at 44, 52
// and 53.
constexpr uint32_t kFirstRow = kFirstRecord + 4;

// Fields in order: name, damage, page of the problem, structure, message and, where it is not
// Error, severity. Where a link is bad the expected page may be the one that holds the link, and
// where a page is reached twice it is the page reached.
const DamageCase kDamageCases[] = {
    {"HeaderNextFreePageLowered",
     [](util::Bytes& b, const Facts& f) {
       // The highest allocated page now lies outside the allocated range. The free list starts
       // there, so the header's own FreePageStart is what the report must name.
       StoreLE32At(b, HeaderPage::NextFreePageOffset, f.header.NextFreePage - 1);
     },
     [](util::Bytes&, const Facts&) { return 0u; }, "header", "FreePageStart"},
    {"NextFreePageBelowAllocatedPages",
     [](util::Bytes& b, const Facts& f) {
       // The catalog page of table empty becomes the first number that is not allocated. The
       // problem belongs to the directory page, which holds the link to it.
       StoreLE32At(b, HeaderPage::NextFreePageOffset, f.info.at("empty").FirstIndexID);
     },
     [](util::Bytes&, const Facts& f) { return f.dir; }, "table empty", "not an allocated page"},
    {"TableCountWrong",
     [](util::Bytes& b, const Facts& f) {
       // The file has three tables, so the header now claims 4, the number in the expected
       // message.
       StoreLE32At(b, HeaderPage::TableCountOffset, f.header.TableCount + 1);
     },
     [](util::Bytes&, const Facts&) { return 0u; }, "header", "TableCount 4"},
    {"FreeListLoop",
     [](util::Bytes& b, const Facts& f) {
       // The last free page links back to the first, so a walk that looked only for the end of the
       // list would go round for ever.
       util::StoreBE32(PageOf(b, f.free_pages.back()).data(), f.free_pages.front());
     },
     [](util::Bytes&, const Facts& f) { return f.free_pages.front(); }, "free list", "second time"},
    {"FreePageHoldsData",
     [](util::Bytes& b, const Facts& f) { PageOf(b, f.free_pages[1])[100] = 1; },
     [](util::Bytes&, const Facts& f) { return f.free_pages[1]; }, "free list", "holds data"},
    {"LeakedPage",
     [](util::Bytes& b, const Facts& f) {
       // The list now starts at its second page, and the count drops from 3 to 2 to agree with it.
       // The list is sound again, but nothing names its former first page, which is a leak and
       // just a warning.
       StoreLE32At(b, HeaderPage::FreePageStartOffset, f.free_pages[1]);
       StoreLE32At(b, HeaderPage::FreePageCountOffset, kFreePages - 1);
     },
     [](util::Bytes&, const Facts& f) { return f.free_pages.front(); }, "pages", "leaked",
     CheckSeverity::Warning},
    {"DirectoryPageZeroed",
     [](util::Bytes& b, const Facts& f) { std::ranges::fill(PageOf(b, f.dir), 0); },
     [](util::Bytes&, const Facts& f) { return f.dir; }, "table directory", "blank"},
    // Names are read up to their first zero byte; a writer stores nothing behind it,
    // and an open refuses a record that does.
    {"TableNameNotZeroFilled",
     [](util::Bytes& b, const Facts& f) {
       // "users" fills bytes 0 to 4 and byte 5 is its first zero, so byte 7 lies behind the end of
       // the name.
       PageOf(b, f.dir)[f.offset.at("users") + TableInfo::NameOffset + 7] = 'x';
     },
     [](util::Bytes&, const Facts& f) { return f.dir; }, "table users",
     "Name has bytes after its first zero byte"},
    {"IndexNameNotZeroFilled",
     [](util::Bytes& b, const Facts& f) {
       // "pk_users" fills bytes 0 to 7 and byte 8 is zero, so byte 10 lies behind the end of the
       // name.
       PageOf(b, f.users_catalog)[PageHdrSize + IndexMeta::IndexNameOffset + 10] = 'x';
     },
     [](util::Bytes&, const Facts& f) { return f.users_catalog; }, "table users: index catalog",
     "IndexName has bytes after its first zero byte"},
    {"ActiveSchemaVersionMissing",
     [](util::Bytes& b, const Facts& f) {
       // The first schema byte behind the fixed record is the active version. The users table has
       // gone through three versions, and 9 is none of them.
       PageOf(b, f.dir)[f.offset.at("users") + TableInfoSize] = 9;
     },
     [](util::Bytes&, const Facts& f) { return f.dir; }, "table users", "active version 9"},
    {"TotalRowsWrong",
     [](util::Bytes& b, const Facts& f) {
       // One more than the 720 rows that are there, which gives the 721 in the expected message.
       util::StoreLE64(PageOf(b, f.dir).data() + f.offset.at("users") + TableInfo::TotalRowsOffset,
                       kUserRows + 1);
     },
     [](util::Bytes&, const Facts& f) { return f.dir; }, "table users", "TotalRows 721"},
    {"SchemaOverflowPageKind",
     [](util::Bytes& b, const Facts& f) { PageOf(b, f.info.at("wide").FirstOverflow)[0] = 3; },
     [](util::Bytes&, const Facts& f) { return f.info.at("wide").FirstOverflow; },
     "table wide: schema", "not a schema overflow page"},
    {"SchemaOverflowChainLoops",
     [](util::Bytes& b, const Facts& f) {
       // The last block's link lies at 20 + 256 - 6 in its overflow page.
       StoreLE32At(PageOf(b, f.info.at("wide").LastOverflow), PageHdrSize + 250,
                   f.info.at("wide").FirstOverflow);
       // The link takes the last 6 bytes of the 256-byte block: a page number at 250 and a 16-bit
       // offset at 254. Offset PageHdrSize is the first block of the page, so the link names a
       // real block and the loop is what has to be noticed.
       util::StoreLE16(PageOf(b, f.info.at("wide").LastOverflow).data() + PageHdrSize + 254,
                       PageHdrSize);
     },
     [](util::Bytes&, const Facts& f) { return f.info.at("wide").FirstOverflow; },
     "table wide: schema", "second time"},
    {"PageOwnedTwice",
     [](util::Bytes& b, const Facts& f) {
       std::span<uint8_t> dir = PageOf(b, f.dir);
       // Both ends of wide's heap chain are set to the same page, so the two words agree with each
       // other and the shared ownership stands out. The users table has claimed the page by then,
       // which is why the problem names wide.
       StoreLE32At(dir, f.offset.at("wide") + TableInfo::FirstHeapOffset,
                   f.info.at("users").FirstHeap);
       StoreLE32At(dir, f.offset.at("wide") + TableInfo::LastHeapOffset,
                   f.info.at("users").FirstHeap);
     },
     [](util::Bytes&, const Facts& f) { return f.info.at("users").FirstHeap; },
     "table wide: heap page", "already belongs to table users: heap page"},
    {"UnknownIndexKind",
     [](util::Bytes& b, const Facts& f) {
       PageOf(b, f.users_catalog)[PageHdrSize + IndexMeta::IndexTypeOffset] = 9;
     },
     [](util::Bytes&, const Facts& f) { return f.users_catalog; }, "table users: index catalog",
     "unknown index kind 9"},
    {"IndexFlagBits",
     [](util::Bytes& b, const Facts& f) {
       PageOf(b, f.users_catalog)[PageHdrSize + IndexMeta::FlagOffset] = 0x01;
     },
     [](util::Bytes&, const Facts& f) { return f.users_catalog; }, "table users: index catalog",
     "Flag 0x01"},
    {"CatalogUseSizeBroken",
     [](util::Bytes& b, const Facts& f) { SetUseSize(PageOf(b, f.users_catalog), 21); },
     [](util::Bytes&, const Facts& f) { return f.users_catalog; }, "table users: index catalog",
     "UseSize 21"},
    {"TreeNodeKind", [](util::Bytes& b, const Facts& f) { PageOf(b, f.users_root)[0] = 2; },
     [](util::Bytes&, const Facts& f) { return f.users_root; }, "index pk_users", "Type 2"},
    {"LeafKeysOutOfOrder",
     [](util::Bytes& b, const Facts& f) {
       uint8_t* entries = PageOf(b, f.users_leaves[1]).data() + IndexHeadSize;
       // Whole 12-byte entries are exchanged, so each key still goes with its own data page and
       // just the order is wrong. Entry 4 then has the smaller key, and the report names it.
       std::swap_ranges(entries + 3 * 12, entries + 4 * 12, entries + 4 * 12);
     },
     [](util::Bytes&, const Facts& f) { return f.users_leaves[1]; }, "index pk_users",
     "entry 4: key"},
    {"LeafChainBroken",
     [](util::Bytes& b, const Facts& f) { SetNextPage(PageOf(b, f.users_leaves[0]), 0); },
     [](util::Bytes&, const Facts& f) { return f.users_leaves[0]; }, "index pk_users",
     "NextPage 0"},
    {"LeafChainBackLinkBroken",
     [](util::Bytes& b, const Facts& f) {
       // The second leaf names itself as its predecessor instead of the first leaf. Its NextPage
       // is untouched, so walking forward still works.
       SetPrePage(PageOf(b, f.users_leaves[1]), f.users_leaves[1]);
     },
     [](util::Bytes&, const Facts& f) { return f.users_leaves[1]; }, "index pk_users",
     "leaf chain: PrePage"},
    {"SeparatorAboveTheKeysOfItsChild",
     [](util::Bytes& b, const Facts& f) {
       uint8_t* key = PageOf(b, f.users_root).data() + IndexHeadSize;
       util::StoreBE64(key, util::LoadBE64(key) + 10);
     },
     [](util::Bytes&, const Facts& f) { return f.users_leaves[1]; }, "index pk_users",
     "lies outside"},
    {"DataPageLengthWordTooLarge",
     [](util::Bytes& b, const Facts& f) {
       // The length word is read from the file, so it has to be compared with UseSize before the
       // row behind it is read.
       StoreLE32At(PageOf(b, UsersDataPage(b, f)), kFirstRecord, 20000);
     },
     UsersDataPage, "index pk_users: data page", "length 20000 runs past UseSize"},
    {"DataPageRowCountWrong",
     [](util::Bytes& b, const Facts& f) { StoreLE32At(PageOf(b, UsersDataPage(b, f)), 20, 2); },
     UsersDataPage, "index pk_users: data page", "row count 2"},
    {"RowSchemaVersionMissing",
     [](util::Bytes& b, const Facts& f) { PageOf(b, UsersDataPage(b, f))[kFirstRow + 8] = 77; },
     UsersDataPage, "index pk_users: data page", "schema version 77 does not exist"},
    {"RowKeyFieldNotItsLeafEntry",
     [](util::Bytes& b, const Facts& f) {
       uint8_t* field = PageOf(b, UsersDataPage(b, f)).data() + kFirstRow + 9;
       // Adding 100000 moves the key field beyond the keys of the 720 rows, so it cannot match its
       // leaf entry or that of another row. The key at the start of the row stays as it was.
       util::StoreBE64(field, util::LoadBE64(field) + 100000);
     },
     UsersDataPage, "index pk_users: data page", "key field"},
    {"RowKeyPrefixDamaged",
     [](util::Bytes& b, const Facts& f) {
       uint8_t* prefix = PageOf(b, UsersDataPage(b, f)).data() + kFirstRow;
       // Changes the key at the start of the row and leaves the key field alone. The page's
       // recorded min and max keys then no longer agree with its rows.
       util::StoreBE64(prefix, util::LoadBE64(prefix) + 1);
     },
     UsersDataPage, "index pk_users: data page", "min and max keys"},
};

// Each case damages one field of the clean file.
TEST_F(CheckDatabaseTest, ReportsEachDamageAtItsPage) {
  for (const DamageCase& c : kDamageCases) {
    // A failed ASSERT inside expectProblem leaves that function alone, so the loop goes on with
    // the next case; the trace says which case failed.
    SCOPED_TRACE(c.name);
    expectProblem(c);
  }
}

void CheckDatabaseTest::expectProblem(const DamageCase& c) {
  // A fresh copy per case, so damage does not add up from one case to the next.
  util::Bytes bytes = *clean_;
  c.damage(bytes, *facts_);
  // Must come before the bytes are moved into the file system below.
  const uint32_t page = c.page(bytes, *facts_);
  MemFileSystem fs;
  fs.SetContents(kPath, std::move(bytes));
  Result<CheckReport> report = Check(fs);
  ASSERT_TRUE(report.ok());
  EXPECT_FALSE(report->ok());
  bool found = false;
  for (const CheckProblem& p : report->problems) {
    // One problem has to match in page, structure, message and severity together. Further problems
    // are accepted, since one damaged field often upsets other structures as well.
    found = found || (p.page == page && p.structure.find(c.structure) != std::string::npos &&
                      p.message.find(c.message) != std::string::npos && p.severity == c.severity);
  }
  EXPECT_TRUE(found) << "no problem at page " << page << " of " << c.structure << " saying \""
                     << c.message << "\"; the report:\n"
                     << Describe(*report);
}

// Random damage never crashes the check or makes it read past a buffer (the
// sanitizer builds watch for that); each seed replays one run.
TEST_F(CheckDatabaseTest, RandomDamageGivesAReport) {
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    // The C++ standard fixes the sequence of this generator for a given seed, so a failing seed
    // gives the same draws on other platforms. Adding, removing or reordering a draw changes the
    // later ones.
    std::mt19937_64 rng(seed);
    util::Bytes bytes = *clean_;
    const uint32_t pages = facts_->header.NextFreePage;
    // Starts at FirstAllocatedPage, which keeps the file header intact, so the check gets past it
    // and into the damaged pages.
    auto anyPage = [&] { return FirstAllocatedPage + static_cast<uint32_t>(rng() % (pages - 2)); };
    for (int i = 0; i < 24; ++i) {
      // Bit flips, mostly in the headers and first entries where links and counts are.
      uint32_t at = static_cast<uint32_t>(rng() % (i % 3 == 0 ? PageSize : 64));
      // Of the 24 flips, the 8 where `i` is a multiple of 3 can hit a byte anywhere in the page;
      // the other 16 stay in its first 64 bytes.
      PageOf(bytes, anyPage())[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    for (int i = 0; i < 200; ++i) {
      // Header words replaced by a page number or by any value (lengths, counts).
      uint32_t at = static_cast<uint32_t>(rng() % 60) & ~3u;
      // `at` was rounded down to a multiple of 4, so 59 becomes 56 and a whole word is replaced. A
      // value below `pages` is the harder half of the draw: it looks like a proper link and can
      // form loops and shared pages.
      uint32_t v = rng() % 2 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % pages);
      util::StoreLE32(PageOf(bytes, anyPage()).data() + at, v);
    }
    MemFileSystem fs;
    fs.SetContents(kPath, std::move(bytes));
    Result<CheckReport> report = Check(fs);
    // Asserts just that a report comes back, because what it lists depends on the seed.
    ASSERT_TRUE(report.ok());
  }
}

TEST_F(CheckDatabaseTest, ProblemsBeyondTheLimitAreCounted) {
  util::Bytes bytes = *clean_;
  // Every data page of the users table's first leaf gets a wrong row count.
  for (uint32_t i = 0; i < 100; ++i)
    StoreLE32At(PageOf(bytes, facts_->DataPage(bytes, 0, i)), 20, 5);
  MemFileSystem fs;
  fs.SetContents(kPath, bytes);
  CheckOptions options;
  // 100 pages with one wrong count each give 100 problems. The first 10 are listed and the other
  // 90 are counted in problems_not_listed, so the totals stay right when the list is cut off.
  options.max_problems = 10;
  Result<CheckReport> report = Check(fs, options);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->problems.size(), 10u);
  EXPECT_EQ(report->problems_not_listed, 90u);
  EXPECT_FALSE(report->ok());
}

TEST_F(CheckDatabaseTest, DataPageNamedByTwoLeafEntriesBelongsToItsTree) {
  util::Bytes bytes = *clean_;
  // Entry 3 of the first leaf names entry 4's data page too.
  const uint32_t shared = facts_->DataPage(bytes, 0, 4);
  const uint32_t orphan = facts_->DataPage(bytes, 0, 3);
  // Only the page number behind entry 3's key is overwritten. The key stays, so the leaf remains
  // in order.
  util::StoreBE32(PageOf(bytes, facts_->users_leaves[0]).data() + IndexHeadSize + 12 * 3 + 8,
                  shared);
  MemFileSystem fs;
  fs.SetContents(kPath, std::move(bytes));
  Result<CheckReport> report = Check(fs);
  ASSERT_TRUE(report.ok());
  // A page that one tree reaches twice must not be reported as a conflict between owners or as a
  // loop; those messages would point a reader to the wrong cause.
  for (const CheckProblem& p : report->problems) {
    EXPECT_EQ(p.message.find("belongs to"), std::string::npos) << p.message;
    EXPECT_EQ(p.message.find("second time"), std::string::npos) << p.message;
  }
  // What is wrong: entry 3's key has no row in that page, and its own page is lost.
  auto at = [&](uint32_t page, const char* text) {
    return std::any_of(report->problems.begin(), report->problems.end(), [&](const auto& p) {
      return p.page == page && p.message.find(text) != std::string::npos;
    });
  };
  EXPECT_TRUE(at(shared, "no live row has that key field")) << Describe(*report);
  EXPECT_TRUE(at(orphan, "leaked")) << Describe(*report);
}

// Every index kind is read, so a structure of the wrong kind is a problem, not a
// note: a primary tree relabelled as a time index is read as an entry chain, and
// its internal root refused as an index entry page.
TEST_F(CheckDatabaseTest, PrimaryTreeRelabelledAsATimeIndexIsReported) {
  util::Bytes bytes = *clean_;
  PageOf(bytes, facts_->users_catalog)[PageHdrSize + IndexMeta::IndexTypeOffset] = IndexTypeTime;
  MemFileSystem fs;
  fs.SetContents(kPath, std::move(bytes));
  Result<CheckReport> report = Check(fs);
  ASSERT_TRUE(report.ok());
  // A note would mean that the check had passed over the index instead of reading it.
  EXPECT_TRUE(report->notes.empty()) << Describe(*report);
  const bool at_root =
      std::any_of(report->problems.begin(), report->problems.end(), [&](const CheckProblem& p) {
        return p.page == facts_->users_root && p.structure == "index pk_users" &&
               p.message.find("IsLeaf 0") != std::string::npos;
      });
  EXPECT_TRUE(at_root) << Describe(*report);
}

// A secondary tree, which nothing in the engine builds yet, laid by hand into the
// three free pages and named by a second catalog record of the users table: a
// root over two leaves of (index key, primary key ID) entries, the key 30 running
// across both leaves.
constexpr uint16_t kSecondaryEntryLen = 16;  // an 8-byte index key and the ID

// Writes a whole node. A leaf entry is the 8-byte key and the 8-byte primary key ID. An internal
// entry is the key, 4 zero bytes and a 4-byte child page number at +12, so both kinds are 16 bytes
// long.
void WriteSecondaryNode(util::Bytes& file, uint32_t id, bool leaf, uint32_t pre, uint32_t next,
                        const std::vector<std::pair<uint64_t, uint64_t>>& entries) {
  std::span<uint8_t> page = PageOf(file, id);
  // The page comes from the free list and still has a link in its first bytes. Clearing it also
  // gives the internal entries the 4 zero bytes that the check requires behind their keys.
  std::ranges::fill(page, 0);
  IndexHead head;
  head.Hdr.Type = IndexDataIndex;
  head.Hdr.PageID = id;
  head.Hdr.PrePage = pre;
  head.Hdr.NextPage = next;
  head.Count = static_cast<uint32_t>(entries.size());
  // Uses head.Count, so the count must be set first. Three entries make 48 bytes behind the head.
  head.Hdr.UseSize = IndexHeadSize + kSecondaryEntryLen * head.Count;
  head.IndexType = IndexTypeBTree;
  head.EntryLen = kSecondaryEntryLen;
  head.IsLeaf = leaf ? 1 : 0;
  head.Write(page);
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* e = page.data() + IndexHeadSize + kSecondaryEntryLen * i;
    util::StoreBE64(e, entries[i].first);
    if (leaf) {
      util::StoreBE64(e + 8, entries[i].second);
    } else {
      util::StoreBE32(e + 12, static_cast<uint32_t>(entries[i].second));
    }
  }
}

struct SecondaryTree {
  uint32_t root, left, right;
};

// Changes a copy of the clean file into one that is still sound: besides writing the nodes, it has
// to empty the free list and add the catalog record. The free-page numbers in the Facts are out of
// date for the file afterwards.
SecondaryTree AddSecondaryIndex(util::Bytes& file, const Facts& f) {
  SecondaryTree t{f.free_pages[0], f.free_pages[1], f.free_pages[2]};
  WriteSecondaryNode(file, t.left, true, 0, t.right, {{10, 1}, {20, 2}, {30, 3}});
  WriteSecondaryNode(file, t.right, true, t.left, 0, {{30, 4}, {40, 5}});
  // The separators are the first keys of the two leaves, 10 and 30. The left leaf ends with 30 as
  // well, so a key equal to the next separator has to be accepted.
  WriteSecondaryNode(file, t.root, false, 0, 0, {{10, t.left}, {30, t.right}});
  // All three free pages now belong to the tree. Left on the list, they would be both free and in
  // use.
  util::StoreLE32(file.data() + HeaderPage::FreePageStartOffset, 0);
  util::StoreLE32(file.data() + HeaderPage::FreePageCountOffset, 0);
  IndexMeta meta;
  const std::string name = "by_id";
  // Copies the five letters without a terminator and relies on the rest of IndexName being zero;
  // other bytes behind the name would be a problem of their own.
  std::copy(name.begin(), name.end(), meta.IndexName.begin());
  meta.IndexType = IndexTypeBTree;
  meta.FieldCnt = 1;
  meta.EntryPage = t.root;
  std::span<uint8_t> catalog = PageOf(file, f.users_catalog);
  // The new record goes directly behind the last used byte. UseSize has to grow by the size of the
  // record afterwards, or readers would stop before it.
  const uint32_t use = UseSizeOf(catalog);
  meta.Write(catalog.subspan(use));
  SetUseSize(catalog, use + IndexMeta::Size);
  return t;
}

TEST_F(CheckDatabaseTest, SecondaryTree) {
  util::Bytes sound = *clean_;
  const SecondaryTree t = AddSecondaryIndex(sound, *facts_);
  {
    MemFileSystem fs;
    fs.SetContents(kPath, sound);
    Result<CheckReport> report = Check(fs);
    ASSERT_TRUE(report.ok());
    // The file with the added tree must pass first; otherwise a problem found in the cases below
    // could come from the tree itself and not from the damage.
    EXPECT_TRUE(report->ok()) << Describe(*report);
  }
  // Gives the address of entry `i` in a node. Leaves and the root can share it because their
  // entries have the same length.
  auto entry = [](util::Bytes& b, uint32_t page, uint32_t i) {
    return PageOf(b, page).data() + IndexHeadSize + kSecondaryEntryLen * i;
  };
  // The values follow from the tree above: 25 is below the right leaf's separator 30, 5 comes
  // after 20 in the left leaf, and 9999 is beyond the 720 rows. The padding case sets byte 8 of a
  // root entry, the first byte behind the key.
  struct Case {
    const char* name;
    std::function<void(util::Bytes&)> damage;
    uint32_t page;
    const char* message;
  } cases[] = {
      {"KeyBelowItsSeparator", [&](util::Bytes& b) { util::StoreBE64(entry(b, t.right, 0), 25); },
       t.right, "lies outside"},
      {"KeysOutOfOrder", [&](util::Bytes& b) { util::StoreBE64(entry(b, t.left, 2), 5); }, t.left,
       "not above"},
      {"UnknownPrimaryKeyID",
       [&](util::Bytes& b) { util::StoreBE64(entry(b, t.right, 1) + 8, 9999); }, t.right,
       "primary key ID 9999"},
      {"SeparatorPaddingSet", [&](util::Bytes& b) { entry(b, t.root, 1)[8] = 1; }, t.root,
       "4 bytes behind its key"},
      {"NodeOfAnotherTreeKind",
       [&](util::Bytes& b) { PageOf(b, t.root)[IndexHead::IndexTypeOffset] = IndexTypePrimary; },
       t.root, "IndexType 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    util::Bytes bytes = sound;
    c.damage(bytes);
    MemFileSystem fs;
    fs.SetContents(kPath, std::move(bytes));
    Result<CheckReport> report = Check(fs);
    ASSERT_TRUE(report.ok());
    const bool found =
        std::any_of(report->problems.begin(), report->problems.end(), [&](const auto& p) {
          return p.page == c.page && p.structure == "index by_id" &&
                 p.message.find(c.message) != std::string::npos;
        });
    EXPECT_TRUE(found) << Describe(*report);
  }
}

// A secondary index names a row by its key field, which the application picks and
// which need not be the row's number: a file whose keys are not 1, 2, 3 is sound.
TEST(CheckDatabase, SecondaryEntriesNameRowsByTheirKeyField) {
  MemFileSystem fs;
  {
    Result<std::unique_ptr<DB>> db = DB::Open(kPath, testing::OnFileSystem(fs));
    ASSERT_QUOR_OK(db);
    (*db)->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    Result<Table*> users = testing::CreateUsers(**db, "users");
    ASSERT_QUOR_OK(users);
    // Field numbers start at 0, so 1 is the name column and the index is on name, not on id.
    const uint8_t name_field[] = {1};
    ASSERT_QUOR_OK((*users)->CreateIndex("by_name", IndexTypeBTree, name_field));
    // The keys are out of order and have gaps. A check that took the ID in an index entry for a
    // row number would look for rows 50, 7 and 1000 in a table of three.
    for (uint64_t id : {50, 7, 1000}) {
      Row row = {FieldValue{util::ToBytes("id"), id},
                 FieldValue{util::ToBytes("name"), util::ToBytes("n" + std::to_string(id))}};
      Result<uint64_t> inserted = (*users)->InsertRow(row);
      ASSERT_QUOR_OK(inserted);
    }
    ASSERT_QUOR_OK((*db)->Close());
  }
  Result<CheckReport> report = Check(fs);
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->ok()) << Describe(*report);
  EXPECT_EQ(report->rows, 3u);
}

// Fixes the exact text: listed problems, the line for those not listed, notes, then the summary.
// The 5 in the summary is the 2 listed problems plus the 3 not listed, and the warning counts like
// the error.
TEST(FormatCheckReport, OneLinePerProblemThenNotesAndASummary) {
  CheckReport report;
  report.problems = {{7, "index pk_t", "leaf chain: NextPage 0", CheckSeverity::Error},
                     {9, "pages", "leaked", CheckSeverity::Warning}};
  report.problems_not_listed = 3;
  report.notes = {"a committed log was replayed"};
  report.tables = 2;
  report.rows = 10;
  report.pages_total = 40;
  report.pages_reached = 39;
  EXPECT_EQ(FormatCheckReport(report),
            "error: page 7 (index pk_t): leaf chain: NextPage 0\n"
            "warning: page 9 (pages): leaked\n"
            "... and 3 more problems\n"
            "note: a committed log was replayed\n"
            "5 problems; 2 tables, 10 rows; 39 of 40 allocated pages reached\n");
  EXPECT_FALSE(report.ok());
  // An empty report has no problem or note lines, just the summary.
  EXPECT_EQ(FormatCheckReport(CheckReport{}),
            "0 problems; 0 tables, 0 rows; 0 of 0 allocated pages reached\n");
  EXPECT_TRUE(CheckReport{}.ok());
}

TEST(CheckDatabase, FilesThatHoldNoDatabase) {
  struct Case {
    const char* name;
    util::Bytes bytes;
    const char* message;
  } cases[] = {
      {"short", util::Bytes(100, 1), "shorter than its header"},
      {"blank", util::Bytes(4096, 0), "blank"},
      {"foreign", util::Bytes(8192, 'x'), "Magic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemFileSystem fs;
    fs.SetContents(kPath, c.bytes);
    Result<CheckReport> report = Check(fs);
    ASSERT_TRUE(report.ok());
    // Exactly one problem: once the header cannot be used, the check must stop instead of reading
    // page numbers out of it.
    ASSERT_EQ(report->problems.size(), 1u) << Describe(*report);
    EXPECT_EQ(report->problems[0].page, 0u);
    EXPECT_NE(report->problems[0].message.find(c.message), std::string::npos)
        << report->problems[0].message;
  }
  MemFileSystem fs;
  // Here the Result itself fails, unlike the cases above, because there are no bytes to report on.
  EXPECT_FALSE(Check(fs).ok()) << "an absent file is an error, and is not created";
  EXPECT_FALSE(fs.Exists(kPath));
}

// A header whose bytes do not give its checksum is a problem of the report, not a
// failure of the check.
TEST(CheckDatabase, HeaderChecksumMismatchIsAProblem) {
  MemFileSystem fs;
  {
    DBOptions options = testing::OnFileSystem(fs);
    options.page_checksums = true;
    Result<std::unique_ptr<DB>> db = DB::Open(kPath, options);
    ASSERT_QUOR_OK(db);
    ASSERT_QUOR_OK(testing::CreateUsers(**db, "users"));
    ASSERT_QUOR_OK((*db)->Close());
  }
  util::Bytes bytes = fs.Contents(kPath);
  // Flips one bit in the comment bytes, which the other header checks do not object to, so the
  // checksum mismatch is the single problem.
  bytes[HeaderPage::CommentOffset] ^= 1;
  fs.SetContents(kPath, std::move(bytes));
  Result<CheckReport> report = Check(fs);
  ASSERT_TRUE(report.ok());
  ASSERT_EQ(report->problems.size(), 1u) << Describe(*report);
  EXPECT_EQ(report->problems[0].page, 0u);
  EXPECT_NE(report->problems[0].message.find("checksum"), std::string::npos)
      << report->problems[0].message;
}

TEST(CheckDatabase, RealFileIsReadOnly) {
  testing::ScratchDir dir;
  const std::string path = dir.Path("real.db");
  {
    Result<std::unique_ptr<DB>> db = DB::Open(path);
    ASSERT_QUOR_OK(db);
    Result<Table*> users = testing::CreateUsers(**db, "users");
    ASSERT_QUOR_OK(users);
    for (int i = 0; i < 20; ++i) ASSERT_QUOR_OK(testing::AddUser(**users, "u"));
    ASSERT_QUOR_OK((*db)->Close());
  }
  // With the write permission removed, an open for writing fails for an ordinary user. A
  // privileged one can pass over the mode bits, so the bytes are compared as well.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0) << "a file the check may not write";
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator matter: without them the line would declare a
  // function named `before`.
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Result<CheckReport> report = CheckDatabase(path, CheckOptions{});
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->ok()) << Describe(*report);
  EXPECT_EQ(report->rows, 20u);
  std::ifstream again(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()),
            before);
}

TEST(CheckDatabase, OpenDatabaseExcludesTheCheckUnlessItSkipsTheLock) {
  MemFileSystem fs;
  Result<std::unique_ptr<DB>> db = DB::Open(kPath, testing::OnFileSystem(fs));
  ASSERT_QUOR_OK(db);
  // The database is still open and holds the lock, so the check must fail with ErrFileLocked
  // rather than read a file that may be changing.
  Result<CheckReport> locked = Check(fs);
  ASSERT_FALSE(locked.ok());
  EXPECT_TRUE(Is(locked.error(), ErrFileLocked));
  CheckOptions unlocked;
  unlocked.lock = false;
  // Expects just that a report is produced; the database stays open during the check.
  EXPECT_QUOR_OK(Check(fs, unlocked));
}

// A database whose last commit stopped at a chosen force: the first commit holds
// `committed` users; the second adds `more` and fails at force number
// `failing_sync` of its commit (0: the log, 1: the commit mark, 2: the pages in
// place); a crash then drops what was not forced. A failure from force 2 on comes
// after the commit mark was forced: that commit has happened and reports success.
void CrashDuringCommit(MemFileSystem& mem, int committed, int more, uint64_t failing_sync) {
  testing::FaultFileSystem fault(mem);
  Result<std::unique_ptr<DB>> db = DB::Open(kPath, testing::OnFileSystem(fault, 0));
  ASSERT_QUOR_OK(db);
  (*db)->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  Result<Table*> users = testing::CreateUsers(**db, "users");
  ASSERT_QUOR_OK(users);
  for (int i = 0; i < committed; ++i) ASSERT_QUOR_OK(testing::AddUser(**users, "a"));
  ASSERT_QUOR_OK((*db)->Commit());
  for (int i = 0; i < more; ++i) ASSERT_QUOR_OK(testing::AddUser(**users, "b"));
  // Resetting after the first commit makes the failure count start with the second, so
  // `failing_sync` does not include the forces of opening the database and the first commit.
  fault.Reset();
  fault.FailAt(failing_sync, testing::FileOp::Sync, testing::FaultKind::IO, true);
  ASSERT_EQ((*db)->Commit().ok(), failing_sync >= 2);
  // Resets the unique_ptr inside the Result, which destroys the DB without a call to Close. This
  // comes before the crash, so whatever the DB still writes on its way out happens first.
  db->reset();
  mem.Crash();
}

TEST(CheckDatabase, CommittedLogIsCheckedAsReplayedWithoutChangingTheFile) {
  MemFileSystem mem;
  CrashDuringCommit(mem, 10, 200, 2);
  const util::Bytes before = mem.Contents(kPath);
  // Guards the setup: without a pending log the check would have nothing to replay, and the
  // expectations below would be about another case.
  ASSERT_NE(HeaderPage::Decode(std::span(before).first<HeaderPage::Size>()).FirstWALPage, 0u)
      << "the header names the pending log";

  Result<CheckReport> report = Check(mem);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->log, CheckLogState::Replayed);
  EXPECT_TRUE(report->ok()) << Describe(*report);
  // 10 rows from the first commit and 200 from the second. Without the replay the report would
  // show a state from before that commit was in place.
  EXPECT_EQ(report->rows, 210u) << "the rows of the replayed commit are there";
  EXPECT_EQ(mem.Contents(kPath), before) << "the replay stayed in memory";

  // The next open replays the same log and finds what the check saw.
  Result<std::unique_ptr<DB>> db = DB::Open(kPath, testing::OnFileSystem(mem));
  ASSERT_QUOR_OK(db);
  ASSERT_EQ(testing::UserNames(*(*db)->FindTable("users")).size(), 210u);
  ASSERT_QUOR_OK((*db)->Close());
  // Opening the database wrote the replayed pages to the file, so a second check finds no pending
  // log.
  Result<CheckReport> after = Check(mem);
  ASSERT_QUOR_OK(after);
  EXPECT_TRUE(after->ok()) << Describe(*after);
  EXPECT_EQ(after->log, CheckLogState::None);
}

TEST(CheckDatabase, UncommittedLogIsDropped) {
  MemFileSystem mem;
  // Force 1, the commit mark, fails after the log itself was forced. The header therefore names a
  // log, but the commit never happened and its 20 rows must not be counted.
  CrashDuringCommit(mem, 10, 20, 1);
  const util::Bytes before = mem.Contents(kPath);
  ASSERT_NE(HeaderPage::Decode(std::span(before).first<HeaderPage::Size>()).FirstWALPage, 0u);

  Result<CheckReport> report = Check(mem);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->log, CheckLogState::Dropped);
  EXPECT_EQ(report->rows, 10u);
  // The pages the lost commit allocated stay allocated, but nothing names them.
  for (const CheckProblem& p : report->problems) {
    EXPECT_EQ(p.severity, CheckSeverity::Warning) << Describe(*report);
    EXPECT_NE(p.message.find("leaked"), std::string::npos) << p.message;
  }
  EXPECT_EQ(mem.Contents(kPath), before);
}

TEST(CheckDatabase, CorruptCommittedLogIsAProblem) {
  MemFileSystem mem;
  CrashDuringCommit(mem, 10, 20, 2);
  util::Bytes bytes = mem.Contents(kPath);
  const HeaderPage h = HeaderPage::Decode(std::span(bytes).first<HeaderPage::Size>());
  // Inverts all eight bits of one byte in the log's last page, so the log no longer gives its
  // checksum although the commit mark is there.
  PageOf(bytes, h.LastWALPage)[200] ^= 0xff;  // inside the header image it logs
  mem.SetContents(kPath, bytes);

  Result<CheckReport> report = Check(mem);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->log, CheckLogState::Unrecovered);
  ASSERT_FALSE(report->problems.empty());
  // The problem is placed at the first page of the log, not at the damaged last page, because it
  // concerns the log as a whole.
  EXPECT_EQ(report->problems[0].page, h.FirstWALPage);
  EXPECT_NE(report->problems[0].message.find("checksum"), std::string::npos)
      << report->problems[0].message;
  EXPECT_EQ(mem.Contents(kPath), bytes);
}

}  // namespace
}  // namespace quor::core
