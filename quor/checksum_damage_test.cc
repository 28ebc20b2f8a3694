// Page checksums against damage. A small database is written with checksums on;
// each trial flips one byte of a page's used bytes (or of the header) and reads
// everything back as an application would: open, UseTable, Count, Find of every
// key and a query of every row. A trial passes when a step fails or every answer
// is exactly right; an answer that is wrong but given as success is the fault
// checksums exist to rule out.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/page/layout.h"
#include "quor/core/page/page_checksum.h"
#include "quor/core/storage/header_page.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/util/bytes.h"
#include "quor/table.h"
#include "quor/testing/records.h"
#include "quor/testing/typed_db.h"

namespace quor {
namespace {

namespace qc = quor::core;
using qc::util::Bytes;
using quor::testing::Record;

constexpr char kPath[] = "checksums.db";
constexpr char kTable[] = "users";
constexpr int kRows = 40;

Options OptionsFor(FileSystem& fs, bool checksums) {
  Options options = quor::testing::OptionsOn(fs);
  options.page_checksums = checksums;
  return options;
}

Record RowOf(int i) {
  Record r;
  r.Name = "name" + std::to_string(i);
  r.Age = 20 + i % 7;
  r.Score = i * 3;
  r.Dept = i % 2 == 0 ? "even" : "odd";
  return r;
}

Bytes WriteDatabase(bool checksums) {
  qc::testing::MemFileSystem fs;
  Result<DB> db = DB::Open(kPath, OptionsFor(fs, checksums));
  EXPECT_QUOR_OK(db);
  Result<Table<Record>> users = UseTable<Record>(*db, kTable);
  EXPECT_QUOR_OK(users);
  for (int i = 1; i <= kRows; ++i) {
    Record row = RowOf(i);
    EXPECT_QUOR_OK(users->Insert(row));
  }
  EXPECT_QUOR_OK(db->Close());
  return fs.Contents(kPath);
}

uint32_t PagesIn(const Bytes& file) {
  return static_cast<uint32_t>((file.size() - qc::PageSize4K) / qc::PageSize);
}

qc::ConstPageSpan PageOf(const Bytes& file, uint32_t id) {
  return qc::ConstPageSpan(file.data() + qc::PageOffset(id), qc::PageSize);
}

// Pages that take a checksum (kinds 1 to 6 with their used bytes).
std::vector<uint32_t> ChecksummablePages(const Bytes& file) {
  std::vector<uint32_t> pages;
  for (uint32_t id = 2; id <= PagesIn(file); ++id) {
    if (qc::PageTakesChecksum(PageOf(file, id))) pages.push_back(id);
  }
  return pages;
}

enum class Outcome { Refused, Right, Wrong };

bool SameRecord(const Record& a, const Record& b) {
  return a.Name == b.Name && a.Age == b.Age && a.Score == b.Score && a.Dept == b.Dept;
}

// Reads the whole table from `file` on `fs` and says whether a step failed or
// every answer was right.
Outcome ReadTable(qc::testing::MemFileSystem& fs, std::string* wrong) {
  Result<DB> db = DB::Open(kPath, OptionsFor(fs, false));
  if (!db.ok()) return Outcome::Refused;
  Result<Table<Record>> users = UseTable<Record>(*db, kTable);
  if (!users.ok()) return Outcome::Refused;
  if (!users->Changes().Empty()) {
    *wrong = "UseTable changed the schema";
    return Outcome::Wrong;
  }
  Result<int64_t> count = users->Count();
  if (!count.ok()) return Outcome::Refused;
  if (*count != kRows) {
    *wrong = "Count gave " + std::to_string(*count);
    return Outcome::Wrong;
  }
  for (int i = 1; i <= kRows; ++i) {
    Result<Record> found = users->Find(static_cast<uint64_t>(i));
    if (!found.ok()) return Outcome::Refused;
    if (!SameRecord(*found, RowOf(i))) {
      *wrong = "Find(" + std::to_string(i) + ") gave " + found->Name;
      return Outcome::Wrong;
    }
  }
  Result<std::vector<Record>> all = users->Query().All();
  if (!all.ok()) return Outcome::Refused;
  if (all->size() != static_cast<size_t>(kRows)) {
    *wrong = "the query gave " + std::to_string(all->size()) + " rows";
    return Outcome::Wrong;
  }
  for (int i = 0; i < kRows; ++i) {
    if (!SameRecord((*all)[i], RowOf(i + 1))) {
      *wrong = "the query's row " + std::to_string(i) + " differs";
      return Outcome::Wrong;
    }
  }
  return Outcome::Right;
}

// ReadTable on a file holding `file`; reading never writes over the damage.
Outcome ReadEverything(const Bytes& file, std::string* wrong) {
  qc::testing::MemFileSystem fs;
  fs.SetContents(kPath, file);
  const Outcome outcome = ReadTable(fs, wrong);
  EXPECT_EQ(fs.Contents(kPath), file) << "reading wrote to the file";
  return outcome;
}

struct Tally {
  int trials = 0;
  int refused = 0;
  int wrong = 0;
};

// Flips one byte, chosen by `seed`, in the used bytes of a page that takes a
// checksum (or, one trial in eight, in the header's first 844 bytes), for
// `trials` trials. Each wrong answer fails the test when `wrong_fails`.
Tally FlipBytes(const Bytes& sound, uint32_t seed, int trials, bool wrong_fails) {
  const std::vector<uint32_t> pages = ChecksummablePages(sound);
  std::mt19937 rng(seed);
  Tally tally;
  for (int t = 0; t < trials; ++t) {
    Bytes damaged = sound;
    size_t at = 0;
    if (rng() % 8 == 0) {
      at = rng() % (qc::HeaderPage::ChecksumOffset + qc::HeaderPage::ChecksumSize);
    } else {
      const uint32_t id = pages[rng() % pages.size()];
      at = qc::PageOffset(id) + rng() % qc::UseSizeOf(PageOf(sound, id));
    }
    damaged[at] ^= static_cast<uint8_t>(1 + rng() % 255);
    std::string wrong;
    const Outcome outcome = ReadEverything(damaged, &wrong);
    ++tally.trials;
    if (outcome == Outcome::Refused) ++tally.refused;
    if (outcome == Outcome::Wrong) {
      ++tally.wrong;
      if (wrong_fails)
        ADD_FAILURE() << "seed " << seed << ", trial " << t << ", byte " << at << ": " << wrong;
    }
  }
  return tally;
}

TEST(PageChecksumsTest, EveryCommittedPageAndTheHeaderCarryAChecksum) {
  const Bytes file = WriteDatabase(true);
  const std::vector<uint32_t> pages = ChecksummablePages(file);
  ASSERT_GT(pages.size(), static_cast<size_t>(kRows)) << "a data page a row, and the rest";
  for (uint32_t id : pages) {
    EXPECT_NE(qc::StoredPageChecksum(PageOf(file, id)), 0u) << "page " << id;
    EXPECT_QUOR_OK(qc::VerifyPageChecksum(id, PageOf(file, id))) << "page " << id;
  }
  EXPECT_NE(qc::util::LoadLE32(file.data() + qc::HeaderPage::ChecksumOffset), 0u);
}

TEST(PageChecksumsTest, OffByDefaultTheFileKeepsZerosThere) {
  const Bytes file = WriteDatabase(false);
  for (uint32_t id : ChecksummablePages(file)) {
    EXPECT_EQ(qc::StoredPageChecksum(PageOf(file, id)), 0u) << "page " << id;
  }
  EXPECT_EQ(qc::util::LoadLE32(file.data() + qc::HeaderPage::ChecksumOffset), 0u);
}

// A file written with checksums opens without the option, and the pages its
// commits write then carry zeros: both kinds of page read back together.
TEST(PageChecksumsTest, FilesWrittenEitherWayReadAlike) {
  qc::testing::MemFileSystem fs;
  fs.SetContents(kPath, WriteDatabase(true));
  {
    Result<DB> db = DB::Open(kPath, OptionsFor(fs, false));
    ASSERT_QUOR_OK(db);
    Result<Table<Record>> users = UseTable<Record>(*db, kTable);
    ASSERT_QUOR_OK(users);
    Record extra = RowOf(kRows + 1);
    ASSERT_QUOR_OK(users->Insert(extra));
    ASSERT_QUOR_OK(db->Close());
  }
  const Bytes mixed = fs.Contents(kPath);
  EXPECT_EQ(qc::util::LoadLE32(mixed.data() + qc::HeaderPage::ChecksumOffset), 0u);
  int with = 0;
  int without = 0;
  for (uint32_t id : ChecksummablePages(mixed)) {
    (qc::StoredPageChecksum(PageOf(mixed, id)) != 0 ? with : without) += 1;
  }
  EXPECT_GT(with, 0);
  EXPECT_GT(without, 0);
  Result<DB> db = DB::Open(kPath, OptionsFor(fs, true));
  ASSERT_QUOR_OK(db);
  Result<Table<Record>> users = UseTable<Record>(*db, kTable);
  ASSERT_QUOR_OK(users);
  Result<int64_t> count = users->Count();
  ASSERT_QUOR_OK(count);
  EXPECT_EQ(*count, kRows + 1);
}

TEST(PageChecksumsTest, AFlippedByteIsNeverAWrongAnswer) {
  const uint32_t seed = 20261215;
  for (bool checksums : {true, false}) {
    const Tally tally = FlipBytes(WriteDatabase(checksums), seed, 400, checksums);
    std::printf("checksums %s: %d flipped bytes (seed %u), %d refused, %d wrong answers\n",
                checksums ? "on" : "off", tally.trials, seed, tally.refused, tally.wrong);
    if (checksums) {
      EXPECT_EQ(tally.wrong, 0);
    }
  }
}

}  // namespace
}  // namespace quor
