// Tests of quor::Check on files the typed API made: a sound file, damaged ones,
// the progress it reports and the files it cannot check.
#include "quor/check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/catalog/table_info.h"
#include "quor/core/page/layout.h"
#include "quor/core/storage/header_page.h"
#include "quor/core/testing/test_db.h"
#include "quor/core/util/bytes.h"
#include "quor/quor.h"
#include "quor/testing/records.h"

namespace quor {
namespace {

using core::HeaderPage;
using core::PageOffset;
using core::util::Bytes;
using testing::Record;

// The "TotalRows 51" expected in DamageIsReportedAtItsPage is kRows + 1 written out, so the two
// must change together.
constexpr int kRows = 50;

// Binary mode keeps every byte as it is on disk. A file that cannot be opened gives empty Bytes,
// not a failure.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncating first makes the file exactly `bytes`, with no tail left from longer contents.
void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string Describe(const std::vector<CheckProblem>& problems) {
  std::string text;
  for (const CheckProblem& p : problems) {
    text += "page " + std::to_string(p.page) + " (" + p.structure + "): " + p.what + "\n";
  }
  return text;
}

// Gives each test its own closed database file with one table, "records", of kRows rows.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<DB> db = DB::Open(path_);
    ASSERT_QUOR_OK(db);
    Result<Table<Record>> records = UseTable<Record>(*db, "records");
    ASSERT_QUOR_OK(records);
    for (int i = 0; i < kRows; ++i) {
      Record r;
      r.Name = "name " + std::to_string(i);
      r.Age = i;
      ASSERT_QUOR_OK(records->Insert(r));
    }
    // The database must be closed here: while it is open Check fails with ErrFileLocked, and the
    // tests also read the file's bytes directly.
    ASSERT_QUOR_OK(db->Close());
  }

  // Declared before path_, whose initializer uses it; members are initialized in order of
  // declaration.
  core::testing::ScratchDir dir_;
  const std::string path_ = dir_.Path("check.db");
};

TEST_F(CheckTest, SoundFileHasNoProblem) {
  Result<std::vector<CheckProblem>> problems = Check(path_);
  ASSERT_QUOR_OK(problems);
  EXPECT_TRUE(problems->empty()) << Describe(*problems);
}

TEST_F(CheckTest, ProgressEndsWithEveryPageReached) {
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  Result<std::vector<CheckProblem>> problems =
      Check(path_, [&](uint64_t reached, uint64_t total) { calls.emplace_back(reached, total); });
  ASSERT_QUOR_OK(problems);
  ASSERT_FALSE(calls.empty());
  const Bytes file = ReadAll(path_);
  const HeaderPage h = HeaderPage::Decode(std::span(file).first<HeaderPage::Size>());
  // The total is the number of allocated pages: the ids from FirstAllocatedPage up to, but not
  // including, NextFreePage.
  EXPECT_EQ(calls.back().second, h.NextFreePage - core::FirstAllocatedPage);
  EXPECT_EQ(calls.back().first, calls.back().second);
  // The reached count may repeat between two calls but must not go back.
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].first, calls[i].first);
}

// Each damage is found at the page where it lies, in the structure that holds it.
TEST_F(CheckTest, DamageIsReportedAtItsPage) {
  // Kept in memory so that each case damages a fresh copy; otherwise the faults of one case would
  // show up in the next.
  const Bytes sound = ReadAll(path_);
  const HeaderPage h = HeaderPage::Decode(std::span(sound).first<HeaderPage::Size>());
  const uint32_t dir = h.TablePage;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    uint32_t page;
    const char* structure;
    const char* what;
  } cases[] = {
      {"table count in the header",
       [](Bytes& f) { core::util::StoreLE32(f.data() + HeaderPage::TableCountOffset, 7); }, 0,
       "header", "TableCount 7"},
      {"kind of the directory page",
       [dir](Bytes& f) { f[PageOffset(dir) + core::PageHdr::TypeOffset] = core::DataIndex; }, dir,
       "table directory", "Type 2"},
      {"row count of the table",
       [dir](Bytes& f) {
         // The table's record follows the page header on the directory page. 50 rows were inserted
         // and 51 is stored, so the count disagrees with the rows; the problem names the table,
         // though its page is the directory's.
         core::util::StoreLE64(
             f.data() + PageOffset(dir) + core::PageHdrSize + core::TableInfo::TotalRowsOffset,
             kRows + 1);
       },
       dir, "table records", "TotalRows 51"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = sound;
    c.damage(damaged);
    WriteAll(path_, damaged);
    Result<std::vector<CheckProblem>> problems = Check(path_);
    // A damaged file must still give a list; an error is for files that cannot be opened, locked
    // or read.
    ASSERT_QUOR_OK(problems);
    ASSERT_FALSE(problems->empty());
    bool found = false;
    for (const CheckProblem& p : *problems) {
      // One damage may cause several problems, so a single match on page, structure, text and
      // severity is enough, wherever it stands in the list.
      found |= p.page == c.page && p.structure == c.structure &&
               p.what.find(c.what) != std::string::npos && p.severity == CheckSeverity::Error;
    }
    EXPECT_TRUE(found) << Describe(*problems);
  }
}

TEST_F(CheckTest, FileOpenInADatabaseIsNotChecked) {
  // `db` stays open until the end of the test, so its lock is held while Check runs.
  Result<DB> db = DB::Open(path_);
  ASSERT_QUOR_OK(db);
  Result<std::vector<CheckProblem>> problems = Check(path_);
  ASSERT_FALSE(problems.ok());
  EXPECT_TRUE(Is(problems.error(), ErrFileLocked)) << problems.error().Message();
  // rfind from position 0 can match only at the start, so this tests that the message begins with
  // the prefix.
  EXPECT_EQ(problems.error().Message().rfind("quor: ", 0), 0u) << problems.error().Message();
}

TEST_F(CheckTest, MissingFileIsAnError) {
  Result<std::vector<CheckProblem>> problems = Check(dir_.Path("absent.db"));
  ASSERT_FALSE(problems.ok());
  // The message must name the path, so that a user can tell which file was missing.
  EXPECT_NE(problems.error().Message().find("absent.db"), std::string::npos);
}

}  // namespace
}  // namespace quor
